/*
 * Tests how ScriptSync polls a suspended wait. A Recorder builds SyncHooks that log each call by
 * name and answer with values the test sets. Each test sets the wait state and resume index, calls
 * Poll, and compares the logged call order and the resulting fields. The resume hook calls Suspend
 * on the same ScriptSync, so a test can make a resumed list wait again. The hooks capture both the
 * Recorder and the ScriptSync by reference, so they must not outlive either.
 */
#include "engines/vrlenk/script/script_sync.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/vrlenk/script/script_vm.h"

namespace vrlenk {
namespace {

// Hooks that log their calls and answer what the test sets.
struct Recorder {
    bool done = false;  // every "...done" hook's answer
    bool skip = false;
    std::vector<std::string> calls;
    int resumed_with = -1;
    int next_state = 0;  // what a resume leaves waiting

    SyncHooks Hooks(ScriptSync& sync) {
        SyncHooks hooks;
        // Re-suspends with next_state and index + 10 (3 becomes 13), so a test can see what a
        // resumed list leaves behind. It returns 55, which lands in resume_result.
        hooks.resume = [this, &sync](int index) {
            calls.push_back("resume");
            resumed_with = index;
            sync.Suspend(next_state, index + 10);
            return 55;
        };
        hooks.hit_test = [this] {
            calls.push_back("hit");
            return 66;
        };
        // Makes one logging predicate per name, all answering the shared done value. The name
        // pointer is kept, so it must outlive the hook, which string literals do.
        const auto ask = [this](const char* name) {
            return [this, name] {
                calls.push_back(name);
                return done;
            };
        };
        hooks.action_done = ask("action_done");
        hooks.blinds_done = ask("blinds_done");
        hooks.hero_anim_done = ask("hero_done");
        hooks.wave_done = ask("wave_done");
        hooks.finish_action = [this] { calls.push_back("finish"); };
        hooks.skip_requested = [this] { return skip; };
        hooks.stop_wave = [this] { calls.push_back("stop"); };
        hooks.sync_done = [this] { calls.push_back("sync_done"); };
        return hooks;
    }
};

using Calls = std::vector<std::string>;

// Each row gives a wait state, the done and skip answers, and the exact hook order expected. A
// skip calls finish_action or stop_wave before asking, but only for object and wave waits. A
// finished wave wait calls sync_done before resuming. States 0, 5 and -1 touch no hook.
TEST(ScriptSyncTest, EachWaitAsksItsOwnQuestion) {
    struct Case {
        int state;
        bool done;
        bool skip;
        Calls calls;
    };
    const Case cases[] = {
        {kWaitObject, false, false, {"action_done"}},
        {kWaitObject, true, false, {"action_done", "resume", "hit"}},
        {kWaitObject, false, true, {"finish", "action_done"}},
        {kWaitBlinds, false, true, {"blinds_done"}},
        {kWaitBlinds, true, false, {"blinds_done", "resume", "hit"}},
        {kWaitHero, false, false, {"hero_done"}},
        {kWaitHero, true, true, {"hero_done", "resume", "hit"}},
        {kWaitWave, false, false, {"wave_done"}},
        {kWaitWave, false, true, {"stop", "wave_done"}},
        {kWaitWave, true, false, {"wave_done", "sync_done", "resume", "hit"}},
        {0, true, true, {}},
        {5, true, true, {}},
        {-1, true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.done ? " done" : "") + (c.skip ? " skip" : ""));
        ScriptSync sync;
        Recorder recorder;
        sync.hooks = recorder.Hooks(sync);
        recorder.done = c.done;
        recorder.skip = c.skip;
        sync.state = c.state;
        sync.resume_index = 17;
        sync.Poll();
        EXPECT_EQ(recorder.calls, c.calls);
        // Only a finished wait in kWaitObject..kWaitWave resumes. next_state is 0 there, so the
        // Suspend inside the resume hook leaves the state at 0.
        const bool over = c.done && c.state >= kWaitObject && c.state <= kWaitWave;
        EXPECT_EQ(sync.state, over ? 0 : c.state);
        if (over) {
            EXPECT_EQ(recorder.resumed_with, 17);
            EXPECT_EQ(sync.resume_result, 55);
            EXPECT_EQ(sync.hit_result, 66);
        }
    }
}

// The resume leaves kWaitBlinds with index 3 + 10 = 13. The next Poll asks the blinds question and
// resumes with 13.
TEST(ScriptSyncTest, AResumeThatWaitsAgainIsRecorded) {
    ScriptSync sync;
    Recorder recorder;
    sync.hooks = recorder.Hooks(sync);
    sync.Suspend(kWaitNone, 3);  // a finished run records nothing
    EXPECT_EQ(sync.state, 0);
    sync.Suspend(kWaitHero, 3);
    recorder.done = true;
    recorder.next_state = kWaitBlinds;
    sync.Poll();
    EXPECT_EQ(sync.state, kWaitBlinds);
    EXPECT_EQ(sync.resume_index, 13);
    recorder.calls.clear();
    recorder.next_state = 0;
    sync.Poll();
    EXPECT_EQ(recorder.calls, (Calls{"blinds_done", "resume", "hit"}));
    EXPECT_EQ(recorder.resumed_with, 13);
    EXPECT_EQ(sync.state, 0);
}

// With no hooks set at all, a poll in each wait state still ends the wait, and both results read
// -1.
TEST(ScriptSyncTest, EmptyHooksEndTheWaitWithTheirDefaults) {
    for (const int state : {kWaitObject, kWaitBlinds, kWaitHero, kWaitWave}) {
        SCOPED_TRACE(state);
        ScriptSync sync;
        sync.Suspend(state, 9);
        sync.Poll();
        EXPECT_EQ(sync.state, 0);
        EXPECT_EQ(sync.resume_result, -1);
        EXPECT_EQ(sync.hit_result, -1);
    }
}

}  // namespace
}  // namespace vrlenk
