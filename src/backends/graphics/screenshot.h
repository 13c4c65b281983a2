#pragma once

#include <cstdint>
#include <filesystem>

namespace velkoran {

// Writes 32-bit pixels (ARGB8888 words, rows top first, pitch in bytes) as a BMP file into a folder that
// exists, replacing the file as disk::write_all does. False, with a log line, on failure.
bool save_screenshot_bmp(const std::filesystem::path& path, const std::uint32_t* pixels, int width,
                         int height, int pitch_bytes);

}  // namespace velkoran
