#pragma once

// Damage done to a copy of a game file by hand, as a player's folder gets damaged: bytes overwritten at a
// stride. (Cut short: std::filesystem::resize_file.)

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace velkoran::test {

// Every `stride`-th byte of the file, from the first, becomes `value`; false when it cannot be rewritten.
inline bool overwrite_every_nth_byte(const std::filesystem::path& file, std::size_t stride,
                                     std::uint8_t value = 0xFF) {
    std::vector<char> bytes;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    for (std::size_t i = 0; stride > 0 && i < bytes.size(); i += stride)
        bytes[i] = static_cast<char>(value);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace velkoran::test
