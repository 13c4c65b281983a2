/*
 * Keeps the one pending wait of a suspended normal-mode list and, on each Poll, asks the gameplay
 * hooks whether it is over. When it is, it clears the wait, resumes the list through the resume
 * hook and repeats the pointer hit test.
 */
#include "engines/vrlenk/script/script_sync.h"

#include <utility>

#include "engines/vrlenk/script/script_vm.h"

namespace vrlenk {

namespace {

// An empty hook takes the default answer.
bool Ask(const std::function<bool()>& hook, bool fallback) {
    // The done-tests default to true, so a wait without a test ends on the next poll;
    // skip_requested defaults to false.
    return hook ? hook() : fallback;
}

}  // namespace

ScriptSync::ScriptSync(SyncHooks sync_hooks) : hooks(std::move(sync_hooks)) {}

void ScriptSync::Suspend(std::int32_t wait, std::int32_t index) {
    // Status 0 records nothing, so an earlier wait is kept.
    if (wait == kWaitNone) return;
    state = wait;
    resume_index = index;
}

void ScriptSync::Poll() {
    switch (state) {
        case kWaitObject:
            if (Ask(hooks.skip_requested, false) && hooks.finish_action) hooks.finish_action();
            if (!Ask(hooks.action_done, true)) return;
            break;
        case kWaitBlinds:
            if (!Ask(hooks.blinds_done, true)) return;
            break;
        case kWaitHero:
            if (!Ask(hooks.hero_anim_done, true)) return;
            break;
        case kWaitWave:
            if (Ask(hooks.skip_requested, false) && hooks.stop_wave) hooks.stop_wave();
            if (!Ask(hooks.wave_done, true)) return;
            if (hooks.sync_done) hooks.sync_done();
            break;
        default:
            // State 0 or any unknown state is not polled.
            return;
    }
    // Cleared before resuming, so the resume hook can record a new suspension that this line will
    // not overwrite.
    state = kWaitNone;
    // Both results are -1 when their hook is empty.
    resume_result = hooks.resume ? hooks.resume(resume_index) : -1;
    hit_result = hooks.hit_test ? hooks.hit_test() : -1;
}

}  // namespace vrlenk
