#pragma once

#include <benchmark/benchmark.h>

#include <ctime>

// The thread's CPU time, so ratios between benchmarks of one run hold up on a machine shared with other
// work.
inline double thread_cpu_ns() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// CPU nanoseconds per iteration since `start_ns`.
inline double elapsed_ns(double start_ns, const benchmark::State& state) {
    return (thread_cpu_ns() - start_ns) / static_cast<double>(state.iterations());
}
