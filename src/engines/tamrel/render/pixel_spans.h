#pragma once

// The compositor's per-pixel blend rules over spans of one frame row. Pixel words: alpha in bits 24-31,
// red 16-23, green 8-15, blue 0-7.
//
// 8-bit rule, source (b, g, r) with alpha a over a frame pixel: a = 0 leaves it alone, a = 255 writes the
// colour, otherwise every channel becomes floor((s * a + d * (255 - a) + 127) / 255); alpha becomes 255.
// RGB565 rule, a5 = a >> 3: a5 = 0 leaves the pixel alone; otherwise every 5-6-5 level becomes
// min(s + floor(d * (31 - a5) / 32), max level) (the source is not weighted by its alpha), widened back
// to 8 bits with alpha 255.

#include <array>
#include <cstdint>

#include "engines/tamrel/render/rgb565.h"

namespace tamrel::spans {

// Natural-size sprites OR this into their palette colours (the red byte).
inline constexpr std::uint32_t kRedOr = 0x000A0000u;

// floor(x / 255) for 0 <= x <= 255 * 255 + 127, in each 16-bit lane of `lanes` (lanes at bits 0 and 16).
inline std::uint32_t divide_lanes_by_255(std::uint32_t lanes) {
    return ((lanes + 0x00010001u + ((lanes >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// The 8-bit rule for 0 < a < 255 with the source's weighted channels precomputed:
// source_rb = (s & 0x00FF00FF) * a + 0x007F007F, source_g = ((s >> 8) & 0xFF) * a + 0x7F.
inline std::uint32_t blend8(std::uint32_t source_rb, std::uint32_t source_g, std::uint32_t inverse_alpha,
                            std::uint32_t d) {
    const std::uint32_t rb = divide_lanes_by_255((d & 0x00FF00FFu) * inverse_alpha + source_rb);
    const std::uint32_t g = divide_lanes_by_255(((d >> 8) & 0xFFu) * inverse_alpha + source_g);
    return 0xFF000000u | rb | g << 8;
}

inline std::uint32_t blend8(std::uint32_t s, std::uint32_t a, std::uint32_t d) {
    return blend8((s & 0x00FF00FFu) * a + 0x007F007Fu, ((s >> 8) & 0xFFu) * a + 0x7Fu, 255 - a, d);
}

// Saturating widening tables: index = a level sum that may pass the channel's top level.
struct WidenTables {
    std::array<std::uint32_t, 64> red{};     // already shifted to bits 16-23
    std::array<std::uint32_t, 128> green{};  // bits 8-15
    std::array<std::uint32_t, 64> blue{};    // bits 0-7, with alpha 255
};

inline constexpr WidenTables kWiden = [] {
    WidenTables t;
    for (std::uint32_t i = 0; i < 64; ++i) {
        const std::uint32_t level = i < 31 ? i : 31;
        t.red[i] = rgb565::widen5(level) << 16;
        t.blue[i] = 0xFF000000u | rgb565::widen5(level);
    }
    for (std::uint32_t i = 0; i < 128; ++i)
        t.green[i] = rgb565::widen6(i < 63 ? i : 63) << 8;
    return t;
}();

// The RGB565 rule for 0 < a5 < 31 with the source's levels and keep = 31 - a5.
inline std::uint32_t blend565(std::uint32_t sr, std::uint32_t sg, std::uint32_t sb, std::uint32_t keep,
                              std::uint32_t d) {
    const std::uint32_t r = sr + ((((d >> 19) & 0x1F) * keep) >> 5);
    const std::uint32_t g = sg + ((((d >> 10) & 0x3F) * keep) >> 5);
    const std::uint32_t b = sb + ((((d >> 3) & 0x1F) * keep) >> 5);
    return kWiden.red[r] | kWiden.green[g] | kWiden.blue[b];
}

// A span of one visible colour (alpha above 0, or at least 8 in parity mode).
template <bool Parity>
inline void draw_color_span(std::uint32_t* dst, std::int32_t n, std::uint32_t color) {
    const std::uint32_t a = color >> 24;
    if constexpr (Parity) {
        const std::uint32_t a5 = a >> 3;
        if (a5 == 31) {
            const std::uint32_t value = rgb565::quantize(color);
            for (std::int32_t i = 0; i < n; ++i)
                dst[i] = value;
            return;
        }
        const std::uint32_t sr = (color >> 19) & 0x1F;
        const std::uint32_t sg = (color >> 10) & 0x3F;
        const std::uint32_t sb = (color >> 3) & 0x1F;
        const std::uint32_t keep = 31 - a5;
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = blend565(sr, sg, sb, keep, dst[i]);
    } else {
        if (a == 255) {
            for (std::int32_t i = 0; i < n; ++i)
                dst[i] = color;
            return;
        }
        const std::uint32_t source_rb = (color & 0x00FF00FFu) * a + 0x007F007Fu;
        const std::uint32_t source_g = ((color >> 8) & 0xFFu) * a + 0x7Fu;
        const std::uint32_t inverse = 255 - a;
        for (std::int32_t i = 0; i < n; ++i)
            dst[i] = blend8(source_rb, source_g, inverse, dst[i]);
    }
}

// A row of source pixels, each with its own alpha, over the frame row.
template <bool Parity>
inline void blend_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t s = src[i];
        const std::uint32_t a = s >> 24;
        if constexpr (Parity) {
            const std::uint32_t a5 = a >> 3;
            if (a5 == 0) continue;
            dst[i] = blend565((s >> 19) & 0x1F, (s >> 10) & 0x3F, (s >> 3) & 0x1F, 31 - a5, dst[i]);
        } else {
            if (a == 0) continue;
            dst[i] = a == 255 ? s : blend8(s, a, dst[i]);
        }
    }
}

// A row of a text picture over the frame row with the 8-bit rule, except that the frame's alpha is
// kept in part: it becomes a + floor((frame alpha * (255 - a) + 127) / 255).
inline void blend_text_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i) {
        const std::uint32_t s = src[i];
        const std::uint32_t a = s >> 24;
        if (a == 0) continue;
        if (a == 255) {
            dst[i] = s;
            continue;
        }
        const std::uint32_t d = dst[i];
        const std::uint32_t inverse = 255 - a;
        const std::uint32_t da = divide_lanes_by_255((d >> 24) * inverse + 127);
        dst[i] = (blend8(s, a, d) & 0x00FFFFFFu) | (a + da) << 24;
    }
}

}  // namespace tamrel::spans
