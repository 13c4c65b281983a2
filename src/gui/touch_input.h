#pragma once

#include <SDL.h>

#include <cstdint>

#include "gui/ui_tree.h"

namespace velkoran::gui {

// Turns one finger of SDL's touch events into touch calls on a tree. Until the finger has moved 10 dp
// from where it went down nothing but the start is sent, and a touch that ends before that ends where
// it began, so a tap that jittered still clicks. A second finger is ignored while one is tracked.
class TouchInput {
  public:
    static constexpr float kMoveThresholdDp = 10.0f;

    // Finger events whose touch id is not SDL's mouse touch id; everything else is ignored.
    void on_event(UiTree* context, const SDL_Event& event);
    // Cancels the tracked touch at its start position (when there is one and a context), then forgets it.
    void cancel(UiTree* context);

    bool active() const { return active_; }
    bool moved() const { return moved_; }

  private:
    bool active_ = false;
    bool moved_ = false;
    SDL_FingerID finger_ = 0;
    float start_x_ = 0.0f;
    float start_y_ = 0.0f;
};

}  // namespace velkoran::gui
