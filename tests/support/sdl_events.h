#pragma once

#include <SDL.h>

#include <cstdint>

// SDL events built in memory, for code that takes an SDL_Event without a window or an event queue.
namespace velkoran::test::sdl {

inline SDL_Event key(SDL_Keycode sym, bool down = true, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

inline SDL_Event mouse_motion(Sint32 x, Sint32 y, Sint32 xrel, Sint32 yrel, Uint32 which = 0) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.which = which;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = xrel;
    event.motion.yrel = yrel;
    return event;
}

inline SDL_Event mouse_button(bool down, Sint32 x, Sint32 y, Uint32 which = 0, Uint32 timestamp = 0) {
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.timestamp = timestamp;
    event.button.which = which;
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.button.clicks = 1;
    event.button.x = x;
    event.button.y = y;
    return event;
}

inline SDL_Event mouse_wheel(Sint32 y, Uint32 which = 0) {
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.which = which;
    event.wheel.y = y;
    return event;
}

// x and y are fractions of the window, as SDL gives them.
inline SDL_Event finger(Uint32 type, SDL_FingerID finger_id, float x, float y, SDL_TouchID touch_id = 1,
                        Uint32 timestamp = 0) {
    SDL_Event event{};
    event.type = type;
    event.tfinger.timestamp = timestamp;
    event.tfinger.touchId = touch_id;
    event.tfinger.fingerId = finger_id;
    event.tfinger.x = x;
    event.tfinger.y = y;
    event.tfinger.pressure = 1.0f;
    return event;
}

inline SDL_Event window(Uint8 window_event) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = window_event;
    return event;
}

// A player's input pushed into SDL's queue, for a game loop that polls it. The pointer moves SDL's own
// cursor too (when there is a window), as code that reads the pointer state every frame sees it.
inline void push_pointer(SDL_Window* window, Sint32 x, Sint32 y) {
    if (window != nullptr) SDL_WarpMouseInWindow(window, x, y);
    SDL_Event motion = mouse_motion(x, y, 0, 0);
    SDL_PushEvent(&motion);
}

// The pointer going out of the window as SDL reports it: a move to where it crossed the edge (outside),
// then the window's leave event.
inline void push_pointer_leave(Sint32 x, Sint32 y) {
    for (SDL_Event event : {mouse_motion(x, y, 0, 0), window(SDL_WINDOWEVENT_LEAVE)})
        SDL_PushEvent(&event);
}

inline void push_click(SDL_Window* window, Sint32 x, Sint32 y) {
    push_pointer(window, x, y);
    for (SDL_Event event : {mouse_button(true, x, y), mouse_button(false, x, y)})
        SDL_PushEvent(&event);
}

inline void push_key(SDL_Keycode sym) {
    for (SDL_Event event : {key(sym, true), key(sym, false)})
        SDL_PushEvent(&event);
}

}  // namespace velkoran::test::sdl
