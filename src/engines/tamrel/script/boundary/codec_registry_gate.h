#pragma once

namespace tamrel::script::boundary {

// The interpreter's codec registry (search functions, error handlers) outlives any module: what game code
// registers there is noted by gates of ours in place of the registry's functions (in `_codecs` and in
// `codecs`), so that it goes with the game's other objects at its end, on its script thread. Game code
// may unregister only a search function it registered itself.
//
// Everything here runs with the interpreter lock held.
class CodecRegistryGate {
  public:
    static bool install();
    // Before the interpreter ends: the gates let go of the registry's own functions and refuse.
    static void release();
    // As the game's objects go: its search functions are unregistered (which empties the registry's
    // cache of what they found) and its error handlers replaced by the strict one.
    static void let_go_of_game_codecs();
};

}  // namespace tamrel::script::boundary
