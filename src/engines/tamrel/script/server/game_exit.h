#pragma once

#include <optional>
#include <string>

namespace tamrel::script {

// A game's scripts ending their game: `sys.exit()`, `raise SystemExit`, `os._exit()` and `os.abort()`
// in game code end the game as `engine.Exit()` does, never the program. `os._exit` and `os.abort`
// (in the interpreter's posix module, which every `os` copies) note the end and raise SystemExit, so
// that the script unwinds; the end holds even when the script catches that.
class GameExit {
  public:
    // At set-up, after the boundary's gates.
    static bool install();
    // Where a script's exception is taken: a pending SystemExit is cleared and noted as
    // the game's end (true).
    static bool take_pending_exception();
    // What ended the game since the last take ("sys.exit(3)", "os.abort()"), once; nothing while the
    // game goes on.
    static std::optional<std::string> take();
    // A game start: nothing ended it yet.
    static void reset();
};

}  // namespace tamrel::script
