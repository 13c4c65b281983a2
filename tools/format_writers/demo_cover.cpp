/*
 * Paints an opaque RGBA canvas that starts white and encodes it as a PNG. gradient, rect and
 * ellipse each come down to per-pixel calls of blend, which clips to the canvas and mixes only the
 * colour bytes, so alpha stays 255.
 */
#include "format_writers/demo_cover.h"

#include <algorithm>
#include <cmath>

#include "format_writers/png_writer.h"

namespace velkoran::test {

DemoCover::DemoCover() : rgba_(static_cast<std::size_t>(kWidth) * kHeight * 4, 255) {}

// Mixes linearly toward the colour by alpha, capped at 1: under 0, over 200 and alpha 0.25 give
// 50. Pixels off the canvas, and alpha of 0 or less, are skipped.
void DemoCover::blend(std::int32_t x, std::int32_t y, Rgb colour, double alpha) {
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight || alpha <= 0.0) return;
    const double a = std::min(alpha, 1.0);
    std::uint8_t* pixel = &rgba_[(static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) * 4];
    const auto mix = [a](std::uint8_t under, std::uint8_t over) {
        return static_cast<std::uint8_t>(std::lround(under + (over - under) * a));
    };
    pixel[0] = mix(pixel[0], colour.r);
    pixel[1] = mix(pixel[1], colour.g);
    pixel[2] = mix(pixel[2], colour.b);
}

void DemoCover::gradient(std::int32_t y0, std::int32_t y1, Rgb top, Rgb bottom) {
    for (std::int32_t y = std::max(0, y0); y < std::min(kHeight, y1); ++y) {
        // t runs from 0 on row y0 to 1 on row y1-1. With y0 0, y1 3, top 0 and bottom 100, the
        // rows get 0, 50 and 100. A one-row band takes the top colour.
        const double t = y1 - y0 > 1 ? static_cast<double>(y - y0) / (y1 - y0 - 1) : 0.0;
        const auto channel = [t](std::uint8_t from, std::uint8_t to) {
            return static_cast<std::uint8_t>(std::lround(from + (to - from) * t));
        };
        const Rgb row{channel(top.r, bottom.r), channel(top.g, bottom.g), channel(top.b, bottom.b)};
        for (std::int32_t x = 0; x < kWidth; ++x)
            blend(x, y, row, 1.0);
    }
}

// Half-open: covers x0..x1-1 and y0..y1-1, clipped by blend.
void DemoCover::rect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Rgb colour) {
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x)
            blend(x, y, colour, 1.0);
}

void DemoCover::ellipse(double cx, double cy, double rx, double ry, Rgb colour, double alpha) {
    if (rx <= 0.0 || ry <= 0.0) return;
    const auto x0 = static_cast<std::int32_t>(std::floor(cx - rx - 1.0));
    const auto x1 = static_cast<std::int32_t>(std::ceil(cx + rx + 1.0));
    const auto y0 = static_cast<std::int32_t>(std::floor(cy - ry - 1.0));
    const auto y1 = static_cast<std::int32_t>(std::ceil(cy + ry + 1.0));
    const double edge = std::min(rx, ry);
    for (std::int32_t y = y0; y <= y1; ++y) {
        for (std::int32_t x = x0; x <= x1; ++x) {
            const double dx = (x + 0.5 - cx) / rx;
            const double dy = (y + 0.5 - cy) / ry;
            // Distance inside the edge in pixels, roughly: one pixel of it is smoothed.
            const double inside = (1.0 - std::sqrt(dx * dx + dy * dy)) * edge;
            // Coverage is 1 well inside, 0.5 right on the edge and 0 half a pixel out. With rx =
            // ry = 10 and a pixel centre at distance 10.5, inside is -0.5, so nothing is drawn.
            blend(x, y, colour, alpha * std::clamp(inside + 0.5, 0.0, 1.0));
        }
    }
}

std::vector<std::uint8_t> DemoCover::png() const {
    return encode_rgba_png(kWidth, kHeight, rgba_);
}

}  // namespace velkoran::test
