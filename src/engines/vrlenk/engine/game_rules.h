#pragma once

#include <cstdint>
#include <memory>

#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/script/script_functions.h"
#include "engines/vrlenk/script/script_vm.h"
#include "engines/vrlenk/world/scene.h"

namespace vrlenk {

// The per-game decisions the engine cannot read from the game's files.
class GameRules {
  public:
    virtual ~GameRules() = default;
    virtual std::int32_t GameNumber() const = 0;
    // Where the scene's catalogue record starts.
    virtual SceneCatalogRef SceneCatalog(const GamePaths& paths, int chapter, int scene) const = 0;
    // Whether the game's one special scene is on, so the engine steps its mini-game this frame.
    virtual bool SpecialSceneActive(const Scene& scene, int chapter, int scene_number) const = 0;
    // The script functions of the gameplay, with the platform's rand() as their random source (the same
    // for both games).
    virtual std::unique_ptr<ScriptFunctions> MakeScriptFunctions(Scene& scene, Hero& hero, ScriptVM& vm,
                                                                 ScriptFnHooks hooks) const;
};

// Game 1: chapters up to 6 keep their scenes in one chapter file of 8000-byte records; later chapters
// have a file per scene.
class Vorlenk1Rules final : public GameRules {
  public:
    std::int32_t GameNumber() const override { return 1; }
    SceneCatalogRef SceneCatalog(const GamePaths& paths, int chapter, int scene) const override;
    bool SpecialSceneActive(const Scene& scene, int chapter, int scene_number) const override {
        return IsCatchScene(scene, chapter, scene_number);
    }

    // The catch mini-game runs in chapter 4, scene 1 while the scene's object 2 (of at least three) is
    // active.
    static bool IsCatchScene(const Scene& scene, int chapter, int scene_number);
};

// Game 2: a file per scene.
class Vorlenk2Rules final : public GameRules {
  public:
    std::int32_t GameNumber() const override { return 2; }
    SceneCatalogRef SceneCatalog(const GamePaths& paths, int chapter, int scene) const override;
    bool SpecialSceneActive(const Scene&, int, int) const override { return false; }
};

// Game 2's rules for 2, game 1's for any other number (the unknown game runs under them).
std::unique_ptr<GameRules> MakeGameRules(int game_number);

}  // namespace vrlenk
