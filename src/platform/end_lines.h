#pragma once

#include <cstdint>

namespace velkoran {

// The lines of an end the process makes itself, where the program's own code cannot go on: inside a
// library's callback that must not return (Xlib's, when the X server is gone), or past a thread that never
// gave the turn back. Each line goes past every meter and installed sink to the standard error stream and
// to the log file, when it is open, with one write each (nothing is left in a buffer), and the process ends
// at once, running nothing of its own or of its libraries' (no exit handlers, no destructors).
// Nothing here allocates or takes a lock: it may be used in a signal handler, or in a callback of a
// library whose locks are held.
class EndLines {
  public:
    // Writes "[TAG] text\n" (cut at kMostBytes) as log() would, but past meters and sinks.
    static void write(std::int32_t level, const char* text) noexcept;
    // write, then ends the process with `code`.
    [[noreturn]] static void end_now(int code, std::int32_t level, const char* text) noexcept;

    // While it lives, the part that says why the program ends (a game, the launcher) has its line ready
    // for an end where no line can be made then: `start` ("launcher: ends: ") is kept, cut at kMostBytes.
    // Scopes nest (a game in the launcher); made and ended on one thread.
    class Scope {
      public:
        explicit Scope(const char* start);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };
    // Writes `first` (when not null), then the line of each live scope, the innermost first, each as
    // its start followed by `cause`, as errors.
    static void write_with_scopes(const char* first, const char* cause) noexcept;
    // write_with_scopes, then ends the process with `code`.
    [[noreturn]] static void end_with_scopes(int code, const char* first, const char* cause) noexcept;

    // The longest line written; longer texts are cut.
    static constexpr int kMostBytes = 1000;
};

}  // namespace velkoran
