#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engines/tamrel/script/channel/script_value.h"

namespace tamrel::bindings {

// What an engine function copies out of its arguments into the engine (names, texts, the values of
// timers, objects, dialogs and saves) is held to bounds before the function runs: a text of at most
// kMaxTextBytes, at most kMaxCallTextBytes of text in one call, and every distinct text counted toward
// the scripts' memory limit for as long as the game runs. Past a bound the script gets a MemoryError,
// and the function does nothing.
class HeldScriptValues {
  public:
    static constexpr std::size_t kMaxTextBytes = std::size_t{64} << 10;
    static constexpr std::size_t kMaxCallTextBytes = std::size_t{1} << 20;
    // What keeping one text costs besides its bytes.
    static constexpr std::uint64_t kHeldTextOverheadBytes = 64;

    // True when the call may go on; false with a MemoryError raised.
    static bool admit(std::string_view function, const script::channel::Args& args);
    // A game's start under the scripts' memory limit (0: none): its first value past a bound is logged
    // again, and the last game's texts count no more.
    static void start_game(std::uint64_t limit_bytes);
    // What the engine's copies count for now.
    static std::uint64_t held_bytes();
};

}  // namespace tamrel::bindings
