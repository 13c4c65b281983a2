#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/engine/game_rules.h"
#include "engines/vrlenk/engine/input_state.h"
#include "engines/vrlenk/media/sound_service.h"
#include "engines/vrlenk/render/interface_panel.h"
#include "engines/vrlenk/render/scene_renderer.h"
#include "engines/vrlenk/script/script_functions.h"
#include "engines/vrlenk/script/script_sync.h"
#include "engines/vrlenk/script/script_vm.h"
#include "engines/vrlenk/world/hero_walker.h"
#include "engines/vrlenk/world/object_animator.h"
#include "engines/vrlenk/world/path_finder.h"
#include "engines/vrlenk/world/pointer_resolver.h"
#include "engines/vrlenk/world/route_resolver.h"
#include "engines/vrlenk/world/scene.h"
#include "engines/vrlenk/world/scene_store.h"
#include "engines/vrlenk/world/walk_cells.h"

// One scene's parts joined together: the walk grid and the path search, the object animation, the script
// machine and its functions, the hero's walk, the route requests, the pointer targets, the script waits and
// the interface panel. All of them are made afresh at every scene entry and reach each other only through
// the hook bundles made here, which capture the gameplay.
namespace vrlenk {

// What the gameplay asks of the engine; any may be empty.
struct EngineHooks {
    std::function<void()> openLoadMenu;
    std::function<void()> openSaveMenu;
    std::function<void()> openMainMenu;
    std::function<void(int scene)> gotoScene;  // a scene of the current chapter is the next to load
    std::function<void()> nextChapter;
    std::function<void(const char* name)> playVideo;
    std::function<void(int number)> runScenePlugin;
};

// The animator's two hooks.
struct ObjectHooks {
    ObjectAnimator::RunScriptHook run_script;
    ObjectAnimator::PlayWaveHook play_wave;
};

// A hero position waiting for the next scene entry.
struct HeroPlacement {
    std::int32_t direction = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;  // the sprite's top row
    std::int32_t model = 0;
};

class Gameplay {
  public:
    // The scene, the input and the rules (may be null) must outlive the gameplay, which refers to itself
    // from its hooks and so is never moved.
    Gameplay(Scene& scene, InputState& input, const GameRules* rules);
    Gameplay(const Gameplay&) = delete;
    Gameplay& operator=(const Gameplay&) = delete;

    // Replaces every per-scene part.
    void build();
    // A fresh hero, then build.
    void rebuild();
    // Completes a scene that BuildScene has just made from `record`: the per-scene memory, the objects'
    // restart, the hero's placement and (unless a saved position was waiting) the scene's entry rule.
    void enterScene(const SceneRecord& record, int chapter, int scene_number);
    // A position restored from a saved game, used (and the entry rule skipped) at the next scene entry.
    void setSavedHeroPosition(int direction, int x, int y, int model);

    // Runs the instruction list at `index`; a run that suspends is recorded as the script wait.
    std::int32_t runScript(std::int32_t index);
    // Runs the target of the rule chain starting at `rule`; the result becomes the hero's target id. 0 when
    // no rule answers.
    std::int32_t runRule(std::int32_t rule);
    // The VM's current object as an index into the scene's objects, -1 when there is none.
    std::int32_t selectedObjectIndex() const;
    // Hands the hero's x and the VM's rewind state to the scene and steps the objects once.
    void publishHeroState();
    void tickHero(std::int32_t tick);
    // Resolves the pointer and hands this step's click to the route requests.
    void updatePointer();
    // The renderer's view of the hero's current picture.
    void updateHeroFrame();
    // Puts the hero on the walk grid, on the nearest open cell when it stands on a closed one.
    void snapHeroToGrid();
    // A position from a saved game: as snapHeroToGrid on an open cell of the grid, else onto the nearest
    // open cell of the whole grid.
    void placeSavedHero();

    ScriptHooks makeScriptHooks();
    ScriptFnHooks makeScriptFnHooks();
    ObjectHooks makeObjectHooks();
    HeroWalker::Hooks makeHeroHooks();
    RouteResolver::Hooks makeSectionHooks();
    PointerResolver::Hooks makeResolverHooks();
    InterfacePanel::Hooks makeUiSystemHooks();
    SyncHooks makeSyncHooks();

    Scene* scene;
    InputState* input;
    const GameRules* rules;
    const HeroModel* hero_models = nullptr;
    std::vector<std::int32_t> hero_entries;  // triples {direction, x, y} per chapter
    UiLayout ui_layout{};
    SoundService* sounds = nullptr;
    EngineHooks engine;
    std::int32_t scene_number = 0;
    std::optional<HeroPlacement> scripted_entry;
    std::optional<HeroPlacement> saved_entry;
    Hero hero;
    HeroFrame hero_frame;
    WalkCells walk;  // the scene's walk grid; its level is the scene's state
    SceneStore world;
    std::unique_ptr<PathFinder> finder;
    std::unique_ptr<ObjectAnimator> objects;
    std::unique_ptr<ScriptVM> vm;
    std::unique_ptr<ScriptFunctions> functions;
    std::unique_ptr<HeroWalker> walker;
    std::unique_ptr<RouteResolver> route;
    std::unique_ptr<PointerResolver> pointer;
    std::unique_ptr<ScriptSync> sync;
    std::unique_ptr<InterfacePanel> panel;

  private:
    void resetHero();
    void placeHero(int chapter, const std::optional<HeroPlacement>& scripted,
                   const std::optional<HeroPlacement>& saved);
};

}  // namespace vrlenk
