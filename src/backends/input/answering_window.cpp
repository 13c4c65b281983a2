#include "backends/input/answering_window.h"

#include <utility>

#include "backends/graphics/graphics_backend.h"
#include "contracts/frame_hook.h"

namespace velkoran {

AnsweringWindow::AnsweringWindow(InputBackend& input, GraphicsBackend& graphics, EndsGame ends_game)
    : input_(input), graphics_(graphics), ends_game_(std::move(ends_game)) {}

void AnsweringWindow::attach_hook_now() {
    // Taken first: a wait inside the attach finds no hook to attach.
    IFrameHook* hook = std::exchange(pending_hook_, nullptr);
    if (hook == nullptr) return;
    hook->attach(graphics_);
    hook_ = hook;
    hook_attached_ = true;
}

bool AnsweringWindow::keep_waiting() {
    if (pending_hook_ != nullptr && graphics_.is_ready()) attach_hook_now();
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
    // The menu is drawn over the frame while the player works it, and the frame again once it closes.
    const bool paused = hook_ != nullptr && hook_->paused();
    const std::uint64_t now_ms = input_.ticks_ms();
    if (had_input && (paused || was_paused_)) redraw_until_ms_ = now_ms + kRedrawAfterInputMs;
    was_paused_ = paused;
    if (now_ms < redraw_until_ms_ && !leaving_) {
        graphics_.draw_frame();
        if (hook_ != nullptr) hook_->render(graphics_);
        graphics_.present();
    }
    return !leaving_;
}

std::vector<InputEvent> AnsweringWindow::take_held_events() {
    return std::exchange(held_, {});
}

}  // namespace velkoran
