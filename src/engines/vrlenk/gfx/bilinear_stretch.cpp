/*
 * Scales a picture of packed 32-bit pixels to a new size with bilinear filtering. Taps first gives
 * each target column and each target row two source indices and a weight. Across then blends one
 * source row sideways into four doubles per target column, and Down blends two such rows and
 * rounds each result to a byte. Both pick the AVX2 path at run time when g_avx2 is set; otherwise
 * they use SSE2 or scalar code, chosen at compile time. Every path keeps the same order of
 * operations, so all of them give the same bytes.
 */
#include "engines/vrlenk/gfx/bilinear_stretch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The AVX2 functions get a per-function target attribute, so the rest of the file needs no AVX2
// build flag and g_avx2 chooses at run time.
#define VRLENK_STRETCH_AVX2 1
#endif

namespace vrlenk {

namespace {

// Source index pair and weight of the second, for one target row or column; `keep` is 1 - weight.
struct Tap {
    int first = 0;
    int second = 0;
    double weight = 0.0;
    double keep = 1.0;
};

// Maps each target pixel centre back into the source: position = scale * (i + 0.5) - 0.5. For 4
// source to 8 target pixels the scale is 0.5. i = 1 gives 0.25: first 0, second 1, weight 0.25. i
// = 0 gives -0.25, which keeps first 0 at weight 0. i = 7 gives 3.25: first 3, and second is
// clamped to 3.
std::vector<Tap> Taps(int source_size, int target_size) {
    std::vector<Tap> taps(static_cast<std::size_t>(target_size));
    const double scale = static_cast<double>(source_size) / target_size;
    for (int i = 0; i < target_size; ++i) {
        const double position = scale * (i + 0.5) - 0.5;
        Tap tap;
        // A negative position keeps the defaults, which is the first source pixel at full weight.
        if (position >= 0.0) {
            tap.first = static_cast<int>(position);
            tap.weight = position - tap.first;
        }
        // Clamping keeps both reads inside the source; at the far edge first and second can be
        // equal, and then a * keep + a * weight is just a.
        tap.first = std::min(tap.first, source_size - 1);
        tap.second = std::min(tap.first + 1, source_size - 1);
        tap.keep = 1.0 - tap.weight;
        taps[static_cast<std::size_t>(i)] = tap;
    }
    return taps;
}

// The picture is blended across first (one source row into a row of four doubles per target column),
// then down (two such rows into the target row), in the order of operations of the per-pixel formula
// (a * keep_x + b * weight_x) * keep_y + (c * keep_x + d * weight_x) * weight_y, rounded by + 0.5 and
// truncation: every byte comes out as that formula in double precision gives it.

#if !defined(__SSE2__)

void AcrossScalar(const std::uint32_t* row, const Tap* columns, int count, double* out) {
    // Byte k of each word (k = 0 is the lowest) goes to out[4j + k], the layout every Down variant
    // reads.
    for (int j = 0; j < count; ++j) {
        const std::uint32_t a = row[columns[j].first];
        const std::uint32_t b = row[columns[j].second];
        for (int k = 0; k < 4; ++k) {
            out[4 * j + k] = static_cast<double>((a >> (8 * k)) & 0xFF) * columns[j].keep +
                             static_cast<double>((b >> (8 * k)) & 0xFF) * columns[j].weight;
        }
    }
}

// Every value lies between 0 and 255, so adding 0.5 and truncating rounds half up; 127.5 becomes
// 128.
void DownScalar(const double* top, const double* bottom, const Tap& row, int count, std::uint8_t* out) {
    for (int i = 0; i < 4 * count; ++i) {
        const double value = top[i] * row.keep + bottom[i] * row.weight;
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value + 0.5));
    }
}

#endif

#if defined(__SSE2__)

void AcrossSse2(const std::uint32_t* row, const Tap* columns, int count, double* out) {
    const __m128i zero = _mm_setzero_si128();
    for (int j = 0; j < count; ++j) {
        // Unpacking against zero twice widens the word's four bytes to 32-bit lanes; the two low
        // lanes become doubles here, and the 8-byte shift brings lanes 2 and 3 down for the second
        // pair.
        const __m128i a = _mm_unpacklo_epi16(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(row[columns[j].first])), zero), zero);
        const __m128i b = _mm_unpacklo_epi16(
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(row[columns[j].second])), zero), zero);
        const __m128d keep = _mm_set1_pd(columns[j].keep);
        const __m128d weight = _mm_set1_pd(columns[j].weight);
        const __m128d low =
            _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(a), keep), _mm_mul_pd(_mm_cvtepi32_pd(b), weight));
        const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(a, 8)), keep),
                                        _mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(b, 8)), weight));
        _mm_storeu_pd(out + 4 * j, low);
        _mm_storeu_pd(out + 4 * j + 2, high);
    }
}

void DownSse2(const double* top, const double* bottom, const Tap& row, int count, std::uint8_t* out) {
    const __m128d keep = _mm_set1_pd(row.keep);
    const __m128d weight = _mm_set1_pd(row.weight);
    const __m128d half = _mm_set1_pd(0.5);
    for (int j = 0; j < count; ++j) {
        const __m128d low = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(top + 4 * j), keep),
                                                  _mm_mul_pd(_mm_loadu_pd(bottom + 4 * j), weight)),
                                       half);
        const __m128d high = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(top + 4 * j + 2), keep),
                                                   _mm_mul_pd(_mm_loadu_pd(bottom + 4 * j + 2), weight)),
                                        half);
        // The conversion truncates after + 0.5, which rounds half up. The signed and unsigned
        // saturating packs then squeeze the four results into the low four bytes, and memcpy
        // stores them without any alignment need.
        __m128i bytes = _mm_unpacklo_epi64(_mm_cvttpd_epi32(low), _mm_cvttpd_epi32(high));
        bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
        const int word = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + 4 * j, &word, 4);
    }
}

#endif

#if defined(VRLENK_STRETCH_AVX2)

__attribute__((target("avx2"))) void AcrossAvx2(const std::uint32_t* row, const Tap* columns, int count,
                                                double* out) {
    for (int j = 0; j < count; ++j) {
        // _mm_cvtepu8_epi32 zero-extends all four bytes at once, so one 256-bit multiply-add
        // blends a whole pixel.
        const __m256d a =
            _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(row[columns[j].first]))));
        const __m256d b = _mm256_cvtepi32_pd(
            _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(row[columns[j].second]))));
        _mm256_storeu_pd(out + 4 * j, _mm256_add_pd(_mm256_mul_pd(a, _mm256_set1_pd(columns[j].keep)),
                                                    _mm256_mul_pd(b, _mm256_set1_pd(columns[j].weight))));
    }
}

// Blends one pixel's four doubles down and truncates them after + 0.5, leaving four 32-bit
// results.
__attribute__((target("avx2"))) inline __m128i DownPixelAvx2(const double* top, const double* bottom,
                                                             __m256d keep, __m256d weight) {
    return _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(top), keep),
                                                           _mm256_mul_pd(_mm256_loadu_pd(bottom), weight)),
                                             _mm256_set1_pd(0.5)));
}

__attribute__((target("avx2"))) void DownAvx2(const double* top, const double* bottom, const Tap& row,
                                              int count, std::uint8_t* out) {
    const __m256d keep = _mm256_set1_pd(row.keep);
    const __m256d weight = _mm256_set1_pd(row.weight);
    int j = 0;
    // Two pixels per pass: packing both results to 16 and then 8 bits gives eight bytes, which one
    // 64-bit store writes.
    for (; j + 2 <= count; j += 2) {
        __m128i bytes = _mm_packs_epi32(DownPixelAvx2(top + 4 * j, bottom + 4 * j, keep, weight),
                                        DownPixelAvx2(top + 4 * j + 4, bottom + 4 * j + 4, keep, weight));
        bytes = _mm_packus_epi16(bytes, bytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * j), bytes);
    }
    // An odd count leaves one pixel, which is stored as four bytes in the same way as the SSE2
    // path.
    if (j < count) {
        __m128i bytes = DownPixelAvx2(top + 4 * j, bottom + 4 * j, keep, weight);
        bytes = _mm_packus_epi16(_mm_packs_epi32(bytes, bytes), bytes);
        const int word = _mm_cvtsi128_si32(bytes);
        std::memcpy(out + 4 * j, &word, 4);
    }
}

// Set once at static initialisation from the processor's feature flags. It is atomic so that
// SetStretchAvx2ForTesting can change it without a data race, and relaxed because it orders
// nothing else.
std::atomic<bool> g_avx2{__builtin_cpu_supports("avx2") != 0};

bool HasAvx2() {
    return g_avx2.load(std::memory_order_relaxed);
}

#endif

// Uses AVX2 when it is on, otherwise whichever of SSE2 or the scalar code was compiled in; Down
// chooses the same way.
void Across(const std::uint32_t* row, const Tap* columns, int count, double* out) {
#if defined(VRLENK_STRETCH_AVX2)
    if (HasAvx2()) return AcrossAvx2(row, columns, count, out);
#endif
#if defined(__SSE2__)
    AcrossSse2(row, columns, count, out);
#else
    AcrossScalar(row, columns, count, out);
#endif
}

void Down(const double* top, const double* bottom, const Tap& row, int count, std::uint8_t* out) {
#if defined(VRLENK_STRETCH_AVX2)
    if (HasAvx2()) return DownAvx2(top, bottom, row, count, out);
#endif
#if defined(__SSE2__)
    DownSse2(top, bottom, row, count, out);
#else
    DownScalar(top, bottom, row, count, out);
#endif
}

}  // namespace

bool SetStretchAvx2ForTesting(bool on) {
#if defined(VRLENK_STRETCH_AVX2)
    // Turning the flag on has no effect on a processor without AVX2, so the return value is what
    // Across and Down will actually use.
    g_avx2.store(on && __builtin_cpu_supports("avx2") != 0, std::memory_order_relaxed);
    return g_avx2.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void StretchBilinear(std::span<const std::uint32_t> source, int width, int height, std::uint8_t* target,
                     int target_width, int target_height, int target_pitch_bytes) {
    // A non-positive size, or a source shorter than width * height pixels, returns with nothing
    // written to the target.
    if (width <= 0 || height <= 0 || target_width <= 0 || target_height <= 0 ||
        source.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return;
    }
    const std::vector<Tap> columns = Taps(width, target_width);
    const std::vector<Tap> rows = Taps(height, target_height);
    // Two source rows blended across, kept while the target rows go down the picture.
    const std::size_t row_doubles = static_cast<std::size_t>(target_width) * 4;
    std::vector<double> across(row_doubles * 2);
    // The source row held in each of the two blended slots; -1 matches no row, so an unfilled slot
    // is never taken as a hit.
    int held[2] = {-1, -1};
    const auto slot_of = [&held](int source_row) {
        return held[0] == source_row ? 0 : held[1] == source_row ? 1 : -1;
    };
    const auto fill = [&](int slot, int source_row) {
        held[slot] = source_row;
        Across(source.data() + static_cast<std::size_t>(source_row) * static_cast<std::size_t>(width),
               columns.data(), target_width, across.data() + static_cast<std::size_t>(slot) * row_doubles);
    };
    for (int i = 0; i < target_height; ++i) {
        const Tap& row = rows[static_cast<std::size_t>(i)];
        int top = slot_of(row.first);
        if (top < 0) {
            // The top row goes into the slot that does not hold the bottom row, so filling it
            // never evicts a row this target row still needs.
            top = slot_of(row.second) == 0 ? 1 : 0;
            fill(top, row.first);
        }
        int bottom = slot_of(row.second);
        if (bottom < 0) {
            // Example: enlarging 4 rows to 8, target row 2 needs rows 1 and 2 while the slots hold
            // 0 and 1. Row 1 is found in slot 1, and row 2 replaces row 0 in slot 0, so a row
            // shared by neighbouring target rows is not blended again.
            bottom = 1 - top;
            fill(bottom, row.second);
        }
        // Target row i starts i * target_pitch_bytes into the target and receives 4 * target_width
        // bytes.
        Down(across.data() + static_cast<std::size_t>(top) * row_doubles,
             across.data() + static_cast<std::size_t>(bottom) * row_doubles, row, target_width,
             target + static_cast<std::ptrdiff_t>(i) * target_pitch_bytes);
    }
}

}  // namespace vrlenk
