#include "backends/graphics/x_error_guard.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <string_view>

#include "platform/log.h"
#include "platform/utf8.h"

namespace velkoran {

namespace {

std::atomic<bool> installed{false};

int handle_x_error(Display* /*display*/, XErrorEvent* event) {
    return XErrorGuard::on_error(event->error_code, event->request_code, event->minor_code);
}

}  // namespace

bool XErrorGuard::install() {
    if (installed.load()) return true;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) return false;
    // SDL opened Xlib privately: the handle of the copy already loaded, without loading another.
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (xlib == nullptr) return false;
    using SetHandler = XErrorHandler (*)(XErrorHandler);
    const auto set_handler = reinterpret_cast<SetHandler>(dlsym(xlib, "XSetErrorHandler"));
    if (set_handler != nullptr) {
        set_handler(handle_x_error);
        installed.store(true);
    }
    // The reference taken here stays, as SDL's does: Xlib is never unloaded while the program runs.
    return installed.load();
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

}  // namespace velkoran
