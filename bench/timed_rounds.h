#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace velkoran::bench {

// The rounds of each case: VELKORAN_BENCH_ROUNDS, else `otherwise`.
inline int rounds(int otherwise) {
    const char* text = std::getenv("VELKORAN_BENCH_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : otherwise;
}

// The rounds' times in milliseconds as the case's median and slowest, beside the target and whether the
// median met it; `none` says why when no round gave a time.
inline void report_times(benchmark::State& state, std::vector<double> times, long long target_ms,
                         const char* none) {
    if (times.empty()) {
        state.SkipWithError(none);
        return;
    }
    std::sort(times.begin(), times.end());
    state.counters["median_ms"] = times[times.size() / 2];
    state.counters["slowest_ms"] = times.back();
    state.counters["runs"] = static_cast<double>(times.size());
    const double median = times[times.size() / 2];
    state.SetLabel("target: " + std::to_string(target_ms) + " ms, " +
                   (median <= static_cast<double>(target_ms) ? "met" : "NOT MET"));
}

}  // namespace velkoran::bench
