#pragma once

#include <cstdint>
#include <vector>

namespace velkoran::test {

// A demo game's cover picture, painted from a few shapes: the launcher shows it on the demo's tile. An
// 8-bit RGBA canvas, rows from the top; written as a PNG file.
class DemoCover {
  public:
    static constexpr std::int32_t kWidth = 360;
    static constexpr std::int32_t kHeight = 480;

    struct Rgb {
        std::uint8_t r = 0;
        std::uint8_t g = 0;
        std::uint8_t b = 0;
    };

    DemoCover();

    // Rows top to bottom blend from `top` to `bottom`.
    void gradient(std::int32_t y0, std::int32_t y1, Rgb top, Rgb bottom);
    void rect(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, Rgb colour);
    // An ellipse, its edge smoothed over a pixel; `alpha` (0 to 1) lays it over what is there.
    void ellipse(double cx, double cy, double rx, double ry, Rgb colour, double alpha = 1.0);

    std::vector<std::uint8_t> png() const;

  private:
    void blend(std::int32_t x, std::int32_t y, Rgb colour, double alpha);

    std::vector<std::uint8_t> rgba_;
};

}  // namespace velkoran::test
