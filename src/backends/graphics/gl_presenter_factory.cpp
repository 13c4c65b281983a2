/*
 * Builds the OpenGL presenter and hands it out only when it came up ready; otherwise it is
 * destroyed here and the caller gets null.
 */
#include "backends/graphics/gl_presenter_factory.h"

#include "backends/graphics/gl_presenter.h"

namespace velkoran {

std::unique_ptr<ScreenPresenter> make_gl_presenter(SDL_Window* window, int width, int height,
                                                   GlContextHandle context) {
    auto presenter = std::make_unique<GlPresenter>(window, width, height, context);
    if (!presenter->ready()) return nullptr;
    return presenter;
}

}  // namespace velkoran
