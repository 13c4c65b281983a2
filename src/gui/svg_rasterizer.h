#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "gui/picture_decoder.h"

namespace velkoran::gui {

// Draws an SVG document through librsvg into a picture of exactly `width_px` by `height_px` (the document
// is fitted and centred keeping its aspect). A document librsvg refuses, or a size outside 1 to
// kMaxPictureSide, logs one line and gives none. `source` only names the document in that line. librsvg is
// loaded with its plugin at the first call; without the plugin every drawing gives none.
std::optional<Picture> rasterize_svg(std::span<const std::uint8_t> bytes, std::int32_t width_px,
                                     std::int32_t height_px, std::string_view source);

// Loads librsvg with its plugin on a thread of its own from construction, while the caller's set-up goes
// on: the first icon then waits for librsvg's libraries less, or not at all. The load holds the dynamic
// loader's lock throughout, so the caller's own library loads and symbol look-ups (llvmpipe's code
// generation among them) are best done before. Destruction waits for the load to end.
class SvgPluginPreload {
  public:
    SvgPluginPreload();
    ~SvgPluginPreload();
    SvgPluginPreload(const SvgPluginPreload&) = delete;
    SvgPluginPreload& operator=(const SvgPluginPreload&) = delete;

    // The plugin is loaded (or known not to load): drawing an SVG will not wait.
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Until done.
    void wait() const { done_.wait(false, std::memory_order_acquire); }

  private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Keeps only the coverage: every pixel becomes white with its alpha, so a tint colour multiplied in at
// drawing time comes out exactly.
void make_alpha_mask(Picture& picture);

}  // namespace velkoran::gui
