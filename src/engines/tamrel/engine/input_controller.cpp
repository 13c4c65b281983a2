#include "engines/tamrel/engine/input_controller.h"

#include <optional>
#include <utility>

#include "backends/graphics_backend.h"
#include "engines/tamrel/engine/application.h"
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
    SceneRegistry& registry = engine_.scene_registry();
    std::int32_t x = 0;
    std::int32_t y = 0;
    if (const auto warp = std::exchange(registry.pending_cursor_pos, std::nullopt)) {
        // A script's SetCursorPos: the pointer goes there, and this frame already uses it.
        x = (*warp)[0];
        y = (*warp)[1];
        graphics_.warp_mouse(x, y);
    } else {
        int mouse_x = 0;
        int mouse_y = 0;
        graphics_.mouse_position(&mouse_x, &mouse_y);
        x = mouse_x;
        y = mouse_y;
    }
    SceneObjectBase* cursor = registry.get_cursor_object();
    hover_pick_ = registry.pick(engine_.resources(), x, y, cursor);
    registry.update_cursor(x, y, engine_.resources(), &application_.config(),
                           hover_pick_ ? hover_pick_->cursor : 0);
    hover_text_ = hover_inspector_line(hover_pick_, x, y, registry.scroll_x, registry.scroll_y);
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
