#pragma once

// A scripted user of the launcher, driven by its per-pass observer: SDL events pushed where a person
// would point and type, steps that wait for what the launcher shows, and a clock of its own so that no
// test sleeps. Header-only; whoever includes it links velkoran_gui_launcher.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/launcher/launcher_app.h"
#include "gui/launcher/launcher_model.h"
#include "gui/router.h"
#include "gui/ui_tree.h"

namespace velkoran::test {

using gui::launcher::LauncherPass;

// Events as SDL makes them, pushed onto SDL's queue for the launcher's next pass. Pointer positions are in
// window units: drawable pixels divided by the pass's pixel ratio.
namespace launcher_input {

inline void push(SDL_Event event) {
    SDL_PushEvent(&event);
}

// `buttons`: the buttons held during the motion (SDL_BUTTON_LMASK for a drag).
inline void move(const LauncherPass& pass, float x_px, float y_px, Uint32 buttons = 0) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(pass.window);
    event.motion.x = static_cast<Sint32>(x_px / pass.pixel_ratio);
    event.motion.y = static_cast<Sint32>(y_px / pass.pixel_ratio);
    event.motion.xrel = 1;
    event.motion.state = buttons;
    push(event);
}

inline void button(const LauncherPass& pass, bool down, float x_px, float y_px) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.windowID = SDL_GetWindowID(pass.window);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.timestamp = pass.ticks_ms;
    event.button.x = static_cast<Sint32>(x_px / pass.pixel_ratio);
    event.button.y = static_cast<Sint32>(y_px / pass.pixel_ratio);
    push(event);
}

// Moves to the middle of the element and clicks it; false for no element or one without a rectangle.
inline bool click(const LauncherPass& pass, const gui::UiElement* element) {
    if (element == nullptr || element->rect().width() <= 0.0f || element->rect().height() <= 0.0f)
        return false;
    const float x = (element->rect().left + element->rect().right) * 0.5f;
    const float y = (element->rect().top + element->rect().bottom) * 0.5f;
    move(pass, x, y);
    button(pass, true, x, y);
    button(pass, false, x, y);
    return true;
}

inline bool click(const LauncherPass& pass, const char* selector) {
    return click(pass, pass.document->query_selector(selector));
}

// A finger event at a point given in window fractions (0 to 1), as SDL reports touches.
inline void finger(Uint32 type, float x, float y) {
    SDL_Event event{};
    event.type = type;
    event.tfinger.touchId = 1;
    event.tfinger.fingerId = 7;
    event.tfinger.x = x;
    event.tfinger.y = y;
    push(event);
}

// A finger down and up in the middle of the element; false for no element or one without a rectangle.
inline bool tap(const LauncherPass& pass, const gui::UiElement* element) {
    if (element == nullptr || element->rect().width() <= 0.0f || element->rect().height() <= 0.0f)
        return false;
    const float x =
        (element->rect().left + element->rect().right) * 0.5f / static_cast<float>(pass.document->width());
    const float y =
        (element->rect().top + element->rect().bottom) * 0.5f / static_cast<float>(pass.document->height());
    finger(SDL_FINGERDOWN, x, y);
    finger(SDL_FINGERUP, x, y);
    return true;
}

inline void key(SDL_Keycode sym, SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = scancode != SDL_SCANCODE_UNKNOWN ? scancode : SDL_GetScancodeFromKey(sym);
    event.key.keysym.mod = mod;
    push(event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    push(event);
}

inline void text(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
    push(event);
}

// A key as a keyboard makes it through SDL: down, the text it types (SDL makes text only while text input
// is on, so a key pressed while it is off types nothing), up.
inline void type(SDL_Keycode sym, const char* utf8, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
    event.key.keysym.mod = mod;
    push(event);
    if (SDL_IsTextInputActive() == SDL_TRUE) text(utf8);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    push(event);
}

// A key as SDL delivers it under a keyboard layout: the layout's key code (a Cyrillic letter's code point
// in the Russian one), the key's place (`scancode`), the text it makes while text input is on (SDL makes
// it also for a letter pressed with Ctrl when the layout's letters are not Latin), the release.
inline void layout_key(SDL_Keycode sym, SDL_Scancode scancode, const char* utf8, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.state = SDL_PRESSED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    push(event);
    if (SDL_IsTextInputActive() == SDL_TRUE && utf8 != nullptr) text(utf8);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    push(event);
}

// A key going down or up by itself, such as Ctrl before a shortcut's letter and after it.
inline void key_edge(SDL_Keycode sym, SDL_Scancode scancode, Uint16 mod, bool down) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = mod;
    push(event);
}

// Each letter of an ASCII word as typed on a keyboard, capitals with Shift.
inline void type_word(std::string_view word) {
    for (const char c : word) {
        const bool capital = c >= 'A' && c <= 'Z';
        const char lower = capital ? static_cast<char>(c - 'A' + 'a') : c;
        const char typed[2] = {c, '\0'};
        type(static_cast<SDL_Keycode>(lower), typed, capital ? KMOD_LSHIFT : KMOD_NONE);
    }
}

inline void quit() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    push(event);
}

// Esc on the library, and Enter on the "Выйти" of the question it asks: the player leaves the program by
// the keys. (The Enter waits for the question, as the events after a key that opens a dialog do.)
inline void leave_by_keys() {
    key(SDLK_ESCAPE);
    key(SDLK_RETURN);
}

// "/" to the library's search, the text typed (any script), then Enter to the search's result.
inline void search_and_enter(const char* utf8) {
    type(SDLK_SLASH, "/");
    text(utf8);
    key(SDLK_RETURN);
}

}  // namespace launcher_input

// A step that presses Tab once a pass until the element with that id has the focus.
inline std::function<bool(const LauncherPass&)> tab_to(std::string id) {
    return [id = std::move(id)](const LauncherPass& pass) {
        const gui::UiElement* focused = pass.document->focused();
        if (focused != nullptr && focused->id() == id) return true;
        launcher_input::key(SDLK_TAB);
        return false;
    };
}

// The launcher's clock for a test: it moves only when the loop waits (by the whole wait when no event is
// queued) and when a pass draws (`frame_ms`, a frame's time), so every run goes the same way. (A pass that
// neither waits nor draws cannot follow another: it is one whose toast deadline has come, and the toast's
// change then draws.)
class LauncherClock {
  public:
    explicit LauncherClock(std::uint32_t frame_ms = 100, std::uint32_t start_ms = 1000)
        : now_ms(start_ms), frame_ms_(frame_ms) {}

    std::uint32_t now_ms;
    std::vector<std::int32_t> waits;  // every wait's limit, in order

    void install(gui::launcher::LauncherHooks& hooks) {
        hooks.ticks = [this] { return now_ms; };
        hooks.wait_event = [this](SDL_Event* event, int timeout_ms) {
            waits.push_back(timeout_ms);
            if (SDL_PollEvent(event) != 0) return 1;
            now_ms += static_cast<std::uint32_t>(timeout_ms);
            return 0;
        };
    }
    // Called at the end of each pass.
    void after_pass(const LauncherPass& pass) {
        if (pass.rendered) now_ms += frame_ms_;
    }

  private:
    std::uint32_t frame_ms_;
};

// Steps run one after the other at the end of the launcher's passes: a step is called each pass until it
// answers true. A step still unfinished after `max_passes` passes fails the test and closes the launcher,
// and so does a script that ran out of steps while the launcher keeps going.
class LauncherScript {
  public:
    using Step = std::function<bool(const LauncherPass&)>;

    explicit LauncherScript(int max_passes = 400) : max_passes_(max_passes) {}

    LauncherScript& then(std::string name, Step step) {
        steps_.push_back({std::move(name), std::move(step)});
        return *this;
    }
    // Waits until the condition holds.
    LauncherScript& until(std::string name, std::function<bool(const LauncherPass&)> condition) {
        return then(std::move(name), std::move(condition));
    }
    // Runs once.
    LauncherScript& act(std::string name, std::function<void(const LauncherPass&)> action) {
        return then(std::move(name), [action = std::move(action)](const LauncherPass& pass) {
            action(pass);
            return true;
        });
    }
    // Waits until a pass has drawn with nothing left to draw: the redraw window is over.
    LauncherScript& settle(std::string name) {
        return then(std::move(name),
                    [](const LauncherPass& pass) { return !pass.rendered && pass.waited_ms > 0; });
    }

    void observe(const LauncherPass& pass) {
        if (next_ >= steps_.size()) {
            if (++passes_ > max_passes_ && !gave_up_) {
                gave_up_ = true;
                ADD_FAILURE() << "the launcher kept running after the script ended";
                launcher_input::quit();
            }
            return;
        }
        if (steps_[next_].step(pass)) {
            ++next_;
            passes_ = 0;
            return;
        }
        if (++passes_ > max_passes_ && !gave_up_) {
            gave_up_ = true;
            ADD_FAILURE() << "step \"" << steps_[next_].name << "\" did not finish in " << max_passes_
                          << " passes";
            next_ = steps_.size();
            launcher_input::quit();
        }
    }

    bool finished() const { return next_ >= steps_.size() && !gave_up_; }

  private:
    struct Named {
        std::string name;
        Step step;
    };
    std::vector<Named> steps_;
    std::size_t next_ = 0;
    int passes_ = 0;
    int max_passes_;
    bool gave_up_ = false;
};

}  // namespace velkoran::test
