#include "backends/graphics/window_release.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include "backends/graphics/x_error_guard.h"

namespace velkoran {

namespace {

using PutBackEvent = int (*)(Display*, XEvent*);

// Xlib as SDL loaded it; null when SDL runs on another window system.
PutBackEvent put_back_event() {
    static const PutBackEvent loaded = [] {
        // The copy SDL already holds, without loading another; its reference stays, as SDL's does.
        void* handle = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        return handle != nullptr ? reinterpret_cast<PutBackEvent>(dlsym(handle, "XPutBackEvent")) : nullptr;
    }();
    return loaded;
}

}  // namespace

void release_window(SDL_Window* window) {
    if (window == nullptr) return;
    XErrorGuard::unwatch(window);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    const PutBackEvent put_back = put_back_event();
    if ((SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN) != 0 && put_back != nullptr &&
        SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        // The unmap SDL's hiding waits for, first in the queue SDL reads from. Whether the window is still
        // there cannot be asked without a race: another client may destroy it in between.
        XEvent unmapped{};
        unmapped.xunmap.type = UnmapNotify;
        unmapped.xunmap.send_event = True;
        unmapped.xunmap.display = info.info.x11.display;
        unmapped.xunmap.event = info.info.x11.window;
        unmapped.xunmap.window = info.info.x11.window;
        put_back(info.info.x11.display, &unmapped);
    }
    SDL_DestroyWindow(window);
}

}  // namespace velkoran
