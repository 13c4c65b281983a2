#include "backends/input/answering_window.h"

#include <utility>

#include "backends/graphics/graphics_backend.h"
#include "contracts/frame_hook.h"

namespace velkoran {

AnsweringWindow::AnsweringWindow(InputBackend& input, GraphicsBackend& graphics, EndsGame ends_game)
    : input_(input), graphics_(graphics), ends_game_(std::move(ends_game)) {}

bool AnsweringWindow::keep_waiting() {
    bool had_input = false;
    InputEvent event;
    while (input_.poll(&event)) {
        had_input = true;
        if (hook_ != nullptr && hook_->event(event)) continue;
        const bool ends = ends_game_ && ends_game_(event);
        leaving_ = leaving_ || ends;
        if (held_.size() < kMaxHeldEvents || ends) held_.push_back(event);
    }
    if (hook_ != nullptr && hook_->leave_requested()) leaving_ = true;
    if (hook_ != nullptr && hook_->paused() && !leaving_) {
        const std::uint64_t now_ms = input_.ticks_ms();
        if (had_input) redraw_until_ms_ = now_ms + kRedrawAfterInputMs;
        if (now_ms < redraw_until_ms_) {
            // The frame on screen as it was, the menu over it.
            graphics_.draw_frame();
            hook_->render(graphics_);
            graphics_.present();
        }
    }
    return !leaving_;
}

std::vector<InputEvent> AnsweringWindow::take_held_events() {
    return std::exchange(held_, {});
}

}  // namespace velkoran
