#include "backends/graphics/x_error_guard.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string_view>

#include "backends/graphics/video_driver.h"
#include "platform/end_lines.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/utf8.h"

namespace velkoran {

namespace {

int handle_x_error(Display* /*display*/, XErrorEvent* event) {
    return XErrorGuard::on_error(event->error_code, event->request_code, event->minor_code, event->resourceid);
}

// Another IO error handler found in place (none when it was Xlib's own, which ends the process): it still
// runs, after the program's lines.
std::atomic<XIOErrorHandler> g_other_io_handler{nullptr};

// The connection to the X server is gone: the server ended, or it ended this client (xkill). Xlib would
// end the process the moment this returned (exit 1, with nothing of the program's said), and nothing of
// Xlib's or SDL's may be used again: the lines made ready beforehand are written and the process ends
// here.
int handle_x_io_error(Display* display) {
    EndLines::write_with_scopes("graphics: the connection to the X server was lost (the server ended, or it "
                                "closed the program's connection); the program ends",
                                "the connection to the X server was lost");
    if (const XIOErrorHandler other = g_other_io_handler.load(); other != nullptr) other(display);
    ::_exit(XErrorGuard::kDisplayLostExitCode);
}

using SetIOHandler = XIOErrorHandler (*)(XIOErrorHandler);

// The program's IO error handler in place; a handler another part put there first is kept to run after
// it, Xlib's own is not.
void take_io_errors(SetIOHandler set_io_handler) {
    const XIOErrorHandler found = set_io_handler(handle_x_io_error);
    if (found == handle_x_io_error || found == nullptr) return;
    // Xlib answers its own handler when null puts it back.
    set_io_handler(nullptr);
    const XIOErrorHandler xlib_own = set_io_handler(handle_x_io_error);
    if (found != xlib_own) g_other_io_handler.store(found);
}

// The kinds of refusal seen, each with its count; refusals of kinds beyond the table are counted together.
struct Refusal {
    int error_code = 0;
    int request_code = 0;
    int minor_code = 0;
    std::uint64_t count = 0;
};
constexpr std::size_t kRefusalKinds = 32;
std::mutex g_refusals_mutex;
Refusal g_refusals[kRefusalKinds];
std::size_t g_refusal_kinds = 0;
std::uint64_t g_other_refusals = 0;

// The program's windows (X11 ids, 0 for a free row) and whether the X server said each is gone. A game's
// window and the launcher's are the most there are at once.
constexpr std::size_t kWatched = 4;
std::atomic<unsigned long> g_watched[kWatched];
std::atomic<bool> g_gone[kWatched];

unsigned long x11_window(SDL_Window* window) {
    if (window == nullptr) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

bool is_power_of_ten(std::uint64_t n) {
    while (n >= 10 && n % 10 == 0)
        n /= 10;
    return n == 1;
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
    if (const auto set_io_handler = reinterpret_cast<SetIOHandler>(dlsym(xlib, "XSetIOErrorHandler")))
        take_io_errors(set_io_handler);
    // The reference taken here stays: Xlib, and the guard in it, are never unloaded while the program runs.
    return true;
}

void XErrorGuard::keep_io_errors() {
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    if (const auto set_io_handler = reinterpret_cast<SetIOHandler>(dlsym(xlib, "XSetIOErrorHandler")))
        take_io_errors(set_io_handler);
    dlclose(xlib);
}

int XErrorGuard::on_error(int error_code, int request_code, int minor_code, unsigned long resource) {
    if ((error_code == BadWindow || error_code == BadDrawable) && resource != 0) {
        for (std::size_t i = 0; i < kWatched; ++i) {
            if (g_watched[i].load() == resource) g_gone[i].store(true);
        }
    }
    std::uint64_t count = 0;
    bool other = false;
    {
        const std::lock_guard<std::mutex> lock(g_refusals_mutex);
        std::size_t kind = 0;
        while (kind < g_refusal_kinds &&
               (g_refusals[kind].error_code != error_code || g_refusals[kind].request_code != request_code ||
                g_refusals[kind].minor_code != minor_code))
            ++kind;
        if (kind < g_refusal_kinds) {
            count = ++g_refusals[kind].count;
        } else if (g_refusal_kinds < kRefusalKinds) {
            g_refusals[g_refusal_kinds++] = Refusal{error_code, request_code, minor_code, 1};
            count = 1;
        } else {
            other = true;
            count = ++g_other_refusals;
        }
    }
    if (other) {
        if (is_power_of_ten(count))
            log(LogLevel::Warning,
                "graphics: the X server refused %llu requests of kinds not counted apart (the last error %d, "
                "request %d.%d); going on",
                static_cast<unsigned long long>(count), error_code, request_code, minor_code);
    } else if (count == 1) {
        log(LogLevel::Warning, "graphics: the X server refused a request (error %d, request %d.%d); going on",
            error_code, request_code, minor_code);
    } else if (is_power_of_ten(count)) {
        log(LogLevel::Warning,
            "graphics: the X server refused the same request %llu times (error %d, request %d.%d); going on",
            static_cast<unsigned long long>(count), error_code, request_code, minor_code);
    }
    return 0;
}

void XErrorGuard::watch(SDL_Window* window) {
    const unsigned long id = x11_window(window);
    if (id == 0) return;
    for (std::size_t i = 0; i < kWatched; ++i) {
        if (g_watched[i].load() == id) return;
    }
    for (std::size_t i = 0; i < kWatched; ++i) {
        unsigned long free_row = 0;
        if (g_watched[i].compare_exchange_strong(free_row, id)) {
            g_gone[i].store(false);
            return;
        }
    }
}

void XErrorGuard::unwatch(SDL_Window* window) {
    const unsigned long id = x11_window(window);
    if (id == 0) return;
    for (std::size_t i = 0; i < kWatched; ++i) {
        unsigned long watched = id;
        if (g_watched[i].compare_exchange_strong(watched, 0)) g_gone[i].store(false);
    }
}

bool XErrorGuard::window_gone() {
    for (std::size_t i = 0; i < kWatched; ++i) {
        if (g_watched[i].load() != 0 && g_gone[i].load()) return true;
    }
    return false;
}

void XErrorGuard::reset_for_testing() {
    const std::lock_guard<std::mutex> lock(g_refusals_mutex);
    g_refusal_kinds = 0;
    g_other_refusals = 0;
    for (std::size_t i = 0; i < kWatched; ++i)
        g_gone[i].store(false);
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
