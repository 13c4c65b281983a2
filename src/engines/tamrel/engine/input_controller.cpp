/*
 * Turns window input events into game actions. Clicks go to the script host's object and walk
 * handlers, or straight to the hero scene. Pointer moves drive picking, enter and leave calls, and
 * cursor updates. Keys become keypress codes for the script's Click_Keypress handler. A left tap
 * by touch is held for kTouchClickDelayMs so a second finger can make it a right click, and tick
 * must run every frame to release it. While the hero scene counts a block, clicks answer, skip or
 * silence instead, and quit_reason_ keeps only the first reason to leave.
 */
#include "engines/tamrel/engine/input_controller.h"

#include <array>
#include <optional>
#include <tuple>

#include "backends/graphics/graphics_backend.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/debug_overlay.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/resources/game_profile.h"
#include "platform/stop_signal.h"

namespace tamrel {

using velkoran::InputEventType;
using velkoran::Key;
using velkoran::MouseButton;

namespace {

// Key symbols of the keys 1 to 92 that are neither letters, digits nor F keys; 0 elsewhere.
constexpr std::array<std::int32_t, 93> kKeyCodes = [] {
    // Entries left unset stay 0, which keypress_code reads as "no symbol" and so falls back to the
    // typed character.
    std::array<std::int32_t, 93> codes{};
    codes[Key::Escape] = 27;
    codes[Key::Return] = 13;
    codes[Key::Space] = 32;
    codes[Key::Backspace] = 8;
    codes[Key::Tab] = 9;
    codes[Key::Left] = 276;
    codes[Key::Right] = 275;
    codes[Key::Up] = 273;
    codes[Key::Down] = 274;
    codes[Key::Home] = 278;
    codes[Key::End] = 279;
    codes[Key::PageUp] = 280;
    codes[Key::PageDown] = 281;
    codes[Key::Insert] = 277;
    codes[Key::Delete] = 127;
    codes[Key::KeypadPeriod] = 266;
    codes[Key::KeypadDivide] = 267;
    codes[Key::KeypadMultiply] = 268;
    codes[Key::KeypadMinus] = 269;
    codes[Key::KeypadPlus] = 270;
    codes[Key::KeypadEnter] = 271;
    codes[Key::KeypadEquals] = 272;
    codes[Key::NumLock] = 300;
    codes[Key::CapsLock] = 301;
    codes[Key::ScrollLock] = 302;
    codes[Key::LeftShift] = 304;
    codes[Key::RightShift] = 303;
    codes[Key::LeftCtrl] = 306;
    codes[Key::RightCtrl] = 305;
    codes[Key::LeftAlt] = 308;
    codes[Key::RightAlt] = 307;
    return codes;
}();

// A key without a symbol of its own is known by what it typed: printable ASCII, letters lower-cased.
std::int32_t code_from_character(std::int32_t character) {
    // Control characters and anything above 126 (127 included) give 0. For example, character 9
    // gives 0 and 'Q' (81) gives 113 ('q').
    if (character > 126 || character <= 31) return 0;
    if (character >= 'A' && character <= 'Z') return character - 'A' + 'a';
    return character;
}

}  // namespace

// The ranges are tried in order: letters, row digits, keypad digits and F keys each map by a fixed
// offset from their Key value. Any other key uses kKeyCodes, and a key with no entry falls back to
// its character. For example, an unlisted key that typed 'A' yields 'a'.
std::int32_t keypress_code(std::int32_t key, std::int32_t character) {
    if (key >= Key::A && key <= Key::Z) return key + 66;
    if (key >= Key::Digit0 && key <= Key::Digit9) return key - 9;
    if (key >= Key::Keypad0 && key <= Key::Keypad9) return key + 189;
    if (key >= Key::F1 && key <= Key::F15) return key + 276;
    // The bounds check keeps keys at 0 or below, or at 93 and above, out of the table; they go
    // straight to the character fallback.
    const std::int32_t code =
        key > 0 && key < static_cast<std::int32_t>(kKeyCodes.size()) ? kKeyCodes[key] : 0;
    return code != 0 ? code : code_from_character(character);
}

InputController::InputController(Engine& engine, Application& application,
                                 velkoran::GraphicsBackend& graphics, velkoran::InputBackend& input,
                                 DebugOverlay& overlay)
    : engine_(engine), application_(application), graphics_(graphics), input_(input), overlay_(overlay) {}

void InputController::handle_event(const velkoran::InputEvent& event) {
    switch (event.type) {
        case InputEventType::Quit:
            // The window system's close, or the program asked to end (SIGTERM, Ctrl+C).
            if (quit_reason_ == nullptr) {
                // Only the first Quit sets a reason. A stop signal is named before a destroyed
                // window, and that before a plain close.
                quit_reason_ = velkoran::StopSignal::requested() ? "the program was asked to end"
                               : event.window_gone ? "its window was destroyed by another program"
                                                   : "its window was closed";
            }
            break;
        case InputEventType::Leave:
            pointer_inside_ = false;
            break;
        case InputEventType::ButtonDown:
            pointer_inside_ = true;
            if (event.button == MouseButton::Left) {
                if (!event.from_touch) {
                    left_click(event.x, event.y);
                    break;
                }
                // Held back: a second finger may still make it a right click.
                pending_click_ = true;
                pending_x_ = event.x;
                pending_y_ = event.y;
                // The held tap becomes a left click when tick is given a time at or past this due
                // time, unless finger_down turns it into a right click first.
                pending_due_ms_ = input_.ticks_ms() + kTouchClickDelayMs;
            } else if (event.button == MouseButton::Right) {
                // A right button needs no delay and is handled at once.
                right_click(event.x, event.y);
            }
            break;
        case InputEventType::Move:
            pointer_inside_ = true;
            hover();
            break;
        case InputEventType::KeyDown:
            key_down(event.key, event.character, event.repeat);
            break;
        case InputEventType::FingerDown:
            finger_down();
            break;
        case InputEventType::FingerUp:
            // Guarded so an unmatched FingerUp cannot take the count below zero.
            if (touch_count_ > 0) --touch_count_;
            break;
        default:
            break;
    }
}

// Only the step to exactly two fingers converts a held tap, as a right click at the first finger's
// position. A third finger, or a second one after tick already released the tap, is only counted.
void InputController::finger_down() {
    ++touch_count_;
    if (touch_count_ != 2 || !pending_click_) return;
    pending_click_ = false;
    right_click(pending_x_, pending_y_);
}

// Touching it every frame releases a held tap no later than the first tick whose now_ms reaches
// pending_due_ms_.
void InputController::tick(std::uint64_t now_ms) {
    if (!pending_click_ || pending_due_ms_ > now_ms) return;
    pending_click_ = false;
    left_click(pending_x_, pending_y_);
}

// A block count above zero means the hero scene holds input, so clicks are redirected and keys
// dropped.
bool InputController::blocked() const {
    return engine_.hero_scene().block_count() > 0;
}

// The checks run in order: a visible cursor means an answer wait, then a playing video is skipped,
// and otherwise any speech is stopped.
void InputController::blocked_click() {
    HeroScene& heroes = engine_.hero_scene();
    if (heroes.cursor_visible()) {
        // An answer block waits for the player: the line under the pointer is the answer.
        heroes.anims().choose_all(engine_.anim_context(),
                                  engine_.scene_registry().texts.dialog_hovered_line());
    } else if (heroes.video_playing()) {
        AviPlayer::instance().skip();
    } else {
        heroes.anims().stop_speech_all();
    }
}

// This acts only when there is a host, a hero is walking and the host is busy. The abort flag is
// raised only around the resume, so later walks are not aborted.
void InputController::cancel_walking_script() {
    script::IScriptHost* host = engine_.script_host();
    HeroScene& heroes = engine_.hero_scene();
    if (host == nullptr || !heroes.any_hero_walking() || !host->busy()) return;
    // The script's walk wait ends with "Goto aborted"; with the cancel set every further engine call
    // returns at once, so the script runs out before the input is handled.
    heroes.set_walk_abort(true);
    host->cancel = 1;
    host->resume_script();
    heroes.set_walk_abort(false);
}

// A click first ends any walk a script waits on, then goes to the picked object. Only empty ground
// becomes a walk: through GotoHeroes when the script defines it, else straight to the hero scene
// with an empty hero name and the scene's mask. Without a host, a click on an object does nothing.
void InputController::left_click(std::int32_t x, std::int32_t y) {
    if (blocked()) {
        blocked_click();
        return;
    }
    cancel_walking_script();
    script::IScriptHost* host = engine_.script_host();
    const std::optional<PickResult> picked = pick(x, y);
    if (picked) {
        if (host != nullptr) host->click_object(picked->name, x, y);
        return;
    }
    SceneRegistry& registry = engine_.scene_registry();
    // Screen to world: a click at (100, 50) with scroll (320, 0) walks to (420, 50).
    const std::int32_t world_x = x + registry.camera.scroll_x;
    const std::int32_t world_y = y + registry.camera.scroll_y;
    if (host != nullptr && host->has_callable("GotoHeroes")) {
        host->goto_heroes(world_x, world_y);
        return;
    }
    engine_.hero_scene().walk_to(engine_.resources(), "", world_x, world_y, registry.mask);
}

// Nothing is picked here. The script alone gets the world position, and without a host the click
// does nothing.
void InputController::right_click(std::int32_t x, std::int32_t y) {
    if (blocked()) {
        blocked_click();
        return;
    }
    SceneRegistry& registry = engine_.scene_registry();
    if (script::IScriptHost* host = engine_.script_host()) {
        host->unclick(x + registry.camera.scroll_x, y + registry.camera.scroll_y);
    }
}

std::optional<PickResult> InputController::pick(std::int32_t x, std::int32_t y) {
    SceneRegistry& registry = engine_.scene_registry();
    ResourceManager& resources = engine_.resources();
    // The cursor sprite sits under the pointer and is never what the player points at, also before the
    // registry took note of it.
    const SceneObjectBase* cursor = registry.cursor_toolbars.cursor_object != nullptr
                                        ? registry.cursor_toolbars.cursor_object
                                        : registry.find("Cursor");
    std::optional<PickResult> object = registry.pick(resources, x, y, cursor);
    HeroScene& heroes = engine_.hero_scene();
    // Without heroes, the registry's pick is the answer.
    if (heroes.hero_count() == 0) return object;
    const SceneView view = registry.scene_view();
    std::optional<PickResult> hero =
        heroes.pick_hero(resources, x, y, view.scene_width, view.scene_height, view.view_width,
                         view.view_height, view.camera_x, view.camera_y);
    // A hero wins only with a lower z than the object; on equal z the scene object is kept.
    if (hero && (!object || hero->z < object->z)) return hero;
    return object;
}

void InputController::hover() {
    // Before graphics are ready no pointer can be read. Only the inspector line changes, and the
    // entered name is kept.
    if (!graphics_.is_ready()) {
        hover_text_ = "hover: -";
        return;
    }
    SceneRegistry& registry = engine_.scene_registry();
    int x = 0;
    int y = 0;
    // A position the game asked for comes before the pad pointer, which comes before the system
    // mouse. The request is consumed once used.
    if (registry.cursor_toolbars.pending_cursor_pos) {
        const auto [to_x, to_y] = *registry.cursor_toolbars.pending_cursor_pos;
        registry.cursor_toolbars.pending_cursor_pos.reset();
        graphics_.warp_mouse(to_x, to_y);
        // The system pointer is there now, and the controller's pointer follows it from there.
        pad_pointer_.reset();
        x = to_x;
        y = to_y;
    } else if (pad_pointer_) {
        std::tie(x, y) = *pad_pointer_;
    } else {
        graphics_.mouse_position(&x, &y);
    }
    hover_pick_ = pick(x, y);
    if (registry.scene_changed) {
        // The hotspot left behind is gone with its scene: nobody is told.
        registry.scene_changed = false;
        entered_name_.clear();
    }
    // Leave is sent before enter, and only when the name changes. While blocked nothing is sent
    // and entered_name_ stays, so the change is reported once input is free.
    if (!blocked()) {
        const std::string name = hover_pick_ ? hover_pick_->name : std::string();
        if (name != entered_name_) {
            script::IScriptHost* host = engine_.script_host();
            if (host != nullptr && !entered_name_.empty()) host->leave_object(entered_name_);
            if (host != nullptr && !name.empty()) host->enter_object(name);
            entered_name_ = name;
        }
    }
    // Cursor 0 is passed when nothing is under the pointer.
    registry.cursor_toolbars.update_cursor(x, y, engine_.resources(), &application_.config(),
                                           hover_pick_ ? hover_pick_->cursor : 0);
    // The answer under the pointer is highlighted, blocked or not: answers are shown while input is blocked.
    registry.texts.dialog_line_at(x, y);
    hover_text_ = hover_inspector_line(hover_pick_, x, y, registry.camera.scroll_x, registry.camera.scroll_y);
}

// The pad pointer only takes effect when hover next runs, and it stays until a warp from the game
// clears it.
void InputController::point_at(std::int32_t x, std::int32_t y) {
    pad_pointer_.emplace(x, y);
}

// F12 quits before anything else, and the overlay sees keys before the script. Esc ends the game
// only when no script key handler exists.
void InputController::key_down(std::int32_t key, std::int32_t character, bool repeat) {
    // Android's back button is Esc.
    if (key == Key::Back) {
        key = Key::Escape;
        character = 27;
    }
    if (key == Key::F12) {
        if (quit_reason_ == nullptr) quit_reason_ = "F12 was pressed";
        return;
    }
    if (overlay_.handle_key(key)) return;
    script::IScriptHost* host = engine_.script_host();
    if (host == nullptr || !host->has_callable("Click_Keypress")) {
        // Without a key handler Esc is the way out of the game.
        if (key == Key::Escape && quit_reason_ == nullptr)
            quit_reason_ = "Esc was pressed (the game takes no keys)";
        return;
    }
    // Repeats, keys while a script call is in flight, and keys while blocked are dropped, not
    // queued.
    if (repeat || host->in_flight() || blocked()) return;
    cancel_walking_script();
    // The script gets both the typed character and the derived code, which is 0 when neither the
    // key nor the character maps.
    host->click_keypress(character, keypress_code(key, character));
}

}  // namespace tamrel
