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

#include <cstdint>

#include "engines/tamrel/render/rgb565.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define VELKORAN_SPANS_AVX2 1
#endif

namespace tamrel::spans {

#if defined(VELKORAN_SPANS_AVX2)
// Blends the row eight pixels at a time with AVX2 and returns how many pixels it did (a multiple of 8);
// the caller finishes the rest.
std::int32_t blend_row_avx2(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n, bool parity);
// Whether the processor has AVX2 (and it is not switched off).
bool use_avx2();
// Tests switch the AVX2 rows off to check the four-pixel rows alone; result: whether AVX2 is now used.
bool set_avx2_for_testing(bool on);
#endif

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

#if defined(__SSE2__)

// Four pixels at a time. Channels are widened to 16-bit lanes, where every intermediate value fits.
inline __m128i blend8_x4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i s_lo = _mm_unpacklo_epi8(s, zero);
    const __m128i s_hi = _mm_unpackhi_epi8(s, zero);
    const __m128i d_lo = _mm_unpacklo_epi8(d, zero);
    const __m128i d_hi = _mm_unpackhi_epi8(d, zero);
    // Each pixel's alpha in all four of its lanes.
    const __m128i a_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    const __m128i a_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_hi, 0xFF), 0xFF);
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i c127 = _mm_set1_epi16(127);
    const __m128i one = _mm_set1_epi16(1);
    __m128i t_lo = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(s_lo, a_lo), _mm_mullo_epi16(d_lo, _mm_sub_epi16(c255, a_lo))), c127);
    __m128i t_hi = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(s_hi, a_hi), _mm_mullo_epi16(d_hi, _mm_sub_epi16(c255, a_hi))), c127);
    t_lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t_lo, one), _mm_srli_epi16(t_lo, 8)), 8);
    t_hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t_hi, one), _mm_srli_epi16(t_hi, 8)), 8);
    const __m128i colour = _mm_and_si128(_mm_packus_epi16(t_lo, t_hi), _mm_set1_epi32(0x00FFFFFF));
    // Alpha 255, except where the source alpha is 0: the frame pixel's own alpha.
    const __m128i transparent = _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), zero);
    const __m128i alpha = _mm_and_si128(
        _mm_or_si128(_mm_and_si128(transparent, d), _mm_andnot_si128(transparent, _mm_set1_epi32(-1))),
        _mm_set1_epi32(static_cast<int>(0xFF000000u)));
    return _mm_or_si128(colour, alpha);
}

inline __m128i blend565_x4(__m128i s, __m128i d) {
    const __m128i m5 = _mm_set1_epi32(0x1F);
    const __m128i m6 = _mm_set1_epi32(0x3F);
    const __m128i a5 = _mm_srli_epi32(s, 27);
    const __m128i keep = _mm_sub_epi32(_mm_set1_epi32(31), a5);
    // Levels and products stay below 2^16, so 16-bit multiplies and minimums work on the 32-bit lanes.
    auto channel = [&](int shift, __m128i mask, __m128i top) {
        const __m128i sl = _mm_and_si128(_mm_srli_epi32(s, shift), mask);
        const __m128i dl = _mm_and_si128(_mm_srli_epi32(d, shift), mask);
        return _mm_min_epi16(_mm_add_epi32(sl, _mm_srli_epi32(_mm_mullo_epi16(dl, keep), 5)), top);
    };
    const __m128i r = channel(19, m5, m5);
    const __m128i g = channel(10, m6, m6);
    const __m128i b = channel(3, m5, m5);
    // floor(v * 255 / 31) = (v * 1053) >> 7 for v <= 31; green: 4g + ((g >> 3) * 3 >> 3).
    const __m128i w5 = _mm_set1_epi32(1053);
    const __m128i r8 = _mm_srli_epi32(_mm_mullo_epi16(r, w5), 7);
    const __m128i b8 = _mm_srli_epi32(_mm_mullo_epi16(b, w5), 7);
    const __m128i g8 = _mm_add_epi32(
        _mm_slli_epi32(g, 2), _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(g, 3), _mm_set1_epi32(3)), 3));
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r8, 16), _mm_slli_epi32(g8, 8)),
                                     _mm_or_si128(b8, _mm_set1_epi32(static_cast<int>(0xFF000000u))));
    // Alpha below 8 leaves the frame pixel as it is.
    const __m128i keep_frame = _mm_cmpeq_epi32(a5, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(keep_frame, d), _mm_andnot_si128(keep_frame, out));
}

#endif

// A row of source pixels, each with its own alpha, over the frame row. Runs of fully transparent or
// fully opaque pixels (the bulk of a sprite) skip the arithmetic.
template <bool Parity>
inline void blend_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    std::int32_t i = 0;
#if defined(VELKORAN_SPANS_AVX2)
    if (n >= 8 && use_avx2()) i = blend_row_avx2(src, dst, n, Parity);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Signed compares on words with the top bit flipped stand in for unsigned ones.
    constexpr std::uint32_t kBias = 0x80000000u;
    const __m128i bias = _mm_set1_epi32(static_cast<int>(kBias));
    // Above opaque_limit a pixel is a plain write; above visible_limit it is drawn at all.
    const __m128i opaque_limit =
        _mm_set1_epi32(static_cast<int>((Parity ? 0xF7FFFFFFu : 0xFEFFFFFFu) ^ kBias));
    const __m128i visible_limit =
        _mm_set1_epi32(static_cast<int>((Parity ? 0x07FFFFFFu : 0x00FFFFFFu) ^ kBias));
    for (; i + 4 <= n; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i biased = _mm_xor_si128(s, bias);
        const int visible = _mm_movemask_epi8(_mm_cmpgt_epi32(biased, visible_limit));
        if (visible == 0) continue;
        __m128i* out = reinterpret_cast<__m128i*>(dst + i);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(biased, opaque_limit)) == 0xFFFF) {
            if constexpr (Parity) {
                _mm_storeu_si128(out, blend565_x4(s, zero));
            } else {
                _mm_storeu_si128(out, s);
            }
            continue;
        }
        const __m128i d = _mm_loadu_si128(out);
        _mm_storeu_si128(out, Parity ? blend565_x4(s, d) : blend8_x4(s, d));
    }
#endif
    for (; i < n; ++i) {
        if constexpr (Parity) {
            blend_pixel565(src[i], dst[i]);
        } else {
            blend_pixel8(src[i], dst[i]);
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
        const std::uint32_t da = divide_lanes_by_255((d >> 24) * (255 - a) + 127);
        dst[i] = (blend8(s, a, d) & 0x00FFFFFFu) | (a + da) << 24;
    }
}

// Sixteen copies of a word: the longest run. Callers leave room for all sixteen, so the store needs no
// length (a shorter run's extra copies are overwritten by the runs after it).
inline void store16(std::uint32_t* out, std::uint32_t word) {
#if defined(__SSE2__)
    const __m128i v = _mm_set1_epi32(static_cast<int>(word));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), v);
#else
    for (int i = 0; i < 16; ++i)
        out[i] = word;
#endif
}

}  // namespace tamrel::spans
