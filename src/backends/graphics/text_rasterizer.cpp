/*
 * Gets the SDL_ttf rasterizer through its plugin table: each call asks load_plugin_table for the
 * table, and a null table means no rasterizer from create and false from load.
 */
#include "backends/graphics/text_rasterizer.h"

#include "backends/graphics/text_rasterizer_plugin.h"
#include "platform/plugin_loader.h"

namespace velkoran {

namespace {

const TextRasterizerPlugin* text_rasterizer_plugin() {
    return load_plugin_table<TextRasterizerPlugin>(kTextRasterizerPlugin, "the games' texts");
}

}  // namespace

PluginPtr<TextRasterizer> create_text_rasterizer() {
    const TextRasterizerPlugin* plugin = text_rasterizer_plugin();
    return plugin != nullptr ? plugin->create() : nullptr;
}

bool load_text_rasterizer() {
    return text_rasterizer_plugin() != nullptr;
}

}  // namespace velkoran
