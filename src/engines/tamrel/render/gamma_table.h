#pragma once

#include <array>
#include <cstdint>

namespace tamrel {

// The scene's brightness as a lookup table over the colour bytes of the finished frame. A factor of
// 1.0 switches it off entirely; the table is rebuilt only when the factor changes.
class GammaTable {
  public:
    // Factor 1.5 maps 100 to 150 and 200 to 255; 0.5 maps 200 to 100. A negative factor maps to 0.
    void set(float factor);
    // Maps the blue, green and red bytes of every pixel through the table; alpha is kept.
    void apply(void* pixels, std::int32_t width, std::int32_t height, std::int32_t pitch) const;

    float factor() const { return factor_; }
    bool identity() const { return identity_; }
    const std::array<std::uint8_t, 256>& table() const { return table_; }

  private:
    float factor_ = 1.0f;
    bool identity_ = true;
    std::array<std::uint8_t, 256> table_{};
};

}  // namespace tamrel
