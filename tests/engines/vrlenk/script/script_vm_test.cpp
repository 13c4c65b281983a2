/*
 * Tests ScriptVM against the small scene from FillTestScene. The fixture wires call_function and
 * the object_action, play_wave and stream_wave hooks to recorders. A test writes words with
 * PutWords, runs them with Run, RunForObject, EvalCondition or FindRule, then checks the scene,
 * the VM's fields and the logged calls. A scripted call runs its entry in effects before answering
 * from answers (0 when absent), so it can change VM state mid-list. Examples are skip_count,
 * status, restart, sync_pending or a hold counter.
 */
#include "engines/vrlenk/script/script_vm.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engines/vrlenk/script/script_test_scene.h"
#include "format_writers/vrlenk_script_assembler.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

using velkoran::test::kScriptEndWord;
using velkoran::test::script_list;
using velkoran::test::script_word;
using velkoran::test::ScriptAssembler;
using Words = std::vector<std::uint32_t>;
using test::kAnimation;
using test::kSound;
using test::kStill;
using test::kStreamedSound;

// Lists are written at code word 100, so a suspended Run returns an index near it, such as kCodeAt
// + 4. The restart warning also names list 100.
constexpr std::int32_t kCodeAt = 100;

class ScriptVmTest : public ::testing::Test {
  protected:
    ScriptVmTest() {
        test::FillTestScene(scene);
        // Logs every function number. The effect runs before the answer is read, so an effect can
        // change the VM while the call is still in progress.
        vm.call_function = [this](std::uint32_t n) {
            called.push_back(n);
            const auto effect = effects.find(n);
            if (effect != effects.end()) effect->second();
            const auto answer = answers.find(n);
            return answer != answers.end() ? answer->second : 0;
        };
        vm.hooks.object_action = [this](Object& object) {
            // The index comes from pointer distance into scene.objects, so it is meaningful only
            // for objects in that vector.
            started.push_back(static_cast<int>(&object - scene.objects.data()));
            return action_answer;
        };
        vm.hooks.play_wave = [this](std::uint32_t offset, std::uint32_t size) {
            waves.push_back({offset, size});
            return wave_answer;
        };
        vm.hooks.stream_wave = [this](std::uint32_t offset, std::uint32_t size) {
            streamed.push_back({offset, size});
        };
    }

    // Each helper overwrites only as many words as given, so a list must carry its own end word or
    // older words after it would run on.
    std::int32_t RunWords(const Words& words) {
        test::PutWords(scene.code, kCodeAt, words);
        return vm.Run(kCodeAt);
    }
    std::int32_t RunWordsFor(std::size_t object, const Words& words) {
        test::PutWords(scene.code, kCodeAt, words);
        return vm.RunForObject(scene.objects[object], kCodeAt);
    }
    // Conditions are written at word 40 of the conditions table.
    bool Condition(const Words& words) {
        test::PutWords(scene.conditions, 40, words);
        return vm.EvalCondition(40);
    }

    Scene scene;
    // Declared after scene, so scene is constructed before vm is given it.
    ScriptVM vm{scene};
    std::vector<std::uint32_t> called;
    std::map<std::uint32_t, int> answers;
    std::map<std::uint32_t, std::function<void()>> effects;
    bool action_answer = true;
    int wave_answer = 0;
    std::vector<WaveBlock> waves;
    std::vector<WaveBlock> streamed;
    std::vector<int> started;
};

// Terms are read left to right with no precedence. An AND-linked term is evaluated only while the
// running value is true, and an OR-linked term only while it is false, as the call counts show.
// The value starts true, so a lone OR term is never evaluated.
TEST_F(ScriptVmTest, ConditionsRunLeftToRightWithTheLinkShortCut) {
    scene.script_flags[5] = 1;
    scene.objects[2].flags |= kObjectActive;
    scene.items[7].state = kItemCarried;
    answers[9] = 1;
    const auto term = [](std::uint32_t op, std::uint32_t n, bool negate, bool and_link) {
        return script_word(op, n, negate, and_link);
    };
    struct Case {
        const char* name;
        Words words;
        bool value;
        std::size_t calls;
    };
    // Any opcode other than flag, call, select or item is false, and true when negated.
    const Case cases[] = {
        {"empty list", {kScriptEndWord}, true, 0},
        {"a lone OR term is not evaluated", script_list({term(kOpCall, 9, true, false)}), true, 0},
        {"AND flag set", script_list({term(kOpFlag, 5, false, true)}), true, 0},
        {"AND flag clear", script_list({term(kOpFlag, 6, false, true)}), false, 0},
        {"negated flag", script_list({term(kOpFlag, 5, true, true)}), false, 0},
        {"call answering 1", script_list({term(kOpCall, 9, false, true)}), true, 1},
        {"negated call", script_list({term(kOpCall, 9, true, true)}), false, 1},
        {"call answering 0", script_list({term(kOpCall, 8, false, true)}), false, 1},
        {"object active", script_list({term(kOpSelect, 2, false, true)}), true, 0},
        {"object inactive", script_list({term(kOpSelect, 1, false, true)}), false, 0},
        {"item carried", script_list({term(kOpItem, 7, false, true)}), true, 0},
        {"item not carried", script_list({term(kOpItem, 8, false, true)}), false, 0},
        {"other opcode is false", script_list({term(0x02, 5, false, true)}), false, 0},
        {"other opcode negated is true", script_list({term(0x3F, 5, true, true)}), true, 0},
        // No precedence: (false AND call) OR flag 5.
        {"false AND skips the call, OR rescues",
         script_list(
             {term(kOpFlag, 6, false, true), term(kOpCall, 9, false, true), term(kOpFlag, 5, false, false)}),
         true, 0},
        {"true OR skips the call, AND fails",
         script_list(
             {term(kOpFlag, 5, false, true), term(kOpCall, 9, false, false), term(kOpFlag, 6, false, true)}),
         false, 0},
        {"every AND term is called while true",
         script_list(
             {term(kOpCall, 9, false, true), term(kOpCall, 9, false, true), term(kOpCall, 8, true, true)}),
         true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        called.clear();
        EXPECT_EQ(Condition(c.words), c.value);
        EXPECT_EQ(called.size(), c.calls);
    }
}

// With item_test_held set, carried is not enough. The term also needs route_state 2 and held_item
// equal to the item's first field, here 0xABCDEF01.
TEST_F(ScriptVmTest, TheItemTermAsksForTheHeldItemWhenSwitched) {
    scene.items[3] = SceneItem{0xABCDEF01u, 30, kItemCarried};
    const Words held = script_list({script_word(kOpItem, 3, false, true)});
    EXPECT_TRUE(Condition(held));
    scene.item_test_held = 1;
    EXPECT_FALSE(Condition(held));  // carried, but not on the pointer
    scene.route_state = 2;
    scene.held_item = static_cast<std::int32_t>(0xABCDEF01u);
    EXPECT_TRUE(Condition(held));
    scene.route_state = 1;
    EXPECT_FALSE(Condition(held));
}

TEST_F(ScriptVmTest, RuleChains) {
    // A group: links at 10 and 11 fail, 12 holds the result; 20 links on to 10.
    const Words fails = script_list({script_word(kOpFlag, 1, false, true)});
    const Words holds = script_list({script_word(kOpFlag, 2, false, true)});
    scene.script_flags[2] = 1;
    test::PutWords(scene.conditions, 0, fails);
    test::PutWords(scene.conditions, 10, holds);
    // Every rule shares x = 5, so the final check of x on the rule found from 20 reads 5.
    const auto rule = [](std::int32_t target, std::int32_t condition) {
        return QuestRule{target, condition, 5, 6, 1};
    };
    scene.rules[10] = rule(-50, 0);
    scene.rules[11] = rule(-51, 0);
    scene.rules[12] = rule(700, static_cast<std::int32_t>(kScriptEndWord));
    scene.rules[20] = rule(-10, 10);
    scene.rules[30] = rule(800, 0);  // fails with a target: no rule, though 31 would match
    scene.rules[31] = rule(900, static_cast<std::int32_t>(kScriptEndWord));
    scene.rules[40] = rule(-41, 10);  // links to 41, whose condition holds
    scene.rules[41] = rule(410, 10);
    scene.rules[50] = rule(INT_MIN, static_cast<std::int32_t>(kScriptEndWord));
    scene.rules[51] = rule(-299, 0);                                          // fails into 52...
    scene.rules[52] = rule(-400, static_cast<std::int32_t>(kScriptEndWord));  // ...which links outside
    scene.rules[299] = rule(-5, 0);                                           // fails and runs off the table
    scene.rules[60] = rule(600, 999999);  // condition outside the table: ends at once, true

    struct Case {
        std::int32_t start;
        std::optional<std::int32_t> target;
    };
    // 10 fails into 11, which fails into 12, which holds with target 700. 20 holds, links to 10,
    // and follows the same path. 40 holds and links to 41, which holds with 410. 51 fails into 52,
    // which holds but links to 400, past the table. 300, -1 and INT_MIN start outside the table
    // and find nothing.
    const Case cases[] = {{12, 700},
                          {10, 700},
                          {20, 700},
                          {30, std::nullopt},
                          {40, 410},
                          {50, std::nullopt},
                          {51, std::nullopt},
                          {299, std::nullopt},
                          {300, std::nullopt},
                          {-1, std::nullopt},
                          {INT_MIN, std::nullopt},
                          {60, 600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const QuestRule* found = vm.FindRule(c.start);
        ASSERT_EQ(found != nullptr, c.target.has_value());
        if (found) {
            EXPECT_EQ(found->target, *c.target);
        }
    }
    EXPECT_EQ(vm.FindRule(20)->x, 5);
}

TEST_F(ScriptVmTest, AChainFollowsNineHundredNinetyNineLinksAndNoMore) {
    // Rule i links to i + 1; the last rule of the chain holds the result.
    const auto chain = [this](int links) {
        scene.rules.assign(1200, QuestRule{});
        for (int i = 0; i < links; ++i)
            scene.rules[static_cast<std::size_t>(i)] =
                QuestRule{-(i + 1), static_cast<std::int32_t>(kScriptEndWord)};
        scene.rules[static_cast<std::size_t>(links)] =
            QuestRule{1234, static_cast<std::int32_t>(kScriptEndWord)};
    };
    chain(999);
    ASSERT_NE(vm.FindRule(0), nullptr);
    EXPECT_EQ(vm.FindRule(0)->target, 1234);
    chain(1000);
    EXPECT_EQ(vm.FindRule(0), nullptr);
    // A loop ends too.
    scene.rules.assign(300, QuestRule{-7, static_cast<std::int32_t>(kScriptEndWord)});
    EXPECT_EQ(vm.FindRule(7), nullptr);
}

TEST_F(ScriptVmTest, ARuleSearchReadsABoundedNumberOfConditionWords) {
    // Every record fails after 999 terms that call a function and links on to the next; the last links back
    // to rule 1. Unbounded, one search would call the function some 300 million times.
    answers[9] = 1;
    // Words 0..997 call 9 (answer 1), word 998 calls 8 (answer 0), and 999 ends. The list at 0
    // therefore makes 999 calls and ends false.
    scene.conditions.assign(kConditionWords, script_word(kOpCall, 9, false, true));
    scene.conditions[998] = script_word(kOpCall, 8, false, true);
    scene.conditions[999] = kScriptEndWord;
    // Every rule fails on condition 0 and moves on to the next. Rule 299 holds and links back to
    // 1, so only the word budget ends the search.
    scene.rules.assign(kRuleCount, QuestRule{-1, 0});
    scene.rules[299] = QuestRule{-1, static_cast<std::int32_t>(kScriptEndWord)};
    EXPECT_EQ(vm.FindRule(0), nullptr);
    // More than 50000 calls shows many records were read before the budget, kRuleSearchWords,
    // stopped it.
    EXPECT_GT(called.size(), 50000u);
    EXPECT_LE(called.size(), static_cast<std::size_t>(kRuleSearchWords));

    // A chain of 999 links whose conditions are 50 terms long is still followed to its end.
    called.clear();
    scene.conditions.assign(kConditionWords, kScriptEndWord);
    for (std::size_t i = 0; i < 50; ++i)
        scene.conditions[i] = script_word(kOpCall, 9, false, true);
    scene.rules.assign(1000, QuestRule{});
    for (std::int32_t i = 0; i < 999; ++i)
        scene.rules[static_cast<std::size_t>(i)] = QuestRule{-(i + 1), 0};
    scene.rules[999] = QuestRule{4321, 0};
    ASSERT_NE(vm.FindRule(0), nullptr);
    EXPECT_EQ(vm.FindRule(0)->target, 4321);
    // FindRule runs twice, and each run evaluates 1000 conditions of 50 true calls, giving 2 *
    // 1000 * 50.
    EXPECT_EQ(called.size(), 2u * 1000 * 50);
}

TEST_F(ScriptVmTest, RegisterFlagItemAndInteractionOpcodes) {
    scene.reg_x = 100;
    scene.reg_y = -5;
    scene.script_flags[3] = 1;
    scene.items[4].state = 0x01;
    scene.interactions = {{12, 1, 2}, {-13, 3, 4}, {14, 5, 6}, {-14, 7, 8}};
    ScriptAssembler code;
    // sub_x takes 30 from 100, giving 70. sub_y subtracts the whole 24-bit operand, giving -5 -
    // 0xFFFFFF. carry(4) adds 0x40 to item 4's state, making 0x01 into 0x41. drop(5) leaves item 5
    // at 0.
    code.sub_x(30).sub_y(0xFFFFFF).heading(0xABCDEF).layer(3).set_flag(9).clear_flag(3).carry(4).drop(5);
    // disable negates the first entry keyed 12 and the first keyed 14. enable makes -13 into 13.
    // Key 99 is absent.
    code.disable(12).enable(13).disable(14).enable(99).end();
    EXPECT_EQ(RunWords(code.words()), -1);
    EXPECT_EQ(scene.reg_x, 70);
    EXPECT_EQ(scene.reg_y, -5 - 0xFFFFFF);
    EXPECT_EQ(scene.reg_heading, 0xABCDEF);
    EXPECT_EQ(scene.reg_layer, 3);
    EXPECT_EQ(scene.script_flags[9], 1);
    EXPECT_EQ(scene.script_flags[3], 0);
    EXPECT_EQ(scene.items[4].state, 0x41);
    EXPECT_EQ(scene.items[5].state, 0);
    // The first equal key wins; an absent key changes nothing.
    EXPECT_EQ(scene.interactions,
              (std::vector<SceneInteraction>{{-12, 1, 2}, {13, 3, 4}, {-14, 5, 6}, {-14, 7, 8}}));

    ScriptAssembler assign;
    assign.set_x(30).set_y(0xFFFFFF).end();
    RunWords(assign.words());
    EXPECT_EQ(scene.reg_x, 30);
    EXPECT_EQ(scene.reg_y, 0xFFFFFF);

    // 32-bit wrap, not an overflow.
    scene.reg_x = INT_MIN + 5;
    RunWords(ScriptAssembler().sub_x(10).end().words());
    // INT_MIN + 5 - 10 wraps to INT_MAX - 4.
    EXPECT_EQ(scene.reg_x, INT_MAX - 4);
}

// Selecting an object makes it current and loads its x, y and layer into the registers. Object 2
// gives 210, 202 and 2. With scale_selected, the perspective bit is set on each selected object.
// Hiding the focus object clears focus_object and sets focus_index to -1.
TEST_F(ScriptVmTest, SelectTakesTheObjectsPlaceAndSetsItsBits) {
    scene.focus_object = &scene.objects[2];
    scene.focus_index = 77;
    vm.scale_selected = true;
    EXPECT_EQ(RunWords(ScriptAssembler().show(1).hide(2).end().words()), -1);
    EXPECT_EQ(vm.current_index, 2);
    EXPECT_EQ(vm.CurrentObject(), &scene.objects[2]);
    EXPECT_EQ(scene.reg_x, 210);
    EXPECT_EQ(scene.reg_y, 202);
    EXPECT_EQ(scene.reg_layer, 2);
    EXPECT_EQ(scene.objects[1].flags, kResourceIndexedImage | kObjectActive | kObjectPerspective);
    EXPECT_EQ(scene.objects[2].flags, kResourceIndexedImage | kObjectPerspective);
    EXPECT_EQ(scene.focus_object, nullptr);
    EXPECT_EQ(scene.focus_index, -1);

    // Another object's deactivation leaves the focus alone; scale off clears the bit.
    scene.focus_object = &scene.objects[0];
    scene.focus_index = 5;
    vm.scale_selected = false;
    RunWords(ScriptAssembler().hide(1).end().words());
    EXPECT_EQ(scene.objects[1].flags, kResourceIndexedImage);
    EXPECT_EQ(scene.focus_object, &scene.objects[0]);
    EXPECT_EQ(scene.focus_index, 5);
}

TEST_F(ScriptVmTest, CallsSkipSuspendAndRestart) {
    // The skip passes over the next three words, flags 1 to 3. skip_count is left at 3 afterwards.
    effects[66] = [this] { vm.skip_count = 3; };
    ScriptAssembler code;
    code.call(66).set_flag(1).set_flag(2).set_flag(3).set_flag(4).end();
    EXPECT_EQ(RunWords(code.words()), -1);
    EXPECT_EQ(scene.script_flags[1] + scene.script_flags[2] + scene.script_flags[3], 0);
    EXPECT_EQ(scene.script_flags[4], 1);
    EXPECT_EQ(vm.skip_count, 3);

    // A suspending call's resume index already includes the skip.
    effects[67] = [this] {
        vm.skip_count = 2;
        vm.status = kWaitHero;
    };
    // The call sits at word 101. One word past it plus the skip of 2 gives 104.
    EXPECT_EQ(
        RunWords(
            ScriptAssembler().set_flag(10).call(67).set_flag(11).set_flag(12).set_flag(13).end().words()),
        kCodeAt + 4);
    EXPECT_EQ(vm.status, kWaitHero);
    EXPECT_EQ(scene.script_flags[11], 0);
    // Status must be cleared before resuming; the last case of this test shows a leftover status
    // suspends at the first call.
    vm.status = 0;
    EXPECT_EQ(vm.Run(kCodeAt + 4), -1);
    EXPECT_EQ(scene.script_flags[13], 1);
    EXPECT_EQ(scene.script_flags[12], 0);

    // A skip past the table ends the list.
    effects[68] = [this] { vm.skip_count = INT_MAX; };
    EXPECT_EQ(RunWords(ScriptAssembler().call(68).set_flag(14).end().words()), -1);
    EXPECT_EQ(scene.script_flags[14], 0);

    // Restart without a restart rule ends the list; with one, the rule's list runs from its start.
    effects[2] = [this] { vm.restart = true; };
    EXPECT_EQ(RunWords(ScriptAssembler().call(2).set_flag(15).end().words()), -1);
    EXPECT_EQ(scene.script_flags[15], 0);
    test::PutWords(scene.code, 500, ScriptAssembler().set_flag(16).end().words());
    scene.rules[8] = QuestRule{500, static_cast<std::int32_t>(kScriptEndWord)};
    scene.restart_rule = 8;
    EXPECT_EQ(RunWords(ScriptAssembler().call(2).set_flag(15).end().words()), -1);
    EXPECT_EQ(scene.script_flags[16], 1);
    EXPECT_EQ(scene.script_flags[15], 0);
    // A restart rule whose list restarts again ends after a bounded number of rounds, said once.
    {
        velkoran::test::VrlenkLogCapture log;
        // The list at 500 now restarts again each round. The calls are the first call plus one per
        // allowed round, and the warning is logged once.
        test::PutWords(scene.code, 500, ScriptAssembler().call(2).set_flag(16).end().words());
        called.clear();
        EXPECT_EQ(RunWords(ScriptAssembler().call(2).set_flag(15).end().words()), -1);
        EXPECT_EQ(called.size(), std::size_t{kRunRestarts} + 1);
        EXPECT_EQ(log.text(), "[warn] script: list 100 restarted more than 100 times; it ends there\n");
    }

    // A run starting while a status is left over suspends at its first call.
    vm.status = kWaitBlinds;
    // The run stops at the word after call 99, once call 99 has run.
    EXPECT_EQ(RunWords(ScriptAssembler().call(99).set_flag(17).end().words()), kCodeAt + 1);
    EXPECT_EQ(called.back(), 99u);
}

TEST_F(ScriptVmTest, StartActionOnAnObject) {
    // Select object 1 and start the animation on it: it waits for the animation with status 1.
    scene.reg_layer = 0;
    ScriptAssembler code;
    // The registers are set again after show, because selecting object 1 loads its own position
    // and layer into them.
    code.set_x(0x12345)
        .set_y(40)
        .layer(0x103)
        .show(1)
        .set_x(0x12345)
        .set_y(40)
        .layer(0x103)
        .start(kAnimation)
        .set_flag(1)
        .end();
    // The start is at word 107, so the list resumes at 108 once the object's action is done.
    EXPECT_EQ(RunWords(code.words()), kCodeAt + 8);
    EXPECT_EQ(vm.status, kWaitObject);
    EXPECT_EQ(vm.action_index, 1);
    EXPECT_EQ(started, std::vector<int>{1});
    const Object& object = scene.objects[1];
    EXPECT_EQ(object.resource, 0);
    EXPECT_EQ(object.flags, kObjectActive | kResourceAnimation);
    // Position and layer are narrowed on the object: 0x12345 becomes 0x2345, and 0x103 becomes 3.
    EXPECT_EQ(object.x, 0x2345);
    EXPECT_EQ(object.y, 40);
    EXPECT_EQ(object.layer, 3);

    // While its animation runs and its hold is 0, the start action waits on itself.
    scene.objects[1].end_frame = 10;
    scene.objects[1].current_frame = 3;
    vm.status = 0;
    // Rerunning from the start word returns that same word, so the action would be retried there,
    // and object_action is not called again.
    EXPECT_EQ(vm.Run(kCodeAt + 7), kCodeAt + 7);
    EXPECT_EQ(vm.status, kWaitObject);
    EXPECT_EQ(started.size(), 1u);
    // With a hold it starts at once, and the hold is cleared.
    scene.objects[1].hold = 4;
    vm.status = 0;
    EXPECT_EQ(vm.Run(kCodeAt + 7), kCodeAt + 8);
    EXPECT_EQ(scene.objects[1].hold, 0);

    // An object that does not start lets the list go on.
    action_answer = false;
    scene.objects[1].current_frame = 9;
    vm.status = 0;
    EXPECT_EQ(vm.Run(kCodeAt + 7), -1);
    EXPECT_EQ(scene.script_flags[1], 1);
    EXPECT_EQ(vm.status, 0);
}

TEST_F(ScriptVmTest, StartActionWithoutObjectAndSounds) {
    // No current object: an animation is passed over and clears the deferral.
    vm.sync_pending = true;
    // kStill has no current object to act on, so the list goes on to set flag 1.
    EXPECT_EQ(RunWords(ScriptAssembler().start(kStill).set_flag(1).end().words()), -1);
    EXPECT_FALSE(vm.sync_pending);
    EXPECT_EQ(scene.script_flags[1], 1);
    EXPECT_TRUE(started.empty());

    // A sound that does not play goes on; one that plays waits with status 4.
    EXPECT_EQ(RunWords(ScriptAssembler().start(kSound).set_flag(2).end().words()), -1);
    EXPECT_EQ(waves, (std::vector<WaveBlock>{{1000, 50}}));
    wave_answer = 7;
    // The streamed sound is also passed to stream_wave with its own offset and size, 2000 and 60.
    EXPECT_EQ(RunWords(ScriptAssembler().start(kStreamedSound).set_flag(3).end().words()), kCodeAt + 1);
    EXPECT_EQ(vm.status, kWaitWave);
    EXPECT_EQ(vm.wave_result, 7);
    EXPECT_EQ(streamed, (std::vector<WaveBlock>{{2000, 60}}));
    EXPECT_EQ(scene.script_flags[3], 0);

    // Without a play hook nothing waits.
    vm.hooks.play_wave = nullptr;
    vm.status = 0;
    EXPECT_EQ(RunWords(ScriptAssembler().start(kSound).set_flag(4).end().words()), -1);
    EXPECT_EQ(vm.wave_result, 0);
}

TEST_F(ScriptVmTest, ADeferredWaveStartsWithTheNextAnimation) {
    // The effect opens a deferral with no sync object and an empty wave. The following sound and
    // animation starts then join one wait.
    effects[74] = [this] {
        vm.sync_pending = true;
        vm.sync_index = -1;
        vm.deferred_wave = WaveBlock{};
    };
    wave_answer = 3;
    ScriptAssembler code;
    code.call(74).show(2).start(kSound).start(kAnimation).set_flag(1).end();
    // Words: call 100, show 101, sound 102, animation 103. The wait resumes at 104, the word after
    // the animation start, with status kWaitWave.
    EXPECT_EQ(RunWords(code.words()), kCodeAt + 4);
    EXPECT_EQ(waves, (std::vector<WaveBlock>{{1000, 50}}));
    EXPECT_EQ(vm.status, kWaitWave);
    EXPECT_TRUE(vm.sync_pending);
    EXPECT_EQ(vm.SyncObject(), &scene.objects[2]);
    EXPECT_EQ(started, std::vector<int>{2});

    // A wave that does not play: the animation's own wait, the deferral over.
    wave_answer = 0;
    scene.objects[2].current_frame = 5;
    vm.status = 0;
    // The same list runs again with a wave that does not play. It now waits on the animation with
    // kWaitObject, and the deferral ends.
    EXPECT_EQ(RunWords(code.words()), kCodeAt + 4);
    EXPECT_EQ(vm.status, kWaitObject);
    EXPECT_FALSE(vm.sync_pending);
}

TEST_F(ScriptVmTest, ObjectModeActsOnItsLocalTarget) {
    scene.objects[0].hold = 0;
    // Adds 3 to the hold counter, which in object mode is the running object's own hold, so the
    // list suspends after this call.
    effects[24] = [this] {
        if (std::uint8_t* hold = vm.HoldCounter()) *hold = static_cast<std::uint8_t>(*hold + 3);
    };
    vm.status = kWaitBlinds;  // untouched by object mode
    ScriptAssembler code;
    code.sub_x(20)
        .set_y(0x12345)
        .layer(1)
        .start(kAnimation)  // on object 0 itself, at (-10 + 0x...)
        .show(3)
        .sub_x(0x8000)
        .start(kStill)
        .call(24)
        .set_flag(8)
        .end();
    // Words run from 100. The call is at 107, so the list resumes at 108 with flag 8 not yet set.
    // hold_index names object 0.
    EXPECT_EQ(RunWordsFor(0, code.words()), kCodeAt + 8);
    EXPECT_EQ(vm.hold_index, 0);
    EXPECT_EQ(scene.objects[0].hold, 3);
    EXPECT_EQ(scene.objects[0].resource, 0);
    // x is 10 - 20 = -10, and y is 0x12345 narrowed to 0x2345.
    EXPECT_EQ(scene.objects[0].x, -10);
    EXPECT_EQ(scene.objects[0].y, 0x2345);
    EXPECT_EQ(scene.objects[0].layer, 0);  // the local layer, not the register
    EXPECT_EQ(scene.objects[3].resource, 1);
    // show(3) moved the local target to object 3, whose x of 310 loses 0x8000 and is narrowed to
    // int16.
    EXPECT_EQ(scene.objects[3].x, static_cast<std::int16_t>(310 - 0x8000));
    EXPECT_EQ(scene.objects[3].y, 203);
    EXPECT_EQ(scene.objects[3].layer, 3);
    EXPECT_EQ(scene.objects[3].flags, kObjectActive | kResourceIndexedImage);
    EXPECT_EQ(started, (std::vector<int>{0, 3}));
    EXPECT_EQ(scene.script_flags[8], 0);
    // Object mode leaves status and current_index as they were, though the layer word still sets
    // reg_layer.
    EXPECT_EQ(vm.status, kWaitBlinds);
    EXPECT_EQ(vm.current_index, -1);
    EXPECT_EQ(scene.reg_layer, 1);

    // Without a hold the call goes on; a failing start is ignored.
    scene.objects[0].hold = 0;
    effects.erase(24);
    action_answer = false;
    EXPECT_EQ(RunWordsFor(0, code.words()), -1);
    EXPECT_EQ(scene.script_flags[8], 1);
}

TEST_F(ScriptVmTest, BadOperandsDoNothing) {
    // Each word alone in a list, in both modes: nothing in the scene or the VM changes, nothing is called.
    const std::uint32_t objects = static_cast<std::uint32_t>(scene.objects.size());
    const std::uint32_t resources = static_cast<std::uint32_t>(scene.resources.size());
    const std::uint32_t bad_words[] = {
        script_word(kOpFlag, 1000, true),      script_word(kOpFlag, 0xFFFFFF),
        script_word(kOpItem, 200, true),       script_word(kOpItem, 0xFFFFFF),
        script_word(kOpSelect, objects, true), script_word(kOpSelect, 0xFFFFFF),
        script_word(kOpStart, resources),      script_word(kOpStart, 0xFFFFFF),
    };
    // Object 1 is active and current, so a stray select or start would show in the checks below.
    scene.objects[1].flags |= kObjectActive;
    vm.current_index = 1;
    for (const std::uint32_t word : bad_words) {
        for (const bool object_mode : {false, true}) {
            SCOPED_TRACE(std::to_string(word) + (object_mode ? " object" : " normal"));
            const std::vector<Object> objects_before = scene.objects;
            const std::vector<std::uint8_t> flags_before = scene.script_flags;
            const auto run =
                object_mode ? RunWordsFor(1, script_list({word})) : RunWords(script_list({word}));
            EXPECT_EQ(run, -1);
            EXPECT_EQ(scene.script_flags, flags_before);
            for (std::size_t i = 0; i < objects_before.size(); ++i) {
                EXPECT_EQ(scene.objects[i].flags, objects_before[i].flags);
                EXPECT_EQ(scene.objects[i].resource, objects_before[i].resource);
                EXPECT_EQ(scene.objects[i].x, objects_before[i].x);
            }
            for (const SceneItem& item : scene.items)
                EXPECT_EQ(item.state, 0);
            EXPECT_EQ(vm.current_index, 1);
            EXPECT_EQ(vm.action_index, -1);
            EXPECT_EQ(vm.status, 0);
            EXPECT_TRUE(started.empty());
            EXPECT_TRUE(waves.empty());
        }
        // The same operands are false as condition terms, and true negated.
        if (ScriptOpcode(word) != kOpStart) {
            EXPECT_FALSE(vm.EvalTerm(word));
            // kScriptAnd is added because a lone OR term would never be evaluated; the result then
            // equals the term's negate bit.
            EXPECT_EQ(Condition(script_list({word | kScriptAnd})), ScriptSigned(word));  // the sign negates
        }
    }

    // Lists that run off their tables end as at an end word.
    scene.code.assign(3, script_word(kOpFlag, 1, true));
    EXPECT_EQ(vm.Run(0), -1);
    EXPECT_EQ(vm.Run(3), -1);
    EXPECT_EQ(vm.Run(-1), -1);
    EXPECT_EQ(vm.Run(INT_MIN), -1);
    scene.conditions.assign(2, script_word(kOpFlag, 1, false, true));
    EXPECT_TRUE(vm.EvalCondition(0));  // flag 1 was set above, and the table ends
    // A start past the table reads as an empty list, which is true.
    EXPECT_TRUE(vm.EvalCondition(INT_MAX));
    scene.script_flags[1] = 0;
    EXPECT_FALSE(vm.EvalCondition(1));
}

TEST_F(ScriptVmTest, RememberedObjectsAreLookedUpInTheCurrentList) {
    // The first run makes object 3 current and its action object. The second, with a deferral
    // open, leaves it as the sync object. The third makes it the hold target.
    RunWords(ScriptAssembler().show(3).start(kAnimation).end().words());
    vm.status = 0;
    effects[74] = [this] { vm.sync_pending = true; };
    RunWords(ScriptAssembler().call(74).show(3).end().words());
    RunWordsFor(3, script_list({}));
    ASSERT_EQ(vm.CurrentObject(), &scene.objects[3]);
    ASSERT_EQ(vm.ActionObject(), &scene.objects[3]);
    ASSERT_EQ(vm.SyncObject(), &scene.objects[3]);
    ASSERT_EQ(vm.HoldCounter(), &scene.objects[3].hold);
    EXPECT_TRUE(vm.ActionDone());
    // With end_frame 4 the action counts as still running, so ActionDone turns false.
    scene.objects[3].end_frame = 4;
    EXPECT_FALSE(vm.ActionDone());

    // A rebuilt scene with two objects: none of them is there any more.
    test::FillTestScene(scene, 2);
    // Lookups go by stored index against the present table, so all are null while index 3 lies
    // past two objects. An animation start with no current object is passed over.
    EXPECT_EQ(vm.CurrentObject(), nullptr);
    EXPECT_EQ(vm.ActionObject(), nullptr);
    EXPECT_EQ(vm.SyncObject(), nullptr);
    EXPECT_EQ(vm.HoldCounter(), nullptr);
    EXPECT_TRUE(vm.ActionDone());
    EXPECT_EQ(RunWords(ScriptAssembler().start(kAnimation).set_flag(3).end().words()), -1);
    EXPECT_EQ(scene.script_flags[3], 1);

    // Rebuilt with the objects back: the current object follows its index, the others are forgotten.
    test::FillTestScene(scene, 5);
    // SceneRebuilt keeps current_index, so the current object is found again in the five-object
    // table. The action, sync and hold records are dropped.
    vm.SceneRebuilt();
    EXPECT_EQ(vm.CurrentObject(), &scene.objects[3]);
    EXPECT_EQ(vm.ActionObject(), nullptr);
    EXPECT_EQ(vm.SyncObject(), nullptr);
    EXPECT_EQ(vm.HoldCounter(), nullptr);
}

TEST_F(ScriptVmTest, AnObjectOutsideTheSceneRunsAsItsOwnTarget) {
    Object loose;
    loose.x = 5;
    loose.hold = 0;
    test::PutWords(scene.code, kCodeAt, ScriptAssembler().sub_x(2).start(kStill).end().words());
    // An object outside scene.objects is acted on directly: x goes from 5 to 3 and its resource
    // becomes the still. No hold counter is recorded for it.
    EXPECT_EQ(vm.RunForObject(loose, kCodeAt), -1);
    EXPECT_EQ(loose.x, 3);
    EXPECT_EQ(loose.resource, 1);
    EXPECT_EQ(vm.HoldCounter(), nullptr);
}

}  // namespace
}  // namespace vrlenk
