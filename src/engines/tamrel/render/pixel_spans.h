#pragma once

// The compositor's per-pixel blend rules over spans of one frame row. Pixel words: alpha in bits 24-31,
// red 16-23, green 8-15, blue 0-7.
//
// 8-bit rule, source (b, g, r) with alpha a over a frame pixel: a = 0 leaves it alone, a = 255 writes the
// colour, otherwise every channel becomes floor((s * a + d * (255 - a) + 127) / 255); alpha becomes 255.
// The channel formula also gives d for a = 0 and s for a = 255, so only the alpha byte needs a choice.
// RGB565 rule, a5 = a >> 3: a5 = 0 leaves the pixel alone; otherwise every 5-6-5 level becomes
// min(s + floor(d * (31 - a5) / 32), max level) (the source is not weighted by its alpha), widened back
// to 8 bits with alpha 255. That per-channel form is what the packed 32-bit form (green moved to bits
// 21-26, saturation by the overflow bits) computes.
//
// The rows come in several builds, every one giving the same pixels: plain C++, SSE2 (four pixels at a
// time; every amd64 processor has it) and AVX2 (eight), the fastest the processor has chosen at the first
// use. None reads or writes outside the n words of its source and its frame row.

#include <cstddef>
#include <cstdint>

#include "engines/tamrel/render/rgb565.h"

// Where the compiler can build AVX2 functions beside the rest (chosen at run time).
#if defined(__x86_64__) && defined(__GNUC__)
#define VELKORAN_SPANS_AVX2 1
#endif

namespace tamrel::spans {

// Palette entries a run word can name.
inline constexpr std::uint32_t kRunColors = 4096;

// Natural-size sprites OR this into their palette colours (the red byte).
inline constexpr std::uint32_t kRedOr = 0x000A0000u;

// floor(x / 255) for 0 <= x <= 255 * 255 + 127, in each 16-bit lane of `lanes` (lanes at bits 0 and 16).
inline std::uint32_t divide_lanes_by_255(std::uint32_t lanes) {
    return ((lanes + 0x00010001u + ((lanes >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// The 8-bit rule's colour channels for any a (0 and 255 included), alpha 255.
inline std::uint32_t blend8(std::uint32_t s, std::uint32_t a, std::uint32_t d) {
    const std::uint32_t inverse = 255 - a;
    const std::uint32_t rb =
        divide_lanes_by_255((s & 0x00FF00FFu) * a + (d & 0x00FF00FFu) * inverse + 0x007F007Fu);
    const std::uint32_t g =
        divide_lanes_by_255(((s >> 8) & 0xFFu) * a + ((d >> 8) & 0xFFu) * inverse + 0x7Fu);
    return 0xFF000000u | rb | g << 8;
}

// The RGB565 rule for a5 > 0, with keep = 31 - a5.
inline std::uint32_t blend565(std::uint32_t s, std::uint32_t keep, std::uint32_t d) {
    const std::uint32_t r = ((s >> 19) & 0x1F) + ((((d >> 19) & 0x1F) * keep) >> 5);
    const std::uint32_t g = ((s >> 10) & 0x3F) + ((((d >> 10) & 0x3F) * keep) >> 5);
    const std::uint32_t b = ((s >> 3) & 0x1F) + ((((d >> 3) & 0x1F) * keep) >> 5);
    return 0xFF000000u | rgb565::widen5(r < 31 ? r : 31) << 16 | rgb565::widen6(g < 63 ? g : 63) << 8 |
           rgb565::widen5(b < 31 ? b : 31);
}

inline void blend_pixel8(std::uint32_t s, std::uint32_t& d) {
    const std::uint32_t a = s >> 24;
    if (a != 0) d = blend8(s, a, d);
}

inline void blend_pixel565(std::uint32_t s, std::uint32_t& d) {
    const std::uint32_t a5 = s >> 27;
    if (a5 != 0) d = blend565(s, 31 - a5, d);
}

// The RGB565 rule for a word made by quantized_color: 0 leaves the pixel alone, alpha 255 is the result
// itself.
inline void blend_quantized_pixel565(std::uint32_t s, std::uint32_t& d) {
    const std::uint32_t a = s >> 24;
    if (a == 255) {
        d = s;
    } else if ((a >> 3) != 0) {
        d = blend565(s, 31 - (a >> 3), d);
    }
}

// The text rule: the 8-bit rule's colour, and a frame alpha kept in part, a + floor((frame alpha *
// (255 - a) + 127) / 255).
inline void blend_text_pixel(std::uint32_t s, std::uint32_t& d) {
    const std::uint32_t a = s >> 24;
    if (a == 0) return;
    if (a == 255) {
        d = s;
        return;
    }
    const std::uint32_t da = divide_lanes_by_255((d >> 24) * (255 - a) + 127);
    d = (blend8(s, a, d) & 0x00FFFFFFu) | (a + da) << 24;
}

// A word for the RGB565 rule with what the rule makes of the source done once: its colour rounded to
// 5-6-5 levels (the levels the rule reads are unchanged), a plain write (alpha 255) where a5 = 31, and 0
// where a5 = 0.
constexpr std::uint32_t quantized_color(std::uint32_t word) {
    const std::uint32_t a = word >> 24;
    if ((a >> 3) == 0) return 0;
    const std::uint32_t color = rgb565::quantize(word);
    return (a >> 3) == 31 ? color : (a << 24 | (color & 0x00FFFFFFu));
}

// The rules a row can follow; a source word of 0 leaves the frame pixel alone under each of them.
enum class Rule { blend8, blend565, quantized565, text };

template <Rule R>
inline void blend_pixel(std::uint32_t s, std::uint32_t& d) {
    if constexpr (R == Rule::blend8) {
        blend_pixel8(s, d);
    } else if constexpr (R == Rule::blend565) {
        blend_pixel565(s, d);
    } else if constexpr (R == Rule::quantized565) {
        blend_quantized_pixel565(s, d);
    } else {
        blend_text_pixel(s, d);
    }
}

// One set of rows.
enum class Path { plain, sse2, avx2 };

struct Rows {
    Path path;
    // Source words over a frame row, with the 8-bit rule, the RGB565 rule, the RGB565 rule on words made
    // by quantized_color, and the text rule.
    void (*blend8)(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n);
    void (*blend565)(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n);
    void (*blend_quantized565)(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n);
    void (*blend_text)(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n);
    // Decodes run words (bits 12-15 the length - 1, bits 0-11 an index into `colors`, which holds
    // kRunColors entries) from word *next on, into row[filled] onwards, until `width` pixels are filled
    // or the words run out. Every run is stored as 16 copies (the next run starts where this one ends),
    // so `row` has room for width + 16 words when filled < width. Returns the new count of filled
    // pixels, at most width + 15; *next is the first word not read.
    std::int32_t (*fill_runs)(const std::uint8_t* stream, std::size_t words, std::size_t* next,
                              const std::uint32_t* colors, std::uint32_t* row, std::int32_t filled,
                              std::int32_t width);
};

// The rows in use: the fastest the processor has.
const Rows& rows();

// The builds this processor can run, plain first.
bool has_path(Path path);
// Tests run each build in turn; returns false (nothing changed) for one the processor cannot run.
bool use_path_for_testing(Path path);

// The builds, for the choice above: null where the build or the processor has none.
const Rows& plain_rows();
const Rows* sse2_rows();
const Rows* avx2_rows();

template <bool Parity>
inline void blend_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    if constexpr (Parity) {
        rows().blend565(src, dst, n);
    } else {
        rows().blend8(src, dst, n);
    }
}

}  // namespace tamrel::spans
