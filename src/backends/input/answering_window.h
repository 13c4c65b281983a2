#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "backends/input/input_backend.h"
#include "platform/wait_keeper.h"

namespace velkoran {

class GraphicsBackend;
class IFrameHook;

// The wait keeper of a game's window thread: while a read of game data keeps the thread waiting, the
// window goes on answering. Its events are taken: those the frame hook (the pause menu) takes go to it
// at once, the game's are held for its loop; while the player works the paused menu the frame on screen
// is drawn again with the menu over it (and without it once it closes); and an event that ends the game (a
// close, SIGTERM) or the hook's leave gives the wait up, so the game is left at once, whatever its reads
// still wait for.
class AnsweringWindow final : public WaitKeeper {
  public:
    using EndsGame = std::function<bool(const InputEvent& event)>;

    // At most this many of the game's events are held (and those that end it); more are dropped.
    static constexpr std::size_t kMaxHeldEvents = 1024;
    // How long the paused menu (or the frame it closed over) is drawn again after input.
    static constexpr std::uint64_t kRedrawAfterInputMs = 300;

    AnsweringWindow(InputBackend& input, GraphicsBackend& graphics, EndsGame ends_game);

    // The hook, once attached to the window (null: none); none is left to attach at a wait.
    void set_hook(IFrameHook* hook) {
        hook_ = hook;
        pending_hook_ = nullptr;
    }
    // The hook, to attach to the window as soon as the window is ready, should a wait come first (a
    // game that reads its data while it starts): the pause menu answers from the window's first frame.
    void attach_hook_when_ready(IFrameHook* hook) { pending_hook_ = hook; }
    // That hook attached now, unless a wait has attached it. Either attach is the only one: a wait inside
    // it (the menu's fonts read from a slow disk) does not attach the hook again.
    void attach_hook_now();
    // Whether this attached the hook.
    bool hook_attached() const { return hook_attached_; }

    bool keep_waiting() override;

    // The game's events taken while it waited, in order: its loop handles them before any new one.
    std::vector<InputEvent> take_held_events();
    // Whether an event that ends the game, or the hook's leave, came while the game waited.
    bool leaving() const { return leaving_; }

  private:
    InputBackend& input_;
    GraphicsBackend& graphics_;
    EndsGame ends_game_;
    IFrameHook* hook_ = nullptr;
    IFrameHook* pending_hook_ = nullptr;
    bool hook_attached_ = false;
    std::vector<InputEvent> held_;
    bool leaving_ = false;
    bool was_paused_ = false;
    std::uint64_t redraw_until_ms_ = 0;
};

}  // namespace velkoran
