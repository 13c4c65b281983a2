#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Little-endian integers into byte vectors, for the format writers.
namespace velkoran::test {

inline void put_le16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put_le32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_le16(out, value);
    put_le16(out, value >> 16);
}

// Overwrites the bytes at `at`, which must be there.
inline void set_le16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

inline void set_le32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    set_le16(out, at, value);
    set_le16(out, at + 2, value >> 16);
}

}  // namespace velkoran::test
