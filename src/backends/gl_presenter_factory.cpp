#include "backends/gl_presenter_factory.h"

namespace velkoran {

// The OpenGL presenter is not built yet: every request takes the SDL renderer fallback.
std::unique_ptr<ScreenPresenter> make_gl_presenter(SDL_Window* window, int width, int height,
                                                   GlContextHandle context) {
    return nullptr;
}

}  // namespace velkoran
