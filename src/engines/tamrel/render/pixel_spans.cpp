// The plain rows, one pixel at a time, for processors without vector rows (and as the measure the vector
// rows are tested against), and the choice of the rows in use.

#include "engines/tamrel/render/pixel_spans.h"

namespace tamrel::spans {

namespace {

void plain_blend8_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        blend_pixel8(src[i], dst[i]);
}

void plain_blend565_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        blend_pixel565(src[i], dst[i]);
}

void plain_blend_quantized565_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        blend_quantized_pixel565(src[i], dst[i]);
}

void plain_blend_text_row(const std::uint32_t* src, std::uint32_t* dst, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        blend_text_pixel(src[i], dst[i]);
}

std::int32_t plain_fill_runs(const std::uint8_t* stream, std::size_t words, std::size_t* next,
                             const std::uint32_t* colors, std::uint32_t* row, std::int32_t filled,
                             std::int32_t width) {
    std::size_t i = *next;
    // The check comes before each run, so a last run may carry filled up to width + 15.
    while (filled < width && i < words) {
        // Words are read low byte first: bytes 05 30 make 0x3005, which is four pixels of
        // colors[5].
        const std::uint32_t word = std::uint32_t{stream[2 * i]} | std::uint32_t{stream[2 * i + 1]} << 8;
        ++i;
        const std::uint32_t color = colors[word & 0x0FFFu];
        std::uint32_t* out = row + filled;
        // All 16 slots are written whatever the run length, so the loop has a fixed count; the
        // next run starts at the new filled and overwrites the surplus.
        for (int k = 0; k < 16; ++k)
            out[k] = color;
        filled += static_cast<std::int32_t>(word >> 12) + 1;
    }
    *next = i;
    return filled;
}

const Rows kPlainRows{Path::plain,          plain_blend8_row,
                      plain_blend565_row,   plain_blend_quantized565_row,
                      plain_blend_text_row, plain_fill_runs};

// Prefers AVX2, then SSE2, then the plain rows, since each build reports null when absent.
const Rows* fastest_rows() {
    if (const Rows* avx2 = avx2_rows()) return avx2;
    if (const Rows* sse2 = sse2_rows()) return sse2;
    return &kPlainRows;
}

// Returns a reference so use_path_for_testing can replace the set that rows() hands out.
const Rows*& active_rows() {
    // Chosen once, at the first call, by a function-local static; later calls reuse it.
    static const Rows* active = fastest_rows();
    return active;
}

const Rows* rows_of(Path path) {
    switch (path) {
        case Path::plain:
            return &kPlainRows;
        case Path::sse2:
            return sse2_rows();
        case Path::avx2:
            return avx2_rows();
    }
    // Reached only for a value outside the enumerators; callers then get null or false.
    return nullptr;
}

}  // namespace

const Rows& plain_rows() {
    return kPlainRows;
}

const Rows& rows() {
    return *active_rows();
}

bool has_path(Path path) {
    return rows_of(path) != nullptr;
}

bool use_path_for_testing(Path path) {
    const Rows* chosen = rows_of(path);
    if (chosen == nullptr) return false;
    active_rows() = chosen;
    return true;
}

#if !defined(__SSE2__)
// Without SSE2 in this build this returns null, so fastest_rows and has_path skip that set.
const Rows* sse2_rows() {
    return nullptr;
}
#endif

#if !defined(VELKORAN_SPANS_AVX2)
// Likewise for AVX2 where the compiler cannot build it.
const Rows* avx2_rows() {
    return nullptr;
}
#endif

}  // namespace tamrel::spans
