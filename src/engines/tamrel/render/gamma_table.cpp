/*
 * Builds a 256-entry brightness table from a factor and maps the colour bytes of a finished 32-bit
 * frame through it. apply does nothing until set is given a factor other than 1.0.
 */
#include "engines/tamrel/render/gamma_table.h"

#include <cmath>

namespace tamrel {

void GammaTable::set(float factor) {
    if (factor == factor_) return;
    factor_ = factor;
    identity_ = factor == 1.0f;
    // Identity keeps the old table: it is not read while the mapping is off.
    if (identity_) return;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // 257 * i spreads 0..255 across 0..65535, so after scaling, >> 8 gives the byte: factor 2
        // maps 100 to 51400 >> 8 = 200.
        const float v = static_cast<float>(257 * i) * factor;
        if (v > 65535.0f) {
            table_[i] = 255;
        } else if (v > 0.0f) {
            table_[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 8);
        } else {
            table_[i] = 0;  // zero, negative or not a number
        }
    }
}

void GammaTable::apply(void* pixels, std::int32_t width, std::int32_t height, std::int32_t pitch) const {
    if (identity_ || pixels == nullptr || width <= 0 || height <= 0) return;
    auto* row = static_cast<std::uint8_t*>(pixels);
    const std::uint8_t* table = table_.data();
    // pitch is in bytes, so rows with padding past their pixels are stepped over correctly.
    for (std::int32_t y = 0; y < height; ++y, row += pitch) {
        auto* p = reinterpret_cast<std::uint32_t*>(row);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t v = p[x];
            p[x] = (v & 0xFF000000u) | std::uint32_t{table[(v >> 16) & 0xFF]} << 16 |
                   std::uint32_t{table[(v >> 8) & 0xFF]} << 8 | table[v & 0xFF];
        }
    }
}

}  // namespace tamrel
