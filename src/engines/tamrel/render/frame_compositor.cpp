#include "engines/tamrel/render/frame_compositor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "backends/graphics/graphics_backend.h"
#include "engines/tamrel/render/background_layer.h"
#include "engines/tamrel/render/pixel_spans.h"
#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/text_image.h"

namespace tamrel {

// The locked frame being composed.
struct FrameCompositor::Target {
    std::uint8_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t pitch = 0;
    bool parity = false;

    std::uint32_t* row(std::int32_t y) const {
        return reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * pitch);
    }
};

namespace {

using spans::kRedOr;

// The horizontal extent of a block of `length` pixels starting at column x0 that lies inside the frame.
struct Clip {
    std::int32_t first = 0;  // first frame column
    std::int32_t skip = 0;   // block columns cut off on the left
    std::int32_t count = 0;  // columns drawn
};

Clip clip_span(std::int64_t x0, std::int64_t length, std::int32_t frame_width) {
    const std::int64_t first = std::max<std::int64_t>(x0, 0);
    const std::int64_t last = std::min<std::int64_t>(x0 + length, frame_width);
    if (last <= first) return {};
    return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(first - x0),
            static_cast<std::int32_t>(last - first)};
}

// A sprite frame the compositor can draw: a size, packed pixels and a palette.
bool usable_frame(const AnimFrame* frame) {
    return frame != nullptr && frame->width > 0 && frame->height > 0 && frame->packed_size != 0 &&
           frame->packed != nullptr && frame->palette_count != 0 && frame->palette != nullptr;
}

// The colour of a palette index at natural size: the stored entry with the red byte OR-ed with 0x0A, or
// 0 (transparent) for an index beyond the palette. An entry stored with alpha 0 stays transparent.
inline std::uint32_t natural_color(const std::uint32_t* palette, std::uint64_t count, std::uint32_t index) {
    return index < count ? palette[index] | kRedOr : 0u;
}

// A marked sprite's colour: the red byte OR-ed with (alpha + 10) mod 256 instead of 0x0A.
inline std::uint32_t marked_color(const std::uint32_t* palette, std::uint64_t count, std::uint32_t index) {
    if (index >= count) return 0;
    const std::uint32_t c = palette[index];
    const std::uint32_t a = c >> 24;
    if (a == 0) return 0;
    return c | (((a + 10) & 0xFF) << 16);
}

// Reduced sprites keep the stored colour; transparent entries become 0.
inline std::uint32_t plain_color(std::uint32_t c) {
    return (c >> 24) == 0 ? 0u : c;
}

inline std::uint32_t load_word(const std::uint8_t* stream, std::size_t i) {
    return std::uint32_t{stream[2 * i]} | std::uint32_t{stream[2 * i + 1]} << 8;
}

// Decodes sprite pixels from the run words into a buffer with room for 16 pixels past what is asked
// for, with the colours of the indices given. Each run is stored as 16 copies at once and the next run
// starts n pixels later, so decoding needs no per-pixel loop; the copies past the end are the start of
// the next row (runs carry on across rows), so several rows are decoded in one go as well.
class RunDecoder {
  public:
    RunDecoder(const std::uint8_t* stream, std::size_t words, const std::uint32_t* colors,
               std::uint32_t* buffer)
        : stream_(stream),
          words_(words),
          colors_(colors),
          buffer_(buffer),
          fill_runs_(spans::rows().fill_runs) {}

    // Fills the first `pixels` words of the buffer with the next pixels. Past the end of the stream the
    // rest is 0 (transparent) and the result is false.
    bool read(std::int32_t pixels) {
        filled_ = fill_runs_(stream_, words_, &next_, colors_, buffer_, filled_, pixels);
        if (filled_ >= pixels) return true;
        std::fill(buffer_ + filled_, buffer_ + pixels, 0u);
        filled_ = pixels;
        return false;
    }

    // Passes over the next `pixels` without decoding their colours.
    bool skip(std::int32_t pixels) {
        std::uint32_t word = 0;
        bool any = false;
        while (filled_ < pixels) {
            if (next_ >= words_) {
                filled_ = pixels;
                return false;
            }
            word = load_word(stream_, next_++);
            filled_ += static_cast<std::int32_t>(word >> 12) + 1;
            any = true;
        }
        // Only the last run can reach past them: its colour starts what comes next.
        if (any) std::fill_n(buffer_ + pixels, 16, colors_[word & 0x0FFF]);
        return true;
    }

    // Moves what the last run put past the first `pixels` words to the start of the buffer: all 16
    // words past them, which the buffer always holds, through a copy in case the two overlap.
    void carry(std::int32_t pixels) {
        const std::int32_t carried = filled_ - pixels;
        if (carried > 0) {
            std::uint32_t words[16];
            std::memcpy(words, buffer_ + pixels, sizeof words);
            std::memcpy(buffer_, words, sizeof words);
        }
        filled_ = carried;
    }

  private:
    const std::uint8_t* stream_;
    std::size_t words_;
    const std::uint32_t* colors_;  // kRunColors entries
    std::uint32_t* const buffer_;
    decltype(spans::Rows::fill_runs) fill_runs_;
    std::size_t next_ = 0;
    std::int32_t filled_ = 0;  // pixels of the buffer already decoded, from its start
};

// The frame rows a sprite is drawn over are asked for this many rows ahead: a frame is larger than the
// second level cache, and the processor does not see the jump from one row's span to the next coming.
constexpr std::int32_t kPrefetchRows = 2;

// Asks for the cache lines of `count` words from `first` on, to be read or (`Write`) written soon.
template <bool Write>
inline void prefetch_span(const std::uint32_t* first, std::int32_t count) {
    const auto* bytes = reinterpret_cast<const char*>(first);
    for (std::int32_t offset = 0; offset < count * 4; offset += 64)
        __builtin_prefetch(bytes + offset, Write ? 1 : 0);
    __builtin_prefetch(bytes + static_cast<std::ptrdiff_t>(count) * 4 - 1, Write ? 1 : 0);
}

// Rows of a sprite at natural size are decoded this many pixels at a time (whole rows, at least one),
// which stays in the first level cache.
constexpr std::int32_t kStripPixels = 2048;

// Byte-wise average of two pixel words, rounded down in every byte.
inline std::uint32_t average(std::uint32_t a, std::uint32_t b) {
    return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu);
}

}  // namespace

FrameCompositor::~FrameCompositor() {
    release();
}

void FrameCompositor::reset() {
    scratch_.clear();
}

void FrameCompositor::release() {
    std::vector<std::uint8_t>().swap(scratch_);
    std::vector<std::uint32_t>().swap(row_buffer_);
    std::vector<std::uint32_t>().swap(colors_);
    colors_used_ = 0;
    std::vector<std::uint32_t>().swap(column_first_);
    std::vector<std::uint32_t>().swap(column_last_);
}

void FrameCompositor::compose(const BackgroundLayer* background, std::span<const DrawEntry> entries,
                              std::int32_t scroll_x, std::int32_t scroll_y, float brightness) {
    if (graphics_ == nullptr) return;
    gamma_.set(brightness);
    const CanvasSize canvas = canvas_size();
    const std::int32_t w = canvas.width;
    const std::int32_t h = canvas.height;
    if (w <= 0 || h <= 0) return;
    graphics_->ensure_frame(w, h);
    void* locked = nullptr;
    int pitch = 0;
    if (!graphics_->lock_frame(&locked, &pitch)) return;
    // A frame without room for a canvas row is not written at all.
    if (locked == nullptr || pitch / 4 < w) {
        graphics_->unlock_frame();
        return;
    }

    const Target target{static_cast<std::uint8_t*>(locked), w, h, pitch, rgb565_parity_};
    if (background == nullptr || !background->copy_window(locked, w, h, pitch, scroll_x, scroll_y)) {
        std::memset(locked, 0, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h));
    }

    for (const DrawEntry& entry : entries) {
        // Anything that is not plainly a text entry is a sprite.
        if (!(entry.scale <= 0.0f) || entry.image == nullptr) {
            if (usable_frame(entry.frame)) blit_anim_frame(entry, locked, w, h, pitch, scroll_x, scroll_y);
            continue;
        }
        const std::int64_t x0 = std::int64_t{entry.rect.left} - scroll_x;
        const std::int64_t y0 = std::int64_t{entry.rect.top} - scroll_y;
        draw_text_image(*entry.image, target, x0, y0);
    }

    gamma_.apply(locked, w, h, pitch);
    graphics_->unlock_frame();
    graphics_->draw_frame();
}

void FrameCompositor::compose_parts(const BackgroundLayer* background, std::span<const DrawEntry> entries,
                                    std::int32_t scroll_x, std::int32_t scroll_y, float brightness,
                                    std::span<const velkoran::Rect> parts) {
    if (graphics_ == nullptr) return;
    gamma_.set(brightness);
    const CanvasSize canvas = canvas_size();
    if (canvas.width <= 0 || canvas.height <= 0) return;
    graphics_->ensure_frame(canvas.width, canvas.height);
    for (const velkoran::Rect& part : parts) {
        const std::int32_t left = std::max(part.x, 0);
        const std::int32_t top = std::max(part.y, 0);
        const auto right =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{part.x} + part.w, canvas.width));
        const auto bottom =
            static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{part.y} + part.h, canvas.height));
        if (right > left && bottom > top)
            compose_part(background, entries, scroll_x, scroll_y,
                         velkoran::Rect{left, top, right - left, bottom - top});
    }
    graphics_->draw_frame();
}

void FrameCompositor::compose_part(const BackgroundLayer* background, std::span<const DrawEntry> entries,
                                   std::int32_t scroll_x, std::int32_t scroll_y, const velkoran::Rect& part) {
    void* locked = nullptr;
    int pitch = 0;
    if (!graphics_->lock_frame_rect(part, &locked, &pitch)) return;
    if (locked == nullptr || pitch / 4 < part.w) {
        graphics_->unlock_frame();
        return;
    }
    const Target target{static_cast<std::uint8_t*>(locked), part.w, part.h, pitch, rgb565_parity_};
    // The part is drawn as a frame of its own whose top-left corner the camera sees at the part's place.
    const std::int32_t part_scroll_x = scroll_x + part.x;
    const std::int32_t part_scroll_y = scroll_y + part.y;
    // A camera outside the background shows none of it, as on a whole frame.
    std::int32_t rows_copied = 0;
    if (background != nullptr && scroll_x >= 0 && scroll_y >= 0 && scroll_x < background->width() &&
        scroll_y < background->height() && part_scroll_x < background->width() &&
        part_scroll_y < background->height()) {
        rows_copied = std::min(part.h, background->height() - part_scroll_y);
        if (!background->copy_window(locked, part.w, rows_copied, pitch, part_scroll_x, part_scroll_y))
            rows_copied = 0;
    }
    for (std::int32_t row = rows_copied; row < part.h; ++row)
        std::memset(target.row(row), 0, static_cast<std::size_t>(part.w) * 4);

    for (const DrawEntry& entry : entries) {
        const bool sprite = !(entry.scale <= 0.0f) || entry.image == nullptr;
        // What cannot reach the part is passed over: every way of drawing stays inside the frame's or the
        // picture's size at its corner.
        const std::int64_t x0 = std::int64_t{entry.rect.left} - part_scroll_x;
        const std::int64_t y0 = std::int64_t{entry.rect.top} - part_scroll_y;
        std::int64_t w = 0;
        std::int64_t h = 0;
        if (sprite && usable_frame(entry.frame)) {
            w = std::max(entry.frame->width, entry.size.width);
            h = std::max(entry.frame->height, entry.size.height);
        } else if (!sprite) {
            w = entry.image->width;
            h = entry.image->height;
        }
        if (x0 >= part.w || y0 >= part.h || x0 + w <= 0 || y0 + h <= 0) continue;
        if (sprite) {
            blit_anim_frame(entry, locked, part.w, part.h, pitch, part_scroll_x, part_scroll_y);
        } else {
            draw_text_image(*entry.image, target, x0, y0);
        }
    }
    gamma_.apply(locked, part.w, part.h, pitch);
    graphics_->unlock_frame();
}

void FrameCompositor::blit_anim_frame(const DrawEntry& entry, void* frame_pixels, std::int32_t frame_width,
                                      std::int32_t frame_height, std::int32_t frame_pitch,
                                      std::int32_t scroll_x, std::int32_t scroll_y) {
    if (frame_pixels == nullptr || frame_width <= 0 || frame_height <= 0 || !usable_frame(entry.frame))
        return;
    const Target target{static_cast<std::uint8_t*>(frame_pixels), frame_width, frame_height, frame_pitch,
                        rgb565_parity_};
    const std::int64_t x0 = std::int64_t{entry.rect.left} - scroll_x;
    const std::int64_t y0 = std::int64_t{entry.rect.top} - scroll_y;
    const float scale = entry.draw_scale;
    if (entry.marked || std::isnan(scale)) {
        draw_expanded(entry, target, x0, y0);
    } else if (scale >= 1.0f) {
        draw_runs(entry, target, x0, y0);
    } else {
        draw_reduced(entry, target, x0, y0, scale);
    }
}

void FrameCompositor::draw_runs(const DrawEntry& entry, const Target& target, std::int64_t x0,
                                std::int64_t y0) {
    AnimFrame& frame = *entry.frame;
    const std::int32_t fw = frame.width;
    const std::int32_t fh = frame.height;
    // Nothing of the sprite inside the frame: it cannot draw a pixel.
    if (x0 >= target.width || y0 >= target.height || x0 + fw <= 0 || y0 + fh <= 0) return;
    const std::vector<std::uint8_t>& stream = frame.inflated();
    const std::size_t words = stream.size() / 2;
    if (words == 0) return;
    // Rows below the frame cannot draw anything: the sprite ends there.
    const auto row_end = static_cast<std::int32_t>(std::min<std::int64_t>(fh, target.height - y0));
    const Clip clip = clip_span(x0, fw, target.width);
    const std::int32_t strip_rows = std::max(kStripPixels / fw, 1);
    grow_row_buffer(static_cast<std::size_t>(strip_rows) * static_cast<std::size_t>(fw));
    std::uint32_t* const strip = row_buffer_.data();
    // Each palette entry made once into what the rows take: the red OR, and in parity mode the 5-6-5
    // colour and a plain write where the alpha makes one.
    const bool parity = target.parity;
    if (parity) {
        prepare_colors(frame, [](std::uint32_t c) { return spans::quantized_color(c | kRedOr); });
    } else {
        prepare_colors(frame, [](std::uint32_t c) { return c | kRedOr; });
    }
    RunDecoder decoder(stream.data(), words, colors_.data(), strip);
    const spans::Rows& rows = spans::rows();
    const auto blend = parity ? rows.blend_quantized565 : rows.blend8;
    std::int32_t r = 0;
    // Rows above the frame are passed over.
    for (; r < row_end && y0 + r < 0; ++r) {
        if (!decoder.skip(fw)) return;
        decoder.carry(fw);
    }
    while (r < row_end) {
        const std::int32_t count = std::min(strip_rows, row_end - r);
        // A stream that ends inside this strip leaves the rest of the sprite undrawn (transparent).
        const bool more = decoder.read(count * fw);
        for (std::int32_t k = 0; k < count; ++k) {
            const auto y = static_cast<std::int32_t>(y0 + r + k);
            if (y + kPrefetchRows < target.height)
                prefetch_span<true>(target.row(y + kPrefetchRows) + clip.first, clip.count);
            blend(strip + static_cast<std::ptrdiff_t>(k) * fw + clip.skip, target.row(y) + clip.first,
                  clip.count);
        }
        if (!more) return;
        decoder.carry(count * fw);
        r += count;
    }
}

template <typename Color>
void FrameCompositor::prepare_colors(const AnimFrame& frame, Color color) {
    // Indices past the palette are transparent: entries past it stay 0 from one sprite to the next.
    if (colors_.size() < spans::kRunColors) colors_.assign(spans::kRunColors, 0u);
    const auto count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(frame.palette_count, spans::kRunColors));
    for (std::uint32_t i = 0; i < count; ++i)
        colors_[i] = color(frame.palette[i]);
    std::fill(colors_.begin() + count, colors_.begin() + std::max(count, colors_used_), 0u);
    colors_used_ = count;
}

void FrameCompositor::grow_row_buffer(std::size_t pixels) {
    // Room for a run of 16 that starts at the last pixel.
    const std::size_t needed = pixels + 16;
    if (row_buffer_.size() < needed) row_buffer_.resize(needed);
}

void FrameCompositor::draw_expanded(const DrawEntry& entry, const Target& target, std::int64_t x0,
                                    std::int64_t y0) {
    AnimFrame& frame = *entry.frame;
    const std::int32_t fw = frame.width;
    const std::int32_t fh = frame.height;
    const std::vector<std::uint16_t>& indices = frame.indices();
    const std::size_t pixels = static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh);
    if (indices.empty() || indices.size() != pixels) return;
    // Cropped to the entry's scaled size when that is smaller than the frame.
    const std::int32_t columns = entry.size.width >= 1 && entry.size.width < fw ? entry.size.width : fw;
    const std::int32_t rows = entry.size.height >= 1 && entry.size.height < fh ? entry.size.height : fh;
    if (x0 >= target.width || y0 >= target.height || x0 + columns <= 0 || y0 + rows <= 0) return;

    // Only the block that is blended is filled in; the rest of the scratch is never read.
    if (scratch_.size() < pixels * 4) scratch_.resize(pixels * 4);
    auto* block = reinterpret_cast<std::uint32_t*>(scratch_.data());
    const bool marked = entry.marked;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::uint16_t* in = indices.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(fw);
        std::uint32_t* out = block + static_cast<std::size_t>(r) * static_cast<std::size_t>(fw);
        for (std::int32_t c = 0; c < columns; ++c) {
            out[c] = marked ? marked_color(frame.palette, frame.palette_count, in[c])
                            : natural_color(frame.palette, frame.palette_count, in[c]);
        }
    }
    // Culled above, so the position fits the frame's coordinate range.
    blend_scratch(block, columns, rows, fw * 4, target.pixels, static_cast<std::int32_t>(x0),
                  static_cast<std::int32_t>(y0), target.pitch, target.width, target.height, target.parity);
}

void FrameCompositor::draw_reduced(const DrawEntry& entry, const Target& target, std::int64_t x0,
                                   std::int64_t y0, float scale) {
    // A 16.16 step in the high half of a 32-bit phase: a row or column is output each time the phase
    // wraps. Zero and negative scales draw nothing.
    if (!(scale > 0.0f)) return;
    const auto step = static_cast<std::uint32_t>(static_cast<std::int64_t>(scale * 65536.0f)) << 16;
    if (step == 0) return;
    AnimFrame& frame = *entry.frame;
    AnimFrame::Reduced& reduced = frame.reduced;
    if (reduced.step == step && reduced.kept) {
        if (reduced.quantized == target.parity) {
            blend_reduced(reduced, target, x0, y0);
            return;
        }
        // Kept for the other blend rule: made again for this one.
        reduced = AnimFrame::Reduced{};
        reduced.step = step;
    }
    // A sprite drawn at the same step a second time keeps its reduced pixels from then on; one whose
    // scale or frame keeps changing (a hero walking in perspective) is drawn straight from its runs.
    const bool keep = reduced.step == step;
    if (!keep) {
        reduced = AnimFrame::Reduced{};
        reduced.step = step;
    }
    const std::int32_t fw = frame.width;
    const std::int32_t fh = frame.height;
    const std::vector<std::uint8_t>& stream = frame.inflated();
    if (stream.empty()) return;

    // Which source columns make up each output column is the same for every row: output column l is the
    // running average of the columns from where column l - 1 ended (the column whose phase wrapped) up to
    // the column before its own wrap. Kept as first and last source column of each output column.
    column_first_.clear();
    column_last_.clear();
    std::uint32_t phase = 0x80000000u;
    std::uint32_t start = 0;
    for (std::int32_t d = 0; d < fw; ++d) {
        const std::uint32_t next = phase + step;
        if (next < phase) {
            const auto end = static_cast<std::uint32_t>(d);
            column_first_.push_back(start);
            column_last_.push_back(end > start ? end - 1 : start);
            start = end;
        }
        phase = next;
    }
    const auto columns = static_cast<std::int32_t>(column_first_.size());
    if (columns == 0) return;
    // From scale 0.5 up the phase wraps at least every other column.
    const bool at_most_two = step >= 0x80000000u;
    grow_row_buffer(static_cast<std::size_t>(fw));
    std::uint32_t* row = row_buffer_.data();
    prepare_colors(frame, plain_color);
    RunDecoder decoder(stream.data(), stream.size() / 2, colors_.data(), row);

    if (keep) {
        // Every output row, wherever the sprite stands now; past the end of the run words nothing draws.
        reduced.kept = true;
        reduced.quantized = target.parity;
        reduced.columns = columns;
        reduced.pixels.reserve(static_cast<std::size_t>(columns) *
                               (static_cast<std::size_t>(static_cast<double>(fh) * scale) + 2));
        phase = 0x80000000u;
        for (std::int32_t r = 0; r < fh; ++r) {
            const std::uint32_t next = phase + step;
            const bool kept = next < phase;
            phase = next;
            if (!kept) {
                if (!decoder.skip(fw)) break;
                decoder.carry(fw);
                continue;
            }
            const bool more = decoder.read(fw);
            reduced.pixels.resize(reduced.pixels.size() + static_cast<std::size_t>(columns));
            std::uint32_t* out = reduced.pixels.data() + reduced.pixels.size() - columns;
            average_columns(row, out, 0, columns, at_most_two);
            // In parity mode what the rule makes of each source pixel is done once here.
            if (reduced.quantized) {
                for (std::int32_t l = 0; l < columns; ++l)
                    out[l] = spans::quantized_color(out[l]);
            }
            ++reduced.rows;
            if (!more) break;
            decoder.carry(fw);
        }
        blend_reduced(reduced, target, x0, y0);
        return;
    }

    if (x0 >= target.width || y0 >= target.height || x0 + columns <= 0) return;
    const Clip clip = clip_span(x0, columns, target.width);
    if (clip.count == 0) return;
    // One output row at a time, blended as soon as it is made (scratch_ holds it).
    if (scratch_.size() < static_cast<std::size_t>(columns) * 4) {
        scratch_.resize(static_cast<std::size_t>(columns) * 4);
    }
    auto* out = reinterpret_cast<std::uint32_t*>(scratch_.data());
    std::int64_t out_row = y0;
    phase = 0x80000000u;
    for (std::int32_t r = 0; r < fh; ++r) {
        const std::uint32_t next = phase + step;
        const bool kept = next < phase;
        phase = next;
        if (!kept || out_row < 0) {
            // Past the end of the stream every later row is transparent: nothing more to draw.
            if (!decoder.skip(fw)) return;
            decoder.carry(fw);
            if (kept) ++out_row;
            continue;
        }
        if (out_row >= target.height) return;
        const bool more = decoder.read(fw);
        // Only the output columns inside the frame are made.
        average_columns(row, out, clip.skip, clip.skip + clip.count, at_most_two);
        std::uint32_t* line = target.row(static_cast<std::int32_t>(out_row)) + clip.first;
        if (target.parity) {
            spans::blend_row<true>(out + clip.skip, line, clip.count);
        } else {
            spans::blend_row<false>(out + clip.skip, line, clip.count);
        }
        if (!more) return;
        decoder.carry(fw);
        ++out_row;
    }
}

void FrameCompositor::average_columns(const std::uint32_t* row, std::uint32_t* out, std::int32_t first,
                                      std::int32_t last, bool at_most_two) const {
    const std::uint32_t* firsts = column_first_.data();
    const std::uint32_t* lasts = column_last_.data();
    if (at_most_two) {
        // average(p, p) = p, so one or two columns take the same two reads.
        for (std::int32_t l = first; l < last; ++l)
            out[l] = average(row[firsts[l]], row[lasts[l]]);
        return;
    }
    for (std::int32_t l = first; l < last; ++l) {
        std::uint32_t acc = row[firsts[l]];
        for (std::uint32_t d = firsts[l] + 1; d <= lasts[l]; ++d)
            acc = average(acc, row[d]);
        out[l] = acc;
    }
}

void FrameCompositor::blend_reduced(const AnimFrame::Reduced& reduced, const Target& target, std::int64_t x0,
                                    std::int64_t y0) {
    if (reduced.rows == 0 || x0 >= target.width || y0 >= target.height) return;
    const Clip clip = clip_span(x0, reduced.columns, target.width);
    if (clip.count == 0) return;
    const std::int64_t first_row = std::max<std::int64_t>(y0, 0);
    const std::int64_t last_row = std::min<std::int64_t>(y0 + reduced.rows, target.height);
    const auto blend = target.parity ? spans::rows().blend_quantized565 : spans::rows().blend8;
    const auto source_row = [&](std::int64_t y) {
        return reduced.pixels.data() +
               static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(reduced.columns) + clip.skip;
    };
    for (std::int64_t y = first_row; y < last_row; ++y) {
        // The kept pixels of many sprites are more than the caches hold.
        if (y + kPrefetchRows < last_row) {
            prefetch_span<false>(source_row(y + kPrefetchRows), clip.count);
            prefetch_span<true>(target.row(static_cast<std::int32_t>(y + kPrefetchRows)) + clip.first,
                                clip.count);
        }
        blend(source_row(y), target.row(static_cast<std::int32_t>(y)) + clip.first, clip.count);
    }
}

void FrameCompositor::draw_text_image(const TextImage& image, const Target& target, std::int64_t x0,
                                      std::int64_t y0) const {
    if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return;
    // A picture whose pixels do not cover its size is skipped rather than read past its end.
    const std::uint64_t count =
        static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
    if (image.pixels.size() < count) return;
    const Clip clip = clip_span(x0, image.width, target.width);
    if (clip.count == 0) return;
    const std::int64_t first_row = std::max<std::int64_t>(y0, 0);
    const std::int64_t last_row = std::min<std::int64_t>(y0 + image.height, target.height);
    for (std::int64_t y = first_row; y < last_row; ++y) {
        const std::uint32_t* src = image.pixels.data() +
                                   static_cast<std::size_t>(y - y0) * static_cast<std::size_t>(image.width) +
                                   clip.skip;
        std::uint32_t* dst = target.row(static_cast<std::int32_t>(y)) + clip.first;
        if (target.parity) {
            spans::rows().blend565(src, dst, clip.count);
        } else {
            spans::rows().blend_text(src, dst, clip.count);
        }
    }
}

void FrameCompositor::blend_scratch(const void* block, std::int32_t columns, std::int32_t rows,
                                    std::int32_t block_pitch, void* frame_pixels, std::int32_t x,
                                    std::int32_t y, std::int32_t frame_pitch, std::int32_t frame_width,
                                    std::int32_t frame_height, bool parity) {
    if (block == nullptr || frame_pixels == nullptr || columns <= 0 || rows <= 0) return;
    const Clip clip = clip_span(x, columns, frame_width);
    if (clip.count == 0) return;
    const std::int64_t first_row = std::max<std::int64_t>(y, 0);
    const std::int64_t last_row = std::min<std::int64_t>(std::int64_t{y} + rows, frame_height);
    const auto* src_base = static_cast<const std::uint8_t*>(block);
    auto* dst_base = static_cast<std::uint8_t*>(frame_pixels);
    for (std::int64_t fy = first_row; fy < last_row; ++fy) {
        const auto* src =
            reinterpret_cast<const std::uint32_t*>(src_base + (fy - y) * block_pitch) + clip.skip;
        auto* dst = reinterpret_cast<std::uint32_t*>(dst_base + fy * frame_pitch) + clip.first;
        if (parity) {
            spans::blend_row<true>(src, dst, clip.count);
        } else {
            spans::blend_row<false>(src, dst, clip.count);
        }
    }
}

}  // namespace tamrel
