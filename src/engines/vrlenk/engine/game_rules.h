#pragma once

#include <cstdint>
#include <memory>

#include "engines/vrlenk/data/game_paths.h"

namespace vrlenk {

// The per-game decisions the engine cannot read from the game's files.
class GameRules {
  public:
    virtual ~GameRules() = default;
    virtual std::int32_t GameNumber() const = 0;
    // Where the scene's catalogue record starts.
    virtual SceneCatalogRef SceneCatalog(const GamePaths& paths, int chapter, int scene) const = 0;
};

// Game 1: chapters up to 6 keep their scenes in one chapter file of 8000-byte records; later chapters
// have a file per scene.
class Vorlenk1Rules final : public GameRules {
  public:
    std::int32_t GameNumber() const override { return 1; }
    SceneCatalogRef SceneCatalog(const GamePaths& paths, int chapter, int scene) const override;
};

// Game 2: a file per scene.
class Vorlenk2Rules final : public GameRules {
  public:
    std::int32_t GameNumber() const override { return 2; }
    SceneCatalogRef SceneCatalog(const GamePaths& paths, int chapter, int scene) const override;
};

// Game 2's rules for 2, game 1's for any other number (the unknown game runs under them).
std::unique_ptr<GameRules> MakeGameRules(int game_number);

}  // namespace vrlenk
