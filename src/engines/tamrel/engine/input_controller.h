#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "backends/input_backend.h"
#include "engines/tamrel/world/draw_entry.h"

namespace velkoran {
class GraphicsBackend;
}

namespace tamrel {

class Application;
class DebugOverlay;
class Engine;

// Turns the frame loop's input events into game actions. For now that is ending the game: a window
// close, F12 at any time, or Esc when the scripts define no "Click_Keypress".
class InputController {
  public:
    InputController(Engine& engine, Application& application, velkoran::GraphicsBackend& graphics,
                    velkoran::InputBackend& input, DebugOverlay& overlay);
    InputController(const InputController&) = delete;
    InputController& operator=(const InputController&) = delete;

    // One event the frame hook did not take.
    void handle_event(const velkoran::InputEvent& event);
    // At the start of every loop iteration, with the input backend's time.
    void tick(std::uint64_t now_ms);
    // Once per frame and on every pointer move: what lies under the pointer.
    void hover();

    // Set for good once the player asked to leave; the frame loop then ends.
    bool quit_requested() const { return quit_requested_; }
    // The hover inspector's line for the status bar.
    const std::string& hover_text() const { return hover_text_; }
    // What the last hover found under the pointer.
    const std::optional<PickResult>& hover_pick() const { return hover_pick_; }

  private:
    void key_down(std::int32_t key, std::int32_t character, bool repeat);

    Engine& engine_;
    Application& application_;
    velkoran::GraphicsBackend& graphics_;
    velkoran::InputBackend& input_;
    DebugOverlay& overlay_;
    bool quit_requested_ = false;
    std::string entered_name_;
    std::string hover_text_ = "hover: -";
    std::optional<PickResult> hover_pick_;
    bool pending_click_ = false;
    std::int32_t pending_x_ = 0;
    std::int32_t pending_y_ = 0;
    std::uint64_t pending_due_ms_ = 0;
    std::int32_t touch_count_ = 0;
};

}  // namespace tamrel
