/*
 * Turns SDL finger events into touch start, move, end and cancel calls on a UiTree, following one
 * finger at a time and scaling SDL's window fractions into tree pixels. Moves are held back until
 * the finger passes the threshold, and a touch that never passed it ends at its start point.
 * cancel reports a cancel for the tracked finger and resets the state either way.
 */
#include "gui/touch_input.h"

namespace velkoran::gui {

void TouchInput::on_event(UiTree* context, const SDL_Event& event) {
    if (context == nullptr) return;
    if (event.type != SDL_FINGERDOWN && event.type != SDL_FINGERUP && event.type != SDL_FINGERMOTION) return;
    const SDL_TouchFingerEvent& finger = event.tfinger;
    // SDL gives touch events it synthesizes from the mouse this id; they are skipped so only real
    // fingers are tracked.
    if (finger.touchId == SDL_MOUSE_TOUCHID) return;
    // SDL gives the finger as fractions of the window.
    const float x = static_cast<float>(context->width()) * finger.x;
    const float y = static_cast<float>(context->height()) * finger.y;

    if (event.type == SDL_FINGERDOWN) {
        // A second finger going down is dropped, and its later events fail the finger id check
        // below.
        if (active_) return;
        active_ = true;
        moved_ = false;
        finger_ = finger.fingerId;
        start_x_ = x;
        start_y_ = y;
        context->process_touch_start(finger_, x, y);
        return;
    }
    if (!active_ || finger.fingerId != finger_) return;
    if (event.type == SDL_FINGERUP) {
        active_ = false;
        if (moved_) {
            context->process_touch_end(finger_, x, y, finger.timestamp);
        } else {
            // Ending at the start point keeps sub-threshold jitter from moving the release off the
            // pressed element.
            context->process_touch_end(finger_, start_x_, start_y_, finger.timestamp);
        }
        moved_ = false;
        return;
    }
    if (!moved_) {
        const float dx = x - start_x_;
        const float dy = y - start_y_;
        const float threshold = kMoveThresholdDp * context->dp_ratio();
        // Example: at dp_ratio 2 the threshold is 20 px, and a drift of (12, 15) gives 369 < 400,
        // so nothing is sent yet.
        if (dx * dx + dy * dy < threshold * threshold) return;
        moved_ = true;
    }
    context->process_touch_move(finger_, x, y);
}

void TouchInput::cancel(UiTree* context) {
    if (active_ && context != nullptr) context->process_touch_cancel(finger_, start_x_, start_y_);
    active_ = false;
    moved_ = false;
}

}  // namespace velkoran::gui
