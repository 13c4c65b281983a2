#pragma once

#include <cstdint>
#include <functional>

// The wait record of the one suspended normal-mode instruction list: why it waits, where it resumes, and
// the per-frame test of whether the wait is over.
namespace vrlenk {

// What the wait asks of the gameplay; any may be empty.
struct SyncHooks {
    // Runs the list again from `index` with no wait set; a new suspension is recorded by the hook itself.
    std::function<int(int index)> resume;
    // Repeats the pointer hit test.
    std::function<int()> hit_test;
    // No action object, or its animation has reached its last frame.
    std::function<bool()> action_done;
    // Runs the action object's animation to its end.
    std::function<void()> finish_action;
    // The blinds transition is over.
    std::function<bool()> blinds_done;
    // The hero's one-shot animation is over.
    std::function<bool()> hero_anim_done;
    // The script wave has ended (or none plays).
    std::function<bool()> wave_done;
    // The player asked to skip.
    std::function<bool()> skip_requested;
    // Stops the script wave.
    std::function<void()> stop_wave;
    // Forgets the script wave and finishes the animation started with a deferred wave.
    std::function<void()> sync_done;
};

class ScriptSync {
  public:
    explicit ScriptSync(SyncHooks sync_hooks = {});

    // Records a normal-mode run that ended with `wait` (the VM's status) not 0, to resume at `index`.
    void Suspend(std::int32_t wait, std::int32_t index);
    // Once per frame: when the recorded wait (1 an object's animation, 2 the blinds, 3 the hero's
    // animation, 4 a wave) is over, clears it, resumes the list and repeats the pointer hit test. A skip
    // request finishes the action object's animation or stops the wave.
    void Poll();

    SyncHooks hooks;
    std::int32_t state = 0;  // the suspending status; 0: nothing waits
    std::int32_t resume_index = 0;
    std::int32_t resume_result = 0;
    std::int32_t hit_result = 0;
};

}  // namespace vrlenk
