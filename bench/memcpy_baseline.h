#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "thread_cpu_clock.h"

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

// One plain copy of `bytes` per iteration (a frame's bytes, say), with its rate; thread CPU nanoseconds per
// copy.
inline double time_plain_copies(benchmark::State& state, std::size_t bytes) {
    std::vector<std::uint8_t> source(bytes, 0x5A);
    std::vector<std::uint8_t> target(bytes, 0);
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    const double ns = elapsed_ns(start, state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes));
    return ns;
}
