#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/log.h"

namespace velkoran::bench {

// A benchmark program's main for what opens windows and sound: SDL's offscreen video and dummy audio
// unless the caller chose others, and only errors logged.
inline int run_headless_benchmarks(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    set_log_level(LogLevel::Error);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace velkoran::bench
