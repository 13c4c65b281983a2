// The rows four pixels at a time with SSE2, which every amd64 processor has. Channels are widened to
// 16-bit lanes, where every intermediate value fits; every pixel comes out as the plain rows make it.

#include "engines/tamrel/render/pixel_spans.h"

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstring>

namespace tamrel::spans {

namespace {

// Signed compares on words with the top bit flipped stand in for unsigned ones.
constexpr std::uint32_t kSse2Bias = 0x80000000u;

// Above this word a pixel is drawn at all; above the next it is a plain write (or, for the RGB565 rule, a
// write of the source's own 5-6-5 colour).
template <Rule R>
constexpr std::uint32_t kSse2Visible = R == Rule::blend565 ? 0x07FFFFFFu : 0x00FFFFFFu;
template <Rule R>
constexpr std::uint32_t kSse2Opaque = R == Rule::blend565 ? 0xF7FFFFFFu : 0xFEFFFFFFu;

inline __m128i sse2_words(std::uint32_t word) {
    return _mm_set1_epi32(static_cast<int>(word));
}

inline __m128i sse2_select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

// The 8-bit rule for any alpha, transparent lanes left as they are. For text the alpha byte is blended
// too, as a source alpha byte of 255: a * 255 / 255 = a, plus the frame's share.
template <bool Text>
inline __m128i sse2_blend8_x4(__m128i s, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    __m128i s_lo = _mm_unpacklo_epi8(s, zero);
    __m128i s_hi = _mm_unpackhi_epi8(s, zero);
    const __m128i d_lo = _mm_unpacklo_epi8(d, zero);
    const __m128i d_hi = _mm_unpackhi_epi8(d, zero);
    // Each pixel's alpha in all four of its lanes.
    const __m128i a_lo = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    const __m128i a_hi = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s_hi, 0xFF), 0xFF);
    if constexpr (Text) {
        const __m128i alpha_lanes = _mm_set_epi16(255, 0, 0, 0, 255, 0, 0, 0);
        s_lo = _mm_or_si128(s_lo, alpha_lanes);
        s_hi = _mm_or_si128(s_hi, alpha_lanes);
    }
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i c127 = _mm_set1_epi16(127);
    const __m128i one = _mm_set1_epi16(1);
    __m128i t_lo = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(s_lo, a_lo), _mm_mullo_epi16(d_lo, _mm_sub_epi16(c255, a_lo))), c127);
    __m128i t_hi = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(s_hi, a_hi), _mm_mullo_epi16(d_hi, _mm_sub_epi16(c255, a_hi))), c127);
    t_lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t_lo, one), _mm_srli_epi16(t_lo, 8)), 8);
    t_hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t_hi, one), _mm_srli_epi16(t_hi, 8)), 8);
    const __m128i blended = _mm_packus_epi16(t_lo, t_hi);
    if constexpr (Text) {
        return blended;
    } else {
        // Alpha 255, except where the source alpha is 0: the frame pixel's own alpha.
        const __m128i alpha_byte = sse2_words(0xFF000000u);
        const __m128i transparent = _mm_cmpeq_epi32(_mm_srli_epi32(s, 24), zero);
        return _mm_or_si128(_mm_andnot_si128(alpha_byte, blended),
                            sse2_select(transparent, _mm_and_si128(d, alpha_byte), alpha_byte));
    }
}

// The RGB565 rule for any alpha, lanes with a5 = 0 left as they are.
inline __m128i sse2_blend565_x4(__m128i s, __m128i d) {
    const __m128i m5 = _mm_set1_epi32(0x1F);
    const __m128i m6 = _mm_set1_epi32(0x3F);
    const __m128i a5 = _mm_srli_epi32(s, 27);
    const __m128i keep = _mm_sub_epi32(_mm_set1_epi32(31), a5);
    // Levels and products stay below 2^16, so 16-bit multiplies and minimums work on the 32-bit lanes.
    auto channel = [&](int shift, __m128i mask) {
        const __m128i sl = _mm_and_si128(_mm_srli_epi32(s, shift), mask);
        const __m128i dl = _mm_and_si128(_mm_srli_epi32(d, shift), mask);
        return _mm_min_epi16(_mm_add_epi32(sl, _mm_srli_epi32(_mm_mullo_epi16(dl, keep), 5)), mask);
    };
    const __m128i r = channel(19, m5);
    const __m128i g = channel(10, m6);
    const __m128i b = channel(3, m5);
    // floor(v * 255 / 31) = (v * 1053) >> 7 for v <= 31; green: 4g + ((g >> 3) * 3 >> 3).
    const __m128i w5 = _mm_set1_epi32(1053);
    const __m128i r8 = _mm_srli_epi32(_mm_mullo_epi16(r, w5), 7);
    const __m128i b8 = _mm_srli_epi32(_mm_mullo_epi16(b, w5), 7);
    const __m128i g8 = _mm_add_epi32(
        _mm_slli_epi32(g, 2), _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(g, 3), _mm_set1_epi32(3)), 3));
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r8, 16), _mm_slli_epi32(g8, 8)),
                                     _mm_or_si128(b8, sse2_words(0xFF000000u)));
    return sse2_select(_mm_cmpeq_epi32(a5, _mm_setzero_si128()), d, out);
}

// Four pixels; source lanes outside `lanes` count as 0 (left alone). Blocks all transparent are passed
// over, blocks of opaque and transparent pixels alone need no arithmetic.
template <Rule R>
inline void sse2_block(const std::uint32_t* src, std::uint32_t* dst, __m128i lanes) {
    const __m128i s = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), lanes);
    const __m128i biased = _mm_xor_si128(s, sse2_words(kSse2Bias));
    const __m128i visible = _mm_cmpgt_epi32(biased, sse2_words(kSse2Visible<R> ^ kSse2Bias));
    const int visible_bits = _mm_movemask_epi8(visible);
    if (visible_bits == 0) return;
    const __m128i opaque = _mm_cmpgt_epi32(biased, sse2_words(kSse2Opaque<R> ^ kSse2Bias));
    const int opaque_bits = _mm_movemask_epi8(opaque);
    auto* out = reinterpret_cast<__m128i*>(dst);
    if (opaque_bits == 0xFFFF) {
        if constexpr (R == Rule::blend565) {
            _mm_storeu_si128(out, sse2_blend565_x4(s, _mm_setzero_si128()));
        } else {
            _mm_storeu_si128(out, s);
        }
        return;
    }
    const __m128i d = _mm_loadu_si128(out);
    if constexpr (R == Rule::blend8) {
        _mm_storeu_si128(
            out, opaque_bits == visible_bits ? sse2_select(opaque, s, d) : sse2_blend8_x4<false>(s, d));
    } else if constexpr (R == Rule::text) {
        _mm_storeu_si128(
            out, opaque_bits == visible_bits ? sse2_select(opaque, s, d) : sse2_blend8_x4<true>(s, d));
    } else if constexpr (R == Rule::quantized565) {
        // Alpha 255 is a plain write here, whatever the rule would make of the colour.
        _mm_storeu_si128(out,
                         sse2_select(opaque, s, opaque_bits == visible_bits ? d : sse2_blend565_x4(s, d)));
    } else {
        _mm_storeu_si128(out, sse2_blend565_x4(s, d));
    }
}

template <Rule R>
void sse2_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    if (n < 4) {
        for (std::int32_t i = 0; i < n; ++i)
            blend_pixel<R>(src[i], dst[i]);
        return;
    }
    const __m128i all = _mm_set1_epi32(-1);
    std::int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        sse2_block<R>(src + i, dst + i, all);
    if (i < n) {
        // The last four pixels once more, without those already drawn: every read and write stays in
        // the row.
        const std::int32_t done = i - (n - 4);
        const __m128i lanes = _mm_cmpgt_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(done - 1));
        sse2_block<R>(src + n - 4, dst + n - 4, lanes);
    }
}

// One run word after another, each stored as 16 copies with four stores. Run words are little-endian,
// as this processor is.
inline const std::uint8_t* sse2_fill_run(const std::uint8_t* word_at, const std::uint32_t* colors,
                                         std::uint32_t*& out) {
    std::uint16_t word = 0;
    std::memcpy(&word, word_at, 2);
    const __m128i v = sse2_words(colors[word & 0x0FFFu]);
    auto* to = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(to, v);
    _mm_storeu_si128(to + 1, v);
    _mm_storeu_si128(to + 2, v);
    _mm_storeu_si128(to + 3, v);
    out += (static_cast<std::uint32_t>(word) >> 12) + 1;
    return word_at + 2;
}

std::int32_t sse2_fill_runs(const std::uint8_t* stream, std::size_t words, std::size_t* next,
                            const std::uint32_t* colors, std::uint32_t* row, std::int32_t filled,
                            std::int32_t width) {
    std::uint32_t* out = row + filled;
    std::uint32_t* const end = row + width;
    const std::uint8_t* at = stream + 2 * *next;
    const std::uint8_t* const last = stream + 2 * words;
    if (out < end) {
        // Every run is a pixel at least: with as many words left as pixels, only the pixels need counting.
        if (static_cast<std::size_t>(last - at) / 2 >= static_cast<std::size_t>(end - out)) {
            do {
                at = sse2_fill_run(at, colors, out);
            } while (out < end);
        } else {
            while (out < end && at < last)
                at = sse2_fill_run(at, colors, out);
        }
    }
    *next = static_cast<std::size_t>(at - stream) / 2;
    return static_cast<std::int32_t>(out - row);
}

const Rows kSse2Rows{
    Path::sse2,           sse2_row<Rule::blend8>, sse2_row<Rule::blend565>, sse2_row<Rule::quantized565>,
    sse2_row<Rule::text>, sse2_fill_runs};

}  // namespace

const Rows* sse2_rows() {
    return &kSse2Rows;
}

}  // namespace tamrel::spans

#endif
