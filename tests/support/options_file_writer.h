#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkoran::test {

// The first family's "options.cfg": speech, fx, music, reserved, speed (u32 LE), subtitles byte.
struct OptionsFileSpec {
    std::uint32_t speech = 128;
    std::uint32_t fx = 128;
    std::uint32_t music = 128;
    std::uint32_t reserved = 50;
    std::uint32_t speed = 100;
    std::uint8_t subtitles = 1;
    // Bytes to write: shorter cuts the file, longer pads it with 0xEE.
    std::size_t length = 21;
};

std::vector<std::uint8_t> options_file_bytes(const OptionsFileSpec& spec);

}  // namespace velkoran::test
