#pragma once

namespace velkoran::test {

// How many times the time the program promises (to end within a second, to answer its window every
// second) a test allows: the sanitizers make the program and the programs it starts two to three times
// slower, and a busy machine slower again. The plain build is held to the promise itself.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long long kTimeAllowance = 4;
#else
inline constexpr long long kTimeAllowance = 1;
#endif

// A promised time in milliseconds (or seconds), as a test allows for it.
constexpr long long allowed(long long promised) {
    return promised * kTimeAllowance;
}

// Past this, in milliseconds, something the program promises to do within a second or so (to end on a
// leave, to answer its window) is taken for a hang. A test holds the program to this, not to the promise,
// so that a busy machine passes it; the benchmarks (bench/) measure the promise itself.
inline constexpr long long kHangMs = allowed(20'000);

}  // namespace velkoran::test
