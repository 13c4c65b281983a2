#include "backends/input/sdl_input_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "backends/graphics/x_error_guard.h"

namespace velkoran {

namespace {

constexpr int kMaxSleepMs = 10;

bool is_letter(SDL_Keycode sym) {
    return sym >= SDLK_a && sym <= SDLK_z;
}
bool is_digit(SDL_Keycode sym) {
    return sym >= SDLK_0 && sym <= SDLK_9;
}

// A letter key of a layout without Latin letters (Russian) is the Latin letter at its place on a US
// keyboard, as the games' own keys expect whatever layout the player types in; any other key is its symbol.
SDL_Keycode game_symbol(const SDL_Keysym& keysym) {
    if (keysym.sym >= 0x80 && keysym.scancode >= SDL_SCANCODE_A && keysym.scancode <= SDL_SCANCODE_Z)
        return SDLK_a + (keysym.scancode - SDL_SCANCODE_A);
    return keysym.sym;
}

// Character of a key that is neither a letter nor a digit.
std::int32_t other_key_character(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_BACKSPACE:
            return 8;
        case SDLK_TAB:
            return 9;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return 13;
        case SDLK_ESCAPE:
            return 27;
        default:
            return sym >= 32 && sym <= 126 ? static_cast<std::int32_t>(sym) : 0;
    }
}

bool translate_mouse_button(Uint8 sdl_button, std::int32_t* button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            *button = MouseButton::Left;
            return true;
        case SDL_BUTTON_RIGHT:
            *button = MouseButton::Right;
            return true;
        case SDL_BUTTON_MIDDLE:
            *button = MouseButton::Middle;
            return true;
        default:
            return false;
    }
}

// A switch of the window's mode moves and resizes it under a pointer that stayed where it was; SDL (2.32)
// then reports the pointer's place in the changed window as a motion, which the player did not make and
// which, with no pointer over the window, puts it at the window's corner. The game keeps the pointer it had
// until the player moves it.
void drop_pointer_motion_of_a_switch() {
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_MOUSEMOTION);
}

bool any_event_queued() {
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
}

}  // namespace

std::int32_t key_from_sdl(std::int32_t keycode) {
    const SDL_Keycode sym = keycode;
    if (is_letter(sym)) return sym - 66;
    if (is_digit(sym)) return sym + 9;
    if (sym >= SDLK_F1 && sym <= SDLK_F12) return Key::F1 + (sym - SDLK_F1);
    if (sym >= SDLK_F13 && sym <= SDLK_F15) return Key::F13 + (sym - SDLK_F13);
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9) return Key::Keypad0 + 1 + (sym - SDLK_KP_1);
    switch (sym) {
        case SDLK_ESCAPE:
            return Key::Escape;
        case SDLK_RETURN:
            return Key::Return;
        case SDLK_SPACE:
            return Key::Space;
        case SDLK_BACKSPACE:
            return Key::Backspace;
        case SDLK_TAB:
            return Key::Tab;
        case SDLK_LEFT:
            return Key::Left;
        case SDLK_RIGHT:
            return Key::Right;
        case SDLK_UP:
            return Key::Up;
        case SDLK_DOWN:
            return Key::Down;
        case SDLK_HOME:
            return Key::Home;
        case SDLK_END:
            return Key::End;
        case SDLK_PAGEUP:
            return Key::PageUp;
        case SDLK_PAGEDOWN:
            return Key::PageDown;
        case SDLK_INSERT:
            return Key::Insert;
        case SDLK_DELETE:
            return Key::Delete;
        case SDLK_KP_0:
            return Key::Keypad0;
        case SDLK_KP_PERIOD:
            return Key::KeypadPeriod;
        case SDLK_KP_DIVIDE:
            return Key::KeypadDivide;
        case SDLK_KP_MULTIPLY:
            return Key::KeypadMultiply;
        case SDLK_KP_MINUS:
            return Key::KeypadMinus;
        case SDLK_KP_PLUS:
            return Key::KeypadPlus;
        case SDLK_KP_ENTER:
            return Key::KeypadEnter;
        case SDLK_KP_EQUALS:
            return Key::KeypadEquals;
        case SDLK_NUMLOCKCLEAR:
            return Key::NumLock;
        case SDLK_CAPSLOCK:
            return Key::CapsLock;
        case SDLK_SCROLLLOCK:
            return Key::ScrollLock;
        case SDLK_LSHIFT:
            return Key::LeftShift;
        case SDLK_RSHIFT:
            return Key::RightShift;
        case SDLK_LCTRL:
            return Key::LeftCtrl;
        case SDLK_RCTRL:
            return Key::RightCtrl;
        case SDLK_LALT:
            return Key::LeftAlt;
        case SDLK_RALT:
            return Key::RightAlt;
        case SDLK_AC_BACK:
            return Key::Back;
        default:
            return Key::None;
    }
}

std::int32_t pad_button_from_sdl(std::int32_t button, bool swap_ab) {
    // Our numbering is SDL's for the buttons every controller has.
    if (button < 0 || button >= PadButton::Count) return -1;
    if (swap_ab && button == PadButton::A) return PadButton::B;
    if (swap_ab && button == PadButton::B) return PadButton::A;
    return button;
}

int wait_mode_for_video_driver(const char* driver) {
    if (driver == nullptr) return 0;
    for (const char* blocking : {"windows", "x11", "wayland", "cocoa"}) {
        if (std::strcmp(driver, blocking) == 0) return 1;
    }
    return 0;
}

SdlInputBackend::SdlInputBackend(GraphicsBackend* graphics, PadDevices* pads)
    : graphics_(graphics), pads_(pads) {}

bool SdlInputBackend::poll(InputEvent* out) {
    if (pads_ != nullptr) pads_->start();
    // A window another client of the X server destroyed is closed, as by its close button: the game ends
    // and says so, instead of drawing into nothing with every refusal of the X server's.
    if (!gone_told_ && XErrorGuard::window_gone()) {
        gone_told_ = true;
        if (out != nullptr) {
            *out = InputEvent{};
            out->type = InputEventType::Quit;
            out->window_gone = true;
        }
        return true;
    }
    SDL_Event sdl_event;
    while (SDL_PollEvent(&sdl_event) != 0) {
        InputEvent event{};
        switch (sdl_event.type) {
            case SDL_CONTROLLERDEVICEADDED:
                if (pads_ != nullptr) pads_->on_event(sdl_event);
                continue;
            case SDL_CONTROLLERDEVICEREMOVED:
                if (pads_ != nullptr) pads_->on_event(sdl_event);
                event.type = InputEventType::PadRemoved;
                event.pad = sdl_event.cdevice.which;
                break;
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                event.pad_control = pad_button_from_sdl(sdl_event.cbutton.button, pad_settings().swap_ab);
                if (event.pad_control < 0) continue;
                event.type = sdl_event.type == SDL_CONTROLLERBUTTONDOWN ? InputEventType::PadButtonDown
                                                                        : InputEventType::PadButtonUp;
                event.pad = sdl_event.cbutton.which;
                break;
            case SDL_CONTROLLERAXISMOTION:
                if (sdl_event.caxis.axis >= PadAxis::Count) continue;
                event.type = InputEventType::PadAxis;
                event.pad = sdl_event.caxis.which;
                event.pad_control = sdl_event.caxis.axis;
                event.pad_value = sdl_event.caxis.value;
                break;
            case SDL_QUIT:
                event.type = InputEventType::Quit;
                break;
            case SDL_MOUSEMOTION:
                event.type = InputEventType::Move;
                event.x = sdl_event.motion.x;
                event.y = sdl_event.motion.y;
                event.from_touch = sdl_event.motion.which == SDL_TOUCH_MOUSEID;
                graphics_->window_to_logical(&event.x, &event.y);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                // Side buttons have no meaning here.
                if (!translate_mouse_button(sdl_event.button.button, &event.button)) continue;
                event.type = sdl_event.type == SDL_MOUSEBUTTONDOWN ? InputEventType::ButtonDown
                                                                   : InputEventType::ButtonUp;
                event.x = sdl_event.button.x;
                event.y = sdl_event.button.y;
                event.from_touch = sdl_event.button.which == SDL_TOUCH_MOUSEID;
                graphics_->window_to_logical(&event.x, &event.y);
                break;
            case SDL_WINDOWEVENT:
                if (sdl_event.window.event == SDL_WINDOWEVENT_LEAVE) {
                    event.type = InputEventType::Leave;
                    break;
                }
                // A window that changes size or place under a resting pointer (a full-screen switch) has
                // it leave and come back with no move: the back is a move to where it rests, or the games
                // would draw no cursor until the mouse is touched.
                if (sdl_event.window.event != SDL_WINDOWEVENT_ENTER) continue;
                event.type = InputEventType::Move;
                graphics_->mouse_position(&event.x, &event.y);
                break;
            case SDL_FINGERDOWN:
            case SDL_FINGERUP:
                // The position of a touch arrives through the mouse events SDL synthesises from it.
                event.type =
                    sdl_event.type == SDL_FINGERDOWN ? InputEventType::FingerDown : InputEventType::FingerUp;
                event.finger_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(
                    static_cast<std::uint64_t>(sdl_event.tfinger.fingerId) & 0xffffffffu));
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const bool down = sdl_event.type == SDL_KEYDOWN;
                const SDL_Keycode sym = game_symbol(sdl_event.key.keysym);
                const Uint16 mod = sdl_event.key.keysym.mod;
                event.type = down ? InputEventType::KeyDown : InputEventType::KeyUp;
                event.key = key_from_sdl(sym);
                if (is_letter(sym)) {
                    const bool shift = (mod & KMOD_SHIFT) != 0;
                    const bool caps = (mod & KMOD_CAPS) != 0;
                    event.character = shift != caps ? sym - 32 : sym;
                } else if (is_digit(sym)) {
                    event.character = sym;
                } else {
                    if (event.key >= Key::F8 && event.key <= Key::F11) {
                        // A held key repeats several times a second; the switch follows the press only.
                        if (down && sdl_event.key.repeat == 0) {
                            switch (event.key) {
                                case Key::F8:
                                    graphics_->toggle_exclusive_fullscreen();
                                    break;
                                case Key::F9:
                                    graphics_->cycle_filter();
                                    break;
                                case Key::F10:
                                    graphics_->toggle_integer_scale();
                                    break;
                                default:
                                    graphics_->toggle_fullscreen();
                                    break;
                            }
                            if (event.key == Key::F8 || event.key == Key::F11)
                                drop_pointer_motion_of_a_switch();
                        }
                        continue;
                    }
                    event.character = other_key_character(sym);
                }
                event.repeat = down && sdl_event.key.repeat != 0;
                break;
            }
            default:
                continue;
        }
        if (out != nullptr) *out = event;
        return true;
    }
    return false;
}

bool SdlInputBackend::wait(int timeout_ms) {
    if (timeout_ms <= 0) {
        SDL_PumpEvents();
        return any_event_queued();
    }
    if (wait_mode_ < 0) wait_mode_ = wait_mode_for_video_driver(SDL_GetCurrentVideoDriver());
    if (wait_mode_ == 1) return wait_event_reading_pads(nullptr, timeout_ms) != 0;

    const std::uint64_t deadline = SDL_GetTicks64() + static_cast<std::uint64_t>(timeout_ms);
    for (;;) {
        SDL_PumpEvents();
        if (any_event_queued()) return true;
        const std::uint64_t now = SDL_GetTicks64();
        if (now >= deadline) return false;
        SDL_Delay(static_cast<Uint32>(std::min<std::uint64_t>(deadline - now, kMaxSleepMs)));
    }
}

std::uint64_t SdlInputBackend::ticks_ms() {
    return SDL_GetTicks64();
}

}  // namespace velkoran
