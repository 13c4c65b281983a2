#include "engines/tamrel/engine/input_controller.h"

#include "backends/graphics_backend.h"
#include "engines/tamrel/engine/debug_overlay.h"
#include "engines/tamrel/engine/engine.h"

namespace tamrel {

using velkoran::InputEventType;
using velkoran::Key;

InputController::InputController(Engine& engine, Application& application,
                                 velkoran::GraphicsBackend& graphics, velkoran::InputBackend& input,
                                 DebugOverlay& overlay)
    : engine_(engine), application_(application), graphics_(graphics), input_(input), overlay_(overlay) {}

void InputController::handle_event(const velkoran::InputEvent& event) {
    switch (event.type) {
        case InputEventType::Quit:
            quit_requested_ = true;
            break;
        case InputEventType::Move:
            hover();
            break;
        case InputEventType::KeyDown:
            key_down(event.key, event.character, event.repeat);
            break;
        default:
            break;
    }
}

void InputController::tick(std::uint64_t now_ms) {}

void InputController::hover() {
    if (!graphics_.is_ready()) {
        hover_text_ = "hover: -";
        return;
    }
    int x = 0;
    int y = 0;
    graphics_.mouse_position(&x, &y);
    hover_text_ = "hover: - @ " + std::to_string(x) + "," + std::to_string(y);
}

void InputController::key_down(std::int32_t key, std::int32_t character, bool repeat) {
    // Android's back button is Esc.
    if (key == Key::Back) key = Key::Escape;
    if (key == Key::F12) {
        quit_requested_ = true;
        return;
    }
    if (overlay_.handle_key(key)) return;
    script::IScriptHost* host = engine_.script_host();
    if (host == nullptr || !host->has_callable("Click_Keypress")) {
        // Without a key handler Esc is the way out of the game.
        if (key == Key::Escape) quit_requested_ = true;
        return;
    }
}

}  // namespace tamrel
