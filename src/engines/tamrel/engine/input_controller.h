#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "backends/input/input_backend.h"
#include "engines/tamrel/world/draw_entry.h"

namespace velkoran {
class GraphicsBackend;
}

namespace tamrel {

class Application;
class DebugOverlay;
class Engine;

// The code "Click_Keypress" gets for a key (an input event's key id) and the character it typed: the
// key symbols of the games' original input library. 0 for a key the games cannot tell apart.
std::int32_t keypress_code(std::int32_t key, std::int32_t character);

// Turns the frame loop's input events into game actions: a click on an object or hero runs its
// "Click_" handler, a click on empty ground walks the party (or asks "GotoHeroes"), a right click runs
// "Unclick", keys go to "Click_Keypress", and the pointer's hover drives the "Enter_"/"Leave_" handlers.
// While the scripts block input a click only answers a dialog choice, skips a video or cuts a spoken
// line. A click or key while the heroes walk under a running script first ends that script.
//
// A touch tap is a left click 120 ms later; a second finger within that time makes it a right click.
// The game ends for good after a window close, F12, or Esc when the scripts define no key handler.
class InputController {
  public:
    static constexpr std::uint64_t kTouchClickDelayMs = 120;

    InputController(Engine& engine, Application& application, velkoran::GraphicsBackend& graphics,
                    velkoran::InputBackend& input, DebugOverlay& overlay);
    InputController(const InputController&) = delete;
    InputController& operator=(const InputController&) = delete;

    // One event the frame hook did not take.
    void handle_event(const velkoran::InputEvent& event);
    // At the start of every loop iteration, with the input backend's time: fires a due touch click.
    void tick(std::uint64_t now_ms);
    // Once per frame and on every pointer move: what lies under the pointer.
    void hover();
    // A game controller moved the game's pointer to canvas point (x, y): hovers and draws the cursor
    // there instead of at the system pointer, until the mouse or a touch moves the pointer again.
    void point_at(std::int32_t x, std::int32_t y);
    // The mouse or a touch has the pointer again.
    void follow_system_pointer() { pad_pointer_.reset(); }
    // The object or hero under canvas point (x, y); on equal z the object.
    std::optional<PickResult> pick(std::int32_t x, std::int32_t y);

    // A touch tap waits to become a click.
    bool click_pending() const { return pending_click_; }
    // Set for good once the player asked to leave; the frame loop then ends.
    bool quit_requested() const { return quit_reason_ != nullptr; }
    // How the player asked to leave, for the log line of the game's end (empty while nobody has).
    const char* quit_reason() const { return quit_reason_ != nullptr ? quit_reason_ : ""; }
    // What the last hover found under the pointer.
    const std::optional<PickResult>& hover_pick() const { return hover_pick_; }
    // The hover inspector's line for the status bar.
    const std::string& hover_text() const { return hover_text_; }
    // False from the pointer's leaving the window to its next move or click there: the game's cursor
    // is not drawn meanwhile (it would stay at the edge it left by).
    bool pointer_inside() const { return pointer_inside_; }

  private:
    void left_click(std::int32_t x, std::int32_t y);
    void right_click(std::int32_t x, std::int32_t y);
    void key_down(std::int32_t key, std::int32_t character, bool repeat);
    void finger_down();
    bool blocked() const;
    // What a click does while input is blocked.
    void blocked_click();
    // Ends a script that waits on the heroes' walk before the player's input goes on.
    void cancel_walking_script();

    Engine& engine_;
    Application& application_;
    velkoran::GraphicsBackend& graphics_;
    velkoran::InputBackend& input_;
    DebugOverlay& overlay_;
    const char* quit_reason_ = nullptr;
    std::string entered_name_;
    std::optional<PickResult> hover_pick_;
    std::string hover_text_ = "hover: -";
    bool pending_click_ = false;
    std::int32_t pending_x_ = 0;
    std::int32_t pending_y_ = 0;
    std::uint64_t pending_due_ms_ = 0;
    std::int32_t touch_count_ = 0;
    bool pointer_inside_ = true;
    std::optional<std::pair<std::int32_t, std::int32_t>> pad_pointer_;
};

}  // namespace tamrel
