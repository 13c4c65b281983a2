#pragma once

#include <functional>

#include "backends/graphics/graphics_backend.h"

union SDL_Event;

namespace velkoran {

// The one hidden, resizable SDL window with an OpenGL 4.2 compatibility context that launcher mode
// shares between its GUI, the pause menu and the games (the graphics backend adopts it). Both window()
// and context() non-null means it is usable. When SDL reports that the GL context was lost and made
// anew, it records the new current context and calls the device-reset handler.
class GlHostWindow {
  public:
    // `size_on_display`, when given, may change the size once SDL's video is up and before the window is
    // made, so the window is born at the size its first user wants instead of being resized on screen.
    GlHostWindow(const char* title, int width, int height,
                 const std::function<void(int& width, int& height)>& size_on_display = {});
    ~GlHostWindow();
    GlHostWindow(const GlHostWindow&) = delete;
    GlHostWindow& operator=(const GlHostWindow&) = delete;

    SDL_Window* window() const { return window_; }
    GlContextHandle context() const { return context_; }

    // Replaces the handler. The event watch is installed with the first non-empty handler and stays
    // until destruction.
    void set_device_reset_handler(std::function<void()> handler);
    bool watch_installed() const { return watch_installed_; }

  private:
    static int on_event(void* user_data, SDL_Event* event);

    SDL_Window* window_ = nullptr;
    GlContextHandle context_ = nullptr;
    bool sdl_initialized_ = false;
    std::function<void()> reset_handler_;
    bool watch_installed_ = false;
};

}  // namespace velkoran
