#pragma once

#include <memory>

#include "backends/graphics/text_rasterizer.h"

namespace velkoran {

// The rasterizer over SDL_ttf (with FreeType and HarfBuzz), inside the plugin "velkoran-ttf". Each one
// holds a start of SDL_ttf of its own for its lifetime.
PluginPtr<TextRasterizer> create_sdl_ttf_rasterizer();

}  // namespace velkoran
