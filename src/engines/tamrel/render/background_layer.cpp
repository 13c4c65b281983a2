#include "engines/tamrel/render/background_layer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "engines/tamrel/render/rgb565.h"

namespace tamrel {

bool BackgroundLayer::upload(const DecodedImage& image) {
    if (image.width <= 0 || image.height <= 0 || image.pixels.empty()) return false;
    // A picture whose bytes do not cover its size is refused rather than read past its end.
    const std::uint64_t bytes =
        static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * 4;
    if (image.pixels.size() < bytes) return false;
    if (pixels_.size() < bytes) {
        velkoran::ZeroedPages storage(static_cast<std::size_t>(bytes));
        if (storage.empty()) return false;
        pixels_ = std::move(storage);
    }
    width_ = image.width;
    height_ = image.height;
    bytes_ = static_cast<std::size_t>(bytes);
    std::memcpy(pixels_.data(), image.pixels.data(), bytes_);
    if (rgb565_parity_) quantize_floyd_steinberg();
    return true;
}

void BackgroundLayer::clear() {
    width_ = 0;
    height_ = 0;
    bytes_ = 0;
}

namespace {

// The 8-bit value of every 5-bit and 6-bit level.
template <int Bits>
constexpr std::array<std::uint8_t, (1 << Bits)> widened_levels() {
    std::array<std::uint8_t, (1 << Bits)> levels{};
    for (std::uint32_t level = 0; level < levels.size(); ++level)
        levels[level] = static_cast<std::uint8_t>(Bits == 6 ? rgb565::widen6(level) : rgb565::widen5(level));
    return levels;
}

constexpr auto kWidened5 = widened_levels<5>();
constexpr auto kWidened6 = widened_levels<6>();

// One channel of one pixel: rounds the byte plus the error that reached it to a level of `bits` bits and
// returns the error to pass on (in sixteenths, spread below without dividing).
template <int Bits>
std::int32_t quantize_channel(std::uint8_t& byte, std::int32_t accumulated) {
    constexpr std::int32_t kDrop = 8 - Bits;    // low bits that the level loses
    constexpr std::int32_t kStep = 1 << kDrop;  // one level in byte units
    constexpr std::int32_t kMaxLevel = (1 << Bits) - 1;
    std::int32_t level = byte >> kDrop;
    // An arithmetic shift: the error rounds towards minus infinity.
    const std::int32_t remainder = (accumulated >> 4) + (byte & (kStep - 1));
    std::int32_t error = remainder;
    if (remainder > kStep / 2) {
        level = std::min(level + 1, kMaxLevel);
        error = remainder - kStep;
    }
    byte =
        Bits == 6 ? kWidened6[static_cast<std::size_t>(level)] : kWidened5[static_cast<std::size_t>(level)];
    return error;
}

}  // namespace

// Floyd-Steinberg over 5-6-5 levels. Errors are kept as integer multiples (7, 3, 5, 1) and divided by
// 16 when read, so the result does not depend on float rounding. The error rows have a column to spare
// on each side (what reaches them is never read) and the last row's next row is thrown away, so the
// loop has no edge cases.
void BackgroundLayer::quantize_floyd_steinberg() {
    const std::size_t w = static_cast<std::size_t>(width_);
    std::vector<std::int32_t> current((w + 2) * 3, 0);
    std::vector<std::int32_t> next((w + 2) * 3, 0);
    for (std::int32_t row = 0; row < height_; ++row) {
        std::fill(next.begin(), next.end(), 0);
        std::uint8_t* pixel =
            static_cast<std::uint8_t*>(pixels_.data()) + static_cast<std::size_t>(row) * w * 4;
        std::int32_t* here = current.data() + 3;
        std::int32_t* below = next.data() + 3;
        for (std::size_t x = 0; x < w; ++x, pixel += 4, here += 3, below += 3) {
            // Channels in the order red, green, blue; bytes 2, 1, 0 of the pixel.
            std::int32_t errors[3];
            errors[0] = quantize_channel<5>(pixel[2], here[0]);
            errors[1] = quantize_channel<6>(pixel[1], here[1]);
            errors[2] = quantize_channel<5>(pixel[0], here[2]);
            for (std::ptrdiff_t c = 0; c < 3; ++c) {
                const std::int32_t e = errors[c];
                here[3 + c] += 7 * e;
                below[c - 3] += 3 * e;
                below[c] += 5 * e;
                below[3 + c] += e;
            }
        }
        current.swap(next);
    }
}

bool BackgroundLayer::copy_window(void* dst, std::int32_t dst_width, std::int32_t row_count,
                                  std::int32_t pitch, std::int32_t x, std::int32_t y) const {
    if (dst == nullptr || dst_width <= 0 || pitch <= 0 || row_count <= 0) return false;
    if (width_ <= 0 || height_ <= 0 || bytes_ == 0) return false;
    auto* out = static_cast<std::uint8_t*>(dst);
    const std::size_t dst_pitch = static_cast<std::size_t>(pitch);
    if (x < 0 || x >= width_ || y < 0 || y >= height_) {
        std::memset(out, 0, dst_pitch * static_cast<std::size_t>(row_count));
        return false;
    }
    // A pitch narrower than the row would make rows overlap; never write past the row's pitch.
    const std::int32_t row_pixels = std::min(dst_width, pitch / 4);
    const std::int32_t copied = std::min(row_pixels, width_ - x);
    const std::int32_t rows = std::min(row_count, height_ - y);
    const std::size_t copy_bytes = static_cast<std::size_t>(copied) * 4;
    const std::size_t fill_bytes = static_cast<std::size_t>(row_pixels - copied) * 4;
    const std::size_t src_pitch = static_cast<std::size_t>(width_) * 4;
    const std::uint8_t* src = static_cast<const std::uint8_t*>(pixels_.data()) +
                              static_cast<std::size_t>(y) * src_pitch + static_cast<std::size_t>(x) * 4;
    for (std::int32_t row = 0; row < rows; ++row) {
        std::memcpy(out, src, copy_bytes);
        if (fill_bytes != 0) std::memset(out + copy_bytes, 0, fill_bytes);
        out += dst_pitch;
        src += src_pitch;
    }
    if (rows < row_count) std::memset(out, 0, dst_pitch * static_cast<std::size_t>(row_count - rows));
    return true;
}

}  // namespace tamrel
