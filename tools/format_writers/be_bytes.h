#pragma once

#include <cstdint>
#include <vector>

// Big-endian integers into byte vectors, for the format writers.
namespace velkoran::test {

inline void put_be16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put_be16(out, value >> 16);
    put_be16(out, value);
}

}  // namespace velkoran::test
