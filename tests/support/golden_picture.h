#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "support/png_file.h"

// Pictures compared with reviewed copies in tests/data/ (VELKORAN_TEST_DATA). With UPDATE_GOLDEN=1 the
// picture is written there instead, for review.
namespace velkoran::test {

// An RGB565 frame (rows top first, `width` pixels each) widened to RGBA, each channel's bits repeated to
// fill 8 bits, alpha opaque.
RgbaImage rgba_from_rgb565(std::int32_t width, std::int32_t height, std::span<const std::uint16_t> pixels);

// Fails the running test unless the picture equals tests/data/<file_name> pixel for pixel.
void expect_golden_picture(const std::string& file_name, const RgbaImage& picture);

}  // namespace velkoran::test
