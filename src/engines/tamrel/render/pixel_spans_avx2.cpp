// The rows eight pixels at a time, for processors with AVX2: the arithmetic of the SSE2 rows widened to
// 256 bits, every pixel as the plain rows make it. Only these functions are built for AVX2 (the rest of
// the program runs on any amd64 processor), and they are used only where the processor has it.

#include "engines/tamrel/render/pixel_spans.h"

#if defined(VELKORAN_SPANS_AVX2)

#include <immintrin.h>

#include <cstring>

#define VELKORAN_AVX2 __attribute__((target("avx2")))

namespace tamrel::spans {

namespace {

VELKORAN_AVX2 inline __m256i avx2_words(std::uint32_t word) {
    return _mm256_set1_epi32(static_cast<int>(word));
}

template <bool Text>
VELKORAN_AVX2 inline __m256i avx2_blend8_x8(__m256i s, __m256i d) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i s_lo = _mm256_unpacklo_epi8(s, zero);
    __m256i s_hi = _mm256_unpackhi_epi8(s, zero);
    const __m256i d_lo = _mm256_unpacklo_epi8(d, zero);
    const __m256i d_hi = _mm256_unpackhi_epi8(d, zero);
    const __m256i a_lo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    const __m256i a_hi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_hi, 0xFF), 0xFF);
    if constexpr (Text) {
        const __m256i alpha_lanes = _mm256_set_epi16(255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0);
        s_lo = _mm256_or_si256(s_lo, alpha_lanes);
        s_hi = _mm256_or_si256(s_hi, alpha_lanes);
    }
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i c127 = _mm256_set1_epi16(127);
    const __m256i one = _mm256_set1_epi16(1);
    __m256i t_lo = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s_lo, a_lo),
                                                     _mm256_mullo_epi16(d_lo, _mm256_sub_epi16(c255, a_lo))),
                                    c127);
    __m256i t_hi = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s_hi, a_hi),
                                                     _mm256_mullo_epi16(d_hi, _mm256_sub_epi16(c255, a_hi))),
                                    c127);
    t_lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t_lo, one), _mm256_srli_epi16(t_lo, 8)), 8);
    t_hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t_hi, one), _mm256_srli_epi16(t_hi, 8)), 8);
    const __m256i blended = _mm256_packus_epi16(t_lo, t_hi);
    if constexpr (Text) {
        return blended;
    } else {
        const __m256i alpha_byte = avx2_words(0xFF000000u);
        const __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), zero);
        return _mm256_or_si256(_mm256_andnot_si256(alpha_byte, blended),
                               _mm256_blendv_epi8(alpha_byte, _mm256_and_si256(d, alpha_byte), transparent));
    }
}

// One 5-6-5 channel of eight pixels: min(s + floor(d * keep / 32), top). Levels and products stay below
// 2^16, so 16-bit multiplies work on the 32-bit lanes.
template <int Shift>
VELKORAN_AVX2 inline __m256i avx2_channel565(__m256i s, __m256i d, __m256i keep, __m256i mask) {
    const __m256i sl = _mm256_and_si256(_mm256_srli_epi32(s, Shift), mask);
    const __m256i dl = _mm256_and_si256(_mm256_srli_epi32(d, Shift), mask);
    return _mm256_min_epu32(_mm256_add_epi32(sl, _mm256_srli_epi32(_mm256_mullo_epi16(dl, keep), 5)), mask);
}

VELKORAN_AVX2 inline __m256i avx2_blend565_x8(__m256i s, __m256i d) {
    const __m256i m5 = _mm256_set1_epi32(0x1F);
    const __m256i m6 = _mm256_set1_epi32(0x3F);
    const __m256i a5 = _mm256_srli_epi32(s, 27);
    const __m256i keep = _mm256_sub_epi32(_mm256_set1_epi32(31), a5);
    const __m256i r = avx2_channel565<19>(s, d, keep, m5);
    const __m256i g = avx2_channel565<10>(s, d, keep, m6);
    const __m256i b = avx2_channel565<3>(s, d, keep, m5);
    const __m256i w5 = _mm256_set1_epi32(1053);
    const __m256i r8 = _mm256_srli_epi32(_mm256_mullo_epi16(r, w5), 7);
    const __m256i b8 = _mm256_srli_epi32(_mm256_mullo_epi16(b, w5), 7);
    const __m256i g8 = _mm256_add_epi32(
        _mm256_slli_epi32(g, 2),
        _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(g, 3), _mm256_set1_epi32(3)), 3));
    const __m256i out = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r8, 16), _mm256_slli_epi32(g8, 8)),
                                        _mm256_or_si256(b8, avx2_words(0xFF000000u)));
    return _mm256_blendv_epi8(out, d, _mm256_cmpeq_epi32(a5, _mm256_setzero_si256()));
}

// Eight pixels; source lanes outside `lanes` count as 0 (left alone). One test of the alpha bits tells
// blocks all transparent (passed over) and all opaque (written without reading the frame); only blocks
// with translucent pixels need the arithmetic.
template <Rule R>
VELKORAN_AVX2 inline void avx2_block(const std::uint32_t* src, std::uint32_t* dst, __m256i lanes) {
    const __m256i s = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src)), lanes);
    // The alpha bits that tell a plain write from a pixel left alone: a5 for the RGB565 rule.
    const __m256i alpha = avx2_words(R == Rule::blend565 ? 0xF8000000u : 0xFF000000u);
    if (_mm256_testz_si256(s, alpha)) return;
    auto* out = reinterpret_cast<__m256i*>(dst);
    if (_mm256_testc_si256(s, alpha)) {
        if constexpr (R == Rule::blend565) {
            _mm256_storeu_si256(out, avx2_blend565_x8(s, _mm256_setzero_si256()));
        } else {
            _mm256_storeu_si256(out, s);
        }
        return;
    }
    const __m256i d = _mm256_loadu_si256(out);
    if constexpr (R == Rule::blend565) {
        // Opaque pixels too take arithmetic here (their 5-6-5 colour).
        _mm256_storeu_si256(out, avx2_blend565_x8(s, d));
        return;
    }
    const __m256i a = _mm256_and_si256(s, alpha);
    const __m256i opaque = _mm256_cmpeq_epi32(a, alpha);
    if (_mm256_testc_si256(_mm256_or_si256(opaque, _mm256_cmpeq_epi32(a, _mm256_setzero_si256())),
                           _mm256_set1_epi32(-1))) {
        // Opaque and transparent pixels only.
        _mm256_storeu_si256(out, _mm256_blendv_epi8(d, s, opaque));
    } else if constexpr (R == Rule::blend8) {
        _mm256_storeu_si256(out, avx2_blend8_x8<false>(s, d));
    } else if constexpr (R == Rule::text) {
        _mm256_storeu_si256(out, avx2_blend8_x8<true>(s, d));
    } else {
        // Alpha 255 is a plain write here, whatever the rule would make of the colour.
        _mm256_storeu_si256(out, _mm256_blendv_epi8(avx2_blend565_x8(s, d), s, opaque));
    }
}

template <Rule R>
VELKORAN_AVX2 void avx2_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    if (n < 8) {
        for (std::int32_t i = 0; i < n; ++i)
            blend_pixel<R>(src[i], dst[i]);
        return;
    }
    const __m256i all = _mm256_set1_epi32(-1);
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        avx2_block<R>(src + i, dst + i, all);
    if (i < n) {
        // The last eight pixels once more, without those already drawn.
        const std::int32_t done = i - (n - 8);
        const __m256i lanes =
            _mm256_cmpgt_epi32(_mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0), _mm256_set1_epi32(done - 1));
        avx2_block<R>(src + n - 8, dst + n - 8, lanes);
    }
}

// One run word after another, each stored as 16 copies with two stores.
VELKORAN_AVX2 inline const std::uint8_t* avx2_fill_run(const std::uint8_t* word_at,
                                                       const std::uint32_t* colors, std::uint32_t*& out) {
    std::uint16_t word = 0;
    std::memcpy(&word, word_at, 2);
    const __m256i v = avx2_words(colors[word & 0x0FFFu]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out) + 1, v);
    out += (static_cast<std::uint32_t>(word) >> 12) + 1;
    return word_at + 2;
}

VELKORAN_AVX2 std::int32_t avx2_fill_runs(const std::uint8_t* stream, std::size_t words, std::size_t* next,
                                          const std::uint32_t* colors, std::uint32_t* row,
                                          std::int32_t filled, std::int32_t width) {
    std::uint32_t* out = row + filled;
    std::uint32_t* const end = row + width;
    const std::uint8_t* at = stream + 2 * *next;
    const std::uint8_t* const last = stream + 2 * words;
    if (out < end) {
        // Every run is a pixel at least: with as many words left as pixels, only the pixels need counting.
        if (static_cast<std::size_t>(last - at) / 2 >= static_cast<std::size_t>(end - out)) {
            do {
                at = avx2_fill_run(at, colors, out);
            } while (out < end);
        } else {
            while (out < end && at < last)
                at = avx2_fill_run(at, colors, out);
        }
    }
    *next = static_cast<std::size_t>(at - stream) / 2;
    return static_cast<std::int32_t>(out - row);
}

const Rows kAvx2Rows{
    Path::avx2,           avx2_row<Rule::blend8>, avx2_row<Rule::blend565>, avx2_row<Rule::quantized565>,
    avx2_row<Rule::text>, avx2_fill_runs};

}  // namespace

const Rows* avx2_rows() {
    static const bool usable = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return usable ? &kAvx2Rows : nullptr;
}

}  // namespace tamrel::spans

#undef VELKORAN_AVX2

#endif
