/*
 * Works out which input the user last used from SDL events and shows it as classes on a UiTree's
 * body. `mode_of` sorts each event into a mode or none, and `on_event` feeds any change to
 * `set_mode`. `set_mode` stores the mode, and once a document is attached it also updates the
 * body's classes and clears the hover. `set_mode` can run before `attach`; `attach` then shows the
 * stored mode.
 */
#include "gui/input_mode.h"

#include <optional>

namespace velkoran::gui {
namespace {

// Gives the mode an event stands for, or none for events that say nothing about it. Mouse events
// that SDL made from a touch, and touch events made from the mouse, give none, so a tap does not
// flip the mode to mouse. A motion event with zero relative movement also gives none.
std::optional<std::int32_t> mode_of(const SDL_Event& event, bool text_input_active) {
    switch (event.type) {
        case SDL_KEYDOWN:
            switch (event.key.keysym.sym) {
                case SDLK_TAB:
                case SDLK_ESCAPE:
                case SDLK_RIGHT:
                case SDLK_LEFT:
                case SDLK_DOWN:
                case SDLK_UP:
                    return InputMode::keys;
                case SDLK_RETURN:
                case SDLK_SPACE:
                case SDLK_KP_ENTER:
                case SDLK_SELECT:
                    // While a text field takes the typing, these keys type or confirm rather than
                    // navigate, so they leave the mode as it is.
                    if (text_input_active) return std::nullopt;
                    return InputMode::keys;
                default:
                    return std::nullopt;
            }
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID) return std::nullopt;
            if (event.motion.xrel == 0 && event.motion.yrel == 0) return std::nullopt;
            return InputMode::mouse;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
            return InputMode::mouse;
        case SDL_MOUSEWHEEL:
            if (event.wheel.which == SDL_TOUCH_MOUSEID) return std::nullopt;
            return InputMode::mouse;
        case SDL_FINGERDOWN:
            if (event.tfinger.touchId == SDL_MOUSE_TOUCHID) return std::nullopt;
            return InputMode::touch;
        case SDL_CONTROLLERBUTTONDOWN:
            return InputMode::pad;
        default:
            return std::nullopt;
    }
}

}  // namespace

void InputMode::attach(UiTree* document) {
    document_ = document;
    if (document_ == nullptr) return;
    show_mode();
}

void InputMode::show_mode() {
    // Clears all four classes and then sets the current one, so at most two are ever on. A
    // controller also gets the keys class: in pad mode the body ends up with "input-pad" and
    // "input-keys".
    UiElement& body = document_->body();
    for (const std::int32_t mode : {mouse, touch, keys, pad})
        body.set_class(class_name(mode), false);
    body.set_class(class_name(mode_), true);
    if (mode_ == pad) body.set_class(class_name(keys), true);
}

const char* InputMode::class_name(std::int32_t mode) {
    switch (mode) {
        case touch:
            return "input-touch";
        case keys:
            return "input-keys";
        case pad:
            return "input-pad";
        default:
            return "input-mouse";
    }
}

void InputMode::set_mode(std::int32_t mode) {
    // Setting the mode it already has does nothing, so the hover is not cleared a second time.
    if (mode == mode_) return;
    mode_ = mode;
    // With no document the mode is only stored, and `attach` shows it later.
    if (document_ == nullptr) return;
    show_mode();
    // Runs only when the new mode is keys or pad, never when entering mouse or touch.
    if (focus_driven()) document_->process_mouse_leave();
}

bool InputMode::on_event(const SDL_Event& event, bool text_input_active) {
    const auto mode = mode_of(event, text_input_active);
    // False both for events that stand for no mode and for events that stand for the current one.
    if (!mode || *mode == mode_) return false;
    set_mode(*mode);
    return true;
}

// Unlike `mode_of`, this also counts button releases.
bool InputMode::is_touch_mouse(const SDL_Event& event) {
    switch (event.type) {
        case SDL_MOUSEMOTION:
            return event.motion.which == SDL_TOUCH_MOUSEID;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            return event.button.which == SDL_TOUCH_MOUSEID;
        case SDL_MOUSEWHEEL:
            return event.wheel.which == SDL_TOUCH_MOUSEID;
        default:
            return false;
    }
}

}  // namespace velkoran::gui
