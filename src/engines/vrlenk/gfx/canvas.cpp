/*
 * Draws into a caller's 16-bit frame, with every write held inside an inclusive clip rectangle.
 * ClipRect::Clip turns a requested rectangle into its visible part plus the columns and rows cut
 * off at the left and top; the block copies use these to find their place in caller memory.
 * SetTarget sets the frame and resets the clip to all of it, and SetClip narrows the clip but
 * never past the frame. BlitRle decodes run-length rows found through their row sizes, looking
 * indices up in a palette or copying direct pixels. HitTestRle walks the same encoding to test one
 * point.
 */
#include "engines/vrlenk/gfx/canvas.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

namespace vrlenk {

// The four-pixel store in BlitRle relies on this order as well: the colour shifted by 0 lands in
// the lowest-addressed pixel.
static_assert(std::endian::native == std::endian::little,
              "direct-colour sprite pixels are little-endian RGB565 copied as they are");

std::optional<ClippedRect> ClipRect::Clip(std::int32_t x, std::int32_t y, std::int32_t w,
                                          std::int32_t h) const {
    // The edges are computed in 64 bits so x + w cannot overflow. With clip 0..799, x = -10 and w
    // = 30 give right 19, skip_x 10 and visible_w 20 at x 0. x = 790 and w = 20 give right 809, so
    // visible_w is 20 - 10 = 10.
    const std::int64_t right = std::int64_t{x} + w - 1;
    const std::int64_t bottom = std::int64_t{y} + h - 1;
    if (x > x1 || right < x0 || y > y1 || bottom < y0) return std::nullopt;
    const std::int64_t skip_x = x < x0 ? std::int64_t{x0} - x : 0;
    const std::int64_t skip_y = y < y0 ? std::int64_t{y0} - y : 0;
    std::int64_t visible_w = std::int64_t{w} - skip_x;
    if (right > x1) visible_w -= right - x1;
    std::int64_t visible_h = std::int64_t{h} - skip_y;
    if (bottom > y1) visible_h -= bottom - y1;
    // A zero or negative w or h ends here with nothing visible.
    if (visible_w <= 0 || visible_h <= 0) return std::nullopt;
    return ClippedRect{std::max(x, x0),
                       std::max(y, y0),
                       static_cast<std::int32_t>(visible_w),
                       static_cast<std::int32_t>(visible_h),
                       static_cast<std::int32_t>(skip_x),
                       static_cast<std::int32_t>(skip_y)};
}

void Canvas::SetTarget(std::uint16_t* pixels, std::int32_t pitch_bytes, std::int32_t width,
                       std::int32_t height) {
    // The pitch is in bytes, so 1600 gives a stride of 800 pixels; an odd pitch loses its last
    // byte.
    const std::int32_t stride = pitch_bytes / 2;
    if (pixels == nullptr || stride <= 0 || width <= 0 || height <= 0) {
        pixels_ = nullptr;
        pitch_ = 0;
        stride_ = 0;
        width_ = 0;
        height_ = 0;
        // An inverted clip is empty, so every clipped draw finds nothing to write.
        clip_ = ClipRect{0, 0, -1, -1};
        return;
    }
    pixels_ = pixels;
    pitch_ = pitch_bytes;
    stride_ = stride;
    // Capping the width at the stride keeps Row(y) + x inside row y for every x the clip can
    // allow.
    width_ = std::min(width, stride);
    height_ = height;
    clip_ = ClipRect{0, 0, width_ - 1, height_ - 1};
}

// Intersects the request with the frame: SetClip(-5, 10, 900, 20) on an 800 by 600 frame gives (0,
// 10, 799, 20). An inverted request stays inverted, and so stays empty.
void Canvas::SetClip(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
    // Without a target the frame is 0 by 0 and every clip comes out empty.
    clip_ = ClipRect{std::max(x0, 0), std::max(y0, 0), std::min(x1, width_ - 1), std::min(y1, height_ - 1)};
}

template <int kBytesPerPixel>
void Canvas::BlitRle(const RleSprite& sprite, const std::uint16_t* colours, std::int32_t x, std::int32_t y) {
    // Only the horizontal test covers the whole sprite up front; vertical clipping is done row by
    // row.
    if (pixels_ == nullptr || !sprite.Drawable() || clip_.Empty()) return;
    if (std::int64_t{x} + sprite.width <= clip_.x0 || x > clip_.x1) return;
    const std::uint8_t* data = sprite.data.data();
    const std::uint64_t size = sprite.data.size();
    std::uint64_t offset = 0;  // start of the next row
    for (std::uint32_t i = 0; i < sprite.height; ++i) {
        const std::int64_t screen_y = std::int64_t{y} + i;
        const std::uint64_t start = offset;
        // The offset moves past every row, drawn or not, so each row's data starts at the sum of
        // the sizes of the rows above it.
        offset += sprite.row_sizes[i];
        // Rows go down the screen, so once one lies below the clip, every later row does too.
        if (screen_y > clip_.y1) break;
        if (screen_y < clip_.y0) continue;
        // A row size that runs past the data is cut at the data's end; a row that starts there
        // draws nothing.
        const std::uint64_t limit = std::min(offset, size);
        if (start >= limit) continue;
        std::uint16_t* row = Row(static_cast<std::int32_t>(screen_y));
        std::uint64_t pos = start;
        std::int64_t pen = x;
        for (;;) {
            // Each byte is one of three things: the end-of-row mark, a skip of transparent pixels
            // counted in its low bits, or a pixel count followed by that many pixels of
            // kBytesPerPixel bytes each.
            const std::uint8_t c = data[pos++];
            if (c == kRleEndOfRow) break;
            if (c & kRleSkipFlag) {
                pen += c & kRleMaxRun;
            } else {
                // A run is cut to the whole pixels left in the data; the row ends with the data.
                const std::uint64_t run = std::min<std::uint64_t>(c, (size - pos) / kBytesPerPixel);
                // The run covers pen to pen + run - 1. Only its overlap with the clip is written,
                // reading from (from - pen) pixels into the run's data.
                const std::int64_t from = std::max<std::int64_t>(pen, clip_.x0);
                const std::int64_t to =
                    std::min<std::int64_t>(pen + static_cast<std::int64_t>(run) - 1, clip_.x1);
                if (from <= to) {
                    const std::uint8_t* source =
                        data + pos + static_cast<std::uint64_t>(from - pen) * kBytesPerPixel;
                    std::uint16_t* target = row + from;
                    const std::size_t count = static_cast<std::size_t>(to - from + 1);
                    if constexpr (kBytesPerPixel == 1) {
                        // Four looked-up pixels per store.
                        std::size_t k = 0;
                        // Four palette colours are packed into one little-endian 64-bit word, so
                        // target[k] receives the first of them.
                        for (; k + 4 <= count; k += 4) {
                            const std::uint64_t four = std::uint64_t{colours[source[k]]} |
                                                       std::uint64_t{colours[source[k + 1]]} << 16 |
                                                       std::uint64_t{colours[source[k + 2]]} << 32 |
                                                       std::uint64_t{colours[source[k + 3]]} << 48;
                            std::memcpy(target + k, &four, 8);
                        }
                        for (; k < count; ++k)
                            target[k] = colours[source[k]];
                    } else {
                        // Direct pixels are copied as stored, two bytes each.
                        std::memcpy(target, source, count * 2);
                    }
                }
                // The data position moves past the whole run, even when clipping wrote only part
                // of it or none.
                pos += run * kBytesPerPixel;
                pen += static_cast<std::int64_t>(run);
                // A run that was cut short means the data has ended, so nothing more of this row
                // exists.
                if (run < c) break;
            }
            // Later bytes can only move the pen further right, so once the pen is past the clip's
            // right edge the row is done.
            if (pos >= limit || pen > clip_.x1) break;
        }
    }
}

void Canvas::DrawRle(const RleSprite& sprite, PaletteView palette, std::int32_t x, std::int32_t y) {
    // Indices are single bytes, so 256 entries cover every index and the palette can be used in
    // place.
    if (palette.size() >= 256) {
        BlitRle<1>(sprite, palette.data(), x, y);
        return;
    }
    // A short palette is widened once so the pixel loop needs no bounds test: indices past it draw 0.
    std::array<std::uint16_t, 256> colours{};
    std::copy(palette.begin(), palette.end(), colours.begin());
    BlitRle<1>(sprite, colours.data(), x, y);
}

void Canvas::DrawRleDirect(const RleSprite& sprite, std::int32_t x, std::int32_t y) {
    BlitRle<2>(sprite, nullptr, x, y);
}

void Canvas::BlitKeyed(const std::uint16_t* pixels, std::int32_t x, std::int32_t y, std::int32_t w,
                       std::int32_t h) {
    if (pixels_ == nullptr || pixels == nullptr || w <= 0 || h <= 0) return;
    const auto visible = clip_.Clip(x, y, w, h);
    if (!visible) return;
    for (std::int32_t r = 0; r < visible->h; ++r) {
        // Each visible row reads the source at (skip_y + r) * w + skip_x, because the caller's
        // stride is the full w, not the clipped width.
        const std::uint16_t* source =
            pixels + static_cast<std::size_t>(visible->skip_y + r) * static_cast<std::size_t>(w) +
            static_cast<std::size_t>(visible->skip_x);
        std::uint16_t* target = Row(visible->y + r) + visible->x;
        for (std::int32_t c = 0; c < visible->w; ++c) {
            // Only 0 counts as transparent; every other value is written.
            if (source[c] != 0) target[c] = source[c];
        }
    }
}

void Canvas::SaveRect(std::uint16_t* buffer, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    if (pixels_ == nullptr || buffer == nullptr || w <= 0 || h <= 0) return;
    const auto visible = clip_.Clip(x, y, w, h);
    if (!visible) return;
    for (std::int32_t r = 0; r < visible->h; ++r) {
        // This uses the same offsets that RestoreRect reads, so a save followed by a restore at
        // the same place and clip puts back exactly the pixels it took.
        std::memcpy(buffer + static_cast<std::size_t>(visible->skip_y + r) * static_cast<std::size_t>(w) +
                        static_cast<std::size_t>(visible->skip_x),
                    Row(visible->y + r) + visible->x, static_cast<std::size_t>(visible->w) * 2);
    }
}

void Canvas::RestoreRect(const std::uint16_t* buffer, std::int32_t x, std::int32_t y, std::int32_t w,
                         std::int32_t h) {
    if (pixels_ == nullptr || buffer == nullptr || w <= 0 || h <= 0) return;
    const auto visible = clip_.Clip(x, y, w, h);
    if (!visible) return;
    for (std::int32_t r = 0; r < visible->h; ++r) {
        std::memcpy(Row(visible->y + r) + visible->x,
                    buffer + static_cast<std::size_t>(visible->skip_y + r) * static_cast<std::size_t>(w) +
                        static_cast<std::size_t>(visible->skip_x),
                    static_cast<std::size_t>(visible->w) * 2);
    }
}

void Canvas::FillRect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, std::uint16_t colour) {
    if (pixels_ == nullptr || w <= 0 || h <= 0) return;
    const auto visible = clip_.Clip(x, y, w, h);
    if (!visible) return;
    for (std::int32_t r = 0; r < visible->h; ++r)
        std::fill_n(Row(visible->y + r) + visible->x, visible->w, colour);
}

void Canvas::DrawText(const BitmapFont& font, const char* text, std::int32_t x, std::int32_t y) {
    if (text == nullptr) return;
    // The pen is 64-bit so that a long string cannot overflow it; a glyph whose start no longer
    // fits in 32 bits is not drawn but still advances the pen.
    std::int64_t pen = x;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        // The glyph index is the character minus first: with first 32, 'A' (65) picks glyph 33. A
        // character below first or past the last glyph uses the missing advance.
        const std::int64_t g = std::int64_t{*p} - font.first;
        if (g >= 0 && static_cast<std::uint64_t>(g) < font.glyphs.size() &&
            font.glyphs[static_cast<std::size_t>(g)].width != 0) {
            const RleSprite& glyph = font.glyphs[static_cast<std::size_t>(g)];
            if (pen >= std::numeric_limits<std::int32_t>::min() &&
                pen <= std::numeric_limits<std::int32_t>::max())
                DrawRleDirect(glyph, static_cast<std::int32_t>(pen), y);
            pen += glyph.width;
        } else {
            pen += font.missing_advance;
        }
    }
}

bool Canvas::HitTestRle(const RleSprite& sprite, std::int32_t x, std::int32_t y) const {
    // A point outside the clip fails even on an opaque pixel, which matches what a draw there
    // would have shown.
    if (!sprite.Drawable() || !clip_.Contains(hit_x_, hit_y_)) return false;
    // The hit point is made relative to the sprite's corner; it must then fall inside
    // sprite.height rows and sprite.width columns.
    const std::int64_t row = std::int64_t{hit_y_} - y;
    const std::int64_t column = std::int64_t{hit_x_} - x;
    if (row < 0 || row >= sprite.height || column < 0 || column >= sprite.width) return false;
    // The row's data starts after the sizes of all rows above it, just as BlitRle counts them.
    std::uint64_t start = 0;
    for (std::int64_t i = 0; i < row; ++i)
        start += sprite.row_sizes[static_cast<std::size_t>(i)];
    const std::uint8_t* data = sprite.data.data();
    const std::uint64_t size = sprite.data.size();
    const std::uint64_t limit = std::min(start + sprite.row_sizes[static_cast<std::size_t>(row)], size);
    std::uint64_t pos = start;
    std::int64_t pen = 0;
    while (pos < limit) {
        const std::uint8_t c = data[pos++];
        if (c == kRleEndOfRow) return false;
        if (c & kRleSkipFlag) {
            pen += c & kRleMaxRun;
            // After earlier pixels failed to match, a column inside this skip lies on a
            // transparent pixel.
            if (column < pen) return false;
        } else {
            // Only the pixels a draw would write count: the run is cut to the data as there.
            const std::int64_t run = static_cast<std::int64_t>(std::min<std::uint64_t>(c, size - pos));
            if (column >= pen && column < pen + run) return true;
            // A run that was cut short means the data has ended, so no later pixel of this row
            // exists.
            if (run < c) return false;
            // Indexed pixels take one byte each, so the data position moves by the pixel count.
            pos += c;
            pen += c;
        }
    }
    // Columns past the row's last run are transparent.
    return false;
}

std::size_t Canvas::ScratchCapacity() const {
    // line_ holds 16-bit values, so its capacity is converted to bytes; the other two buffers
    // already count bytes.
    return scratch_.capacity() + spare_.capacity() + line_.capacity() * sizeof(std::int16_t);
}

}  // namespace vrlenk
