#include "backends/graphics/window_resize.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velkoran {

namespace {

constexpr Uint32 kFullscreenFlags = SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP;
constexpr Uint64 kWaitMs = 100;

// Xlib as SDL loaded it; null when SDL runs on another window system.
struct Xlib {
    using MoveResize = int (*)(Display*, Window, int, int, unsigned, unsigned);
    using ChangeAttributes = int (*)(Display*, Window, unsigned long, XSetWindowAttributes*);
    using Flush = int (*)(Display*);
    MoveResize move_resize = nullptr;
    ChangeAttributes change_attributes = nullptr;
    Flush flush = nullptr;
};

const Xlib& xlib() {
    static const Xlib loaded = [] {
        Xlib functions;
        // The copy SDL already holds, without loading another; its reference stays, as SDL's does.
        void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return functions;
        functions.move_resize = reinterpret_cast<Xlib::MoveResize>(dlsym(handle, "XMoveResizeWindow"));
        functions.change_attributes =
            reinterpret_cast<Xlib::ChangeAttributes>(dlsym(handle, "XChangeWindowAttributes"));
        functions.flush = reinterpret_cast<Xlib::Flush>(dlsym(handle, "XFlush"));
        return functions;
    }();
    return loaded;
}

// Size and place in one request, the place given for the frame the window manager puts around the
// window (as SDL gives it for its own moves). False when the window is not an X11 one.
bool move_resize_on_x11(SDL_Window* window, int frame_x, int frame_y, int width, int height,
                        std::optional<std::uint32_t> fill_rgb) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
    const Xlib& x = xlib();
    if (x.move_resize == nullptr || x.flush == nullptr) return false;
    if (fill_rgb && x.change_attributes != nullptr) {
        // What the window system shows where the window grows, until the next frame fills it: the colour
        // of that frame's background rather than white; what is there already stays in place.
        XSetWindowAttributes attributes{};
        attributes.background_pixel = 0xff000000u | *fill_rgb;
        attributes.bit_gravity = NorthWestGravity;
        x.change_attributes(info.info.x11.display, info.info.x11.window, CWBackPixel | CWBitGravity,
                            &attributes);
    }
    x.move_resize(info.info.x11.display, info.info.x11.window, frame_x, frame_y, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    x.flush(info.info.x11.display);
    return true;
}

// `start` moved as little as needed for `length` to lie within [low, high); a length that cannot fits
// from `low`.
int within(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length));
}

}  // namespace

void keep_within_display(SDL_Window* window, int& width, int& height) {
    int limit_w = kMaxUnknownDisplaySidePx;
    int limit_h = kMaxUnknownDisplaySidePx;
    SDL_Rect usable{};
    const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : -1;
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        int top = 0;
        int left = 0;
        int bottom = 0;
        int right = 0;
        if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0)
            top = left = bottom = right = 0;
        limit_w = std::max(1, usable.w - left - right);
        limit_h = std::max(1, usable.h - top - bottom);
    }
    width = std::min(width, limit_w);
    height = std::min(height, limit_h);
}

void resize_window_about_centre(SDL_Window* window, int width, int height,
                                std::optional<std::uint32_t> fill_rgb) {
    if (window == nullptr || width <= 0 || height <= 0) return;
    int old_w = 0;
    int old_h = 0;
    SDL_GetWindowSize(window, &old_w, &old_h);
    if (old_w == width && old_h == height) return;
    if ((SDL_GetWindowFlags(window) & kFullscreenFlags) != 0) {
        SDL_SetWindowSize(window, width, height);
        return;
    }
    int old_x = 0;
    int old_y = 0;
    SDL_GetWindowPosition(window, &old_x, &old_y);
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    int x = old_x + (old_w - width) / 2;
    int y = old_y + (old_h - height) / 2;
    SDL_Rect usable{};
    const int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        x = within(x - left, width + left + right, usable.x, usable.x + usable.w) + left;
        y = within(y - top, height + top + bottom, usable.y, usable.y + usable.h) + top;
    }
    if (!move_resize_on_x11(window, x - left, y - top, width, height, fill_rgb)) {
        // Elsewhere two requests (a Wayland compositor places windows itself); SDL waits for each.
        SDL_SetWindowSize(window, width, height);
        SDL_SetWindowPosition(window, x, y);
        return;
    }
    // The window manager answers in its own time: until then a frame would still be drawn at the old size,
    // and SDL, asked for anything more of the window, would ask for its old place again.
    const Uint64 deadline = SDL_GetTicks64() + kWaitMs;
    for (;;) {
        SDL_PumpEvents();
        int now_w = 0;
        int now_h = 0;
        int now_x = 0;
        int now_y = 0;
        SDL_GetWindowSize(window, &now_w, &now_h);
        SDL_GetWindowPosition(window, &now_x, &now_y);
        if ((now_w == width && now_h == height && now_x == x && now_y == y) || SDL_GetTicks64() >= deadline)
            return;
        SDL_Delay(1);
    }
}

}  // namespace velkoran
