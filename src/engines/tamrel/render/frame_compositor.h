#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engines/tamrel/render/gamma_table.h"
#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/world/draw_entry.h"

namespace velkoran {
class GraphicsBackend;
struct Rect;
}  // namespace velkoran

namespace tamrel {

class BackgroundLayer;
struct TextImage;

// Composes a first-family frame in software into the graphics backend's frame: the background window the
// camera shows, the draw list's sprites (run-length coded palette indices) and text pictures in list
// order, then the brightness table. Blending is on 8-bit channels, or at 5-6-5 precision with a 5-bit
// alpha in RGB565 parity mode. Main thread only; steady-state frames allocate nothing.
class FrameCompositor {
  public:
    FrameCompositor() = default;
    ~FrameCompositor();
    FrameCompositor(const FrameCompositor&) = delete;
    FrameCompositor& operator=(const FrameCompositor&) = delete;

    // Not owned; null until the window opens (compose then does nothing).
    void set_graphics(velkoran::GraphicsBackend* graphics) { graphics_ = graphics; }
    velkoran::GraphicsBackend* graphics() const { return graphics_; }
    void set_rgb565_parity(bool on) { rgb565_parity_ = on; }
    bool rgb565_parity() const { return rgb565_parity_; }

    // Composes one frame of the canvas size and hands it to the graphics backend to draw.
    void compose(const BackgroundLayer* background, std::span<const DrawEntry> entries, std::int32_t scroll_x,
                 std::int32_t scroll_y, float brightness);

    // Composes again only the rectangles `parts` of the frame composed last (inside the canvas), and hands
    // those to the graphics backend: the rest of the frame stays as it is. The same pixels as compose()
    // gives where the parts are.
    void compose_parts(const BackgroundLayer* background, std::span<const DrawEntry> entries,
                       std::int32_t scroll_x, std::int32_t scroll_y, float brightness,
                       std::span<const velkoran::Rect> parts);

    // Draws one sprite entry into a frame of frame_width x frame_height pixels, frame_pitch bytes a row.
    void blit_anim_frame(const DrawEntry& entry, void* frame_pixels, std::int32_t frame_width,
                         std::int32_t frame_height, std::int32_t frame_pitch, std::int32_t scroll_x,
                         std::int32_t scroll_y);
    // Blends a BGRA block (columns x rows, block_pitch bytes a row) onto the frame with its top-left corner
    // at (x, y), clipped to the frame; the RGB565 rule when `parity` is set, else the 8-bit rule.
    static void blend_scratch(const void* block, std::int32_t columns, std::int32_t rows,
                              std::int32_t block_pitch, void* frame_pixels, std::int32_t x, std::int32_t y,
                              std::int32_t frame_pitch, std::int32_t frame_width, std::int32_t frame_height,
                              bool parity);

    // Empties the scratch, keeping its storage (window created or closed).
    void reset();
    // Frees the work buffers.
    void release();

    const GammaTable& gamma() const { return gamma_; }
    std::size_t scratch_capacity() const { return scratch_.capacity(); }

  private:
    struct Target;

    void compose_part(const BackgroundLayer* background, std::span<const DrawEntry> entries,
                      std::int32_t scroll_x, std::int32_t scroll_y, const velkoran::Rect& part);
    void draw_runs(const DrawEntry& entry, const Target& target, std::int64_t x0, std::int64_t y0);
    void draw_expanded(const DrawEntry& entry, const Target& target, std::int64_t x0, std::int64_t y0);
    void draw_reduced(const DrawEntry& entry, const Target& target, std::int64_t x0, std::int64_t y0,
                      float scale);
    // Output columns first..last - 1 of a reduced row from the decoded source row.
    void average_columns(const std::uint32_t* row, std::uint32_t* out, std::int32_t first, std::int32_t last,
                         bool at_most_two) const;
    static void blend_reduced(const AnimFrame::Reduced& reduced, const Target& target, std::int64_t x0,
                              std::int64_t y0);
    void draw_text_image(const TextImage& image, const Target& target, std::int64_t x0,
                         std::int64_t y0) const;
    void grow_row_buffer(std::size_t pixels);
    // Makes colors_ the sprite's palette as its rows take it, `color` applied to each entry, 0 past it.
    template <typename Color>
    void prepare_colors(const AnimFrame& frame, Color color);

    velkoran::GraphicsBackend* graphics_ = nullptr;
    bool rgb565_parity_ = false;
    std::vector<std::uint8_t> scratch_;      // BGRA block of one sprite
    std::vector<std::uint32_t> row_buffer_;  // one decoded sprite row and the run past its end
    std::vector<std::uint32_t> colors_;      // the palette of the sprite being drawn, made for its rows
    std::uint32_t colors_used_ = 0;          // entries of colors_ that may not be 0
    // Reduced path: the source columns each output column averages, first and last.
    std::vector<std::uint32_t> column_first_;
    std::vector<std::uint32_t> column_last_;
    GammaTable gamma_;
};

}  // namespace tamrel
