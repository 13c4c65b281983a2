#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "contracts/game_candidate.h"
#include "engines/vrlenk/data/game_profile.h"

namespace velkoran {
class IFrameHook;
class InputBackend;
class GraphicsBackend;
struct InputEvent;
}  // namespace velkoran

namespace vrlenk {
struct GameState;
struct InputState;
}  // namespace vrlenk

namespace gorvath {

// What the main loop asks of the family's engine.
class LoopEngine {
  public:
    virtual ~LoopEngine() = default;
    // Window, presenter, resources, intro; false when the game cannot start.
    virtual bool Initialize() = 0;
    virtual bool Running() const = 0;
    virtual bool Stepping() const = 0;
    virtual std::int32_t StepInterval() const = 0;
    virtual void DispatchInput(const velkoran::InputEvent& event) = 0;
    virtual void Step() = 0;
    // Draws and presents the current state without advancing it.
    virtual void RenderFrame() = 0;
    virtual void Shutdown() = 0;
    // Why the engine's own work (a step, a frame) dropped its running flag, for the line that ends the
    // game; empty when it cannot say.
    virtual std::string EndReason() const { return {}; }
};

// How long the loop waits for input at most in one pass, and how long it keeps redrawing a paused game
// after input.
inline constexpr int kMaxWaitMs = 200;
// The longest wait while a controller moves the pointer, or between the pictures a paused game's window
// wants: a display frame.
inline constexpr int kPadWaitMs = 16;
inline constexpr std::uint64_t kPausedRedrawMs = 300;

// Initialises the engine and runs it on the calling thread until its running flag drops or the hook asks
// to leave: one step per interval of the input clock, the first at once (a late loop catches up by one
// step, then starts the schedule again from the present), never busy-waiting; while the hook pauses the game
// it only redraws, for a while after input. However long a read of the game's data waits, from its start
// on, the window answers (AnsweringWindow): the hook is attached at the first such wait once the window is
// up, else once the engine has started. 1 when the engine cannot start (the hook is then detached again,
// or never attached), else 0. A game that ran ends with one line saying why: the window closed, the
// program asked to end, F12, the pause menu's leave, or what the engine says of its own end.
int RunGameLoop(LoopEngine& engine, velkoran::InputBackend& input, velkoran::GraphicsBackend& graphics,
                velkoran::IFrameHook* hook, const std::string& window_title,
                const std::filesystem::path& game_dir);

// The window title of the program's every game: "Velkoran v0.4.0", then " - " and the title and " - "
// and the folder, each when not empty.
std::string WindowTitle(const velkoran::GameCandidate& candidate);

// The profile a candidate's game id names; an id of neither game gives the unknown profile, which plays by
// the first game's rules.
vrlenk::GameProfile ProfileForGameId(const std::string& game_id);

// The pause menu's game-menu action: from play, without an active scene plug-in, to the game's own menu
// with the panel closed; anything else is left alone.
void OpenGameMenu(vrlenk::GameState& state, vrlenk::InputState& input);

}  // namespace gorvath
