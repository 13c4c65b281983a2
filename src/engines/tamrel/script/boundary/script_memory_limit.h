#pragma once

#include <cstdint>
#include <string_view>

namespace tamrel::script {

// A ceiling on the memory the interpreter holds while game code runs. The interpreter's allocators
// (its raw one, which every larger block comes from, and the arenas of its small-object allocator) are
// wrapped to count what it holds; an allocation made on a thread inside a Scope that would take the
// count past the limit fails, so the script gets a MemoryError and the program goes on. The first
// refusal of a game start is logged once. Allocations outside a Scope (the host's own work, reporting
// an error, a script being ended) are counted but never refused.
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

    // What the engine holds for game code: a text a script handed to it (a name, a dialog's text, a
    // timer's, a save's). Each distinct text counts once per game start, with what keeping it costs,
    // toward the same limit (the engine copies it, and may keep it as long as the game runs). False,
    // with the limit's log line, when it would take the count past the limit.
    static bool hold(std::string_view text);
    // What the engine's copies count for now.
    static std::uint64_t held();

    // A game start: its first refusal is logged again, refusing starts again after a suspend, and the
    // last game's texts count no more.
    static void start_game();
    // Stops refusing until the next game start: a script being ended must be able to get its exception.
    static void suspend();
    // From now until the next game start, every allocation of a compile of game text fails: a compile
    // runs in native code, where only its next allocation can end it, and the game is being left.
    // Safe from any thread.
    static void cut_off_compiles();
    // How often the limit refused an allocation since the process started (a cut-off compile's not
    // counted).
    static std::uint64_t refusals();
    // Run when the system refuses game code memory that the limit allowed: the process itself has run
    // out (its bound is the kernel's), and nothing sound can go on in it. None by default.
    using Exhausted = void (*)();
    static void set_exhausted(Exhausted exhausted);

    // While one lives, the calling thread runs game code: its allocations count against the limit.
    class Scope {
      public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // While one lives, the calling thread compiles game text (see cut_off_compiles).
    class Compiling {
      public:
        Compiling();
        ~Compiling();
        Compiling(const Compiling&) = delete;
        Compiling& operator=(const Compiling&) = delete;
    };
};

}  // namespace tamrel::script
