#pragma once

#include <functional>

namespace velkoran {

class GraphicsBackend;
struct InputEvent;

// How a running game's main loop lets a GUI (the pause menu) draw over the game and take its input.
class IFrameHook {
  public:
    virtual ~IFrameHook() = default;
    // The game window and graphics backend are ready.
    virtual void attach(GraphicsBackend& graphics) {}
    // True when the hook consumed the event; the game then never sees it.
    virtual bool event(const InputEvent& event) { return false; }
    // Draws over the finished frame, before the present.
    virtual void render(GraphicsBackend& graphics) {}
    // While true the game logic does not advance.
    virtual bool paused() { return false; }
    // True when the next frame is to be drawn and presented for what the hook draws over it, even if the
    // game's own picture did not change (the open menu, a button coming or going). A loop that presents
    // only changed pictures asks it every frame, and presents once more after it turns false.
    virtual bool wants_frame() { return paused(); }
    // True ends the game's loop.
    virtual bool leave_requested() { return false; }
    // The game loop has ended.
    virtual void detach() {}
    // The engine's action that opens the game's own menu.
    virtual void set_game_menu_action(std::function<void()> action) {}
};

}  // namespace velkoran
