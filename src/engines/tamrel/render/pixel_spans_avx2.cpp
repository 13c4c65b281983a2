// The row blends eight pixels at a time, for processors with AVX2. The arithmetic is the four-pixel
// form of pixel_spans.h widened to 256 bits; every pixel comes out the same.

#include "engines/tamrel/render/pixel_spans.h"

#if defined(VELKORAN_SPANS_AVX2)

#include <immintrin.h>

namespace tamrel::spans {

namespace {

__attribute__((target("avx2"))) inline __m256i blend8_x8(__m256i s, __m256i d) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i s_lo = _mm256_unpacklo_epi8(s, zero);
    const __m256i s_hi = _mm256_unpackhi_epi8(s, zero);
    const __m256i d_lo = _mm256_unpacklo_epi8(d, zero);
    const __m256i d_hi = _mm256_unpackhi_epi8(d, zero);
    const __m256i a_lo = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_lo, 0xFF), 0xFF);
    const __m256i a_hi = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s_hi, 0xFF), 0xFF);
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
    const __m256i colour = _mm256_and_si256(_mm256_packus_epi16(t_lo, t_hi), _mm256_set1_epi32(0x00FFFFFF));
    const __m256i transparent = _mm256_cmpeq_epi32(_mm256_srli_epi32(s, 24), zero);
    const __m256i alpha = _mm256_blendv_epi8(
        _mm256_set1_epi32(static_cast<int>(0xFF000000u)),
        _mm256_and_si256(d, _mm256_set1_epi32(static_cast<int>(0xFF000000u))), transparent);
    return _mm256_or_si256(colour, alpha);
}

// One 5-6-5 channel of eight pixels: min(s + floor(d * keep / 32), top). Levels and products stay below
// 2^16, so 16-bit multiplies work on the 32-bit lanes.
template <int Shift>
__attribute__((target("avx2"))) inline __m256i channel565(__m256i s, __m256i d, __m256i keep, __m256i mask) {
    const __m256i sl = _mm256_and_si256(_mm256_srli_epi32(s, Shift), mask);
    const __m256i dl = _mm256_and_si256(_mm256_srli_epi32(d, Shift), mask);
    return _mm256_min_epu32(_mm256_add_epi32(sl, _mm256_srli_epi32(_mm256_mullo_epi16(dl, keep), 5)), mask);
}

__attribute__((target("avx2"))) inline __m256i blend565_x8(__m256i s, __m256i d) {
    const __m256i m5 = _mm256_set1_epi32(0x1F);
    const __m256i m6 = _mm256_set1_epi32(0x3F);
    const __m256i a5 = _mm256_srli_epi32(s, 27);
    const __m256i keep = _mm256_sub_epi32(_mm256_set1_epi32(31), a5);
    const __m256i r = channel565<19>(s, d, keep, m5);
    const __m256i g = channel565<10>(s, d, keep, m6);
    const __m256i b = channel565<3>(s, d, keep, m5);
    const __m256i w5 = _mm256_set1_epi32(1053);
    const __m256i r8 = _mm256_srli_epi32(_mm256_mullo_epi16(r, w5), 7);
    const __m256i b8 = _mm256_srli_epi32(_mm256_mullo_epi16(b, w5), 7);
    const __m256i g8 = _mm256_add_epi32(
        _mm256_slli_epi32(g, 2),
        _mm256_srli_epi32(_mm256_mullo_epi16(_mm256_srli_epi32(g, 3), _mm256_set1_epi32(3)), 3));
    const __m256i out =
        _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(r8, 16), _mm256_slli_epi32(g8, 8)),
                        _mm256_or_si256(b8, _mm256_set1_epi32(static_cast<int>(0xFF000000u))));
    return _mm256_blendv_epi8(out, d, _mm256_cmpeq_epi32(a5, _mm256_setzero_si256()));
}

template <bool Parity>
__attribute__((target("avx2"))) std::int32_t blend_row_x8(const std::uint32_t* src, std::uint32_t* dst,
                                                          std::int32_t n) {
    constexpr std::uint32_t kBias = 0x80000000u;
    const __m256i bias = _mm256_set1_epi32(static_cast<int>(kBias));
    const __m256i opaque_limit =
        _mm256_set1_epi32(static_cast<int>((Parity ? 0xF7FFFFFFu : 0xFEFFFFFFu) ^ kBias));
    const __m256i visible_limit =
        _mm256_set1_epi32(static_cast<int>((Parity ? 0x07FFFFFFu : 0x00FFFFFFu) ^ kBias));
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i biased = _mm256_xor_si256(s, bias);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(biased, visible_limit)) == 0) continue;
        __m256i* out = reinterpret_cast<__m256i*>(dst + i);
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(biased, opaque_limit)) == -1) {
            _mm256_storeu_si256(out, Parity ? blend565_x8(s, _mm256_setzero_si256()) : s);
            continue;
        }
        const __m256i d = _mm256_loadu_si256(out);
        _mm256_storeu_si256(out, Parity ? blend565_x8(s, d) : blend8_x8(s, d));
    }
    return i;
}

}  // namespace

std::int32_t blend_row_avx2(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n, bool parity) {
    return parity ? blend_row_x8<true>(src, dst, n) : blend_row_x8<false>(src, dst, n);
}

namespace {

bool& avx2_enabled() {
    static bool enabled = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return enabled;
}

}  // namespace

bool use_avx2() {
    return avx2_enabled();
}

bool set_avx2_for_testing(bool on) {
    __builtin_cpu_init();
    avx2_enabled() = on && __builtin_cpu_supports("avx2") != 0;
    return avx2_enabled();
}

}  // namespace tamrel::spans

#endif
