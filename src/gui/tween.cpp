/*
 * Eases one float between two values with a cubic ease-out, and builds entrance looks from the
 * same curve. A Tween stores a start value, a target, a start time and a duration, and value()
 * interpolates between them. set restarts from the current interpolated value.
 */
#include "gui/tween.h"

#include <algorithm>

namespace velkoran::gui {

namespace {

float progress(double elapsed_s, float duration_s) {
    // A zero or negative duration counts as finished, which also avoids dividing by zero.
    if (duration_s <= 0.0f) return 1.0f;
    return ease_cubic_out(static_cast<float>(elapsed_s / duration_s));
}

}  // namespace

float ease_cubic_out(float t) {
    const float u = 1.0f - std::clamp(t, 0.0f, 1.0f);
    // Example: t = 0.5 gives u = 0.5, so the result is 1 - 0.125 = 0.875, well past halfway.
    return 1.0f - u * u * u;
}

void Tween::set(float target, double now_s, float duration_s) {
    if (target == to_) return;
    // Starting from the value at now_s rather than from the old target keeps a retarget in
    // mid-transition from jumping.
    from_ = value(now_s);
    to_ = target;
    start_s_ = now_s;
    duration_s_ = duration_s;
}

void Tween::snap(float value) {
    from_ = value;
    to_ = value;
    duration_s_ = 0.0f;
}

float Tween::value(double now_s) const {
    if (!running(now_s)) return to_;
    return from_ + (to_ - from_) * progress(now_s - start_s_, duration_s_);
}

bool Tween::running(double now_s) const {
    return duration_s_ > 0.0f && now_s < start_s_ + duration_s_ && from_ != to_;
}

EntranceLook rise(double elapsed_s, float duration_s) {
    const float p = progress(elapsed_s, duration_s);
    return {p, 12.0f * (1.0f - p), 1.0f};
}

EntranceLook fade(double elapsed_s, float duration_s) {
    return {progress(elapsed_s, duration_s), 0.0f, 1.0f};
}

EntranceLook pop(double elapsed_s, float duration_s) {
    const float p = progress(elapsed_s, duration_s);
    return {p, 0.0f, 0.96f + 0.04f * p};
}

}  // namespace velkoran::gui
