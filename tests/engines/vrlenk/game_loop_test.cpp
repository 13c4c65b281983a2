#include "engines/vrlenk/game_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/engine/game_rules.h"
#include "engines/vrlenk/engine/input_state.h"
#include "platform/program_info.h"
#include "platform/wait_keeper.h"
#include "support/deadline.h"
#include "support/fake_frame_hook.h"
#include "support/fake_input_backend.h"
#include "support/log_recorder.h"
#include "support/null_graphics_backend.h"

namespace gorvath {
namespace {

using velkoran::InputEvent;
using velkoran::InputEventType;
using velkoran::LogLevel;
using velkoran::test::FakeFrameHook;
using velkoran::test::FakeInputBackend;
using velkoran::test::LogRecorder;

// An engine that records what the loop asks of it on the fake input clock. A step or a frame may take
// time (the clock moves on), and the test stops the loop by what it has seen.
class RecordingEngine final : public LoopEngine {
  public:
    explicit RecordingEngine(FakeInputBackend& clock) : clock_(clock) {}

    bool initialize_result = true;
    bool running = false;
    bool stepping = true;
    std::vector<std::uint64_t> step_costs_ms;  // step i takes step_costs_ms[i] (0 past the list)
    std::uint64_t frame_cost_ms = 0;
    // Asked after every step and frame: true stops the game (the running flag drops).
    std::function<bool()> stop_when = [] { return false; };

    std::vector<std::uint64_t> steps_at_ms;
    std::vector<std::uint64_t> frames_at_ms;
    std::vector<InputEvent> events;
    std::vector<std::string> calls;

    // Run inside Initialize (the engine reads its data there).
    std::function<void()> on_initialize;

    bool Initialize() override {
        calls.push_back("Initialize");
        if (on_initialize) on_initialize();
        running = initialize_result;
        return initialize_result;
    }
    bool Running() const override { return running; }
    bool Stepping() const override { return stepping; }
    std::int32_t StepInterval() const override { return 70; }
    // What the engine says of its own end (EndReason).
    std::string end_reason;

    void DispatchInput(const InputEvent& event) override {
        events.push_back(event);
        // As the game's own dispatch: a quit or F12 drops the running flag.
        if (event.type == InputEventType::Quit ||
            (event.type == InputEventType::KeyDown && event.key == velkoran::Key::F12))
            running = false;
    }
    void Step() override {
        steps_at_ms.push_back(clock_.now_ms);
        const std::size_t i = steps_at_ms.size() - 1;
        clock_.advance(i < step_costs_ms.size() ? step_costs_ms[i] : 0);
        if (stop_when()) running = false;
    }
    void RenderFrame() override {
        frames_at_ms.push_back(clock_.now_ms);
        clock_.advance(frame_cost_ms);
        if (stop_when()) running = false;
    }
    void Shutdown() override { calls.push_back("Shutdown"); }
    std::string EndReason() const override { return end_reason; }

  private:
    FakeInputBackend& clock_;
};

// A window that says when it wants a picture (exposed, resized, a toast showing or going); the picture
// presented, it keeps it.
class WindowBackend final : public velkoran::test::NullGraphicsBackend {
  public:
    bool wants_picture = false;
    bool needs_present() override { return wants_picture; }
    void present() override { wants_picture = false; }
};

class GameLoopTest : public ::testing::Test {
  protected:
    int Run(velkoran::IFrameHook* hook = nullptr) {
        return RunGameLoop(engine, input, graphics, hook, "Velkoran - Demo", "/games/demo");
    }

    FakeInputBackend input;
    WindowBackend graphics;
    RecordingEngine engine{input};
    LogRecorder log;
};

TEST_F(GameLoopTest, StepsKeepTheirScheduleOrStartItAgainWhenFarBehind) {
    const struct {
        const char* name;
        std::vector<std::uint64_t> costs;
        std::vector<std::uint64_t> steps;
    } cases[] = {
        // The first step is made at once: it draws the first frame.
        {"on time", {}, {0, 70, 140}},
        // The second step is 10 ms late; the third is still due 70 ms after the second's due time.
        {"10 ms late", {80}, {0, 80, 140}},
        // Two intervals late: one step, then the schedule restarts from the present.
        {"two intervals late", {140}, {0, 140, 210}},
        {"a long stall", {1000}, {0, 1000, 1070}},
    };
    for (const auto& c : cases) {
        FakeInputBackend clock;
        RecordingEngine run_engine{clock};
        run_engine.step_costs_ms = c.costs;
        run_engine.stop_when = [&] { return run_engine.steps_at_ms.size() == 3; };
        EXPECT_EQ(RunGameLoop(run_engine, clock, graphics, nullptr, "t", "d"), 0) << c.name;
        EXPECT_EQ(run_engine.steps_at_ms, c.steps) << c.name;
        // Between steps the loop sleeps for what is left of the interval, never longer than 200 ms.
        for (int wait : clock.waits) {
            EXPECT_GT(wait, 0) << c.name;
            EXPECT_LE(wait, 70) << c.name;
        }
    }
}

TEST_F(GameLoopTest, WaitsNeverExceed200MsAndTheLoopNeverSpins) {
    engine.stepping = false;
    FakeFrameHook hook;
    hook.on_leave_query = [&] { hook.leave = input.now_ms >= 1000; };
    EXPECT_EQ(Run(&hook), 0);
    EXPECT_TRUE(engine.steps_at_ms.empty());
    EXPECT_EQ(input.waits, std::vector<int>(5, 200));
}

TEST_F(GameLoopTest, PausedWithoutInputDrawsNothingAndSleeps) {
    FakeFrameHook hook;
    hook.pause = true;
    hook.on_leave_query = [&] { hook.leave = hook.leave_queries > 10; };
    EXPECT_EQ(Run(&hook), 0);
    EXPECT_TRUE(engine.frames_at_ms.empty());
    EXPECT_TRUE(engine.steps_at_ms.empty());
    EXPECT_EQ(input.waits, std::vector<int>(10, 200));
}

TEST_F(GameLoopTest, OneEventWhilePausedGives300MsOfRedraws) {
    FakeFrameHook hook;
    hook.pause = true;
    hook.on_leave_query = [&] { hook.leave = input.now_ms >= 2000; };
    engine.frame_cost_ms = 10;
    input.push_at(1000, FakeInputBackend::move(5, 5));
    EXPECT_EQ(Run(&hook), 0);

    ASSERT_EQ(engine.frames_at_ms.size(), 30u);
    EXPECT_EQ(engine.frames_at_ms.front(), 1000u);
    EXPECT_EQ(engine.frames_at_ms.back(), 1290u);
    EXPECT_TRUE(engine.steps_at_ms.empty());
    // The hook saw the event first; it did not take it, so the engine got it too.
    EXPECT_EQ(hook.events.size(), 1u);
    EXPECT_EQ(engine.events.size(), 1u);
}

// A window that wants a picture while paused gets one at once, though no input came; then the loop sleeps.
// One that keeps wanting pictures (a toast showing) gets one a display frame.
TEST_F(GameLoopTest, PausedTheWindowWantingAPictureGetsOneFrame) {
    FakeFrameHook hook;
    hook.pause = true;
    constexpr std::uint64_t kWantingFrom = 2000;
    constexpr std::uint64_t kWantingUntil = 2400;
    std::vector<std::uint64_t> wanted_at;
    hook.on_leave_query = [&] {
        if (wanted_at.size() < 2 && input.now_ms >= 1000 + 500 * wanted_at.size()) {
            graphics.wants_picture = true;
            wanted_at.push_back(input.now_ms);
        }
        if (input.now_ms >= kWantingFrom && input.now_ms < kWantingUntil) graphics.wants_picture = true;
        hook.leave = input.now_ms >= 3000;
    };
    // The engine's frame presents, and takes a millisecond.
    engine.frame_cost_ms = 1;
    engine.stop_when = [&] {
        graphics.present();
        return false;
    };
    EXPECT_EQ(Run(&hook), 0);
    ASSERT_EQ(wanted_at.size(), 2u);
    const auto first_wanting = std::find_if(engine.frames_at_ms.begin(), engine.frames_at_ms.end(),
                                            [&](std::uint64_t at) { return at >= kWantingFrom; });
    EXPECT_EQ(std::vector<std::uint64_t>(engine.frames_at_ms.begin(), first_wanting), wanted_at);
    const auto wanting = engine.frames_at_ms.end() - first_wanting;
    EXPECT_GE(wanting, (kWantingUntil - kWantingFrom) / 40);
    EXPECT_LE(wanting, (kWantingUntil - kWantingFrom) / 16 + 1) << "a display frame apart at most";
    EXPECT_TRUE(engine.steps_at_ms.empty());
}

TEST_F(GameLoopTest, TheHookTakesEventsFirstAndCanEndTheGame) {
    FakeFrameHook hook;
    hook.consume = true;
    input.push(FakeInputBackend::key_down(27));
    hook.on_leave_query = [&] { hook.leave = hook.leave_queries > 1; };
    EXPECT_EQ(Run(&hook), 0);
    EXPECT_EQ(hook.events.size(), 1u);
    EXPECT_TRUE(engine.events.empty());
    // Leaving by the hook keeps the running flag, and still shuts the engine down.
    EXPECT_TRUE(engine.running);
    EXPECT_EQ(hook.attaches, 1);
    EXPECT_EQ(hook.attached, nullptr);
    EXPECT_EQ(hook.detaches, 1);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"Initialize", "Shutdown"}));
}

TEST_F(GameLoopTest, AQuitEventEndsTheRunWithZeroAfterItsPass) {
    FakeFrameHook hook;
    input.push_at(70, FakeInputBackend::quit());
    EXPECT_EQ(Run(&hook), 0);
    // The pass that took the quit still made its due step.
    EXPECT_EQ(engine.steps_at_ms, (std::vector<std::uint64_t>{0, 70}));
    EXPECT_EQ(hook.attaches, 1);
    EXPECT_EQ(hook.detaches, 1);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"Initialize", "Shutdown"}));
    const int initialized = log.find(
        LogLevel::Info, "GorvathGameEngine::run: initialized (Velkoran - Demo), game_dir=/games/demo");
    const int exited = log.find(LogLevel::Info, "GorvathGameEngine::run: main loop exited");
    EXPECT_GE(initialized, 0);
    EXPECT_GT(exited, initialized);
}

// Whichever way a game ends, one line says why before the loop's last line; the first way wins (a quit
// taken in a pass whose step then ends the game too is the quit).
TEST_F(GameLoopTest, TheGamesEndSaysWhyOnce) {
    const struct {
        const char* name;
        std::vector<InputEvent> events;  // at 140 ms, as a step is due
        bool leave;                      // the pause menu's leave, from 100 ms
        const char* step_reason;         // a step at or after 140 ms ends the game, saying this
        const char* why;
    } cases[] = {
        {"window closed", {FakeInputBackend::quit()}, false, nullptr, "its window was closed"},
        {"window destroyed by another client",
         {FakeInputBackend::window_gone()},
         false,
         nullptr,
         "its window was destroyed by another program"},
        {"F12", {FakeInputBackend::key_down(velkoran::Key::F12)}, false, nullptr, "F12 was pressed"},
        {"pause menu", {}, true, nullptr, "the player left it from the pause menu"},
        {"the game's exit",
         {},
         false,
         "the player chose to leave in the game's menu",
         "the player chose to leave in the game's menu"},
        {"the engine says nothing", {}, false, "", "its engine stopped it"},
        {"a quit, then the step's end",
         {FakeInputBackend::quit()},
         false,
         "its story came to its end",
         "its window was closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInputBackend clock;
        RecordingEngine run_engine{clock};
        log.clear();
        for (const InputEvent& event : c.events)
            clock.push_at(140, event);
        FakeFrameHook hook;
        hook.on_leave_query = [&] { hook.leave = c.leave && clock.now_ms >= 100; };
        run_engine.stop_when = [&] {
            if (c.step_reason == nullptr || clock.now_ms < 140) return false;
            run_engine.end_reason = c.step_reason;
            return true;
        };
        // Far past every end above: a game that does not end is a failure, not a hang.
        run_engine.step_costs_ms = std::vector<std::uint64_t>(100, 0);
        EXPECT_EQ(RunGameLoop(run_engine, clock, graphics, &hook, "t", "d"), 0);
        std::vector<std::string> said;
        for (const auto& entry : log.entries())
            if (entry.text.starts_with("GorvathGameEngine::run: ")) said.push_back(entry.text);
        ASSERT_EQ(said.size(), 3u) << log.dump();
        EXPECT_EQ(said[1], std::string("GorvathGameEngine::run: the game ends: ") + c.why);
        EXPECT_EQ(said[2], "GorvathGameEngine::run: main loop exited");
        EXPECT_EQ(log.count_starting_with(LogLevel::Info, "GorvathGameEngine::run: the game ends: "), 1);
    }
}

// A player with a controller alone reaches every key the game needs: each button below gives the game a
// press and release of its key, and nothing else (the pointer's clicks stay on A and B).
TEST_F(GameLoopTest, AControllersButtonsGiveTheGamesKeys) {
    const struct {
        const char* name;
        std::int32_t button;
        std::int32_t key;  // Key::None: the button gives the game nothing
    } cases[] = {
        {"X, the list to save into", velkoran::PadButton::X, velkoran::Key::F1 + 1},
        {"Y, the list to load from", velkoran::PadButton::Y, velkoran::Key::F1 + 2},
        {"RB, the panel", velkoran::PadButton::RightShoulder, velkoran::Key::F1},
        {"Back, the game's menu", velkoran::PadButton::Back, velkoran::Key::Escape},
        {"LB, free", velkoran::PadButton::LeftShoulder, velkoran::Key::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInputBackend clock;
        RecordingEngine run_engine{clock};
        for (const bool down : {true, false}) {
            InputEvent press;
            press.type = down ? InputEventType::PadButtonDown : InputEventType::PadButtonUp;
            press.pad = 3;
            press.pad_control = c.button;
            clock.push_at(down ? 100 : 120, press);
        }
        run_engine.stop_when = [&] { return clock.now_ms >= 210; };
        run_engine.step_costs_ms = std::vector<std::uint64_t>(100, 0);
        EXPECT_EQ(RunGameLoop(run_engine, clock, graphics, nullptr, "t", "d"), 0);
        std::vector<std::pair<std::int32_t, std::int32_t>> keys;
        for (const InputEvent& event : run_engine.events)
            keys.emplace_back(event.type, event.key);
        if (c.key == velkoran::Key::None) {
            EXPECT_TRUE(keys.empty());
        } else {
            EXPECT_EQ(keys, (std::vector<std::pair<std::int32_t, std::int32_t>>{
                                {InputEventType::KeyDown, c.key}, {InputEventType::KeyUp, c.key}}));
        }
    }
}

TEST_F(GameLoopTest, AFailedInitialisationReturnsOneWithoutShutdownOrHook) {
    engine.initialize_result = false;
    FakeFrameHook hook;
    EXPECT_EQ(Run(&hook), 1);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"Initialize"});
    EXPECT_EQ(hook.attaches, 0);
    EXPECT_EQ(hook.leave_queries, 0);
    EXPECT_TRUE(log.contains(LogLevel::Error, "GorvathGameEngine::run: engine init failed"));
    EXPECT_EQ(log.find(LogLevel::Info, "main loop exited"), -1);
    EXPECT_EQ(log.find(LogLevel::Info, "the game ends"), -1) << "a game that never ran does not end";
}

// A read that waits while the engine starts (a slow disk under its archives) keeps the window answering:
// the hook is attached at once and takes its events, the game's events come to it after the wait, and a
// quit meanwhile gives the wait up and ends the game after its start, with 0.
TEST_F(GameLoopTest, AReadThatWaitsWhileTheGameStartsKeepsTheWindowAnswering) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        void pass() {
            std::unique_lock<std::mutex> lock(mutex);
            opened.wait(lock, [this] { return open; });
        }
        void let_through() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit while it waits" : "a key while it waits");
        engine.events.clear();
        engine.calls.clear();
        engine.steps_at_ms.clear();
        auto gate = std::make_shared<Gate>();
        FakeFrameHook hook;
        bool read = true;
        int attaches_in_wait = 0;
        input.push(FakeInputBackend::key_down(65));
        if (quit) input.push(FakeInputBackend::quit());
        // The first time the window is asked to answer, the disk gives its bytes (unless the game is left).
        hook.on_leave_query = [&] {
            attaches_in_wait = hook.attaches;
            if (!quit) gate->let_through();
        };
        engine.stop_when = [&] { return !engine.events.empty(); };
        engine.on_initialize = [&] { read = velkoran::run_kept([gate] { gate->pass(); }); };
        velkoran::test::run_with_deadline(std::chrono::seconds(20), [&] { EXPECT_EQ(Run(&hook), 0); });
        gate->let_through();
        EXPECT_EQ(read, !quit);
        EXPECT_EQ(attaches_in_wait, 1) << "the pause menu answered while the game started";
        EXPECT_EQ(hook.attaches, 1);
        EXPECT_EQ(hook.detaches, 1);
        ASSERT_GE(engine.events.size(), 1u);
        EXPECT_EQ(engine.events[0].key, 65) << "the key came to the game after the wait";
        EXPECT_EQ(engine.calls, (std::vector<std::string>{"Initialize", "Shutdown"}));
        if (quit) {
            ASSERT_EQ(engine.events.size(), 2u);
            EXPECT_EQ(engine.events[1].type, InputEventType::Quit);
            EXPECT_LE(engine.steps_at_ms.size(), 1u) << "the game ended in its first pass";
        }
    }
}

// The same form as the first family's titles: the program with its version, the title, the folder; a
// title that is the folder's own name is said once.
TEST(GorvathWindowTitleTest, JoinsTheTitleAndTheFolderThatAreThere) {
    const struct {
        const char* title;
        const char* folder;
        const char* after_version;  // what follows "Velkoran v<version>"
    } cases[] = {
        {"", "", ""},
        {"Ворленк: Дело о ветре", "", " - Ворленк: Дело о ветре"},
        {"", "/games/v", " - /games/v"},
        {"Demo", "/games/v", " - Demo - /games/v"},
        {"Ворленк: Дело о ветре", "/games/Ворленк: Дело о ветре", " - Ворленк: Дело о ветре"},
        {"Ворленк", "/games/Ворленк: Дело о ветре", " - Ворленк - /games/Ворленк: Дело о ветре"},
    };
    for (const auto& c : cases) {
        velkoran::GameCandidate candidate;
        candidate.title = c.title;
        candidate.game_dir = c.folder;
        EXPECT_EQ(WindowTitle(candidate),
                  std::string("Velkoran v") + velkoran::kProgramVersion + c.after_version)
            << c.title << " | " << c.folder;
    }
}

TEST(GorvathProfileTest, AnUnknownGameIdRunsAsTheUnknownGameUnderTheFirstGamesRules) {
    for (const char* id : {"unknown", "", "vorlenk3", "VORLENK1"}) {
        const vrlenk::GameProfile profile = ProfileForGameId(id);
        EXPECT_EQ(profile.number, 0) << id;
        EXPECT_EQ(profile.title, "Unknown game") << id;
        EXPECT_EQ(profile.exe_name, "vrlenk.exe") << id;
        const std::unique_ptr<vrlenk::GameRules> rules = vrlenk::MakeGameRules(profile.number);
        EXPECT_NE(dynamic_cast<const vrlenk::Vorlenk1Rules*>(rules.get()), nullptr) << id;
    }
    EXPECT_EQ(ProfileForGameId("vorlenk1").number, 1);
    EXPECT_EQ(ProfileForGameId("vorlenk2").number, 2);
}

TEST(GorvathGameMenuTest, OpensOnlyFromPlayWithoutAScenePlugin) {
    const struct {
        std::int32_t mode;
        bool plugin_active;
        bool opens;
    } cases[] = {
        {vrlenk::GameMode::Play, false, true},         {vrlenk::GameMode::Play, true, false},
        {vrlenk::GameMode::MainMenu, false, false},    {vrlenk::GameMode::SaveMenu, false, false},
        {vrlenk::GameMode::LoadMenu, false, false},    {vrlenk::GameMode::ChapterStart, false, false},
        {vrlenk::GameMode::BeforeIntro, false, false},
    };
    for (const auto& c : cases) {
        vrlenk::GameState state;
        state.mode = c.mode;
        state.plugin_active = c.plugin_active;
        state.request = 9;
        vrlenk::InputState input;
        input.panel_flag = true;
        OpenGameMenu(state, input);
        EXPECT_EQ(state.mode, c.opens ? vrlenk::GameMode::MainMenu : c.mode) << c.mode << c.plugin_active;
        EXPECT_EQ(state.request, c.opens ? 0 : 9) << c.mode << c.plugin_active;
        EXPECT_EQ(input.panel_flag, !c.opens) << c.mode << c.plugin_active;
        EXPECT_EQ(state.plugin_active, c.plugin_active);
    }
}

}  // namespace
}  // namespace gorvath
