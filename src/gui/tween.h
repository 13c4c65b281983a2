#pragma once

namespace velkoran::gui {

// The interface's one timing curve: fast start, gentle stop. `t` is clamped to 0..1.
float ease_cubic_out(float t);

// One animated number, for transitions between two states (a hover fill, a switch knob, a toast leaving).
// Times are in seconds on whatever clock the caller uses, so tests can drive it.
class Tween {
  public:
    explicit Tween(float value = 0.0f) : from_(value), to_(value) {}

    // Starts moving from where the value is at `now_s` towards `target` over `duration_s`; a target
    // equal to the current one changes nothing, so it can be called every frame.
    void set(float target, double now_s, float duration_s);
    // Jumps to the value without a transition.
    void snap(float value);

    float value(double now_s) const;
    float target() const { return to_; }
    bool running(double now_s) const;

  private:
    float from_;
    float to_;
    double start_s_ = 0.0;
    float duration_s_ = 0.0f;
};

// How an element looks while an entrance animation plays: multiply its alpha by `opacity`, move it down
// by `offset_y_dp` and scale it about its centre by `scale`.
struct EntranceLook {
    float opacity = 1.0f;
    float offset_y_dp = 0.0f;
    float scale = 1.0f;
};

// The three entrance animations, `elapsed_s` after the element appeared, over `duration_s`: `rise`
// (fades in while rising 12dp; screens' content, 0.35 s), `fade` (fades in; modals and settings sections,
// 0.22 s), `pop` (fades in while growing from 0.96; dialogs and toasts, 0.22 s).
EntranceLook rise(double elapsed_s, float duration_s);
EntranceLook fade(double elapsed_s, float duration_s);
EntranceLook pop(double elapsed_s, float duration_s);

}  // namespace velkoran::gui
