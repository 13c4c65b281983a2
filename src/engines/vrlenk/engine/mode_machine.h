#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace vrlenk {

struct GameProfile;
struct GameState;
struct InputState;

// What the screen modes do beyond the machine itself, installed by the engine in this order. An empty
// hook is never called (a query then answers as described).
struct ModeHooks {
    std::function<bool()> endGame;                   // #1 mode 2: true ends the game (none: true)
    std::function<void(std::int32_t)> startChapter;  // #2 mode 6: plays the chapter's video
    std::function<bool()> loadScene;                 // #3 mode 7: true when the scene was loaded
    std::function<void(const char*)> showError;      // #4 mode 7: "Scene not found!"
    std::function<void(bool)> slotScreen;            // #5 every step of modes 3 (false) and 4 (true)
    std::function<void()> openLoadMenu;              // #6 F3 in play, menu action 4
    std::function<void()> openSaveMenu;              // #7 F2 in play, menu action 3
    std::function<void()> newGame;                   // #8 menu action 2
    std::function<void()> updateScroll;              // #9 every play step, after #17
    std::function<void()> tickLayers;                // #10 to #13: every play step, after the idle check
    std::function<void()> updateGameplay;            // #11
    std::function<void()> refreshGameplay;           // #12
    std::function<void()> pollSync;                  // #13
    std::function<std::int32_t()> resolvePointer;    // #14 the cursor kind after a click or a scene load
    std::function<bool()> idleCondition;             // #15 play steps count towards the idle click
    std::function<bool()> idleSuppressed;            // #16 true: no idle count this step
    std::function<void()> playAmbient;               // #17 every play step, first
};

// A click zone of the main menu; its edges belong to it.
struct MenuZone {
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
    std::int32_t action = 0;  // 1 play, 2 new game, 3 save menu, 4 load menu, 5 exit
};

// The key and menu state machine: once per engine step it takes the input gathered since the last one,
// handles Esc, F2 and F3, turns presses into one-step clicks, moves the pointer, and runs the current
// screen mode. All its state lives in the game and input states. Main thread only.
class ModeMachine {
  public:
    // A play step with no input for longer than this makes a click by itself.
    static constexpr std::int32_t kIdleStepsBeforeClick = 641;
    static constexpr std::int32_t kIdleClickCursorKind = 32000;
    static constexpr std::int32_t kPanelOpenY = 599;   // the bottom row opens the panel
    static constexpr std::int32_t kPanelCloseY = 366;  // at or above this row it closes

    ModeMachine(GameState* state, InputState* input) : state_(state), input_(input) {}

    // The profile's menu zones, and its default action for a click outside them.
    void SetMenu(const GameProfile& profile);

    void Step();
    void SyncInputFlags();
    void HandleKey();
    void ModeStep();
    void MainMenuStep();
    void PlayStep();
    void EndOfGameStep();
    void SlotScreenStep(bool save);
    void ChapterStartStep();
    void LoadSceneStep();
    void ResetStepCounters();

    ModeHooks hooks;
    std::vector<MenuZone> menu_zones;
    std::int32_t default_action = 0;

  private:
    std::int32_t ResolvePointer() const { return hooks.resolvePointer ? hooks.resolvePointer() : 0; }

    GameState* state_;
    InputState* input_;
};

}  // namespace vrlenk
