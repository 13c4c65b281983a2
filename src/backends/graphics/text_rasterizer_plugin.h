#pragma once

#include <memory>

#include "backends/graphics/text_rasterizer.h"

namespace velkoran {

// The plugin "velkoran-ttf": the text rasterizer over SDL_ttf, loaded with SDL_ttf and HarfBuzz (GLib,
// Graphite, PCRE2 with it) the first time a rasterizer is made.
struct TextRasterizerPlugin {
    PluginPtr<TextRasterizer> (*create)();
};
inline constexpr const char* kTextRasterizerPlugin = "ttf";

}  // namespace velkoran
