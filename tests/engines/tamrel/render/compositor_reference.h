/*
 * A per-pixel model of the compositor's frame rules. compose starts from a zero-filled frame and
 * copies the part of the background that the window at (sx, sy) covers. It then draws each entry
 * in order, as a sprite decoded from its packed runs or as a text image. Sprites are drawn
 * expanded, at native size or reduced, depending on the entry's flags and scale. Every pixel is
 * blended through ref_blend, which uses the 8-bit rule or the RGB565 rule according to the parity
 * flag given at construction. A brightness table is applied last. Sprite and make_sprite build
 * frames for the entries to point at.
 */
#pragma once

// A deliberately plain model of the frame compositor's pixel rules, one pixel at a time, written for
// readability rather than speed. The tests compare the real compositor against it pixel for pixel, and
// pin the model itself to hand-worked values.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/world/draw_entry.h"
#include "engines/tamrel/world/text_image.h"
#include "format_writers/anim_frame_writer.h"

namespace tamrel::test {

// A frame of pixel words, row length = width.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint32_t> pixels;

    // The product is taken in size_t, so a large y * width does not overflow int32.
    std::size_t index(std::int32_t x, std::int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }
    std::uint32_t& at(std::int32_t x, std::int32_t y) { return pixels[index(x, y)]; }
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return pixels[index(x, y)]; }
    bool operator==(const Picture&) const = default;
};

// Keeps the top 5 bits of red and blue and the top 6 bits of green, for example 0x00FF8040 gives
// 31<<11 | 32<<5 | 8 = 0xFC08.
inline std::uint32_t ref_reduce(std::uint32_t word) {
    const std::uint32_t r = (word >> 16) & 0xFF;
    const std::uint32_t g = (word >> 8) & 0xFF;
    const std::uint32_t b = word & 0xFF;
    return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3);
}

// Red and blue scale by 255/31 with the result floored, so level 16 gives 131 and level 31 gives
// 255. Green level 32 gives 8*4*255/63 = 129, and level 63 gives 226 + 28 = 254. The alpha is
// always made opaque.
inline std::uint32_t ref_widen(std::uint32_t value) {
    const std::uint32_t r = (value >> 11) & 0x1F;
    const std::uint32_t g = (value >> 5) & 0x3F;
    const std::uint32_t b = value & 0x1F;
    const std::uint32_t wr = r * 255 / 31;
    const std::uint32_t wg = 8 * (g >> 3) * 255 / 63 + 4 * (g & 7);
    const std::uint32_t wb = b * 255 / 31;
    return 0xFF000000u | wr << 16 | wg << 8 | wb;
}

// The 8-bit rule: source colour with alpha a over d.
inline std::uint32_t ref_blend8(std::uint32_t source, std::uint32_t a, std::uint32_t d) {
    // Alpha 0 leaves the destination as it is, alpha included. Alpha 255 copies the source colour
    // and makes it opaque.
    if (a == 0) return d;
    if (a == 255) return 0xFF000000u | (source & 0x00FFFFFFu);
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const std::uint32_t s = (source >> shift) & 0xFF;
        const std::uint32_t f = (d >> shift) & 0xFF;
        // Each channel is rounded to nearest, for example source 255 over 0 at alpha 128 gives
        // (32640 + 127) / 255 = 128. The result alpha is always 255.
        out |= ((s * a + f * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

// The RGB565 rule, in the spread form: green moved up to bits 21-26, saturation by overflow bits.
inline std::uint32_t ref_blend565(std::uint32_t source, std::uint32_t a, std::uint32_t d) {
    // The alpha keeps only its top 5 bits, so any alpha below 8 leaves the destination as it is,
    // and any alpha of 248 or more takes the reduced source, widened and opaque.
    const std::uint32_t a5 = a >> 3;
    if (a5 == 0) return d;
    const std::uint32_t s = ref_reduce(source);
    if (a5 == 31) return ref_widen(s);
    const auto spread = [](std::uint32_t x) { return (x | x << 16) & 0x07E0F81Fu; };
    // Spread fields are blue at bits 0-4, red at bits 11-15 and green at bits 21-26. Each field
    // has at least five free bits above it, so multiplying by (31 - a5), which is at most 30,
    // cannot carry into the next field. The source is added unscaled on top of the scaled
    // destination.
    std::uint32_t sum = spread(s) + (((spread(ref_reduce(d)) * (31 - a5)) >> 5) & 0x07E0F81Fu);
    // A carry above a field saturates that field. For example, source blue 20 plus destination
    // blue 31 * 15 >> 5 = 14 gives 34, which sets bit 5, so blue becomes 31.
    if (sum & 0x000007E0u) sum |= 0x1F;
    if (sum & 0x001F0000u) sum |= 0xF800;
    if (sum & 0xF8000000u) sum |= 0x07E00000u;
    sum &= 0x07E0F81Fu;
    // Folding the upper half down returns green to bits 5-10 before widening.
    return ref_widen((sum | sum >> 16) & 0xFFFF);
}

inline std::uint32_t ref_blend(bool parity, std::uint32_t source, std::uint32_t d) {
    return parity ? ref_blend565(source, source >> 24, d) : ref_blend8(source, source >> 24, d);
}

// A sprite frame that owns its packed bytes and palette.
struct Sprite {
    // packed and palette back the raw pointers stored in frame, so a Sprite must outlive any frame
    // or entry that uses it.
    std::vector<std::uint8_t> packed;
    std::vector<std::uint32_t> palette;
    AnimFrame frame;
};

// A sprite from its palette indices (row by row, width x height of them).
inline std::unique_ptr<Sprite> make_sprite(std::int32_t width, std::int32_t height,
                                           std::span<const std::uint16_t> indices,
                                           std::vector<std::uint32_t> palette) {
    // The Sprite stays at one heap address, so the &sprite.frame pointer taken by sprite_entry
    // remains valid while the unique_ptr lives.
    auto sprite = std::make_unique<Sprite>();
    sprite->packed = velkoran::test::pack_anim_frame(indices);
    sprite->palette = std::move(palette);
    sprite->frame.packed = sprite->packed.data();
    sprite->frame.packed_size = sprite->packed.size();
    sprite->frame.palette = sprite->palette.data();
    sprite->frame.palette_count = sprite->palette.size();
    sprite->frame.width = width;
    sprite->frame.height = height;
    return sprite;
}

// A sprite from raw run words (bits 12-15 run length - 1, bits 0-11 index), plus optional stray bytes.
inline std::unique_ptr<Sprite> make_sprite_from_words(std::int32_t width, std::int32_t height,
                                                      std::span<const std::uint16_t> words,
                                                      std::vector<std::uint32_t> palette,
                                                      std::span<const std::uint8_t> trailing = {}) {
    std::vector<std::uint8_t> stream;
    for (const std::uint16_t w : words) {
        // Each run word is written low byte first. The trailing bytes then go after the last word,
        // and the whole stream is zlib-compressed as the packed bytes.
        stream.push_back(static_cast<std::uint8_t>(w));
        stream.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    stream.insert(stream.end(), trailing.begin(), trailing.end());
    auto sprite = std::make_unique<Sprite>();
    sprite->packed = velkoran::test::zlib_compress(stream);
    sprite->palette = std::move(palette);
    sprite->frame.packed = sprite->packed.data();
    sprite->frame.packed_size = sprite->packed.size();
    sprite->frame.palette = sprite->palette.data();
    sprite->frame.palette_count = sprite->palette.size();
    sprite->frame.width = width;
    sprite->frame.height = height;
    return sprite;
}

inline DrawEntry sprite_entry(Sprite& sprite, std::int32_t x, std::int32_t y, float scale = 1.0f) {
    DrawEntry entry;
    // rect spans the unscaled frame, while size holds the scaled lengths that draw_expanded reads.
    entry.rect = {x, y, x + sprite.frame.width, y + sprite.frame.height};
    entry.size = {scaled_length(sprite.frame.width, scale), scaled_length(sprite.frame.height, scale)};
    entry.scale = scale;
    entry.draw_scale = scale;
    entry.frame = &sprite.frame;
    return entry;
}

inline DrawEntry text_entry(const TextImage& image, std::int32_t x, std::int32_t y) {
    DrawEntry entry;
    entry.rect = {x, y, x + image.width, y + image.height};
    // kTextEntryScale in scale, together with image, is what compose uses to tell a text entry
    // from a sprite.
    entry.scale = kTextEntryScale;
    entry.draw_scale = 1.0f;
    entry.image = &image;
    return entry;
}

// The compositor's frame, one pixel at a time.
class ReferenceCompositor {
  public:
    explicit ReferenceCompositor(bool parity) : parity_(parity) {}

    // The background (BGRA bytes as the layer holds them; none when empty) through the window at (sx, sy);
    // then the entries; then the brightness table.
    Picture compose(std::int32_t w, std::int32_t h, std::span<const std::uint8_t> background,
                    std::int32_t bg_width, std::int32_t bg_height, std::span<const DrawEntry> entries,
                    std::int32_t sx, std::int32_t sy, float brightness) {
        Picture frame{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0u)};
        // The background is drawn only when the window origin lies inside it. The copy stops at
        // the background's right and bottom edges, so for a 4-wide background with sx 3, only one
        // column is copied and the rest stays zero.
        if (!background.empty() && bg_width > 0 && bg_height > 0 && sx >= 0 && sy >= 0 && sx < bg_width &&
            sy < bg_height) {
            for (std::int32_t y = 0; y < h && sy + y < bg_height; ++y) {
                for (std::int32_t x = 0; x < w && sx + x < bg_width; ++x) {
                    std::uint32_t v = 0;
                    std::memcpy(
                        &v, background.data() + (static_cast<std::size_t>(sy + y) * bg_width + sx + x) * 4,
                        4);
                    frame.at(x, y) = v;
                }
            }
        }
        for (const DrawEntry& e : entries) {
            // A NaN scale fails the <= test, so it counts as a sprite. Text is chosen only when
            // scale <= 0 and an image is present.
            const bool sprite = !(e.scale <= 0.0f) || e.image == nullptr;
            if (sprite) {
                AnimFrame* f = e.frame;
                // Frames with no size, no packed bytes or no palette are skipped without drawing.
                if (f == nullptr || f->width <= 0 || f->height <= 0 || f->packed_size == 0 ||
                    f->palette_count == 0)
                    continue;
                // Entry positions are in background coordinates, so the window origin is
                // subtracted.
                draw_sprite(frame, e, e.rect.left - sx, e.rect.top - sy);
            } else if (e.image->width > 0 && e.image->height > 0 && !e.image->pixels.empty()) {
                draw_text(frame, *e.image, e.rect.left - sx, e.rect.top - sy);
            }
        }
        apply_gamma(frame, brightness);
        return frame;
    }

  private:
    static bool inside(const Picture& p, std::int64_t x, std::int64_t y) {
        return x >= 0 && y >= 0 && x < p.width && y < p.height;
    }

    void put(Picture& p, std::int64_t x, std::int64_t y, std::uint32_t color) const {
        // Pixels outside the frame are clipped one at a time, so entries may start at negative or
        // far positions.
        if (!inside(p, x, y)) return;
        std::uint32_t& d = p.at(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
        d = ref_blend(parity_, color, d);
    }

    static std::uint32_t palette_entry(const AnimFrame& f, std::uint32_t index, bool natural, bool marked) {
        // An index past the palette, or a colour with alpha 0, becomes 0, which both blend rules
        // leave invisible.
        if (index >= f.palette_count) return 0;
        std::uint32_t c = f.palette[index];
        const std::uint32_t a = c >> 24;
        if (a == 0) return 0;
        // marked ORs (alpha + 10) mod 256 into the red byte, and natural ORs 0x0A into it. Neither
        // changes alpha.
        if (marked) return c | ((a + 10) % 256) << 16;
        return natural ? c | 0x000A0000u : c;
    }

    void draw_sprite(Picture& p, const DrawEntry& e, std::int64_t x0, std::int64_t y0) {
        AnimFrame& f = *e.frame;
        const float scale = e.draw_scale;
        // Marked entries and NaN scales take the expanded index grid. A scale of 1 or more draws
        // the runs at native size and never enlarges them, and only scales below 1 reduce.
        if (e.marked || std::isnan(scale)) {
            draw_expanded(p, e, x0, y0);
        } else if (scale >= 1.0f) {
            draw_runs(p, f, x0, y0);
        } else {
            draw_reduced(p, f, x0, y0, scale);
        }
    }

    void draw_runs(Picture& p, AnimFrame& f, std::int64_t x0, std::int64_t y0) {
        const std::vector<std::uint8_t>& s = f.inflated();
        if (s.size() < 2) return;
        std::int64_t row = 0;
        std::int64_t col = 0;
        // A trailing odd byte is ignored. Runs wrap across row ends, so on a width-3 frame a run
        // of 5 from column 0 fills row 0 and then two pixels of row 1. Drawing stops as soon as
        // every row is filled.
        for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
            const std::uint32_t word = s[i] | s[i + 1] << 8;
            const std::uint32_t color = palette_entry(f, word & 0xFFF, true, false);
            std::int64_t n = (word >> 12) + 1;
            while (n > 0) {
                const std::int64_t piece = std::min<std::int64_t>(n, f.width - col);
                for (std::int64_t k = 0; k < piece; ++k)
                    put(p, x0 + col + k, y0 + row, color);
                col += piece;
                n -= piece;
                if (col == f.width) {
                    ++row;
                    col = 0;
                }
                if (row == f.height) return;
            }
        }
    }

    void draw_expanded(Picture& p, const DrawEntry& e, std::int64_t x0, std::int64_t y0) {
        AnimFrame& f = *e.frame;
        const std::vector<std::uint16_t>& idx = f.indices();
        // The index grid must hold exactly width * height entries, or nothing is drawn.
        if (idx.empty() || idx.size() != static_cast<std::size_t>(f.width) * f.height) return;
        // size.width is used only when it lies between 1 and width - 1. So for width 4, size 2
        // draws two columns, while size 4 or 0 draws all four.
        const std::int32_t columns =
            e.size.width >= 1 && e.size.width <= f.width - 1 ? e.size.width : f.width;
        const std::int32_t rows =
            e.size.height >= 1 && e.size.height <= f.height - 1 ? e.size.height : f.height;
        for (std::int32_t i = 0; i < rows; ++i) {
            for (std::int32_t j = 0; j < columns; ++j) {
                const std::uint32_t c =
                    palette_entry(f, idx[static_cast<std::size_t>(i) * f.width + j], true, e.marked);
                put(p, x0 + j, y0 + i, c);
            }
        }
    }

    void draw_reduced(Picture& p, AnimFrame& f, std::int64_t x0, std::int64_t y0, float scale) {
        if (!(scale > 0.0f)) return;
        // The fractional scale becomes 32-bit fixed point, where 1.0 would be 2^32. For example,
        // 0.5 gives 32768 * 65536 = 0x80000000. A scale below 1/65536 truncates to 0 and nothing
        // is drawn.
        const std::uint32_t step =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(scale * 65536.0f) * 65536);
        if (step == 0) return;
        const std::vector<std::uint8_t>& s = f.inflated();
        if (s.empty()) return;
        std::vector<std::uint32_t> scratch(static_cast<std::size_t>(f.width) * f.height, 0u);
        std::vector<std::uint32_t> row(static_cast<std::size_t>(f.width));
        // P starts at one half, and a row is kept only when adding step wraps P. With step
        // 0x80000000, rows 0, 2, 4 and so on are kept.
        std::uint32_t P = 0x80000000u;
        std::int32_t M = 0;
        std::int32_t K = 0;
        std::size_t pos = 0;  // byte position of the next word
        std::uint32_t run_color = 0;
        std::int64_t run_left = 0;
        bool exhausted = false;
        for (std::int32_t r = 0; r < f.height; ++r) {
            for (std::int32_t c = 0; c < f.width; ++c) {
                // The stream is decoded for dropped rows too, so runs stay aligned across rows.
                // Once fewer than two bytes remain, the remaining pixels are 0.
                if (run_left == 0 && !exhausted) {
                    if (s.size() - pos < 2) {
                        exhausted = true;
                    } else {
                        const std::uint32_t word = s[pos] | s[pos + 1] << 8;
                        pos += 2;
                        // Reduced sprites do not get the red mark that draw_runs adds.
                        run_color = palette_entry(f, word & 0xFFF, false, false);
                        run_left = (word >> 12) + 1;
                    }
                }
                if (exhausted) {
                    row[c] = 0;
                } else {
                    row[c] = run_color;
                    --run_left;
                }
            }
            const std::uint32_t old = P;
            P += step;
            if (P >= old) continue;  // no wrap: dropped
            std::uint32_t Q = 0x80000000u;
            std::uint32_t A = row[0];
            std::int32_t l = 0;
            // Each wrap of Q writes the running A, and every other column averages into A. At step
            // one half on width 4, the written cells are row[0] and avg(row[0], row[1]). The last
            // A is not written.
            for (std::int32_t D = 0; D < f.width; ++D) {
                const std::uint32_t px = row[D];
                const std::uint32_t q_old = Q;
                Q += step;
                if (Q < q_old) {
                    scratch[static_cast<std::size_t>(M) * f.width + l] = A;
                    ++l;
                    A = px;
                } else {
                    // This is a per-byte floored average, alpha included. The mask stops the
                    // shifted bits from crossing into the byte below.
                    A = (A & px) + (((A ^ px) >> 1) & 0x7F7F7F7Fu);
                }
            }
            // K is the widest output row and M the number of kept rows. scratch keeps the frame's
            // own width as its row stride.
            K = std::max(K, l);
            ++M;
        }
        if (K <= 0 || M <= 0) return;
        for (std::int32_t i = 0; i < M; ++i) {
            for (std::int32_t j = 0; j < K; ++j)
                put(p, x0 + j, y0 + i, scratch[static_cast<std::size_t>(i) * f.width + j]);
        }
    }

    void draw_text(Picture& p, const TextImage& image, std::int64_t x0, std::int64_t y0) const {
        for (std::int32_t i = 0; i < image.height; ++i) {
            for (std::int32_t k = 0; k < image.width; ++k) {
                if (!inside(p, x0 + k, y0 + i)) continue;
                const std::uint32_t v = image.pixels[static_cast<std::size_t>(i) * image.width + k];
                const std::uint32_t a = v >> 24;
                std::uint32_t& d = p.at(static_cast<std::int32_t>(x0 + k), static_cast<std::int32_t>(y0 + i));
                if (parity_) {
                    // In RGB565 mode, text below alpha 8 is skipped and the rest blends with an
                    // opaque result, as sprites do.
                    if (a < 8) continue;
                    d = ref_blend565(v, a, d);
                } else if (a == 0) {
                    continue;
                } else if (a == 255) {
                    // An opaque text pixel is copied word for word, its alpha included.
                    d = v;
                } else {
                    const std::uint32_t da = d >> 24;
                    // Here alpha composites instead of becoming opaque. For example, a 128 over da
                    // 255 gives 128 + (32385 + 127) / 255 = 255, and over da 0 it gives 128.
                    d = (ref_blend8(v, a, d) & 0x00FFFFFFu) | (a + (da * (255 - a) + 127) / 255) << 24;
                }
            }
        }
    }

    static void apply_gamma(Picture& p, float f) {
        // A factor of exactly 1 leaves the frame untouched. Otherwise, 257 * i spreads 0-255 over
        // 0-65535 before scaling. For example, f 0.5 maps 255 to 32767 >> 8 = 127, and f 2 maps
        // 200 past 65535, so it clamps to 255. Alpha is kept.
        if (f == 1.0f) return;
        std::uint8_t table[256];
        for (int i = 0; i < 256; ++i) {
            const float v = static_cast<float>(257 * i) * f;
            table[i] = v > 65535.0f
                           ? 255
                           : static_cast<std::uint8_t>(static_cast<std::uint32_t>(std::trunc(v)) >> 8);
        }
        for (std::uint32_t& v : p.pixels) {
            v = (v & 0xFF000000u) | std::uint32_t{table[(v >> 16) & 0xFF]} << 16 |
                std::uint32_t{table[(v >> 8) & 0xFF]} << 8 | table[v & 0xFF];
        }
    }

    // This flag chooses the RGB565 or the 8-bit blend for both sprites and text.
    bool parity_;
};

}  // namespace tamrel::test
