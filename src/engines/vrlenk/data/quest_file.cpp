/*
 * Reads a scene's quest file into the raw blocks of a SceneRecord, decodes single records from
 * those blocks, and checks the blocks against each other. ReadQuestFile reads fixed-size blocks in
 * file order through ReadExact and reuses one scratch buffer for the blocks it decodes at once.
 * QuestLayerAt, QuestObjects and QuestInteractions decode records from the raw blocks on demand.
 * QuestProblems uses them to check every reference, follows the rules reachable from the entry
 * rule and the interactions with a work stack, and uses ListProblem to check that each condition
 * or instruction list ends before its block does.
 */
#include "engines/vrlenk/data/quest_file.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

// Reads 4 × count bytes into `scratch` and decodes them as little-endian words; `out` is left
// untouched when the read fails.
bool ReadWords(velkoran::ReadStream& stream, std::size_t count, std::vector<std::uint8_t>& scratch,
               std::vector<std::uint32_t>& out) {
    if (!ReadExact(stream, 4 * count, scratch)) return false;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = velkoran::load_le32(scratch.data() + 4 * i);
    return true;
}

}  // namespace

// Checks against the size of the whole stream, not the bytes left, so this bounds the allocation
// by the file's size only; a short read is caught afterwards by the count that arrived.
bool ReadExact(velkoran::ReadStream& stream, std::size_t n, std::vector<std::uint8_t>& out) {
    if (n > stream.size()) {
        out.clear();
        return false;
    }
    out.resize(n);
    if (n == 0 || stream.read(out.data(), n) == n) return true;
    out.clear();
    return false;
}

bool ReadQuestFile(velkoran::ReadStream& stream, SceneRecord& record) {
    // Reading starts at the file's start whatever the stream's position was before.
    if (!stream.seek(0)) return false;
    std::vector<std::uint8_t> block;

    if (!ReadExact(stream, 16, block)) return false;
    // Only the low 16 bits of the first word are the entry rule, so the upper half of that word is
    // ignored.
    record.entry_rule = static_cast<std::uint16_t>(velkoran::load_le32(block.data()) & 0xFFFF);
    // Each parameter is a signed word read from offsets 4, 8 and 12 of the 16-byte header block.
    for (std::size_t i = 0; i < record.grid_params.size(); ++i)
        record.grid_params[i] = static_cast<std::int32_t>(velkoran::load_le32(block.data() + 4 + 4 * i));

    if (!ReadExact(stream, kQuestLayerCount * kQuestLayerRecordBytes, record.layer_records)) return false;
    if (!ReadExact(stream, kWalkGridBytes, record.walk_grid)) return false;
    if (!ReadExact(stream, kQuestObjectCount * kQuestObjectRecordBytes, record.object_records)) return false;
    if (!ReadWords(stream, kConditionWords, block, record.conditions)) return false;
    if (!ReadWords(stream, kCodeWords, block, record.code)) return false;

    // Each 16-byte rule record is decoded from its first 13 bytes: target, condition, x, y and a
    // signed heading byte.
    if (!ReadExact(stream, kRuleCount * kRuleRecordBytes, block)) return false;
    record.rules.resize(kRuleCount);
    for (std::size_t i = 0; i < kRuleCount; ++i) {
        const std::uint8_t* p = block.data() + kRuleRecordBytes * i;
        QuestRule& rule = record.rules[i];
        rule.target = static_cast<std::int32_t>(velkoran::load_le32(p));
        rule.condition = static_cast<std::int32_t>(velkoran::load_le32(p + 4));
        rule.x = static_cast<std::int16_t>(velkoran::load_le16(p + 8));
        rule.y = static_cast<std::int16_t>(velkoran::load_le16(p + 10));
        rule.heading = static_cast<std::int8_t>(p[12]);
    }

    if (!ReadExact(stream, kInteractionCount * kInteractionRecordBytes, record.interaction_records))
        return false;

    if (!ReadExact(stream, 4 * kZoneRowCount, block)) return false;
    record.zone_rows.resize(kZoneRowCount);
    for (std::size_t i = 0; i < kZoneRowCount; ++i)
        record.zone_rows[i] = static_cast<std::int32_t>(velkoran::load_le32(block.data() + 4 * i));

    if (!ReadExact(stream, 4, block)) return false;
    // When this length is read, the stream stands right after the fixed part, so the bytes left
    // are the file's size minus kQuestFixedBytes. For a 40000-byte file that leaves 1514, and a
    // length of 2000 is refused.
    const std::uint64_t zone_bytes = velkoran::load_le32(block.data());
    const std::uint64_t left = stream.size() > kQuestFixedBytes ? stream.size() - kQuestFixedBytes : 0;
    if (zone_bytes > left) {
        // The zone map is emptied so that a refused length leaves no stale map from an earlier
        // read.
        record.zone_map.clear();
        return false;
    }
    return ReadExact(stream, static_cast<std::size_t>(zone_bytes), record.zone_map);
}

// Returns the default layer (resource -1, not enabled) unless the whole layer block is present.
QuestLayer QuestLayerAt(const SceneRecord& record, std::size_t i) {
    QuestLayer layer;
    if (i >= kQuestLayerCount || record.layer_records.size() < kQuestLayerCount * kQuestLayerRecordBytes)
        return layer;
    const std::uint8_t* p = record.layer_records.data() + kQuestLayerRecordBytes * i;
    layer.drift_period = static_cast<std::int32_t>(velkoran::load_le32(p + 12));
    layer.y = static_cast<std::int32_t>(velkoran::load_le32(p + 24));
    layer.resource = static_cast<std::int16_t>(velkoran::load_le16(p + 28));
    layer.enabled = p[30];
    return layer;
}

std::vector<QuestObject> QuestObjects(const SceneRecord& record) {
    std::vector<QuestObject> objects;
    // A short block yields only the whole records it holds.
    const std::size_t count =
        std::min(kQuestObjectCount, record.object_records.size() / kQuestObjectRecordBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = record.object_records.data() + kQuestObjectRecordBytes * i;
        // The first zero flags byte ends the table, even if records after it are filled in.
        if (p[28] == 0) break;
        QuestObject object;
        object.script = static_cast<std::int16_t>(velkoran::load_le16(p + 12));
        object.end_script = static_cast<std::int16_t>(velkoran::load_le16(p + 14));
        object.resource = static_cast<std::int16_t>(velkoran::load_le16(p + 16));
        object.key = static_cast<std::int16_t>(velkoran::load_le16(p + 18));
        object.x = static_cast<std::int16_t>(velkoran::load_le16(p + 24));
        object.y = static_cast<std::int16_t>(velkoran::load_le16(p + 26));
        object.flags = p[28];
        object.layer = static_cast<std::int8_t>(p[29]);
        object.hold = p[30];
        objects.push_back(object);
    }
    return objects;
}

std::vector<QuestInteraction> QuestInteractions(const SceneRecord& record) {
    std::vector<QuestInteraction> interactions;
    const std::size_t count =
        std::min(kInteractionCount, record.interaction_records.size() / kInteractionRecordBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = record.interaction_records.data() + kInteractionRecordBytes * i;
        const auto key = static_cast<std::int32_t>(velkoran::load_le32(p));
        // Only a zero key ends the table. Negative keys are still returned, and QuestProblems
        // follows their rules as well.
        if (key == 0) break;
        interactions.push_back(QuestInteraction{key, static_cast<std::int16_t>(velkoran::load_le16(p + 6)),
                                                static_cast<std::int16_t>(velkoran::load_le16(p + 8))});
    }
    return interactions;
}

namespace {

// Marks the end of a condition or instruction list. A rule whose condition word equals it has no
// condition.
constexpr std::uint32_t kEndWord = 0x7FFFFFFF;

// Why the list of `words` that starts at `start` is not whole, or empty.
std::string ListProblem(const std::vector<std::uint32_t>& words, std::int64_t start, const char* block) {
    // An empty result means the list is whole. The scan stops at the first end word from `start`.
    // For example, with 2000 instruction words and start 1990, if no end word lies in words 1990
    // to 1999 the result is "from word 1990 runs past the end of the 2000 instruction words".
    const std::string size = std::to_string(words.size()) + " " + block + " words";
    if (start < 0 || static_cast<std::uint64_t>(start) >= words.size())
        return "starts at word " + std::to_string(start) + ", past the " + size;
    for (std::size_t i = static_cast<std::size_t>(start); i < words.size(); ++i)
        if (words[i] == kEndWord) return {};
    return "from word " + std::to_string(start) + " runs past the end of the " + size;
}

}  // namespace

std::vector<std::string> QuestProblems(const SceneRecord& record, std::optional<std::size_t> resource_count) {
    std::vector<std::string> problems;
    // Each problem gets the caller's prefix, and empty results are dropped, so checks that pass
    // leave nothing behind.
    const auto add = [&](const std::string& what, const std::string& problem) {
        if (!problem.empty()) problems.push_back(what + problem);
    };
    // A negative resource (none), or a call made without a resource count, is never reported.
    const auto resource_problem = [&](std::int64_t resource) -> std::string {
        if (!resource_count || resource < 0 || static_cast<std::uint64_t>(resource) < *resource_count)
            return {};
        return "resource " + std::to_string(resource) + ", past the scene's " +
               std::to_string(*resource_count) + " resources";
    };
    const std::string rules = std::to_string(record.rules.size()) + " rules";

    const std::vector<QuestObject> objects = QuestObjects(record);
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const std::string what = "object " + std::to_string(i) + ": ";
        if (objects[i].script >= 0)
            add(what + "its script ", ListProblem(record.code, objects[i].script, "instruction"));
        if (objects[i].end_script >= 0)
            add(what + "its end script ", ListProblem(record.code, objects[i].end_script, "instruction"));
        add(what, resource_problem(objects[i].resource));
    }
    for (std::size_t i = 0; i < kQuestLayerCount; ++i) {
        const QuestLayer layer = QuestLayerAt(record, i);
        // Only enabled layers have their resource checked.
        if (layer.enabled != 0) add("layer " + std::to_string(i) + ": ", resource_problem(layer.resource));
    }

    // The rules a scene can reach: from its entry rule and its interactions, along the links of each group.
    std::vector<bool> seen(record.rules.size(), false);
    std::vector<std::int64_t> pending;
    // Out-of-range rule numbers are reported each time they are named. A valid rule is queued only
    // the first time it is reached, so link cycles end and each rule is checked once.
    const auto reach = [&](const std::string& what, std::int64_t rule) {
        if (rule < 0 || static_cast<std::uint64_t>(rule) >= record.rules.size()) {
            problems.push_back(what + "rule " + std::to_string(rule) + ", past the " + rules);
        } else if (!seen[static_cast<std::size_t>(rule)]) {
            seen[static_cast<std::size_t>(rule)] = true;
            pending.push_back(rule);
        }
    };
    // The entry rule is unsigned 16-bit, so it can only fail by being past the last rule.
    reach("the entry rule is ", record.entry_rule);
    const std::vector<QuestInteraction> interactions = QuestInteractions(record);
    for (std::size_t i = 0; i < interactions.size(); ++i) {
        const std::string what =
            "interaction " + std::to_string(i) + " (key " + std::to_string(interactions[i].key) + ") names ";
        // A negative interaction rule means none and is not followed.
        if (interactions[i].rule_a >= 0) reach(what, interactions[i].rule_a);
        if (interactions[i].rule_b >= 0) reach(what, interactions[i].rule_b);
    }
    while (!pending.empty()) {
        const std::int64_t r = pending.back();
        pending.pop_back();
        const QuestRule& rule = record.rules[static_cast<std::size_t>(r)];
        const std::string what = "rule " + std::to_string(r) + ": ";
        // A rule is conditional unless its condition word is the end word.
        const bool conditional = static_cast<std::uint32_t>(rule.condition) != kEndWord;
        if (conditional)
            add(what + "its condition ", ListProblem(record.conditions, rule.condition, "condition"));
        // A non-negative target starts an instruction list, which ends the rule's path here.
        if (rule.target >= 0) {
            add(what + "its target ", ListProblem(record.code, rule.target, "instruction"));
            continue;
        }
        // A negative target links to rule −target. For example, a target of −7 reaches rule 7; a
        // target of 0 counts as instruction word 0, not as a link.
        reach(what + "links to ", -std::int64_t{rule.target});
        // A group goes on with the next record while its conditions fail.
        if (!conditional) continue;
        // A conditional rule can also fall through to the next record. For the last rule, for
        // example rule 299 of 300, there is no next record, and that is reported.
        if (static_cast<std::uint64_t>(r) + 1 < record.rules.size()) {
            reach(what, r + 1);
        } else {
            problems.push_back(what + "its group runs past the last of the " + rules);
        }
    }

    for (std::size_t y = 0; y < record.zone_rows.size(); ++y) {
        const std::int64_t offset = record.zone_rows[y];
        // A row needs at least two bytes from its start: in a 100-byte map, offset 99 gives 100 ≥
        // 100 and is reported. Negative offsets are not checked.
        if (offset >= 0 && static_cast<std::uint64_t>(offset) + 1 >= record.zone_map.size())
            problems.push_back("zone-map row " + std::to_string(y) + " starts at byte " +
                               std::to_string(offset) + ", past the " +
                               std::to_string(record.zone_map.size()) + "-byte zone map");
    }
    return problems;
}

}  // namespace vrlenk
