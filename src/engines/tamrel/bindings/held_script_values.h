#pragma once

#include <cstddef>
#include <string_view>

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::bindings {

// What an engine function copies out of its arguments into the engine (names, texts, the values of
// timers, objects, dialogs and saves) is held to bounds before the function runs: a text of at most
// kMaxTextBytes, at most kMaxCallTextBytes of text in one call, and every distinct text counted toward
// the script memory limit for as long as the game runs. Past a bound the script gets a MemoryError,
// and the function does nothing.
class HeldScriptValues {
  public:
    static constexpr std::size_t kMaxTextBytes = std::size_t{64} << 10;
    static constexpr std::size_t kMaxCallTextBytes = std::size_t{1} << 20;

    // True when the call may go on; false with a MemoryError raised.
    static bool admit(std::string_view function, const script::py::Args& args);
    // A game's first value past a bound is logged again.
    static void start_game();
};

}  // namespace tamrel::bindings
