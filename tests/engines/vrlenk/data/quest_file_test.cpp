/*
 * Checks the reader for a scene's quest file, which fills a SceneRecord block by block from a
 * stream. Each test builds a file from a QuestSpec with the quest writer and reads it back through
 * a MemoryReadStream. QuestLayerAt, QuestObjects and QuestInteractions then read entries out of
 * the record's raw tables. QuestProblems lists every reachable record that points past the end of
 * its block, and ReadExact reads a fixed number of bytes or fails.
 */
#include "engines/vrlenk/data/quest_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "format_writers/vrlenk_quest_writer.h"
#include "support/memory_read_stream.h"

namespace vrlenk {
namespace {

using velkoran::test::MemoryReadStream;
using velkoran::test::QuestInteractionSpec;
using velkoran::test::QuestObjectSpec;
using velkoran::test::QuestRuleSpec;
using velkoran::test::QuestSpec;
using Bytes = std::vector<std::uint8_t>;

// Every block gets values that differ from zero and from each other, including -1, 0x7FFFFFFF and
// 0x80000000, so a field read at the wrong offset, width or sign fails a check below.
QuestSpec FullQuest() {
    QuestSpec spec;
    spec.entry_word = 0x00010005;
    spec.grid_params = {300, -100, 2};
    spec.layers[1] = {25, 40, 3, 3};
    spec.layers[3] = {-1, -2, -3, 4};
    spec.walk_grid.resize(14338);
    for (std::size_t i = 0; i < spec.walk_grid.size(); ++i)
        spec.walk_grid[i] = static_cast<std::uint8_t>(i * 31);
    spec.objects = {QuestObjectSpec{1, 2, 3, 4, 5, 6, 0x21, -1, 9},
                    QuestObjectSpec{-1, -1, -1, 0, -300, 700, 2, 3, 0}};
    // Only three condition words are given, yet the test expects word 3 to read back as
    // 0x7FFFFFFF.
    spec.conditions = {1, 2, 0xFFFFFFFF};
    spec.code = {7, 8, 9, 0x80000000};
    spec.rules = {QuestRuleSpec{12, 0x7FFFFFFF, -1, -1, -1}, QuestRuleSpec{-3, 44, 120, 410, 6}};
    spec.interactions = {QuestInteractionSpec{500, 1, -1}, QuestInteractionSpec{-501, -1, 0}};
    spec.zone_rows = {-1, 0, 12, 30};
    spec.zone_map = Bytes(37, 0x5A);
    return spec;
}

TEST(ReadQuestFile, ReadsEveryBlock) {
    MemoryReadStream stream(velkoran::test::write_quest_file(FullQuest()));
    SceneRecord record;
    ASSERT_TRUE(ReadQuestFile(stream, record));

    // The entry word 0x00010005 gives entry rule 5 because the high half, 0x0001, is dropped.
    EXPECT_EQ(record.entry_rule, 5) << "only the low 16 bits";
    EXPECT_EQ(record.grid_params, (std::array<std::int32_t, 3>{300, -100, 2}));
    ASSERT_EQ(record.walk_grid.size(), kWalkGridBytes);
    EXPECT_EQ(record.walk_grid[14337], static_cast<std::uint8_t>(14337 * 31));
    ASSERT_EQ(record.conditions.size(), kConditionWords);
    EXPECT_EQ(record.conditions[2], 0xFFFFFFFFu);
    EXPECT_EQ(record.conditions[3], 0x7FFFFFFFu);
    ASSERT_EQ(record.code.size(), kCodeWords);
    EXPECT_EQ(record.code[3], 0x80000000u);
    ASSERT_EQ(record.rules.size(), kRuleCount);
    EXPECT_EQ(record.rules[1], (QuestRule{-3, 44, 120, 410, 6}));
    EXPECT_EQ(record.rules[0], (QuestRule{12, 0x7FFFFFFF, -1, -1, -1}));
    // The object, layer and interaction tables are kept raw at these fixed sizes, whatever number
    // of records the spec holds.
    EXPECT_EQ(record.object_records.size(), 3200u);
    EXPECT_EQ(record.layer_records.size(), 128u);
    EXPECT_EQ(record.interaction_records.size(), 1600u);
    ASSERT_EQ(record.zone_rows.size(), kZoneRowCount);
    EXPECT_EQ(record.zone_rows[2], 12);
    // Only four rows are given, yet row 599 reads back as -1, so index 599 is still within
    // kZoneRowCount.
    EXPECT_EQ(record.zone_rows[599], -1);
    EXPECT_EQ(record.zone_map, Bytes(37, 0x5A));

    const QuestLayer layer = QuestLayerAt(record, 1);
    EXPECT_EQ(layer.drift_period, 25);
    EXPECT_EQ(layer.y, 40);
    EXPECT_EQ(layer.resource, 3);
    EXPECT_EQ(layer.enabled, 3);
    // The spec's layer 3 is {-1, -2, -3, 4}, and its third field is the resource.
    EXPECT_EQ(QuestLayerAt(record, 3).resource, -3);
    // An index past the four layers gives a layer whose fields are zero rather than failing.
    EXPECT_EQ(QuestLayerAt(record, 4).enabled, 0) << "there are four layers";

    const std::vector<QuestObject> objects = QuestObjects(record);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].script, 1);
    EXPECT_EQ(objects[0].end_script, 2);
    EXPECT_EQ(objects[0].resource, 3);
    EXPECT_EQ(objects[0].key, 4);
    EXPECT_EQ(objects[0].flags, 0x21);
    EXPECT_EQ(objects[0].layer, -1);
    EXPECT_EQ(objects[0].hold, 9);
    EXPECT_EQ(objects[1].x, -300);
    EXPECT_EQ(objects[1].y, 700);

    const std::vector<QuestInteraction> interactions = QuestInteractions(record);
    ASSERT_EQ(interactions.size(), 2u);
    EXPECT_EQ(interactions[1].key, -501);
    EXPECT_EQ(interactions[1].rule_a, -1);
    EXPECT_EQ(interactions[1].rule_b, 0);
}

TEST(ReadQuestFile, ObjectAndInteractionTablesEndAtTheirFirstEmptyRecord) {
    QuestSpec spec;
    // The third object, with flags set to 0, ends the object table at two, so the one with flags 5
    // after it is not counted.
    spec.objects = {QuestObjectSpec{}, QuestObjectSpec{}, QuestObjectSpec{.flags = 0},
                    QuestObjectSpec{.flags = 5}};
    // The interaction with key 0 ends that table at three, although its rules and the record after
    // it are set.
    spec.interactions = {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {0, 4, 4}, {5, 0, 0}};
    MemoryReadStream stream(velkoran::test::write_quest_file(spec));
    SceneRecord record;
    ASSERT_TRUE(ReadQuestFile(stream, record));
    EXPECT_EQ(QuestObjects(record).size(), 2u);
    EXPECT_EQ(QuestInteractions(record).size(), 3u);

    // When there is no empty record to end them, both tables are counted to their full 100
    // entries.
    spec.objects.assign(100, QuestObjectSpec{});
    spec.interactions.assign(100, QuestInteractionSpec{9, 0, 0});
    MemoryReadStream full(velkoran::test::write_quest_file(spec));
    ASSERT_TRUE(ReadQuestFile(full, record));
    EXPECT_EQ(QuestObjects(record).size(), 100u);
    EXPECT_EQ(QuestInteractions(record).size(), 100u);
    EXPECT_TRUE(QuestObjects(SceneRecord{}).empty()) << "an empty record has no tables";
}

// Files cut at every block boundary, and zone-map lengths that lie: false, and the blocks before the
// cut stay in the record.
TEST(ReadQuestFile, ShortFilesAndLyingZoneMapLengths) {
    const Bytes whole = velkoran::test::write_quest_file(FullQuest());
    struct Case {
        std::string name;
        std::size_t keep;  // bytes of the file kept
        std::optional<std::uint32_t> zone_length;
        bool ok;
        bool walk_grid_read;
        bool zone_rows_read;
    };
    // The file's fixed part ends where the zone map starts, so a file of exactly this length is
    // whole once its zone length is 0.
    const std::size_t fixed = velkoran::test::kQuestZoneMapAt;
    const Case cases[] = {
        {"empty", 0, std::nullopt, false, false, false},
        {"header only", 16, std::nullopt, false, false, false},
        {"cut in the walk grid", velkoran::test::kQuestGridAt + 100, std::nullopt, false, false, false},
        {"cut in the objects", velkoran::test::kQuestObjectsAt + 1, std::nullopt, false, true, false},
        {"cut in the rules", velkoran::test::kQuestRulesAt + 10, std::nullopt, false, true, false},
        {"cut before the zone length", velkoran::test::kQuestZoneLengthAt, std::nullopt, false, true, true},
        {"fixed part, zone length 0", fixed, 0u, true, true, true},
        {"zone map one byte short", whole.size() - 1, std::nullopt, false, true, true},
        {"zone length past the file", whole.size(), 38u, false, true, true},
        {"zone length 4 GB", whole.size(), std::numeric_limits<std::uint32_t>::max(), false, true, true},
        {"whole file", whole.size(), std::nullopt, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.keep));
        // The length word is patched only when the cut keeps the whole fixed part, because the
        // word lies before kQuestZoneMapAt and the index would otherwise run off the shorter
        // buffer.
        if (c.zone_length && bytes.size() >= fixed) {
            for (int i = 0; i < 4; ++i)
                bytes[velkoran::test::kQuestZoneLengthAt + static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(*c.zone_length >> (8 * i));
        }
        MemoryReadStream stream(bytes);
        SceneRecord record;
        EXPECT_EQ(ReadQuestFile(stream, record), c.ok);
        EXPECT_EQ(record.walk_grid.size() == kWalkGridBytes, c.walk_grid_read);
        EXPECT_EQ(record.zone_rows.size() == kZoneRowCount, c.zone_rows_read);
        // An unset optional compares unequal to 0u, so a successful case that leaves the length
        // alone expects the writer's 37 bytes, and the zero-length case expects none.
        EXPECT_EQ(record.zone_map.size(), c.ok && c.zone_length != 0u ? 37u : 0u);
    }
}

// EXPECT rather than ASSERT lets the helper return the record even when reading fails.
SceneRecord Read(const QuestSpec& spec) {
    MemoryReadStream stream(velkoran::test::write_quest_file(spec));
    SceneRecord record;
    EXPECT_TRUE(ReadQuestFile(stream, record));
    return record;
}

// QuestProblems does not promise an order, so both lists are sorted before they are compared.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Each record that points past the end of its block is named once; the rules a scene cannot reach and
// the records after the end of a table are not looked at.
TEST(QuestProblems, NameEveryRecordThatPointsPastItsBlock) {
    // 0x7FFFFFFF ends a condition or instruction list, so the ten words from 1990 form a list with
    // no end word.
    constexpr std::uint32_t kEnd = 0x7FFFFFFF;
    QuestSpec spec;
    spec.entry_word = 0;
    spec.conditions = {0x01000001, kEnd};
    spec.code.assign(2000, kEnd);
    std::fill(spec.code.begin() + 1990, spec.code.end(), 0x01000001u);  // a list with no end word
    spec.rules.resize(300);
    spec.rules[0] = {-5, 0, -1, -1, -1};  // a group: while its condition fails, rule 1 is tried
    spec.rules[5] = {1990, kEnd, -1, -1, -1};
    spec.rules[7] = {-70000, kEnd, -1, -1, -1};
    spec.rules[8] = {3, 5000, -1, -1, -1};
    spec.rules[299] = {-3, 0, -1, -1, -1};
    // Rule 250 points far outside both blocks, but no problem is named for it because nothing
    // reaches it.
    spec.rules[250] = {4000, 9000, -1, -1, -1};  // reached by nothing
    spec.objects = {QuestObjectSpec{2345, -1, -1}, QuestObjectSpec{-1, 1995, 7}, QuestObjectSpec{0, 0, 2}};
    // The record with key 0 ends the interaction table, so rule 999 and the next record's rule 600
    // are never checked.
    spec.interactions = {QuestInteractionSpec{5, 400, 7}, QuestInteractionSpec{6, 8, 299},
                         QuestInteractionSpec{0, 999, 999}, QuestInteractionSpec{9, 600, 600}};
    spec.layers[1] = {0, 0, 9, 3};
    spec.layers[2] = {0, 0, 50, 0};  // not enabled
    spec.zone_map = Bytes(40, 1);
    spec.zone_rows.assign(600, -1);
    // Row 10, starting at byte 38, is not named, while row 120, starting at byte 39, is.
    spec.zone_rows[10] = 38;
    spec.zone_rows[120] = 39;
    const SceneRecord record = Read(spec);

    const std::vector<std::string> with_resources = {
        "object 0: its script starts at word 2345, past the 2000 instruction words",
        "object 1: its end script from word 1995 runs past the end of the 2000 instruction words",
        "object 1: resource 7, past the scene's 3 resources",
        "layer 1: resource 9, past the scene's 3 resources",
        "interaction 0 (key 5) names rule 400, past the 300 rules",
        "rule 5: its target from word 1990 runs past the end of the 2000 instruction words",
        "rule 7: links to rule 70000, past the 300 rules",
        "rule 8: its condition starts at word 5000, past the 1000 condition words",
        "rule 299: its group runs past the last of the 300 rules",
        "zone-map row 120 starts at byte 39, past the 40-byte zone map",
    };
    // Passing a resource count of 3 adds the resource lines; the object with resource 2 is within
    // range and is not named.
    EXPECT_EQ(Sorted(QuestProblems(record, 3)), Sorted(with_resources));
    std::vector<std::string> without = with_resources;
    std::erase_if(without,
                  [](const std::string& line) { return line.find("resources") != std::string::npos; });
    EXPECT_EQ(Sorted(QuestProblems(record)), Sorted(without)) << "resources are checked only with a count";
    // An all-default spec with a resource count of 0 yields no problems.
    EXPECT_TRUE(QuestProblems(Read(QuestSpec{}), 0).empty()) << "an empty scene";
}

TEST(ReadExact, ReadsExactlyTheSizeOrRefuses) {
    MemoryReadStream stream(Bytes{1, 2, 3, 4, 5});
    Bytes out;
    EXPECT_TRUE(ReadExact(stream, 3, out));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_FALSE(ReadExact(stream, 3, out)) << "two bytes left";
    // Rewinding to the start gives the zero-size read a known position after the failed read.
    EXPECT_TRUE(stream.seek(0));
    EXPECT_TRUE(ReadExact(stream, 0, out));
    EXPECT_TRUE(out.empty());
    // A request of 2^40 bytes, more than the stream holds, fails, and out, which the zero-size
    // read emptied, stays empty.
    EXPECT_FALSE(ReadExact(stream, std::size_t{1} << 40, out)) << "more than the whole stream";
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace vrlenk
