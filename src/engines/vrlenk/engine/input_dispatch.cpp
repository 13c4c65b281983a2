/*
 * Routes each platform event to the engine. Quit and F12 stop the main loop through the game
 * state, and a playing video takes left presses and key presses as a skip. Everything else becomes
 * calls on the input state, which only records input for the next engine step. Keys pass through
 * VirtualKeyFor, so only the keys the engine knows reach it, and after a key press any warp the
 * input state asks for is handed to the graphics backend.
 */
#include "engines/vrlenk/engine/input_dispatch.h"

#include "backends/graphics/graphics_backend.h"
#include "backends/input/input_backend.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/engine/input_state.h"
#include "engines/vrlenk/media/video_control.h"

namespace vrlenk {

namespace {

using velkoran::InputEventType;

// The engine's buttons: 1 right, 0 for every other.
std::int32_t EngineButton(std::int32_t button) {
    // Middle and any other button become 0, so InputState::ButtonDown sees them as a left press.
    return button == velkoran::MouseButton::Right ? 1 : 0;
}

bool VideoPlaying(const VideoControl* video) {
    return video != nullptr && video->IsPlaying();
}

}  // namespace

std::int32_t VirtualKeyFor(std::int32_t key) {
    using velkoran::Key;
    // Escape and Back both give Escape; the two ids after F1 are taken as F2 and F3, the same ids
    // the controller's X and Y buttons are bound to.
    switch (key) {
        case Key::Escape:
        case Key::Back:
            return VirtualKey::Escape;
        case Key::F1:
            return VirtualKey::F1;
        case Key::F1 + 1:
            return VirtualKey::F2;
        case Key::F1 + 2:
            return VirtualKey::F3;
        case Key::Left:
            return VirtualKey::Left;
        case Key::Right:
            return VirtualKey::Right;
        case Key::Up:
            return VirtualKey::Up;
        case Key::Down:
            return VirtualKey::Down;
        default:
            return 0;
    }
}

void DispatchInputEvent(GameState& state, InputState& input, VideoControl* video,
                        velkoran::GraphicsBackend& graphics, const velkoran::InputEvent& event) {
    switch (event.type) {
        case InputEventType::Quit:
            state.running = false;
            break;
        case InputEventType::Leave:
            input.pointer_inside = false;
            break;
        case InputEventType::ButtonDown:
            input.pointer_inside = true;
            // Only the left button skips; a right press during a video reaches the input state as
            // usual.
            if (event.button == velkoran::MouseButton::Left && VideoPlaying(video)) {
                video->Skip();
                break;
            }
            input.ButtonDown(EngineButton(event.button), event.x, event.y);
            break;
        case InputEventType::ButtonUp:
            input.ButtonUp(EngineButton(event.button));
            break;
        case InputEventType::Move:
            input.pointer_inside = true;
            input.MouseMove(event.x, event.y);
            break;
        case InputEventType::KeyDown: {
            // F12 leaves the game, as in the first family: back to the launcher when it started the game.
            if (event.key == velkoran::Key::F12) {
                state.running = false;
                break;
            }
            // Checked after F12 so that leaving still works during a video; any key, mapped or
            // not, is spent on the skip.
            if (VideoPlaying(video)) {
                video->Skip();
                break;
            }
            if (const std::int32_t code = VirtualKeyFor(event.key); code != 0) input.KeyDown(code);
            // Taken after every key press, so a warp that KeyDown set for F1 is made before the
            // next event; TakeWarp also clears it.
            const InputState::Warp warp = input.TakeWarp();
            if (warp.pending) graphics.warp_mouse(warp.x, warp.y);
            break;
        }
        case InputEventType::KeyUp:
            if (const std::int32_t code = VirtualKeyFor(event.key); code != 0) input.KeyUp(code);
            break;
        default:
            break;
    }
}

}  // namespace vrlenk
