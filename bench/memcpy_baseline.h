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

// The loop of a memcpy benchmark measured against drawing that reads `read_bytes` and writes
// `written_bytes`: (read + written) / 2 bytes per iteration, copied in chunks of `chunk_bytes`. Sets the
// memcpy_bytes counter and returns the thread's CPU nanoseconds per iteration.
inline double run_memcpy_of_traffic(benchmark::State& state, std::uint64_t read_bytes,
                                    std::uint64_t written_bytes, std::size_t chunk_bytes) {
    const std::uint64_t total = (read_bytes + written_bytes) / 2;
    std::vector<std::uint8_t> source(chunk_bytes, 0x5A);
    std::vector<std::uint8_t> target(chunk_bytes, 0);
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        copy_in_chunks(total, target, source);
        benchmark::DoNotOptimize(target.data());
    }
    const double ns = elapsed_ns(start, state);
    state.counters["memcpy_bytes"] = static_cast<double>(total);
    return ns;
}
