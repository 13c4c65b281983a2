#pragma once

// A game engine family of its own for the tests of whatever runs games: its plugin recognises a folder
// with a marker file, its game draws a known picture through the real graphics backend (on the launcher's
// adopted window when one is adopted) and runs one of the two families' main loops, driving a frame hook
// exactly as they do. It counts its logic steps and frames and keeps what it saw.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "backends/input/input_backend.h"
#include "contracts/engine_plugin.h"
#include "contracts/game_candidate.h"

namespace velkoran {
class GraphicsBackend;
class IFrameHook;
}  // namespace velkoran

namespace velkoran::test {

// The loop the fake game runs, as an engine family drives its frame hook.
enum class FakeLoop {
    // The first family's application loop: each round updates the game (one logic step) and draws, then
    // drains the input, offering every event to the hook first. While the hook pauses the game there is
    // no step; the frame is drawn again only within 300 ms of the last input, otherwise the loop waits up
    // to 200 ms for input.
    tamrel,
    // The second family's fixed-step loop: each pass takes the input first (offered to the hook first),
    // then makes a step, which draws, once 70 ms have passed since the last one, waiting for the rest of
    // the interval otherwise. While the hook pauses the game there is no step; the frame is drawn again
    // only within 300 ms of input, otherwise the loop waits up to 200 ms.
    vrlenk,
};

// Names the loop in test output.
inline void PrintTo(FakeLoop loop, std::ostream* out) {
    *out << (loop == FakeLoop::tamrel ? "tamrel" : "vrlenk");
}

inline constexpr std::string_view kFakeEngineId = "fake";
inline constexpr std::string_view kFakeGameId = "fakegame";
// A folder holding this file (its first line is the title) is a fake game.
inline constexpr std::string_view kFakeGameMarker = "fake-game.txt";
inline constexpr int kFakeStepIntervalMs = 70;

// The known picture: the pixel at (x, y) of the game's canvas as an opaque ARGB word.
std::uint32_t fake_game_pixel(int x, int y);

// Makes `folder` a fake game with that title; false when the file cannot be written.
bool write_fake_game(const std::filesystem::path& folder, std::string_view title);
// The candidate the plugin finds in such a folder: canvas 800 by 600, confidence 100.
GameCandidate fake_game_candidate(const std::filesystem::path& folder, std::string_view title);

// One finished frame, handed to the test after the hook drew over the game's picture and before the
// present: the place to read the picture back and to queue further input.
struct FakeFrame {
    int index = 0;  // counts from 0 in each game
    int steps = 0;  // the game's logic steps so far
    bool paused = false;
    GraphicsBackend* graphics = nullptr;
    IFrameHook* hook = nullptr;  // the hook the game was given; null without one
};

enum class FakeGameEnd {
    none,           // still running, or never started
    quit,           // the game got a quit event
    leave,          // the hook asked the loop to end
    round_limit,    // the game gave up after its rounds
    window_failed,  // no window
};

// What the plugin's games did; the test owns it and it outlives every engine.
struct FakeGameRecord {
    int games = 0;         // games run
    int steps = 0;         // logic steps of the last game
    int frames = 0;        // frames the last game presented
    int menu_actions = 0;  // the game-menu action ran (in every game)
    int attaches = 0;      // hook attach and detach calls, in every game
    int detaches = 0;
    bool hook_given = false;       // the last game got a hook
    std::vector<InputEvent> seen;  // the last game's events that the hook did not take
    FakeGameEnd end = FakeGameEnd::none;
};

struct FakeGameOptions {
    FakeLoop loop = FakeLoop::tamrel;
    // The window in window units when the game sets one of its own; 0 keeps the canvas size. The
    // logical canvas stays the candidate's either way.
    int window_width = 0;
    int window_height = 0;
    // The game hands the hook its game-menu action.
    bool gives_menu_action = true;
    // The game ends on its own after this many rounds of its loop, so a script that goes wrong cannot
    // hang a test.
    int max_rounds = 3000;
    // The game destroys its window when it ends; a game that does not leaves its presenter on the window
    // (on the launcher's context when the window is adopted) for whoever runs it to clean up.
    bool closes_window = true;
    // Called for every frame between the hook's drawing and the present.
    std::function<void(const FakeFrame&)> on_frame;
};

class FakeGamePlugin final : public IEnginePlugin {
  public:
    FakeGamePlugin(FakeGameOptions options, FakeGameRecord& record);

    std::string id() const override { return std::string(kFakeEngineId); }
    std::string display_name() const override { return "Fake Game"; }
    std::vector<GameCandidate> detect(const std::filesystem::path& folder, FileSystem& fs) override;
    std::unique_ptr<IGameEngine> create(const GameCandidate& candidate, Backend& backend) override;

    FakeGameOptions& options() { return options_; }

  private:
    FakeGameOptions options_;
    FakeGameRecord& record_;
};

}  // namespace velkoran::test
