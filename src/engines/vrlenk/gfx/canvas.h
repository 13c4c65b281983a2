#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engines/vrlenk/gfx/bitmap_font.h"
#include "engines/vrlenk/gfx/rle_sprite.h"
#include "engines/vrlenk/gfx/scale_table.h"

namespace vrlenk {

// The second family's frame: 800 by 600 RGB565 pixels, rows top-down, 1600 bytes per row. The value 0
// is black and 0xFFFF white; only the keyed block copy treats 0 as transparent.
inline constexpr std::int32_t kFrameWidth = 800;
inline constexpr std::int32_t kFrameHeight = 600;
inline constexpr std::int32_t kFramePitchBytes = kFrameWidth * 2;

// The visible part of a requested rectangle, and how many of its columns and rows lie left of and
// above that part.
struct ClippedRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::int32_t skip_x = 0;
    std::int32_t skip_y = 0;

    bool operator==(const ClippedRect&) const = default;
};

// A rectangle inclusive on all four sides: (0, 0, 799, 599) is the whole frame. x0 > x1 or y0 > y1 is
// empty.
struct ClipRect {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;

    bool Empty() const { return x0 > x1 || y0 > y1; }
    bool Contains(std::int32_t x, std::int32_t y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
    // The visible part of the w by h rectangle at (x, y), or none when nothing of it is visible.
    std::optional<ClippedRect> Clip(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) const;

    bool operator==(const ClipRect&) const = default;
};

// The 16-bit drawing target: a frame, an inclusive clip rectangle and clipped drawing operations. Every
// operation writes only inside the clip rectangle, which always lies inside the frame, and reads a
// sprite only inside its row sizes and data: a sprite that lies (short row table, runs past its rows or
// data) draws less, never more. Nothing is reported: a null target or source, a non-positive size or a
// rectangle clipped away to nothing draws nothing. Main thread only.
class Canvas {
  public:
    Canvas() = default;
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Points the canvas at a frame of width by height pixels with pitch_bytes per row (the engine passes
    // the presenter's frame, 1600, 800, 600 before every frame). The clip becomes the whole frame. Columns
    // past pitch_bytes / 2 are never written; a null frame or a non-positive size leaves no target.
    void SetTarget(std::uint16_t* pixels, std::int32_t pitch_bytes, std::int32_t width, std::int32_t height);
    std::uint16_t* Pixels() const { return pixels_; }
    std::int32_t Pitch() const { return pitch_; }
    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }

    // Sets the clip rectangle (inclusive), cut to the frame: nothing outside the frame is ever written,
    // whatever the caller or a draw item asks for. The clip stays until the next SetClip or SetTarget.
    void SetClip(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);
    void SetClip(const ClipRect& clip) { SetClip(clip.x0, clip.y0, clip.x1, clip.y1); }
    const ClipRect& Clip() const { return clip_; }

    // The position HitTestRle tests (the scene renderer stores the cursor here).
    void SetHitPoint(std::int32_t x, std::int32_t y) {
        hit_x_ = x;
        hit_y_ = y;
    }
    std::int32_t HitX() const { return hit_x_; }
    std::int32_t HitY() const { return hit_y_; }

    // An indexed sprite through the palette, top-left corner at (x, y). With fewer than 256 colours an
    // index at or past the palette's end draws 0 (black). Runs are drawn as the sprite's bytes say (a run
    // longer than the width too); only the clip and the end of the data limit them. ScaleRleSprite
    // (sprite_scaler.h) makes scaled sprites in the canvas's scratch.
    void DrawRle(const RleSprite& sprite, PaletteView palette, std::int32_t x, std::int32_t y);
    // A direct-colour sprite, top-left corner at (x, y).
    void DrawRleDirect(const RleSprite& sprite, std::int32_t x, std::int32_t y);

    // The block operations take caller memory of w by h pixels (row stride w); that much must be there.
    // Copies a w by h RGB565 block to (x, y), leaving the frame under 0 pixels unchanged.
    void BlitKeyed(const std::uint16_t* pixels, std::int32_t x, std::int32_t y, std::int32_t w,
                   std::int32_t h);
    // Copies the frame's w by h rectangle at (x, y) into buffer. Cells of clipped-away pixels are left
    // untouched, so saving and restoring at one place gives back the same frame.
    void SaveRect(std::uint16_t* buffer, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
    // Copies buffer into the frame's w by h rectangle at (x, y), 0 included.
    void RestoreRect(const std::uint16_t* buffer, std::int32_t x, std::int32_t y, std::int32_t w,
                     std::int32_t h);
    void FillRect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint16_t colour);

    // An 8-bit string (up to its NUL) with the pen starting at (x, y); each glyph advances the pen by its
    // width, a character without a glyph by the font's missing advance.
    void DrawText(const BitmapFont& font, const char* text, std::int32_t x, std::int32_t y);

    // True when the hit point lies inside the clip rectangle and on a drawn (opaque) pixel of the indexed
    // sprite drawn at (x, y).
    bool HitTestRle(const RleSprite& sprite, std::int32_t x, std::int32_t y) const;

    // Bytes held by the scaler's buffers, so tests can see that steady scaling allocates nothing.
    std::size_t ScratchCapacity() const;

  private:
    friend RleSprite ScaleRleSprite(Canvas&, const RleSprite&, std::int32_t, std::int32_t);

    template <int kBytesPerPixel>
    void BlitRle(const RleSprite& sprite, const std::uint16_t* colours, std::int32_t x, std::int32_t y);
    std::uint16_t* Row(std::int32_t y) const { return pixels_ + static_cast<std::ptrdiff_t>(y) * stride_; }

    std::uint16_t* pixels_ = nullptr;
    std::int32_t pitch_ = 0;
    std::int32_t stride_ = 0;  // pixels per row
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    ClipRect clip_{0, 0, -1, -1};
    std::int32_t hit_x_ = 0;
    std::int32_t hit_y_ = 0;

    // The scaler's state: the serialised result, the buffer the next result is built in (swapped with
    // the scratch, so a source that views the scratch stays readable while it is scaled), the decoded
    // line, and the column and row tables.
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> spare_;
    std::vector<std::int16_t> line_;
    ScaleTable column_table_;
    ScaleTable row_table_;
};

}  // namespace vrlenk
