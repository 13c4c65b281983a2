/*
 * Starts SDL's video and timer, creates one hidden, resizable OpenGL window, and makes its context
 * current. Each constructor failure logs and returns early, leaving context() null and possibly
 * window() null. The destructor undoes only the steps that succeeded, recorded in
 * sdl_initialized_, window_, context_ and watch_installed_. A device-reset handler set later
 * installs an SDL event watch. On SDL_RENDER_DEVICE_RESET, that watch takes the now-current
 * context and calls the handler.
 */
#include "backends/graphics/gl_host_window.h"

#include <SDL.h>

#include <utility>

#include "backends/graphics/gl_context_attributes.h"
#include "backends/graphics/video_driver.h"
#include "backends/graphics/window_placement.h"
#include "backends/graphics/window_release.h"
#include "backends/graphics/x_error_guard.h"
#include "platform/log.h"

namespace velkoran {

namespace {

constexpr Uint32 kHostSubsystems = SDL_INIT_TIMER | SDL_INIT_VIDEO;

}  // namespace

GlHostWindow::GlHostWindow(const char* title, int width, int height,
                           const std::function<void(int& width, int& height)>& size_on_display) {
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
    // On failure sdl_initialized_ stays false, so the destructor quits no subsystem.
    if (start_sdl_video_and_timer() != 0) {
        log(LogLevel::Error, "GlHostWindow: SDL_Init failed: %s", SDL_GetError());
        return;
    }
    if (!check_video_driver()) {
        // The destructor would skip this, since sdl_initialized_ is not yet set, so the subsystems
        // just started are stopped here.
        SDL_QuitSubSystem(kHostSubsystems);
        return;
    }
    sdl_initialized_ = true;
    // This runs after video is up, so the callback can query displays, and before the window
    // exists, so any changed width and height are used at creation.
    if (size_on_display) size_on_display(width, height);

    // The attributes are requested before the window and context are made, because SDL reads them
    // at creation.
    request_gl_context_attributes();

    // Hidden until the launcher has something to show; born in the middle of the usable area, beside a
    // panel, as the launcher moves it no more (a game's size and the launcher's again keep its centre).
    const SDL_Point at = centred_on_first_display(width, height);
    window_ = SDL_CreateWindow(window_text(title).c_str(), at.x, at.y, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
        log(LogLevel::Error, "GlHostWindow: SDL_CreateWindow failed: %s", SDL_GetError());
        return;
    }
    XErrorGuard::watch(window_);
    SDL_StopTextInput();
    context_ = SDL_GL_CreateContext(window_);
    if (context_ == nullptr) {
        log(LogLevel::Error, "GlHostWindow: SDL_GL_CreateContext failed: %s", SDL_GetError());
        // Without a context the window is released too, so both window() and context() read null.
        release_window(window_);
        window_ = nullptr;
        return;
    }
    // Later GL calls go to this context; an interval of 1 ties swaps to the display's refresh.
    SDL_GL_MakeCurrent(window_, context_);
    SDL_GL_SetSwapInterval(1);
    log(LogLevel::Info, "GlHostWindow: единое окно %dx%d + GL-контекст (Вариант A)", width, height);
}

GlHostWindow::~GlHostWindow() {
    if (watch_installed_) {
        SDL_DelEventWatch(&GlHostWindow::on_event, this);
        watch_installed_ = false;
    }
    if (context_ != nullptr) {
        SDL_GL_DeleteContext(context_);
        context_ = nullptr;
    }
    if (window_ != nullptr) {
        release_window(window_);
        window_ = nullptr;
    }
    if (sdl_initialized_) {
        // Only what the constructor started: SDL's audio (the mixer) may still be playing.
        SDL_QuitSubSystem(kHostSubsystems);
        sdl_initialized_ = false;
    }
    reset_handler_ = nullptr;
}

void GlHostWindow::set_device_reset_handler(std::function<void()> handler) {
    reset_handler_ = std::move(handler);
    // The watch goes in once, only while SDL is up and only with a callable handler; on_event
    // still checks the handler, since a later empty one leaves the watch installed.
    if (sdl_initialized_ && reset_handler_ && !watch_installed_) {
        SDL_AddEventWatch(&GlHostWindow::on_event, this);
        watch_installed_ = true;
    }
}

int GlHostWindow::on_event(void* user_data, SDL_Event* event) {
    if (event == nullptr || event->type != SDL_RENDER_DEVICE_RESET) return 0;
    auto* self = static_cast<GlHostWindow*>(user_data);
    // The old handle belongs to the lost context, so the one SDL has made current replaces it.
    self->context_ = SDL_GL_GetCurrentContext();
    log(LogLevel::Warning, "%s",
        "GlHostWindow: SDL_RENDER_DEVICE_RESET — EGL-контекст пересоздан, пересобираем GL-объекты");
    if (self->reset_handler_) self->reset_handler_();
    return 0;
}

}  // namespace velkoran
