#pragma once

#include <memory>

#include "backends/graphics/screen_presenter.h"

namespace velkoran {

// Makes the OpenGL presenter on `window` with a logical canvas of width x height. A null context makes
// the presenter create and own one on the window; a non-null context is an adopted, shared one that
// the presenter never deletes. Answers null when the presenter cannot get ready, and the caller falls
// back to the SDL renderer.
std::unique_ptr<ScreenPresenter> make_gl_presenter(SDL_Window* window, int width, int height,
                                                   GlContextHandle context);

}  // namespace velkoran
