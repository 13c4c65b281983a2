#pragma once

#include <cstdint>
#include <functional>

#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/script/script_vm.h"
#include "engines/vrlenk/world/scene.h"

// The 77 native functions that the scenes' call instructions and call terms name by number (0-76):
// switches of scene and hero state, waits, random choices, skips, the blinds and the panel, and the
// gameplay's video, hero, scene-change, chapter-change and sound hooks.
namespace vrlenk {

inline constexpr std::uint32_t kScriptFunctionCount = 77;

// The functions by the number the bytecode calls them with. A numbered run (kHold1..kHold60, kSetExit1..
// kSetExit20, kSkip1..kSkip8) is one function with its argument folded into the number.
enum class ScriptFn : int {
    kHoldItemTest = 0,
    kPlayGameOverVideo = 1,
    kNextChapter = 2,
    kPluginFeature1 = 3,
    kPluginFeature2 = 4,
    kPluginFeature3 = 5,
    kRegistersFromHero = 6,
    kHeroAction0 = 7,
    kHeroAction1 = 8,
    kHideHero = 9,
    kCloseBlinds = 10,
    kClosePanel = 11,
    kRegistersAtPointerHome = 12,
    kDropItemTest = 13,
    kIsItemOnPointer = 14,
    kIsHeroVariant0 = 15,
    kIsHeroVariant1 = 16,
    kIsSceneState1 = 17,
    kIsSceneState2 = 18,
    kIsSceneState3 = 19,
    kLeaveScene = 20,
    kPlaceHeroAtRegisters = 21,
    kUnselectScale = 22,
    kHold1 = 23,
    kHold3 = 24,
    kHold5 = 25,
    kHold10 = 26,
    kHold20 = 27,
    kHold60 = 28,
    kRandomHalf = 29,
    kRandomThird = 30,
    kHoldRandom5 = 31,
    kHoldRandom10 = 32,
    kHoldRandom20 = 33,
    kHoldRandom60 = 34,
    kSkipRandom2 = 35,
    kSkipRandom3 = 36,
    kSelectScale = 37,
    kSelectHeroVariant0 = 38,
    kSelectHeroVariant1 = 39,
    kSetExit1 = 40,
    kSetExit20 = 59,
    kSetSceneState1 = 60,
    kSetSceneState2 = 61,
    kSetSceneState3 = 62,
    kShowHero = 63,
    kOpenBlinds = 64,
    kOpenPanel = 65,
    kSkip1 = 66,
    kSkip8 = 73,
    kAwaitSync = 74,
    kPanelVariant1 = 75,
    kPanelVariant2 = 76,
};

// What the functions ask of the gameplay, in this order; an empty hook is skipped and the rest of the
// function still runs.
struct ScriptFnHooks {
    std::function<void(const char* name)> play_video;
    // Asks the scene's plug-in for feature n.
    std::function<void(int n)> plugin_feature;
    // Switches the hero's sprite set to variant 0 or 1.
    std::function<void(int variant)> select_hero_variant;
    // Sets the hero's action (0 and 1: one-shot animations).
    std::function<void(int action)> hero_animation;
    // Settles the hero on the walk grid at its new position.
    std::function<void()> place_hero;
    std::function<void()> scene_state_changed;
    // Stores the scene, keeps the registers as the hero's next placement and changes to `exit_target`.
    std::function<void()> leave_scene;
    // Forgets the chapter's scenes and starts the next chapter at scene 1.
    std::function<void()> next_chapter;
    // Plays sound group 1.
    std::function<void()> group_sound;
};

class ScriptFunctions {
  public:
    // `random` returns a non-negative pseudo-random number; the platform's rand() unless a caller (a test)
    // chooses the numbers.
    ScriptFunctions(Scene& scene, Hero& hero, ScriptVM& vm, ScriptFnHooks hooks,
                    std::function<int()> random = DefaultRandom());

    // Runs function `index` and answers 1 for an action, 1 or 0 for a condition. An index above 76, taken
    // unsigned, answers 0 and does nothing.
    int Call(int index);
    int Call(ScriptFn fn) { return Call(static_cast<int>(fn)); }

    static std::function<int()> DefaultRandom();

  private:
    void AddHold(int amount);
    void MoveHeroToRegisters();

    Scene& scene_;
    Hero& hero_;
    ScriptVM& vm_;
    ScriptFnHooks hooks_;
    std::function<int()> random_;
};

}  // namespace vrlenk
