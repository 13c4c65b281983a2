#include "backends/graphics/x_error_guard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "backends/graphics/video_driver.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/utf8.h"

namespace velkoran {

namespace {

int handle_x_error(Display* /*display*/, XErrorEvent* event) {
    return XErrorGuard::on_error(event->error_code, event->request_code, event->minor_code);
}

// The UTF-8 title into the window's name properties, typed UTF8_STRING.
void write_utf8_names(SDL_Window* window, const std::string& title) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    using InternAtom = Atom (*)(Display*, const char*, Bool);
    using ChangeProperty = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
    using Flush = int (*)(Display*);
    const auto intern_atom = reinterpret_cast<InternAtom>(dlsym(xlib, "XInternAtom"));
    const auto change_property = reinterpret_cast<ChangeProperty>(dlsym(xlib, "XChangeProperty"));
    const auto flush = reinterpret_cast<Flush>(dlsym(xlib, "XFlush"));
    if (intern_atom == nullptr || change_property == nullptr || flush == nullptr) return;
    Display* display = info.info.x11.display;
    const Atom utf8 = intern_atom(display, "UTF8_STRING", False);
    const Atom names[] = {XA_WM_NAME, XA_WM_ICON_NAME, intern_atom(display, "_NET_WM_NAME", False),
                          intern_atom(display, "_NET_WM_ICON_NAME", False)};
    for (const Atom name : names)
        change_property(display, info.info.x11.window, name, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    flush(display);
}

}  // namespace

bool XErrorGuard::install() {
    const char* display = SDL_getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (asked != nullptr && *asked != '\0' && !video_driver_named("x11", asked)) return false;
    // The copy SDL loads (or is linked with); loaded here only when SDL loads it itself later.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (xlib == nullptr) return false;
    using SetHandler = XErrorHandler (*)(XErrorHandler);
    const auto set_handler = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler"));
    if (set_handler == nullptr) return false;
    set_handler(handle_x_error);
    // The reference taken here stays: Xlib, and the guard in it, are never unloaded while the program runs.
    return true;
}

int XErrorGuard::on_error(int error_code, int request_code, int minor_code) {
    log(LogLevel::Warning, "graphics: the X server refused a request (error %d, request %d.%d); going on",
        error_code, request_code, minor_code);
    return 0;
}

std::string window_text(const char* text) {
    if (text == nullptr) return {};
    return std::string(
        utf8_prefix(std::string_view(text, strnlen(text, kMaxWindowTextBytes + 1)), kMaxWindowTextBytes));
}

void name_window(SDL_Window* window, const char* text) {
    if (window == nullptr) return;
    // A folder named in another code page than UTF-8 (in a game's title) is shown as its words.
    const std::string title = window_text(readable_text(text != nullptr ? text : "").c_str());
    SDL_SetWindowTitle(window, title.c_str());
    if (std::any_of(title.begin(), title.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        write_utf8_names(window, title);
}

}  // namespace velkoran
