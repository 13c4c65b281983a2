/*
 * Tests the numbered function table that the script machine calls, one index at a time, against a
 * test scene, a hero and a ScriptVM held by the fixture. Each call is checked through the scene,
 * hero and machine fields it changes and through a log that the recording hooks append to. Random
 * draws come from a queue of numbers the test sets, so every draw is checked for count and order.
 * Later tests bind the table into ScriptVM via call_function and into ScriptSync through wait
 * hooks. The last test rebuilds the scene smaller and checks that nothing still reaches objects of
 * the older one.
 */
#include "engines/vrlenk/script/script_functions.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engines/vrlenk/script/script_sync.h"
#include "engines/vrlenk/script/script_test_scene.h"
#include "format_writers/vrlenk_script_assembler.h"

namespace vrlenk {
namespace {

using velkoran::test::ScriptAssembler;

// Public: the case tables reach the fixture through a reference.
class ScriptFunctionsTest : public ::testing::Test {
  public:
    // These hero values are what the cases check against: function 6 copies heading 5, x 300 and
    // top 120 into the scene's registers, and flags 0x11 is the base that 9 and 63 are compared to
    // (63 gives 0x400011).
    ScriptFunctionsTest() {
        test::FillTestScene(scene);
        hero.x = 300;
        hero.top = 120;
        hero.heading = 5;
        hero.flags = 0x11;
    }

    // Each hook only appends a line to log. The state and leave hooks read the scene when they are
    // called, so case 62 logs "state 3" only if the function set scene_state before it called the
    // hook.
    ScriptFnHooks RecordingHooks() {
        ScriptFnHooks hooks;
        hooks.play_video = [this](const char* name) { log.push_back(std::string("video ") + name); };
        hooks.plugin_feature = [this](int n) { log.push_back("plugin " + std::to_string(n)); };
        hooks.select_hero_variant = [this](int v) { log.push_back("variant " + std::to_string(v)); };
        hooks.hero_animation = [this](int a) { log.push_back("animation " + std::to_string(a)); };
        hooks.place_hero = [this] { log.push_back("place"); };
        hooks.scene_state_changed = [this] { log.push_back("state " + std::to_string(scene.scene_state)); };
        hooks.leave_scene = [this] { log.push_back("leave " + std::to_string(scene.exit_target)); };
        hooks.next_chapter = [this] { log.push_back("chapter"); };
        hooks.group_sound = [this] { log.push_back("group"); };
        return hooks;
    }

    // The next numbers `random` answers, in order.
    int Random() {
        // Drawing from an empty queue fails the test but still returns 0, so the function under
        // test finishes its call.
        if (numbers.empty()) {
            ADD_FAILURE() << "random drawn once too often";
            return 0;
        }
        const int r = numbers.front();
        numbers.pop_front();
        return r;
    }

    Scene scene;
    Hero hero;
    ScriptVM vm{scene};
    std::vector<std::string> log;
    std::deque<int> numbers;
    // Declared last on purpose: members are built in declaration order, so scene, hero, vm, log
    // and numbers already exist when RecordingHooks() and the random lambda capture this.
    ScriptFunctions functions{scene, hero, vm, RecordingHooks(), [this] { return Random(); }};
};

TEST_F(ScriptFunctionsTest, ActionsOnSceneHeroAndMachine) {
    struct Case {
        int index;
        std::function<void(ScriptFunctionsTest&)> before;
        std::function<void(ScriptFunctionsTest&)> check;
        std::vector<std::string> log;
    };
    const auto none = [](ScriptFunctionsTest&) {};
    // Each case gets a fresh scene and hero and its own before step. Every action must answer 1,
    // and the log must match exactly, so a case that should call no hook lists none.
    const Case cases[] = {
        {0, none, [](auto& t) { EXPECT_EQ(t.scene.item_test_held, 1); }, {}},
        {13,
         [](auto& t) { t.scene.item_test_held = 1; },
         [](auto& t) { EXPECT_EQ(t.scene.item_test_held, 0); },
         {}},
        {1, none, none, {"video GAMEOVER.AVI"}},
        {2, none, [](auto& t) { EXPECT_TRUE(t.vm.restart); }, {"chapter"}},
        {3, none, none, {"plugin 1"}},
        {5, none, none, {"plugin 3"}},
        {6,
         none,
         [](auto& t) {
             EXPECT_EQ(t.scene.reg_layer, 2);
             EXPECT_EQ(t.scene.reg_heading, 5);
             EXPECT_EQ(t.scene.reg_x, 300);
             EXPECT_EQ(t.scene.reg_y, 120);
         },
         {}},
        {7, none, [](auto& t) { EXPECT_EQ(t.vm.status, kWaitHero); }, {"animation 0"}},
        {8, none, [](auto& t) { EXPECT_EQ(t.vm.status, kWaitHero); }, {"animation 1"}},
        {9,
         [](auto& t) { t.hero.flags |= kHeroVisible; },
         [](auto& t) { EXPECT_EQ(t.hero.flags, 0x11u); },
         {}},
        {63, none, [](auto& t) { EXPECT_EQ(t.hero.flags, 0x400011u); }, {}},
        {10,
         none,
         [](auto& t) {
             EXPECT_EQ(t.vm.status, kWaitBlinds);
             EXPECT_EQ(t.scene.blinds, -5);
         },
         {"group"}},
        {64, none, [](auto& t) { EXPECT_EQ(t.scene.blinds, 5); }, {}},
        {11, [](auto& t) { t.scene.panel_open = 1; }, [](auto& t) { EXPECT_EQ(t.scene.panel_open, 0); }, {}},
        {12,
         [](auto& t) { t.scene.view_offset = -340; },
         [](auto& t) {
             EXPECT_EQ(t.scene.reg_layer, 2);
             EXPECT_EQ(t.scene.reg_x, 490);
             EXPECT_EQ(t.scene.reg_y, 0);
         },
         {}},
        {20,
         [](auto& t) {
             t.scene.exit_target = 4;
             t.scene.reg_heading = 2;
             t.scene.reg_x = 640;
             t.scene.reg_y = 77;
         },
         [](auto& t) {
             EXPECT_EQ(t.hero.heading, 2);
             EXPECT_EQ(t.hero.x, 640);
             EXPECT_EQ(t.hero.top, 77);
             EXPECT_TRUE(t.vm.restart);
         },
         {"leave 4"}},
        {21,
         [](auto& t) {
             t.scene.reg_heading = 7;
             t.scene.reg_x = -3;
             t.scene.reg_y = 9;
         },
         [](auto& t) {
             EXPECT_EQ(t.hero.heading, 7);
             EXPECT_EQ(t.hero.x, -3);
             EXPECT_EQ(t.hero.top, 9);
             EXPECT_FALSE(t.vm.restart);
         },
         {"place"}},
        {22,
         [](auto& t) { t.vm.scale_selected = true; },
         [](auto& t) { EXPECT_FALSE(t.vm.scale_selected); },
         {}},
        {37, none, [](auto& t) { EXPECT_TRUE(t.vm.scale_selected); }, {}},
        {38,
         [](auto& t) { t.hero.variant = 1; },
         [](auto& t) { EXPECT_EQ(t.hero.variant, 0); },
         {"variant 0"}},
        {39, none, [](auto& t) { EXPECT_EQ(t.hero.variant, 1); }, {"variant 1"}},
        {40, none, [](auto& t) { EXPECT_EQ(t.scene.exit_target, 1); }, {}},
        {47, none, [](auto& t) { EXPECT_EQ(t.scene.exit_target, 8); }, {}},
        {59, none, [](auto& t) { EXPECT_EQ(t.scene.exit_target, 20); }, {}},
        {60, none, none, {"state 1"}},
        {62, none, [](auto& t) { EXPECT_EQ(t.scene.scene_state, 3); }, {"state 3"}},
        {65,
         [](auto& t) {
             t.scene.view_offset = -200;
             t.scene.reg_y = 430;
         },
         [](auto& t) {
             // With hero.x 300 and view_offset -200, panel_pos[0] comes out as 300 - 200 - 62 =
             // 38, the sum the next case's comment gives; y is copied from reg_y.
             EXPECT_EQ(t.scene.panel_open, 1);
             EXPECT_EQ(t.scene.panel_pos, (std::array<std::int32_t, 2>{38, 430}));
         },
         {}},
        {65,
         [](auto& t) { t.scene.view_offset = -250; },
         [](auto& t) { EXPECT_EQ(t.scene.panel_pos[0], 0); },
         {}},  // 300 - 250 - 62 < 0
        {66, none, [](auto& t) { EXPECT_EQ(t.vm.skip_count, 1); }, {}},
        {73, none, [](auto& t) { EXPECT_EQ(t.vm.skip_count, 8); }, {}},
        {74,
         [](auto& t) {
             // sync_index and a deferred wave are set beforehand so the check can see that
             // function 74 raises sync_pending, clears deferred_wave and leaves no sync object.
             t.vm.sync_index = 2;
             t.vm.deferred_wave = WaveBlock{5, 6};
         },
         [](auto& t) {
             EXPECT_TRUE(t.vm.sync_pending);
             EXPECT_EQ(t.vm.SyncObject(), nullptr);
             EXPECT_EQ(t.vm.deferred_wave, WaveBlock{});
         },
         {}},
        {75, none, [](auto& t) { EXPECT_EQ(t.scene.panel_variant, 1); }, {}},
        {76, none, [](auto& t) { EXPECT_EQ(t.scene.panel_variant, 2); }, {}},
    };
    // Only the fields some case relies on are reset here; scale_selected, skip_count and the like
    // keep earlier values unless a case's before step sets them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        test::FillTestScene(scene);
        hero = Hero{};
        hero.x = 300;
        hero.top = 120;
        hero.heading = 5;
        hero.flags = 0x11;
        vm.status = 0;
        vm.restart = false;
        log.clear();
        c.before(*this);
        // Every action answers 1, which the machine takes as true.
        EXPECT_EQ(functions.Call(c.index), 1);
        c.check(*this);
        EXPECT_EQ(log, c.log);
    }
}

TEST_F(ScriptFunctionsTest, ConditionsAnswerOneOrZero) {
    struct Case {
        int index;
        std::function<void(ScriptFunctionsTest&)> set;
        int answer;
    };
    const Case cases[] = {
        {14, [](auto& t) { t.scene.route_state = 2; }, 1}, {14, [](auto& t) { t.scene.route_state = 1; }, 0},
        {15, [](auto& t) { t.hero.variant = 0; }, 1},      {15, [](auto& t) { t.hero.variant = 1; }, 0},
        {16, [](auto& t) { t.hero.variant = 1; }, 1},      {16, [](auto& t) { t.hero.variant = 0; }, 0},
        {17, [](auto& t) { t.scene.scene_state = 1; }, 1}, {17, [](auto& t) { t.scene.scene_state = 2; }, 0},
        {18, [](auto& t) { t.scene.scene_state = 2; }, 1}, {19, [](auto& t) { t.scene.scene_state = 3; }, 1},
        {19, [](auto& t) { t.scene.scene_state = 0; }, 0},
    };
    // Nothing is reset between condition cases; each set step writes the one field its function
    // reads, so order in the table does not matter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        c.set(*this);
        EXPECT_EQ(functions.Call(c.index), c.answer);
    }
    // Conditions call no hook.
    EXPECT_TRUE(log.empty());
}

// Fixed holds 23 to 28 and random holds 31 to 34 add to the hold byte of the object last run in
// object mode; without such a run they change nothing.
TEST_F(ScriptFunctionsTest, HoldsAddToTheLastObjectRunsHoldByte) {
    // No object-mode run yet: nothing to add to.
    for (int index = 23; index <= 28; ++index)
        EXPECT_EQ(functions.Call(index), 1);
    for (const Object& object : scene.objects)
        EXPECT_EQ(object.hold, 0);
    // The r of the random waits is drawn even so.
    numbers = {4, 9, 19, 59};
    for (int index = 31; index <= 34; ++index)
        functions.Call(index);
    EXPECT_TRUE(numbers.empty());

    // A one-word script that only ends is enough for RunForObject to make object 2's hold the
    // target.
    scene.code.assign(1, velkoran::test::kScriptEndWord);
    vm.RunForObject(scene.objects[2], 0);
    const struct {
        int index;
        int random;
        int added;
    } cases[] = {{23, -1, 1},  {24, -1, 3},  {25, -1, 5},  {26, -1, 10},  {27, -1, 20},
                 {28, -1, 60}, {31, 4, 5},   {31, 10, 1},  {32, 9, 10},   {32, 1000, 1},
                 {33, 19, 20}, {34, 59, 60}, {34, 120, 1}, {34, 1234, 35}};
    // A random case queues one number and expects it drawn. For 34 the table fits r % 60 + 1: 1234
    // is 20 * 60 + 34, so it adds 35, and 120 adds 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        scene.objects[2].hold = 7;
        if (c.random >= 0) numbers = {c.random};
        functions.Call(c.index);
        EXPECT_EQ(scene.objects[2].hold, 7 + c.added);
        EXPECT_TRUE(numbers.empty());
    }
    // 8-bit wrap: six times +60 from 0 is 360 mod 256.
    scene.objects[2].hold = 0;
    for (int i = 0; i < 6; ++i)
        functions.Call(28);
    EXPECT_EQ(scene.objects[2].hold, 104);
    // Only the targeted object's hold moved.
    EXPECT_EQ(scene.objects[1].hold, 0);
}

TEST_F(ScriptFunctionsTest, RandomChoicesAndSkips) {
    const struct {
        int index;
        int random;
        int answer;
        int skip;
    } cases[] = {
        {29, 1049, 1, -1}, {29, 1050, 0, -1}, {29, 0, 1, -1},   {29, 99, 0, -1},
        {30, 32, 1, -1},   {30, 33, 0, -1},   {30, 132, 1, -1}, {35, 7, 1, 1},
        {35, 8, 1, 0},     {36, 8, 1, 2},     {36, 9, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " r=" + std::to_string(c.random));
        // skip_count starts at -1, so the cases where 29 and 30 leave it alone expect -1, and 35
        // and 36 show the value they wrote.
        vm.skip_count = -1;
        numbers = {c.random};
        // Function 29 answers 1 for 1049 but 0 for 1050, and 1 for 0 but 0 for 99, so these cases
        // sit on both sides of its bounds.
        EXPECT_EQ(functions.Call(c.index), c.answer);
        EXPECT_EQ(vm.skip_count, c.skip);
        EXPECT_TRUE(numbers.empty());
    }
}

TEST_F(ScriptFunctionsTest, IndexesPastTheTableAnswerZeroAndChangeNothing) {
    // Negative numbers and the int extremes are included with the plain overruns, so the bounds
    // check must cover both ends.
    for (const int index : {77, 78, 1000, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(functions.Call(index), 0);
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(scene.exit_target, 0);
    EXPECT_EQ(vm.skip_count, 0);
    EXPECT_FALSE(vm.restart);
    EXPECT_EQ(vm.status, 0);
}

TEST_F(ScriptFunctionsTest, EmptyHooksAreSkippedAndTheRestStillRuns) {
    // Empty hooks and a random source that answers 0. The scene is not reset between calls, so
    // what the test checks afterwards is whatever the last function to write each field left
    // there.
    ScriptFunctions bare(scene, hero, vm, ScriptFnHooks{}, [] { return 0; });
    for (int index = 0; index <= 76; ++index)
        bare.Call(index);
    // 2 and 20 still restart, 10 still waits for the blinds (64 opened them again afterwards).
    EXPECT_TRUE(vm.restart);
    // Function 10 set blinds to -5 and 64 later set 5; 59 is the last of the exit setters and 62
    // the last state setter.
    EXPECT_EQ(scene.blinds, 5);
    EXPECT_EQ(scene.exit_target, 20);
    EXPECT_EQ(scene.scene_state, 3);
    EXPECT_EQ(bare.Call(10), 1);
    EXPECT_EQ(vm.status, kWaitBlinds);
    EXPECT_EQ(scene.blinds, -5);
}

TEST_F(ScriptFunctionsTest, TheMachineCallsThemByNumber) {
    // Bound as the gameplay binds it, so call words in conditions and code reach this table.
    vm.call_function = [this](std::uint32_t n) { return functions.Call(static_cast<int>(n)); };
    ScriptAssembler conditions;
    conditions.and_term(0x03, 17).end();  // scene state 1
    ScriptAssembler other;
    other.and_term(0x03, 0xFFFFFF, true).end();  // past the table: 0, negated
    scene.conditions = conditions.words();
    scene.conditions.insert(scene.conditions.end(), other.words().begin(), other.words().end());
    scene.scene_state = 1;
    // Condition 0 answers what function 17 does: 1 while scene_state is 1.
    EXPECT_TRUE(vm.EvalCondition(0));
    scene.scene_state = 2;
    EXPECT_FALSE(vm.EvalCondition(0));
    // The second list starts at word 2, after the first list's term and end word.
    EXPECT_TRUE(vm.EvalCondition(2));

    ScriptAssembler code;
    code.call(43).call(68).set_flag(1).set_flag(2).set_flag(3).set_flag(4).call(10).set_flag(5).end();
    scene.code = code.words();
    // Run stops after call(10), which waits for the blinds, and answers 7, the index of
    // set_flag(5). Flag 3 stays 0 while flag 4 is set, so function 68 made the machine skip the
    // words up to set_flag(3); call 43 set exit_target 4.
    EXPECT_EQ(vm.Run(0), 7);
    EXPECT_EQ(scene.exit_target, 4);
    EXPECT_EQ(scene.script_flags[3], 0);
    EXPECT_EQ(scene.script_flags[4], 1);
    EXPECT_EQ(vm.status, kWaitBlinds);
    EXPECT_EQ(log, std::vector<std::string>{"group"});
}

// What the gameplay's wait hooks read of the machine, bound as it binds them.
SyncHooks MachineSyncHooks(ScriptVM& vm, std::vector<std::string>& log) {
    // Hooks that read the machine's remembered objects. finish_action and sync_done move an object
    // to its last frame and log it, so any object they reach shows in both the frames and the log.
    SyncHooks hooks;
    hooks.resume = [&vm](int index) {
        vm.status = 0;
        return vm.Run(index);
    };
    hooks.action_done = [&vm] { return vm.ActionDone(); };
    hooks.finish_action = [&vm, &log] {
        if (Object* object = vm.ActionObject()) {
            object->current_frame = static_cast<std::int16_t>(object->end_frame - 1);
            log.push_back("finish");
        }
    };
    // Always skipping makes Poll take the finish path in every wait.
    hooks.skip_requested = [] { return true; };
    hooks.sync_done = [&vm, &log] {
        if (!vm.sync_pending) return;
        vm.sync_pending = false;
        if (Object* object = vm.SyncObject()) {
            object->current_frame = static_cast<std::int16_t>(object->end_frame - 1);
            log.push_back("sync");
        }
    };
    return hooks;
}

TEST_F(ScriptFunctionsTest, NothingRemembersObjectsOfAnOlderScene) {
    // Select, hold and sync into a scene of eight objects...
    test::FillTestScene(scene, 8);
    vm.call_function = [this](std::uint32_t n) { return functions.Call(static_cast<int>(n)); };
    ScriptAssembler code;
    // call 74 arms the sync, show 7 picks object 7, the sound is deferred and the animation starts
    // it, so the run waits on the wave after four words.
    code.call(74).show(7).start(test::kSound).start(test::kAnimation).end();
    scene.code = code.words();
    vm.hooks.play_wave = [](std::uint32_t, std::uint32_t) { return 9; };
    ASSERT_EQ(vm.Run(0), 4);
    ASSERT_EQ(vm.status, kWaitWave);
    scene.code.assign(1, velkoran::test::kScriptEndWord);
    // An object-mode run on object 6 makes its hold byte the hold counter.
    vm.RunForObject(scene.objects[6], 0);
    ASSERT_EQ(vm.SyncObject(), &scene.objects[7]);
    ASSERT_EQ(vm.ActionObject(), &scene.objects[7]);
    ASSERT_EQ(vm.HoldCounter(), &scene.objects[6].hold);

    // ...then rebuild it with three: every function and every wait hook finds nothing to touch.
    test::FillTestScene(scene, 3);
    const std::vector<Object> before = scene.objects;
    std::vector<std::string> log_of_sync;
    ScriptSync sync(MachineSyncHooks(vm, log_of_sync));
    // Eight queued draws is more than 23 to 34 use; the queue is not checked here.
    numbers.assign(8, 1234);
    for (int index = 23; index <= 34; ++index)
        functions.Call(index);
    // Each wait is suspended and polled once: with skip requested and no object to finish, the
    // state falls back to 0 without a hook reaching an object.
    for (const std::int32_t state : {kWaitObject, kWaitWave}) {
        sync.Suspend(state, 0);
        sync.Poll();
        EXPECT_EQ(sync.state, 0);
    }
    EXPECT_TRUE(log_of_sync.empty());
    // The new scene's holds and frames must equal the copy taken before the calls.
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(scene.objects[i].hold, before[i].hold);
        EXPECT_EQ(scene.objects[i].current_frame, before[i].current_frame);
    }
    EXPECT_FALSE(vm.sync_pending);
}

}  // namespace
}  // namespace vrlenk
