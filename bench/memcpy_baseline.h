#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// The plain copy that drawing benchmarks measure themselves against: copying n bytes reads n and writes
// n, so work that reads r and writes w bytes compares with copying (r + w) / 2. The bytes are moved in
// copies of the target's size, so the working set stays that of one frame.
inline void copy_in_chunks(std::uint64_t total_bytes, std::vector<std::uint8_t>& target,
                           const std::vector<std::uint8_t>& source) {
    const std::size_t chunk = std::min(target.size(), source.size());
    std::uint64_t left = total_bytes;
    while (left > 0 && chunk > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk));
        std::memcpy(target.data(), source.data(), n);
        benchmark::ClobberMemory();
        left -= n;
    }
}
