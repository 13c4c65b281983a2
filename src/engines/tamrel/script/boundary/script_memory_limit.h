#pragma once

#include <cstdint>

namespace tamrel::script {

// A ceiling on the memory the interpreter holds while game code runs. The interpreter's allocators
// (its raw one, which every larger block comes from, and the arenas of its small-object allocator) are
// wrapped to count what it holds; an allocation made inside a Scope that would take the count past the
// limit fails, so the script gets a MemoryError and its game goes on. The first refusal is logged once.
// Allocations outside a Scope (the host's own work, reporting an error) are counted but never refused.
class ScriptMemoryLimit {
  public:
    static constexpr std::uint64_t kDefaultBytes = 512ull << 20;

    // Between the interpreter's pre-initialisation and its start, once.
    static void install();
    static bool installed();

    static void set_limit(std::uint64_t bytes);
    static std::uint64_t limit();
    // What the interpreter holds now.
    static std::uint64_t used();

    // How often the limit refused an allocation since the process started.
    static std::uint64_t refusals();
    // Run when the system refuses game code memory that the limit allowed: the process itself has run
    // out (its bound is the kernel's), and nothing sound can go on in it. None by default.
    using Exhausted = void (*)();
    static void set_exhausted(Exhausted exhausted);

    // While one lives, game code runs: the interpreter's allocations count against the limit.
    class Scope {
      public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
};

}  // namespace tamrel::script
