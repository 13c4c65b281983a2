/*
 * Bounds picture size by the canvas the game set, and hands TIFF decoding to libtiff's plugin.
 * Each decode asks tiff_plugin() for the plugin's table and passes it the bound that holds at that
 * moment. When the plugin cannot be loaded, every decode gives none.
 */
#include "engines/tamrel/resources/decoded_image.h"

#include <algorithm>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/tiff_plugin.h"
#include "platform/plugin_loader.h"

namespace tamrel {

namespace {

// libtiff comes with the plugin at the first picture; without it every picture is none (the loader says
// why, once).
const TiffPlugin* tiff_plugin() {
    return velkoran::load_plugin_table<TiffPlugin>(kTiffPlugin, "TIFF pictures");
}

}  // namespace

std::uint64_t max_picture_pixels() {
    const CanvasSize& canvas = canvas_size();
    // Each side is raised to at least 800 or 600 before the multiply, so a smaller canvas still
    // gets an 800x600 budget. At 800x600 that is 480000 x 8 = 3840000 pixels, and at 1024x768 it
    // is 6291456. The 32M cap only applies to canvases of more than 4194304 pixels.
    const std::uint64_t width = static_cast<std::uint64_t>(std::max(canvas.width, 800));
    const std::uint64_t height = static_cast<std::uint64_t>(std::max(canvas.height, 600));
    return std::min(width * height * kPictureCanvasFactor, kMaxPicturePixels);
}

bool load_tiff_decoder() {
    return tiff_plugin() != nullptr;
}

// The bound is read on every call, so a later set_canvas_size applies from the next picture on.
std::optional<DecodedImage> decode_tiff_bgra(const std::uint8_t* data, std::size_t size) {
    const TiffPlugin* plugin = tiff_plugin();
    if (plugin == nullptr) return std::nullopt;
    return plugin->decode_bgra(data, size, max_picture_pixels());
}

std::optional<MaskImage> decode_mask_tiff(const std::uint8_t* data, std::size_t size) {
    const TiffPlugin* plugin = tiff_plugin();
    if (plugin == nullptr) return std::nullopt;
    return plugin->decode_mask(data, size, max_picture_pixels());
}

}  // namespace tamrel
