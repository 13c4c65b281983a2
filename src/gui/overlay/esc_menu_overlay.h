#pragma once

#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "contracts/frame_hook.h"
#include "gui/display_metrics.h"
#include "gui/ui_tree.h"

namespace velkoran {
struct Backend;
}

namespace velkoran::gui {

class GuiContext;
class GuiHost;
class UiTree;

// The pause menu over a game started from the launcher: Ctrl+F5 opens it over the running game (which
// then stands still), Ctrl+F5, Escape or "Продолжить" close it; "Меню игры" closes it and opens the
// game's own menu, "В лаунчер" ends the game, "Выход" ends the game and the program. It draws in its own
// context "esc-overlay" of the GUI host, over the finished game frame and before the frame is presented;
// while it is open it takes every key press and all pointer input. Without keys, a button in the window's
// top-right corner opens it: it comes up while the mouse pointer rests near that corner, or for a few
// seconds after a touch there, and only a press on it once it is drawn is taken from the game (a first
// click or tap in the corner is the game's). Games started directly run without it.
// Main thread only: the game loops call it from the thread that owns the GL context.
class EscMenuOverlay final : public IFrameHook {
  public:
    // Measures the window the interface scale is taken from.
    using MeasureDisplay = std::function<DisplayMetrics(SDL_Window*)>;

    // The backend bundle (its system backend for the platform, its graphics backend for the cursor) and
    // the shared GUI host, which may be null or not ok: the menu is then off for every game.
    EscMenuOverlay(Backend& backend, GuiHost* host, MeasureDisplay measure = measure_display);
    ~EscMenuOverlay() override;
    EscMenuOverlay(const EscMenuOverlay&) = delete;
    EscMenuOverlay& operator=(const EscMenuOverlay&) = delete;

    void attach(GraphicsBackend& graphics) override;
    bool event(const InputEvent& event) override;
    void render(GraphicsBackend& graphics) override;
    bool paused() override;
    bool wants_frame() override;
    bool leave_requested() override;
    void detach() override;
    void set_game_menu_action(std::function<void()> action) override;

    // The user chose "Выход": the launcher is not shown again after the game.
    bool quit_requested() const;
    // What the player last pressed in this game, a key, a controller's button, a mouse button or a touch,
    // as an InputMode mode (-1 while nothing was), once: the launcher goes on with it, so a player who left
    // with the keys or a controller sees where the focus is.
    std::int32_t take_last_input_mode();
    // 0 dark, 1 light, as the launcher's theme setting; applies to the menu at once.
    void set_theme(std::int32_t theme);

    // What the menu shows and where, for tests and tools.
    bool open() const;
    bool disabled() const;
    // The corner button as the last frame drew it (false: not on screen), and where it is, in context
    // pixels.
    bool corner_button_drawn() const;
    UiRect corner_button() const;
    GuiContext* context() const;
    const UiTree& tree() const;
    // The panel's hint: the keys that close the menu, or the controller's buttons when one opened it.
    std::string_view hint() const;
    WindowSize context_size() const;
    // The coordinate space of the input events: the game's logical canvas.
    WindowSize window_size() const;
    float dp_ratio() const;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velkoran::gui
