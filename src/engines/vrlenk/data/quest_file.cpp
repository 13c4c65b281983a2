#include "engines/vrlenk/data/quest_file.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

bool ReadWords(velkoran::ReadStream& stream, std::size_t count, std::vector<std::uint8_t>& scratch,
               std::vector<std::uint32_t>& out) {
    if (!ReadExact(stream, 4 * count, scratch)) return false;
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = velkoran::load_le32(scratch.data() + 4 * i);
    return true;
}

}  // namespace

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
    if (!stream.seek(0)) return false;
    std::vector<std::uint8_t> block;

    if (!ReadExact(stream, 16, block)) return false;
    record.entry_rule = static_cast<std::uint16_t>(velkoran::load_le32(block.data()) & 0xFFFF);
    for (std::size_t i = 0; i < record.grid_params.size(); ++i)
        record.grid_params[i] = static_cast<std::int32_t>(velkoran::load_le32(block.data() + 4 + 4 * i));

    if (!ReadExact(stream, kQuestLayerCount * kQuestLayerRecordBytes, record.layer_records)) return false;
    if (!ReadExact(stream, kWalkGridBytes, record.walk_grid)) return false;
    if (!ReadExact(stream, kQuestObjectCount * kQuestObjectRecordBytes, record.object_records)) return false;
    if (!ReadWords(stream, kConditionWords, block, record.conditions)) return false;
    if (!ReadWords(stream, kCodeWords, block, record.code)) return false;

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
    const std::uint64_t zone_bytes = velkoran::load_le32(block.data());
    const std::uint64_t left = stream.size() > kQuestFixedBytes ? stream.size() - kQuestFixedBytes : 0;
    if (zone_bytes > left) {
        record.zone_map.clear();
        return false;
    }
    return ReadExact(stream, static_cast<std::size_t>(zone_bytes), record.zone_map);
}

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
    const std::size_t count =
        std::min(kQuestObjectCount, record.object_records.size() / kQuestObjectRecordBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = record.object_records.data() + kQuestObjectRecordBytes * i;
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
        if (key == 0) break;
        interactions.push_back(QuestInteraction{key, static_cast<std::int16_t>(velkoran::load_le16(p + 6)),
                                                static_cast<std::int16_t>(velkoran::load_le16(p + 8))});
    }
    return interactions;
}

}  // namespace vrlenk
