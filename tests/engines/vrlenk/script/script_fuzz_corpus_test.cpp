// The fuzz corpus of the second family's scene scripts: replayed on every run, and (re)made from the writers
// on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R ScriptFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_script_assembler.h"
#include "support/fuzz_corpus.h"
#include "support/vrlenk_script_fuzz_entries.h"

namespace velkoran::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kEnd = kScriptEndWord;

QuestSpec BaseQuest() {
    QuestSpec quest;
    quest.entry_word = 1;
    for (std::int16_t i = 0; i < 8; ++i)
        quest.objects.push_back(
            QuestObjectSpec{.script = static_cast<std::int16_t>(i == 3 ? 300 : -1),
                            .end_script = static_cast<std::int16_t>(i == 4 ? 310 : -1),
                            .resource = static_cast<std::int16_t>(i % 6),
                            .key = static_cast<std::int16_t>(20 + i),
                            .x = static_cast<std::int16_t>(40 * i),
                            .y = 300,
                            .flags = static_cast<std::uint8_t>(0x40 | (i % 2 == 0 ? 1 : 3)),
                            .layer = 2,
                            .hold = static_cast<std::uint8_t>(i == 3 ? 1 : 0)});
    quest.interactions = {{20, 2, 3}, {-21, 4, -1}, {22, 5, 6}};
    quest.zone_map = {1, 0, 3, 7, 0, 1, 1, 0, 2, 9, 1, 1};  // the hooks' answers
    return quest;
}

// The entry rule shows and starts object 2, defers a wave to the next animation and switches interactions;
// object 3's own list waits on its hold; object 4's end list moves and restarts it.
Bytes ScenePlay() {
    QuestSpec quest = BaseQuest();
    ScriptAssembler conditions;
    conditions.and_term(0x01, 1).or_term(0x06, 2).end();          // 0: flag 1 or object 2 active
    conditions.and_term(0x03, 17).and_term(0x04, 5, true).end();  // 3: scene state 1 and item 5 not carried
    quest.conditions = conditions.words();
    quest.rules.resize(10);
    quest.rules[1] = QuestRuleSpec{.target = 0};
    quest.rules[2] = QuestRuleSpec{.target = -3, .condition = 0};
    quest.rules[3] = QuestRuleSpec{.target = 100, .condition = 3};
    quest.rules[4] = QuestRuleSpec{.target = 200};
    ScriptAssembler code;
    code.set_flag(1)
        .call(37)
        .show(2)
        .start(0)
        .call(74)
        .start(4)
        .start(0)
        .enable(21)
        .disable(22)
        .carry(5)
        .end();
    while (code.at() < 100)
        code.end();
    code.call(12).call(21).call(65).sub_x(30).set_y(200).call(7).heading(3).call(10).call(64).end();
    while (code.at() < 200)
        code.end();
    code.call(0).call(40).call(20).set_flag(2).end();
    while (code.at() < 300)
        code.end();
    code.call(31).call(24).sub_x(4).start(1).call(29).end();
    while (code.at() < 310)
        code.end();
    code.show(4).set_x(100).start(2).call(35).layer(1).start(3).end();
    quest.code = code.words();
    return write_quest_file(quest);
}

// Every opcode and term with operands at and past the ends of their tables.
Bytes BadOperands() {
    QuestSpec quest = BaseQuest();
    quest.conditions = {script_word(0x01, 1000, false, true),      script_word(0x04, 200, true, true),
                        script_word(0x06, 0xFFFFFF, false, false), script_word(0x3F, 3, true, true),
                        script_word(0x03, 0xFFFFFF, true, true),   kEnd};
    quest.rules = {QuestRuleSpec{.target = INT_MIN}, QuestRuleSpec{.target = 0, .condition = 999999},
                   QuestRuleSpec{.target = -300}, QuestRuleSpec{.target = 0, .condition = -5},
                   QuestRuleSpec{.target = -1, .condition = 0}};
    quest.rules.resize(300, QuestRuleSpec{.target = -299, .condition = 4});
    quest.code = {script_word(0x01, 999, true), script_word(0x01, 1000, true),
                  script_word(0x04, 200, true), script_word(0x06, 100, true),
                  script_word(0x06, 0xFFFFFF),  script_word(0x07, 6),
                  script_word(0x07, 0xFFFFFF),  script_word(0x08, 0xFFFFFF, true),
                  script_word(0x09, 0xFFFFFF),  script_word(0x0A, 0x8000),
                  script_word(0x03, 73),        script_word(0x03, 0xFFFFFF),
                  script_word(0x3F, 1),         script_word(0x00, 0),
                  script_word(0x03, 2)};
    quest.code.resize(1990, script_word(0x03, 73));  // skips running off the table
    return write_quest_file(quest);
}

// A ring of links through rules 1 to 299, which every search leaves after 999 links.
Bytes LongChains() {
    QuestSpec quest = BaseQuest();
    quest.rules.resize(300);
    for (std::int32_t i = 1; i < 300; ++i)
        quest.rules[static_cast<std::size_t>(i)] = QuestRuleSpec{.target = -(i % 299 + 1)};
    quest.rules[0] = QuestRuleSpec{.target = 0};
    quest.code = {script_word(0x01, 1, true), kEnd};
    return write_quest_file(quest);
}

FuzzSeeds script_seeds() {
    FuzzSeeds seeds;
    seeds["scene_play"] = ScenePlay();
    seeds["bad_operands"] = BadOperands();
    seeds["long_chains"] = LongChains();
    Bytes cut = ScenePlay();
    cut.resize(kQuestCodeAt + 40);
    seeds["cut_in_the_code"] = cut;
    seeds["empty"] = {};
    return seeds;
}

const FuzzTarget kTargets[] = {
    {"vrlenk_script_fuzz", script_seeds, fuzz_vrlenk_script},
};

TEST(ScriptFuzzCorpus, SeedsRunThroughTheEntry) {
    run_fuzz_seeds(kTargets);
}

TEST(ScriptFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(ScriptFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
