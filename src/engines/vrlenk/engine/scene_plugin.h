#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engines/vrlenk/data/game_paths.h"

namespace vrlenk {

// A scene can ask for a plug-in library of the game ("GAME" + chapter + scene + number + ".DLL") that
// would draw over it. Such overlays are not supported: the probe only says in the log whether the file is
// there and stays inactive.
class ScenePlugin {
  public:
    void Init(const GamePaths& paths);
    // Looks for the library by its exact name (anything of that name counts) and logs what it found, the
    // first time a name is asked for only: a script may ask at every step, or in every term of a long
    // condition.
    void Probe(std::int32_t chapter, std::int32_t scene, std::int32_t number);
    // Before each scene frame is drawn; nothing to do.
    void BeforeDraw() {}

    bool Active() const { return active_ != 0; }
    // The last library name probed.
    const std::string& Name() const { return name_; }

  private:
    GamePaths paths_;
    std::uint8_t active_ = 0;
    std::string name_;
    std::set<std::string> probed_;  // since Init
};

}  // namespace vrlenk
