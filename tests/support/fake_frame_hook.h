#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "backends/input/input_backend.h"
#include "contracts/frame_hook.h"
#include "platform/wait_keeper.h"

namespace velkoran::test {

// A frame hook standing in for the pause menu: switches for paused, leave and consume, callbacks at its
// calls, and a record of what the game loop did with it. It keeps the game-menu action it is given, as
// the pause menu does, and runs it on request.
class FakeFrameHook final : public IFrameHook {
  public:
    bool pause = false;
    bool leave = false;
    bool consume = false;
    // Asks to leave once this many frames were drawn (negative: never).
    int leave_after_renders = -1;

    // Run at attach, at every render (before the present) and at every leave question: those the game
    // loop asks at the start of every iteration (after the previous frame was presented), and those its
    // window asks while the game waits (for the disk, for a script). on_frame_leave_query runs only at the
    // loop's: a test that acts on the game between frames must not act in the middle of one.
    std::function<void(GraphicsBackend&)> on_attach;
    std::function<void(GraphicsBackend&)> on_render;
    std::function<void()> on_leave_query;
    std::function<void()> on_frame_leave_query;

    GraphicsBackend* attached = nullptr;
    int attaches = 0;
    int detaches = 0;
    int renders = 0;
    int leave_queries = 0;
    std::vector<InputEvent> events;
    std::function<void()> game_menu_action;

    void attach(GraphicsBackend& graphics) override {
        attached = &graphics;
        ++attaches;
        if (on_attach) on_attach(graphics);
    }
    bool event(const InputEvent& event) override {
        events.push_back(event);
        return consume;
    }
    void render(GraphicsBackend& graphics) override {
        ++renders;
        if (on_render) on_render(graphics);
    }
    bool paused() override { return pause; }
    bool leave_requested() override {
        ++leave_queries;
        if (on_leave_query) on_leave_query();
        if (on_frame_leave_query && !velkoran::keeper_called_here()) on_frame_leave_query();
        return leave || (leave_after_renders >= 0 && renders >= leave_after_renders);
    }
    void detach() override {
        attached = nullptr;
        ++detaches;
    }
    void set_game_menu_action(std::function<void()> action) override { game_menu_action = std::move(action); }

    // The player picks the game's own menu; false when the game gave no action.
    bool pick_game_menu() {
        if (!game_menu_action) return false;
        game_menu_action();
        return true;
    }
};

}  // namespace velkoran::test
