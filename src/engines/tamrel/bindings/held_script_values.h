#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/script/channel/script_value.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/scene_object.h"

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
    // What a call keeps that no count of things covers (a cue an animation gains), counted for the rest
    // of the game.
    static void hold_for_game(std::uint64_t bytes);

    // What the program holds for each thing the game's scripts make, besides its name: a scene object
    // (its record, its index entry, its places in the draw lists; a toolbar's or tool's animation besides),
    // a tool's cell in a toolbar, a hero. What varies with what the game handed over (a cue list, an
    // outline, a text box, an animation, the timers) its holder counts as a velkoran::GameMemoryShare.
    static constexpr std::uint64_t kObjectBytes = kCountedObjectBytes;
    static constexpr std::uint64_t kToolCellBytes = 24;
    static constexpr std::uint64_t kHeroBytes = kCountedHeroBytes;
    // Whether the texts held and `made` bytes of what the game made stay within the limit; the reason
    // the game ends when not ("made the program hold more than 512 MiB for what the game made ...").
    static std::optional<std::string> past_limit(std::uint64_t made);
};

}  // namespace tamrel::bindings
