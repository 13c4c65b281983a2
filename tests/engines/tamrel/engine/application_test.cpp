// The first family's application: its window, the frame loop with its exits, the pause rule, the frame
// rate, the empty-scene frame, window sizes, the game-menu action, and games whose data or scripts are
// missing or broken. Devices are fakes on a manual clock unless a test reads a real window back; scripts
// run in the real interpreter.
#include "engines/tamrel/engine/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/pad_devices.h"
#include "contracts/cli_options.h"
#include "contracts/engine_plugin.h"
#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/tamrel_engine_plugin.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "platform/file_system.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_avi_backend.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/script_output.h"
#include "support/script_process_ends.h"
#include "support/script_processes.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::InputEvent;
using velkoran::Key;
using velkoran::LogLevel;
using velkoran::test::FakeInputBackend;

velkoran::CliOptions scripting_off() {
    velkoran::CliOptions options;
    options.script_backend = "python152";
    return options;
}

// A game starts after its window (init) or beside it (start, the game's own thread running its start
// and first tick while the window comes up); what the player sees must not differ.
bool start_game(Application& app, const fs::path& dir, const velkoran::CliOptions& options, bool overlapped) {
    return overlapped ? app.start(dir, options) : app.init(dir, options);
}

const char* way_name(bool overlapped) {
    return overlapped ? "started beside the window" : "started after the window";
}

template <typename Case>
std::vector<std::pair<Case, bool>> cases_both_ways(const std::vector<Case>& cases) {
    std::vector<std::pair<Case, bool>> both;
    for (const bool overlapped : {false, true}) {
        for (const Case& c : cases)
            both.emplace_back(c, overlapped);
    }
    return both;
}

// A game folder, fake devices, a frame hook and the application over them. The hook outlives the
// application, which hands it back at shutdown.
class ApplicationTest : public ::testing::Test {
  protected:
    bool start(const velkoran::CliOptions& options = scripting_off()) {
        return app_->init(game_.dir(), options);
    }
    // Every present moves the clock on by one frame's time, as a display's refresh would.
    void pace_frames(std::uint64_t frame_ms) {
        bundle_.graphics->on_present = [this, frame_ms] { bundle_.input->advance(frame_ms); };
    }

    velkoran::test::TempDir dir_{"velkoran-app"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::LogRecorder log_;
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::FakeFrameHook hook_;
    std::unique_ptr<Application> app_ = std::make_unique<Application>(bundle_.backend);
};

TEST_F(ApplicationTest, TheWindowHasTheGamesTitleAndCanvas) {
    app_->set_frame_hook(&hook_);
    velkoran::CliOptions options = scripting_off();
    options.shader_pack = "crt.glslp";
    ASSERT_TRUE(start(options));
    const velkoran::test::MemoryGraphicsBackend& graphics = *bundle_.graphics;
    EXPECT_EQ(graphics.windows_created, 1);
    EXPECT_EQ(graphics.window_title, "Velkoran v0.4.0 - Unknown game - " + game_.dir().string());
    EXPECT_EQ(graphics.window_width, 800);
    EXPECT_EQ(graphics.window_height, 600);
    EXPECT_EQ(graphics.window_renderer, "auto");
    EXPECT_EQ(graphics.shader_packs, std::vector<std::string>{"crt.glslp"});
    EXPECT_FALSE(graphics.cursor_shown) << "the game draws its own cursor";
    EXPECT_EQ(hook_.attaches, 1);
    EXPECT_EQ(hook_.attached, bundle_.backend.graphics.get());
}

TEST_F(ApplicationTest, ARefusedWindowEndsTheStartBeforeTheEngine) {
    bundle_.graphics->refuse_window = true;
    app_->set_frame_hook(&hook_);
    EXPECT_FALSE(start());
    EXPECT_EQ(hook_.attaches, 0);
    EXPECT_FALSE(bundle_.audio->initialized) << "the engine was never started";
    EXPECT_EQ(app_->run(), 0) << "a loop without a window ends at once";
    EXPECT_EQ(bundle_.input->polls + bundle_.input->tick_reads, 0);
    EXPECT_TRUE(bundle_.input->waits.empty());
}

// The game controllers' start waits through a game's start, and until its first picture is out; a start
// that fails lets it go at once (the launcher shows the next picture and starts them).
TEST_F(ApplicationTest, ControllersStartOnlyOnceTheFirstPictureIsOut) {
    struct Case {
        const char* name;
        bool refuse_window;
    };
    const Case cases[] = {{"a game that starts", false}, {"a start that fails", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velkoran::test::FakeBackendBundle bundle;
        velkoran::PadDevices& pads = *bundle.backend.pads;
        bundle.graphics->refuse_window = c.refuse_window;
        std::vector<bool> held_at_present;
        bundle.graphics->on_present = [&] {
            held_at_present.push_back(pads.held());
            bundle.input->advance(16);
            if (held_at_present.size() == 3)
                bundle.input->push_at(bundle.input->now_ms, FakeInputBackend::quit());
        };
        Application app(bundle.backend);
        const bool started = app.start(game_.dir(), scripting_off());
        EXPECT_EQ(started, !c.refuse_window);
        EXPECT_EQ(pads.held(), started);
        if (!started) continue;
        velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app.run(), 0); });
        ASSERT_EQ(held_at_present.size(), 3u);
        EXPECT_TRUE(held_at_present[0]) << "held as the first picture is shown";
        EXPECT_FALSE(held_at_present[1]) << "let go once it is out";
        EXPECT_FALSE(pads.held());
    }
}

// Every way out of the game ends the loop alike, and says in the log why the game ended (once): a game
// gone back to the library with nothing in its log cannot be told from a fault.
TEST_F(ApplicationTest, EachWayOutEndsTheLoopWithZeroAndShutsDownOnce) {
    struct Case {
        const char* name;
        std::function<void(velkoran::test::FakeBackendBundle&, Application&, velkoran::test::FakeFrameHook&)>
            arrange;
        const char* said;  // the end's log line
    };
    const std::vector<Case> cases = {
        {"window closed", [](auto& b, auto&, auto&) { b.input->push_at(100, FakeInputBackend::quit()); },
         "Application: the game ends: its window was closed"},
        {"window destroyed by another client",
         [](auto& b, auto&, auto&) { b.input->push_at(100, FakeInputBackend::window_gone()); },
         "Application: the game ends: its window was destroyed by another program"},
        {"F12", [](auto& b, auto&, auto&) { b.input->push_at(100, FakeInputBackend::key_down(Key::F12)); },
         "Application: the game ends: F12 was pressed"},
        {"Esc without a key handler",
         [](auto& b, auto&, auto&) { b.input->push_at(100, FakeInputBackend::key_down(Key::Escape, 27)); },
         "Application: the game ends: Esc was pressed (the game takes no keys)"},
        {"the back button",
         [](auto& b, auto&, auto&) { b.input->push_at(100, FakeInputBackend::key_down(Key::Back)); },
         "Application: the game ends: Esc was pressed (the game takes no keys)"},
        {"the scripts' exit",
         [](auto&, Application& app, auto&) { app.engine().scene_host().request_exit(); },
         "Application: the game ends: its scripts asked for its end (Exit)"},
        {"the hook's leave",
         [](auto&, auto&, velkoran::test::FakeFrameHook& hook) { hook.leave_after_renders = 5; },
         "Application: the game ends: the player left it from the pause menu"},
    };
    for (const auto& [c, overlapped] : cases_both_ways(cases)) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(way_name(overlapped));
        velkoran::test::FakeBackendBundle bundle;
        velkoran::test::FakeFrameHook hook;
        bundle.graphics->on_present = [&] { bundle.input->advance(16); };
        Application app(bundle.backend);
        app.set_frame_hook(&hook);
        ASSERT_TRUE(start_game(app, game_.dir(), scripting_off(), overlapped));
        c.arrange(bundle, app, hook);
        log_.clear();
        velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app.run(), 0); });
        EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "Application: the game ends: "), 1) << log_.dump();
        EXPECT_EQ(log_.count_starting_with(LogLevel::Info, c.said), 1) << log_.dump();
        EXPECT_GE(bundle.graphics->present_count, 1);
        EXPECT_EQ(bundle.graphics->destroy_calls, 1);
        EXPECT_EQ(hook.detaches, 1);
        EXPECT_FALSE(hook.game_menu_action) << "the hook keeps no action into a finished game";
        app.shutdown();
        EXPECT_EQ(bundle.graphics->destroy_calls, 1) << "shutdown runs once";
    }
}

TEST_F(ApplicationTest, APausedGameRedrawsOnlyAfterInputAndOtherwiseWaits) {
    for (const bool consumed : {false, true}) {
        SCOPED_TRACE(consumed ? "the pause menu takes the event" : "the game gets the event");
        velkoran::test::FakeBackendBundle bundle;
        velkoran::test::FakeFrameHook hook;
        bundle.graphics->on_present = [&] { bundle.input->advance(16); };
        bundle.graphics->window_wants_picture = false;
        bundle.graphics->mouse_x = 12;
        bundle.graphics->mouse_y = 34;
        hook.pause = true;
        hook.consume = consumed;
        hook.on_leave_query = [&] { hook.leave = bundle.input->now_ms >= 2000; };
        Application app(bundle.backend);
        app.set_frame_hook(&hook);
        ASSERT_TRUE(app.init(game_.dir(), scripting_off()));
        bundle.input->push_at(1000, FakeInputBackend::move(5, 6));
        velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app.run(), 0); });

        // Frames at 1000, 1016, ..., 1296: for 300 ms after the event, then none.
        EXPECT_EQ(bundle.graphics->present_count, 19);
        EXPECT_EQ(hook.renders, 19);
        EXPECT_EQ(bundle.input->waits, std::vector<int>(9, 200)) << "asleep in waits of 200 ms otherwise";
        EXPECT_EQ(app.engine().clock().clock_ms, 0);
        EXPECT_EQ(app.engine().clock().last_ms, 0u) << "the engine never ticked";
        ASSERT_EQ(hook.events.size(), 1u);
        EXPECT_EQ(app.input().hover_text(), consumed ? "hover: -" : "hover: - @ 12,34");
    }
}

// While paused, a window that wants a picture (exposed, restored, resized, a toast showing or going) is
// drawn again at once, though no input came and the game stands still; once it has it, the loop sleeps. One
// that keeps wanting pictures (a toast showing) gets one a display frame, though presents return at once.
TEST_F(ApplicationTest, APausedGameRedrawsWhenTheWindowWantsAPicture) {
    velkoran::test::MemoryGraphicsBackend& graphics = *bundle_.graphics;
    graphics.window_wants_picture = false;
    constexpr std::uint64_t kWantingFrom = 2000;
    constexpr std::uint64_t kWantingUntil = 2400;
    graphics.on_present = [&] {
        bundle_.input->advance(1);
        graphics.window_wants_picture = false;
    };
    hook_.pause = true;
    std::vector<std::uint64_t> wanted_at;
    hook_.on_leave_query = [&] {
        const std::uint64_t now_ms = bundle_.input->now_ms;
        if (wanted_at.size() < 2 && now_ms >= 1000 + 500 * wanted_at.size()) {
            graphics.window_wants_picture = true;
            wanted_at.push_back(now_ms);
        }
        if (now_ms >= kWantingFrom && now_ms < kWantingUntil) graphics.window_wants_picture = true;
        hook_.leave = now_ms >= 3000;
    };
    std::vector<std::uint64_t> presented_at;
    hook_.on_render = [&](velkoran::GraphicsBackend&) { presented_at.push_back(bundle_.input->now_ms); };
    app_->set_frame_hook(&hook_);
    ASSERT_TRUE(start());
    velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app_->run(), 0); });

    ASSERT_EQ(wanted_at.size(), 2u);
    const auto first_wanting = std::find_if(presented_at.begin(), presented_at.end(),
                                            [&](std::uint64_t at) { return at >= kWantingFrom; });
    EXPECT_EQ(std::vector<std::uint64_t>(presented_at.begin(), first_wanting), wanted_at)
        << "one picture each time, when it was wanted";
    const auto wanting = presented_at.end() - first_wanting;
    EXPECT_GE(wanting, (kWantingUntil - kWantingFrom) / 40);
    EXPECT_LE(wanting, (kWantingUntil - kWantingFrom) / 16 + 1) << "a display frame apart at most";
    EXPECT_LT(presented_at.back(), kWantingUntil + 17) << "none once it has its picture";
    EXPECT_EQ(app_->engine().clock().last_ms, 0u) << "the engine never ticked";
}

// Presents that return at once (no vsync asked for, as with the SDL software renderer) would let the
// loop draw as fast as it can; it keeps to the display's rate instead, waiting for input in between.
// Where the present waits for the display, the loop never waits on its own.
TEST_F(ApplicationTest, FramesKeepToTheDisplaysRateWhenPresentsDoNotWait) {
    for (const bool present_waits : {false, true}) {
        SCOPED_TRACE(present_waits ? "the present waits" : "the present returns at once");
        velkoran::test::FakeBackendBundle bundle;
        velkoran::test::FakeFrameHook hook;
        bundle.graphics->refresh_hz = 60;
        bundle.graphics->present_waits = present_waits;
        // A frame costs 2 ms; a waiting present ends at the display's next refresh.
        bundle.graphics->on_present = [&] { bundle.input->advance(present_waits ? 17 : 2); };
        hook.leave_after_renders = 121;
        Application app(bundle.backend);
        app.set_frame_hook(&hook);
        ASSERT_TRUE(app.init(game_.dir(), scripting_off()));
        const std::uint64_t start_ms = bundle.input->now_ms;
        velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app.run(), 0); });
        const std::uint64_t elapsed_ms = bundle.input->now_ms - start_ms;
        if (present_waits) {
            EXPECT_TRUE(bundle.input->waits.empty());
        } else {
            EXPECT_NEAR(static_cast<double>(elapsed_ms), 2000.0, 40.0) << "120 frames at 60 a second";
            ASSERT_FALSE(bundle.input->waits.empty());
            for (const int wait : bundle.input->waits)
                EXPECT_TRUE(wait >= 1 && wait <= 15) << wait;
        }
    }
}

TEST_F(ApplicationTest, TheFrameRateIsMeasuredOverHalfASecondAndRounded) {
    struct Row {
        std::uint64_t frame_ms;
        int frames;  // the first frame whose time is 500 ms or more after the first
        std::int32_t fps;
    };
    const Row rows[] = {{7, 73, 145}, {16, 33, 64}, {30, 18, 35}, {40, 14, 27}, {600, 2, 3}};
    for (const Row& row : rows) {
        for (const int frames : {row.frames - 1, row.frames}) {
            SCOPED_TRACE(std::to_string(row.frame_ms) + " ms a frame, " + std::to_string(frames) + " frames");
            velkoran::test::FakeBackendBundle bundle;
            velkoran::test::FakeFrameHook hook;
            bundle.graphics->on_present = [&] { bundle.input->advance(row.frame_ms); };
            hook.leave_after_renders = frames;
            Application app(bundle.backend);
            app.set_frame_hook(&hook);
            ASSERT_TRUE(app.init(game_.dir(), scripting_off()));
            app.run();
            EXPECT_EQ(app.fps(), frames == row.frames ? row.fps : 0);
        }
    }
}

TEST_F(ApplicationTest, AnEmptySceneShowsThePlaceholderFortyPixelsInside) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug ? "debug tools on" : "debug tools off");
        velkoran::test::FakeBackendBundle bundle;
        velkoran::test::FakeFrameHook hook;
        bundle.graphics->record_primitives = true;
        hook.leave_after_renders = 1;
        Application app(bundle.backend);
        app.set_frame_hook(&hook);
        velkoran::CliOptions options = scripting_off();
        options.debug = debug;
        ASSERT_TRUE(app.init(game_.dir(), options));
        app.run();
        EXPECT_EQ(bundle.graphics->last_clear, 0xff000000u);
        const std::vector<velkoran::Primitive>& drawn = bundle.graphics->primitives;
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn[0].kind, velkoran::PrimitiveKind::OutlineRect);
        EXPECT_EQ((std::vector<int>{drawn[0].a, drawn[0].b, drawn[0].c, drawn[0].d}),
                  (std::vector<int>{40, 40, 720, 520}));
        EXPECT_EQ(drawn[0].color, Application::kPlaceholderColor);
        // The status bar comes only with the debug tools.
        EXPECT_EQ(drawn.size() > 1, debug);
        EXPECT_EQ(bundle.graphics->lock_count, 0) << "nothing to compose";
    }
}

TEST(ApplicationWindowTest, AGameWithoutASceneShowsThePlaceholderOnBlack) {
    if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
    velkoran::test::EnvGuard plain_surface(velkoran::test::kPlainWindowSurface, "0");
    velkoran::test::TempDir dir("velkoran-app-window");
    velkoran::test::GameFolderBuilder game(dir.path() / "game");
    velkoran::Backend backend;
    backend.input = std::make_unique<FakeInputBackend>();
    backend.audio = std::make_unique<velkoran::test::FakeAudioBackend>();
    velkoran::test::FakeFrameHook hook;
    std::vector<std::uint32_t> window(800 * 600, 0x12345678u);
    // At the start of the second iteration the first frame has been presented.
    hook.on_frame_leave_query = [&] {
        if (hook.renders != 1) return;
        const velkoran::Rect all{0, 0, 800, 600};
        EXPECT_TRUE(backend.graphics->read_pixels(&all, window.data(), 800 * 4));
        hook.leave = true;
    };
    {
        Application app(backend);
        app.set_frame_hook(&hook);
        velkoran::CliOptions options = scripting_off();
        options.renderer = "software";
        ASSERT_TRUE(app.init(game.dir(), options));
        EXPECT_EQ(app.run(), 0);
    }
    if (const char* out = std::getenv("TAMREL_PLACEHOLDER_SCREENSHOT")) {
        velkoran::test::write_png(out, velkoran::test::rgba_from_words(800, 600, window));
    }
    const velkoran::test::PixelBox outline = velkoran::test::find_pixels(window, 800, 600, 0xffaa6e46u);
    EXPECT_EQ(outline, (velkoran::test::PixelBox{40, 40, 720, 520, 2 * 720 + 2 * 518}));
    const velkoran::test::PixelBox black = velkoran::test::find_pixels(window, 800, 600, 0xff000000u);
    EXPECT_EQ(black.count, 800 * 600 - outline.count) << "everything else is black";
}

TEST_F(ApplicationTest, AWindowSizeFromTheScriptsIsAppliedOnlyInAWindow) {
    struct Row {
        const char* name;
        int fullscreen;
        bool ready;
        std::int32_t width;
        std::int32_t height;
        bool applied;
        const char* line;  // the one log line, or none
    };
    const Row rows[] = {
        {"windowed", 0, true, 640, 480, true, "SetWindowSize: окно 640×480 (логический холст без изменений)"},
        {"fullscreen", 1, true, 640, 480, false,
         "SetWindowSize(640, 480) отложен: игнорируется в fullscreen-режиме"},
        {"no window", 0, false, 640, 480, false, nullptr},
        {"zero width", 0, true, 0, 480, false, nullptr},
        {"negative height", 0, true, 640, -2, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        velkoran::test::FakeBackendBundle bundle;
        velkoran::test::FakeFrameHook hook;
        hook.leave_after_renders = 3;
        Application app(bundle.backend);
        app.set_frame_hook(&hook);
        ASSERT_TRUE(app.init(game_.dir(), scripting_off()));
        bundle.graphics->fullscreen = row.fullscreen;
        bundle.graphics->ready = row.ready;
        app.engine().scene_host().set_window_size(row.width, row.height);
        // Leaving fullscreen later does not bring a dropped size back.
        hook.on_render = [&](velkoran::GraphicsBackend&) { bundle.graphics->fullscreen = 0; };
        log_.clear();
        app.run();
        const std::vector<std::pair<int, int>> expected =
            row.applied ? std::vector<std::pair<int, int>>{{row.width, row.height}}
                        : std::vector<std::pair<int, int>>{};
        EXPECT_EQ(bundle.graphics->window_sizes, expected);
        EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "SetWindowSize"), row.line ? 1 : 0) << log_.dump();
        if (row.line) {
            EXPECT_TRUE(log_.contains(LogLevel::Info, row.line)) << log_.dump();
        }
    }
}

TEST_F(ApplicationTest, TheGameMenuActionAsksForTheGamesMenuAndIsDroppedWithoutScripts) {
    app_->set_frame_hook(&hook_);
    ASSERT_TRUE(static_cast<bool>(hook_.game_menu_action)) << "given before the start";
    ASSERT_TRUE(start());
    ASSERT_TRUE(hook_.pick_game_menu());
    EXPECT_EQ(app_->engine().scene_host().request(), "*");
    hook_.leave_after_renders = 1;
    app_->run();
    EXPECT_EQ(app_->engine().scene_host().request(), "");
    EXPECT_EQ(
        log_.count_starting_with(LogLevel::Warning, "SceneHost: scripting is off — request '*' dropped"), 1);

    // A hook that is replaced loses its action.
    velkoran::test::FakeFrameHook other;
    Application second(bundle_.backend);
    second.set_frame_hook(&other);
    second.set_frame_hook(nullptr);
    EXPECT_FALSE(other.game_menu_action);
}

TEST_F(ApplicationTest, AnExitWaitingForACaptureGoesRightAfterTheCapturedFrame) {
    ASSERT_TRUE(start());
    Engine& engine = app_->engine();
    engine.scene_host().request_exit();
    engine.scene_registry().capture_requested = true;
    bool exit_seen_at_render = false;
    hook_.on_render = [&](velkoran::GraphicsBackend&) { exit_seen_at_render = engine.exit_requested(); };
    app_->set_frame_hook(&hook_);
    EXPECT_EQ(app_->run(), 0);
    EXPECT_EQ(bundle_.graphics->present_count, 1);
    EXPECT_TRUE(exit_seen_at_render) << "processed before the hook drew over the captured frame";
    EXPECT_FALSE(engine.scene_registry().capture_requested);
    EXPECT_FALSE(engine.request_deferred());
}

// Run under AddressSanitizer: a scene request carried out after the frame (held back for a capture) may
// destroy the objects the copied draw list points into; a paused redraw composes a list built again.
TEST_F(ApplicationTest, APausedRedrawAfterADeferredNewGameDrawsNoDestroyedObject) {
    velkoran::test::MultFileWriter mult;
    mult.set_color(1, 0, 0, 255, 255);
    mult.add_entry(mult.add_chunk(), velkoran::test::MultEntrySpec::sprite("box", 40, 40));
    game_.mult("Anim\\box.mult", mult);
    game_.solid_picture("Pics\\back.tif", 800, 600, 0, 0, 90);
    game_.write_archives();
    ASSERT_TRUE(start());
    Engine& engine = app_->engine();
    SceneRegistry& registry = engine.scene_registry();
    registry.load_back(engine.resources(), app_->config(), "Pics/back.tif");
    ASSERT_TRUE(registry.add_visible("box", 0, 5, true));
    ASSERT_TRUE(registry.SetObjectMultFrame(engine.resources(), nullptr, "box", 1, "Anim/box.mult", 0));
    ASSERT_TRUE(registry.direct_setxy("box", 400, 300));
    engine.scene_host().request_new_game();
    registry.capture_requested = true;
    bundle_.input->now_ms = 1000;
    pace_frames(16);

    std::vector<std::uint32_t> centre;
    std::uint64_t first_tick_ms = 0;
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        centre.push_back(bundle_.graphics->pixel(400, 300));
        if (hook_.renders != 1) return;
        first_tick_ms = engine.clock().last_ms;
        EXPECT_FALSE(engine.request_deferred()) << "carried out right after the captured frame";
        // The new game's reset destroys the level's objects while the request is carried out.
        registry.clear_for_new_game();
        hook_.pause = true;
        bundle_.input->push(FakeInputBackend::move(1, 1));
    };
    hook_.leave_after_renders = 2;
    app_->set_frame_hook(&hook_);
    velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app_->run(), 0); });
    EXPECT_EQ(first_tick_ms, 1000u);
    EXPECT_EQ(engine.clock().last_ms, 1000u) << "the second frame was a paused redraw";
    EXPECT_EQ(centre, (std::vector<std::uint32_t>{0xFFFF0000u, 0xFF00005Au}))
        << "the box, then the background without it";
}

TEST_F(ApplicationTest, AVideoFrameIsShownWithOnlyTheHookOverIt) {
    game_.file("Data/intro.avi");
    const std::vector<std::int16_t> silence(4410, 0);
    game_.sound("intro.wav", silence, {}, velkoran::test::Stored::loose);
    app_->set_frame_hook(&hook_);
    ASSERT_TRUE(start());
    velkoran::test::FakeAviBackend::Script pictures;
    pictures.frame_ms = 0.0;
    pictures.frames = 3;
    velkoran::test::FakeAviBackend::Log decoded;
    AviPlayer& player = AviPlayer::instance();
    player.set_backend_factory(
        [&] { return std::make_unique<velkoran::test::FakeAviBackend>(pictures, &decoded); });
    player.set_sleeper([](int) {});
    ASSERT_TRUE(player.start("intro.avi", "intro.wav"));
    app_->engine().hero_scene().set_video_playing(true);
    hook_.leave_after_renders = 3;
    const int clears_before = bundle_.graphics->clear_count;
    app_->run();
    EXPECT_EQ(bundle_.graphics->present_count, 3);
    EXPECT_EQ(hook_.renders, 3);
    EXPECT_EQ(bundle_.graphics->clear_count - clears_before, 3 + 0)
        << "the player clears for its pictures only";
    EXPECT_EQ(bundle_.graphics->draw_frame_count, 3) << "one picture a frame, no scene composed";
    // The player is the process's: the fake decoder reports into this test's locals.
    player.stop();
    player.set_backend_factory([] { return velkoran::video::create_avi_backend(); });
}

TEST_F(ApplicationTest, EscReachesTheGameWhenItHasAKeyHandler) {
    game_.init_script(
        "import engine\n\ndef Start():\n\tengine.SetTimer(\"Later\", 1000000)\n\n"
        "def Click_Keypress(c, k):\n\tpass\n");
    app_->set_frame_hook(&hook_);
    ASSERT_TRUE(start({}));
    bundle_.input->push_at(0, FakeInputBackend::key_down(Key::Escape, 27));
    bundle_.input->push_at(0, FakeInputBackend::key_down(Key::Back));
    hook_.on_leave_query = [&] { hook_.leave = hook_.renders >= 3; };
    EXPECT_EQ(app_->run(), 0);
    EXPECT_FALSE(app_->input().quit_requested()) << "the game's handler takes Esc";
    EXPECT_EQ(hook_.events.size(), 2u);

    // F12 still leaves.
    Application second(bundle_.backend);
    ASSERT_TRUE(second.init(game_.dir(), {}));
    bundle_.input->push(FakeInputBackend::key_down(Key::F12));
    EXPECT_EQ(second.run(), 0);
    EXPECT_TRUE(second.input().quit_requested());
}

// A game whose first scene comes at its timer: it has started, and runs until it is left.
constexpr const char* kGoodInit =
    "import engine\n\ndef Init():\n\tprint \"init ran\"\n\ndef Start():\n\tengine.SetTimer(\"Later\", "
    "1000000)\n";

class ApplicationStartTest : public ApplicationTest, public ::testing::WithParamInterface<bool> {
  protected:
    bool start_game(const velkoran::CliOptions& options) {
        return tamrel::start_game(*app_, game_.dir(), options, GetParam());
    }
};

TEST_P(ApplicationStartTest, AStuckScriptIsCancelledWhenTheWindowCloses) {
    game_.init_script(
        "import engine\n\ndef Start():\n\topen(\"looping\", \"w\").close()\n\twhile 1:\n\t\tpass\n");
    // The close arrives while "Start" loops; the engine takes it from the queue while it waits.
    bool closed = false;
    int polls_at_close = 0;
    bundle_.input->on_poll = [&] {
        if (closed || !fs::exists(game_.dir() / "looping")) return;
        closed = true;
        polls_at_close = bundle_.input->polls;
        bundle_.input->push(FakeInputBackend::quit());
    };
    app_->engine().set_leave_deadline(200ms);
    app_->engine().set_stuck_time(50ms);
    velkoran::test::run_with_deadline(30s, [&] {
        ASSERT_TRUE(start_game({}));
        EXPECT_EQ(app_->run(), 0);
    });
    EXPECT_EQ(log_.count_starting_with(
                  LogLevel::Warning, "ScriptThreadSync: script 'init.Start' has kept the game waiting for "),
              1)
        << "named once it had run for the stuck time\n"
        << log_.dump();
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning,
                      "ScriptThreadSync: script 'init.Start' still ran 200 ms after the game was left; "
                      "cancelling it"))
        << log_.dump();
    // The window's events were taken all through the wait, after the close as well: the close itself was
    // taken, and the events went on being taken while the game waited to be left (how often is the
    // scheduler's to say on a busy machine).
    EXPECT_GE(polls_at_close, 1);
    EXPECT_GE(bundle_.input->polls - polls_at_close, 2);
    EXPECT_TRUE(app_->input().quit_requested()) << "the held close ended the loop";
    EXPECT_EQ(bundle_.graphics->present_count, 1);
}

// A compile of game text runs in native code, where no exception reaches it and no grace would let it end
// on its own: closing the window (as SIGTERM does) or F12 while the start compiles a script far too large
// for the scripts' memory ends the compile at once (its process goes), not at the leave deadline, long
// before it could reach the limit, and the start ends as the player asked.
TEST_P(ApplicationStartTest, ALongCompileIsEndedWhenTheWindowClosesOrThePlayerLeaves) {
    std::string init = "import engine\nx = [";
    for (int i = 0; i < 400000; ++i)
        init += "(a, b), ";
    init += "]\n";
    const std::pair<const char*, InputEvent> ways[] = {{"closed", FakeInputBackend::quit()},
                                                       {"f12", FakeInputBackend::key_down(Key::F12)}};
    for (const auto& [way, leave] : ways) {
        SCOPED_TRACE(way);
        velkoran::test::GameFolderBuilder game(dir_.path() / way);
        game.init_script(init);
        velkoran::test::FakeBackendBundle bundle;
        Application app(bundle.backend);
        bool left = false;
        bundle.input->on_poll = [&] {
            if (left || velkoran::test::largest_script_process_bytes() < (128u << 20)) return;
            left = true;
            bundle.input->push(leave);
        };
        app.engine().set_leave_deadline(60s);
        velkoran::test::run_with_deadline(30s, [&] {
            ASSERT_TRUE(tamrel::start_game(app, game.dir(), {}, GetParam()));
            EXPECT_EQ(app.run(), 0);
        });
        EXPECT_TRUE(left) << "the compile was under way";
    }
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptMemoryLimit:"), 0) << log_.dump();
    EXPECT_EQ(log_.find(LogLevel::Warning, "after the game was left"), -1)
        << "nothing was left to cancel: " << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << "a leave, no failure: " << log_.dump();
}

INSTANTIATE_TEST_SUITE_P(Ways, ApplicationStartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "BesideTheWindow" : "AfterTheWindow");
                         });

// The window is refused while "Init" loops on the game's thread: the start ends all the same, the script
// left as when the window closes, and no frame or tick follows.
TEST_F(ApplicationTest, ARefusedWindowLeavesTheScriptThatStartsBesideIt) {
    game_.init_script(
        "import engine\n\ndef Init():\n\topen(\"looping\", \"w\").close()\n\twhile 1:\n\t\tpass\n\n"
        "def Start():\n\tengine.Exit()\n");
    bundle_.graphics->on_create_window = [&] {
        EXPECT_TRUE(velkoran::test::poll_until([&] { return fs::exists(game_.dir() / "looping"); }));
    };
    bundle_.graphics->refuse_window = true;
    app_->set_frame_hook(&hook_);
    app_->engine().set_leave_deadline(200ms);
    velkoran::test::run_with_deadline(30s, [&] { EXPECT_FALSE(app_->start(game_.dir(), {})); });
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning,
                      "ScriptThreadSync: script 'init.Init' still ran 200 ms after the game was left; "
                      "cancelling it"))
        << log_.dump();
    EXPECT_EQ(hook_.attaches, 0);
    EXPECT_FALSE(app_->engine().exit_requested()) << "no first tick carried out the exit";
    EXPECT_EQ(app_->run(), 0) << "a loop without a window ends at once";
    EXPECT_EQ(bundle_.graphics->present_count, 0);
    EXPECT_EQ(bundle_.input->polls, 0) << "a refused window has no events";
}

// The game's scripts work in the game folder, in their own process: the program's working folder stays
// where it started, all through the start, and a preset given relative is the one there.
TEST_F(ApplicationTest, AShaderPresetGivenRelativeIsTheOneWhereTheProgramStarted) {
    game_.init_script(
        "import engine\n\ndef Init():\n\topen(\"here.txt\", \"w\").close()\n\n"
        "def Start():\n\tengine.SetTimer(\"Later\", 1000000)\n");
    const fs::path started_in = fs::current_path();
    bundle_.graphics->on_create_window = [&] {
        EXPECT_TRUE(velkoran::test::poll_until([&] { return fs::exists(game_.dir() / "here.txt"); }));
        EXPECT_EQ(fs::current_path(), started_in);
    };
    velkoran::CliOptions options;
    options.shader_pack = "crt.glslp";
    velkoran::test::run_with_deadline(30s, [&] { ASSERT_TRUE(app_->start(game_.dir(), options)); });
    EXPECT_EQ(bundle_.graphics->shader_packs, std::vector<std::string>{(started_in / "crt.glslp").string()});
    EXPECT_EQ(fs::current_path(), started_in);
    EXPECT_TRUE(fs::exists(game_.dir() / "here.txt")) << "the scripts' own working folder is the game's";
}

// Games started one after another in one program, either way, each run their scripts in a script process
// of their own, which ends with its game.
TEST_F(ApplicationTest, GamesStartedOneAfterAnotherEitherWayRunTheirScripts) {
    game_.init_script(
        "import engine\n\ndef Init():\n\tprint \"init ran\"\n\n"
        "def Start():\n\tengine.Exit()\n");
    std::vector<pid_t> processes;
    for (const bool overlapped : {true, true, false, true, false}) {
        SCOPED_TRACE(way_name(overlapped));
        velkoran::test::FakeBackendBundle bundle;
        Application app(bundle.backend);
        std::string printed;
        pid_t process = -1;
        bundle.graphics->on_present = [&] {
            bundle.input->advance(16);
            printed = velkoran::test::script_output(app.engine());
            if (auto* host = velkoran::test::python_host_of(app.engine())) process = host->process_id();
        };
        velkoran::test::run_with_deadline(30s, [&] {
            ASSERT_TRUE(start_game(app, game_.dir(), {}, overlapped));
            EXPECT_EQ(app.run(), 0);
        });
        EXPECT_NE(printed.find("init ran"), std::string::npos);
        EXPECT_EQ(bundle.graphics->present_count, 1) << "the exit from \"Start\" comes after the first frame";
        ASSERT_GT(process, 0);
        EXPECT_EQ(std::count(processes.begin(), processes.end(), process), 0) << "a process of its own";
        processes.push_back(process);
    }
    for (const pid_t process : processes) {
        const std::vector<pid_t> running = velkoran::test::script_processes();
        EXPECT_EQ(std::count(running.begin(), running.end(), process), 0) << "ended with its game";
    }
}

// A game's objects go with its script process when it ends: a finalizer that would loop never runs and
// holds nothing up, and the next game starts, as the launcher's next would.
TEST_F(ApplicationTest, AFinalizerThatWouldLoopAtTheGamesEndHoldsNothingAndTheNextGameStarts) {
    game_.init_script(
        "import engine\n\nclass Loop:\n\tdef __del__(self):\n\t\twhile 1:\n\t\t\tpass\n\n"
        "looping = Loop()\nlooping.me = looping\n\ndef Start():\n\tengine.Exit()\n");
    velkoran::test::GameFolderBuilder next(dir_.path() / "next");
    next.init_script(kGoodInit);
    for (const bool overlapped : {false, true}) {
        SCOPED_TRACE(way_name(overlapped));
        log_.clear();
        velkoran::test::run_with_deadline(30s, [&] {
            velkoran::test::FakeBackendBundle bundle;
            bundle.graphics->on_present = [&] { bundle.input->advance(16); };
            auto app = std::make_unique<Application>(bundle.backend);
            // A finalizer that ran would loop past the leave's deadline and be named as cancelled. The stuck
            // time stays the program's own: a start on a busy machine keeps the game waiting a while itself.
            app->engine().set_leave_deadline(200ms);
            ASSERT_TRUE(start_game(*app, game_.dir(), {}, overlapped));
            pid_t process = -1;
            if (auto* host = velkoran::test::python_host_of(app->engine())) process = host->process_id();
            EXPECT_GT(process, 0);
            EXPECT_EQ(app->run(), 0);
            app.reset();
            const std::vector<pid_t> running = velkoran::test::script_processes();
            EXPECT_EQ(std::count(running.begin(), running.end(), process), 0) << "ended with its game";
            EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptThreadSync:"), 0) << log_.dump();
            EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "PythonScriptHost:"), 0) << log_.dump();
            EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();

            Application second(bundle.backend);
            ASSERT_TRUE(start_game(second, next.dir(), {}, overlapped));
            EXPECT_NE(velkoran::test::script_output(second.engine()).find("init ran"), std::string::npos);
            bundle.input->push(FakeInputBackend::quit());
            EXPECT_EQ(second.run(), 0);
        });
    }
}

// A game whose code crashes its script process or runs it out of memory, while the game runs, ends: run()
// answers 1, the start failure names what happened to the game's scripts, and the log has exactly one error
// line. One whose code holds its process in native code keeps the game waiting until the player leaves:
// closing the window or F12 then ends the game, as a leave. One whose code reaches for what
// is not its own gets nothing and plays on until the player leaves. Either way the program goes on: the
// next game starts and runs its scripts.
struct ScriptProcessEndWay {
    velkoran::test::ScriptProcessEnd end;
    const char* leave;  // "closed", "f12"; only for a game that does not end on its own
};

void PrintTo(const ScriptProcessEndWay& way, std::ostream* out) {
    *out << way.end.name << (way.leave ? std::string(" ") + way.leave : std::string());
}

std::vector<ScriptProcessEndWay> script_process_end_ways() {
    std::vector<ScriptProcessEndWay> ways;
    for (const velkoran::test::ScriptProcessEnd& end : velkoran::test::kScriptProcessEnds) {
        if (end.ends == velkoran::test::ScriptProcessEnd::Ends::Itself) {
            ways.push_back({end, nullptr});
        } else if (end.ends == velkoran::test::ScriptProcessEnd::Ends::KeptWaiting) {
            ways.push_back({end, "closed"});
            ways.push_back({end, "f12"});
        } else {
            ways.push_back({end, "f12"});
        }
    }
    return ways;
}

class ScriptProcessEndTest : public ApplicationTest,
                             public ::testing::WithParamInterface<ScriptProcessEndWay> {};

TEST_P(ScriptProcessEndTest, EndsOnlyTheGameAndTheNextOneStarts) {
    using Ends = velkoran::test::ScriptProcessEnd::Ends;
    const ScriptProcessEndWay& way = GetParam();
    velkoran::test::EnvGuard limit("TAMREL_SCRIPT_MEMORY_MB", std::string(way.end.memory_mb));
    velkoran::test::EnvGuard writes("TAMREL_SCRIPT_WRITES_MB", std::string(way.end.writes_mb));
    const fs::path failing = dir_.path() / "failing";
    std::string error;
    ASSERT_TRUE(velkoran::test::write_script_process_end_game(failing, way.end, &error)) << error;
    bundle_.graphics->on_present = [&] { bundle_.input->advance(16); };
    std::optional<std::chrono::steady_clock::time_point> left_at;
    bundle_.input->on_poll = [&] {
        if (way.leave == nullptr || left_at) return;
        if (way.end.ends == Ends::KeptWaiting
                ? log_.count_starting_with(
                      LogLevel::Warning,
                      "ScriptThreadSync: script 'level1.Click_Clock' has kept the game waiting") == 0
                : velkoran::test::script_output(app_->engine())
                          .find(velkoran::test::kScriptProcessEndAfter) == std::string::npos)
            return;
        left_at = std::chrono::steady_clock::now();
        bundle_.input->push(std::string_view(way.leave) == "closed" ? FakeInputBackend::quit()
                                                                    : FakeInputBackend::key_down(Key::F12));
    };
    pid_t process = -1;
    std::string printed;
    int ran = -1;
    // What the game wrote toward its budget, for the deadline's account (the budget is safe from any thread).
    std::atomic<const tamrel::script::GameWriteBudget*> budget{nullptr};
    // A guard against a hang, not a measure: on a busy machine the start alone has taken over 30 s, and a
    // game that saves until its budget ends it adds a dozen more.
    velkoran::test::run_with_deadline(
        120s,
        [&] {
            ASSERT_TRUE(app_->start(failing, {}));
            if (auto* host = velkoran::test::python_host_of(app_->engine())) {
                process = host->process_id();
                budget = dynamic_cast<const tamrel::script::GameWriteBudget*>(host->game_write_meter());
            }
            ran = app_->run();
        },
        [&] {
            std::string said = log_.dump();
            if (const auto* counted = budget.load()) {
                said += "written toward the budget: " + std::to_string(counted->written_bytes()) + " of " +
                        std::to_string(counted->limit_bytes()) + " bytes" +
                        (counted->refused() ? ", a write refused" : "");
            }
            return said;
        });
    printed = velkoran::test::script_output(app_->engine());
    const std::string failure = app_->engine().start_failure();
    app_.reset();
    EXPECT_NE(printed.find(velkoran::test::kScriptProcessEndGo), std::string::npos) << "the room's code ran";
    EXPECT_EQ(printed.find(velkoran::test::kScriptProcessEndAfter) != std::string::npos,
              way.end.ends == Ends::GoesOn)
        << printed;
    EXPECT_EQ(printed.find(velkoran::test::kScriptProcessEndGotOut), std::string::npos) << printed;
    EXPECT_EQ(printed.find(velkoran::test::kScriptProcessEndFailed), std::string::npos)
        << printed << log_.dump();
    EXPECT_EQ(std::getenv(velkoran::test::kScriptProcessEndVariable), nullptr)
        << "the program's environment is its own";
    const std::vector<pid_t> running = velkoran::test::script_processes();
    EXPECT_EQ(std::count(running.begin(), running.end(), process), 0) << "the game's process is gone";
    std::vector<std::string> errors;
    for (const auto& entry : log_.entries())
        if (entry.level == LogLevel::Error) errors.push_back(entry.text);
    if (way.leave == nullptr) {
        EXPECT_EQ(ran, 1);
        // In the player's words alone: the signal's name and the like are the log's.
        EXPECT_EQ(failure, std::string("сценарии игры прервались: ") + way.end.told);
        EXPECT_EQ(errors,
                  (std::vector<std::string>{std::string("PythonScriptHost: the game's scripts ended: their "
                                                        "process ") +
                                            way.end.what}))
            << log_.dump();
    } else {
        EXPECT_EQ(ran, 0);
        EXPECT_EQ(failure, "") << "a leave is no failure";
        EXPECT_EQ(errors, std::vector<std::string>{}) << log_.dump();
        ASSERT_TRUE(left_at) << "the game was not kept waiting\n" << log_.dump();
    }

    // The program goes on: the next game starts and runs its scripts.
    velkoran::test::GameFolderBuilder next(dir_.path() / "next");
    next.init_script(kGoodInit);
    velkoran::test::FakeBackendBundle bundle;
    Application second(bundle.backend);
    velkoran::test::run_with_deadline(60s, [&] { ASSERT_TRUE(second.start(next.dir(), {})); });
    EXPECT_NE(velkoran::test::script_output(second.engine()).find("init ran"), std::string::npos);
    bundle.input->push(FakeInputBackend::quit());
    EXPECT_EQ(second.run(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptProcessEndTest, ::testing::ValuesIn(script_process_end_ways()),
                         [](const ::testing::TestParamInfo<ScriptProcessEndWay>& info) {
                             return std::string(info.param.end.name) +
                                    (info.param.leave
                                         ? std::string(info.param.leave) == "f12" ? "F12" : "Closed"
                                         : "");
                         });

// Probe games, each followed by a second game in the same program, both started as the launcher starts
// them. A game registers what outlives modules in an interpreter, or changes what its whole process has,
// and the second game finds nothing of it: each game's scripts run in a script process of their own, which
// ends with the game. Every probe function records the process it runs in (in probe.txt of the folder the
// game works in), so that game code run anywhere but in its own game's confined process shows.
constexpr const char* kProbePrelude = R"PY(import engine
import calendar
import json
import os

def record(what):
	open('probe.txt', 'a').write(what + ' ' + str(os.getpid()) + '\n')

def Start():
	engine.Exit()

)PY";

struct ProbeGames {
    const char* name;
    const char* first;   // after the prelude; its "Init" records "first init"
    const char* second;  // likewise, "second init"
    std::string first_prints;
    std::string second_prints;             // "{locale}" stands for the program's locale
    const char* first_failure = nullptr;   // why the first game's start ends; null: it runs
    const char* second_failure = nullptr;  // likewise
    const char* memory_mb = "512";
};

void PrintTo(const ProbeGames& probe, std::ostream* out) {
    *out << probe.name;
}

const ProbeGames kProbeGames[] = {
    {"CodecSearchFunction",
     "def search(name):\n\trecord('first search ' + name)\n\treturn None\n\njson.codecs.register(search)\n\n"
     "def Init():\n\trecord('first init')\n\ttry:\n\t\t'x'.encode('velkoran_probe')\n\texcept LookupError:\n"
     "\t\tprint 'unknown codec'\n",
     "def Init():\n\trecord('second init')\n\ttry:\n\t\t'x'.encode('velkoran_probe')\n\t\tprint 'found'\n"
     "\texcept LookupError:\n\t\tprint 'unknown codec'\n",
     "unknown codec\n", "unknown codec\n"},
    {"CodecErrorHandler",
     "def handler(error):\n\trecord('first handler')\n\treturn ('?', error.end)\n\n"
     "json.codecs.register_error('velkoran_probe', handler)\n\n"
     "def Init():\n\trecord('first init')\n\tprint '\\xe9'.encode('ascii', 'velkoran_probe')\n",
     "def Init():\n\trecord('second init')\n\ttry:\n\t\tjson.codecs.lookup_error('velkoran_probe')\n"
     "\t\tprint 'found'\n\texcept LookupError:\n\t\tprint 'no handler'\n",
     "b'?'\n", "no handler\n"},
    {"Locale",
     "def Init():\n\trecord('first init')\n\ttry:\n"
     "\t\tcalendar._locale.setlocale(calendar._locale.LC_ALL, 'C.UTF-8')\n\t\tprint 'set'\n"
     "\texcept PermissionError:\n\t\tprint 'refused'\n",
     "def Init():\n\trecord('second init')\n\tprint calendar._locale.setlocale(calendar._locale.LC_ALL)\n",
     "refused\n", "{locale}\n"},
    {"MemoryKeptAlive",
     "hoard = 'x' * (48 << 20)\n\ndef keep(name, hoard=hoard):\n\treturn None\n\n"
     "json.codecs.register(keep)\n\ndef Init():\n\trecord('first init')\n\tprint 'kept', len(hoard) >> 20\n",
     "def Init():\n\trecord('second init')\n\ttry:\n\t\tdata = 'y' * (48 << 20)\n"
     "\t\tprint 'room for', len(data) >> 20\n\texcept MemoryError:\n\t\tprint 'no room'\n",
     "kept 48\n", "room for 48\n", nullptr, nullptr, "96"},
    // The translator takes the first "coding" of a line for the comment; Python reads the second.
    {"CodingCookieOfAPlantedCodec",
     "def search(name):\n\trecord('first search ' + name)\n\treturn json.codecs.lookup('utf-8')\n\n"
     "json.codecs.register(search)\n\n"
     "def Init():\n\trecord('first init')\n\ttry:\n"
     "\t\tcompile('# coding coding: velkoran_planted\\nx = 1\\n'.encode('ascii'), 'planted', 'exec')\n"
     "\texcept SyntaxError, error:\n\t\tprint error.msg\n",
     "# -*- coding coding: velkoran_planted -*-\ndef Init():\n\trecord('second init')\n",
     "unknown encoding: velkoran_planted\n", "", nullptr,
     // The interpreter's words, which name the game's codec, are the log's.
     "init.py: не компилируется"},
    {"CompileOfAHugeLiteral", "x = [", "def Init():\n\trecord('second init')\n\tprint 'second ran'\n", "",
     "second ran\n", "init.py: не компилируется: сценариям не хватило памяти (предел 48 МиБ)", nullptr, "48"},
};

class SecondGameTest : public ApplicationTest, public ::testing::WithParamInterface<ProbeGames> {};

TEST_P(SecondGameTest, FindsNothingOfTheFirstAndNoGameCodeRanElsewhere) {
    const ProbeGames& probe = GetParam();
    velkoran::test::EnvGuard limit("TAMREL_SCRIPT_MEMORY_MB", std::string(probe.memory_mb));
    std::string first_source = std::string(kProbePrelude) + probe.first;
    // A list literal far larger to compile than the memory limit allows.
    if (std::string_view(probe.name) == "CompileOfAHugeLiteral") {
        for (int i = 0; i < 200000; ++i)
            first_source += "0, ";
        first_source += "]\n";
    }
    velkoran::test::GameFolderBuilder first(dir_.path() / "first");
    velkoran::test::GameFolderBuilder second(dir_.path() / "second");
    first.init_script(first_source);
    second.init_script(std::string(std::string_view(probe.second).starts_with("#") ? "" : kProbePrelude) +
                       probe.second);
    const char* locale = std::setlocale(LC_ALL, nullptr);
    const std::string locale_before = locale ? locale : "";
    std::string printed[2];
    std::vector<pid_t> processes;
    // The script processes seen while each game ran, and whether each ran under a system-call filter.
    std::map<pid_t, bool> seen[2];
    int game = 0;
    for (const auto& [folder, failure] :
         {std::pair{first.dir(), probe.first_failure}, std::pair{second.dir(), probe.second_failure}}) {
        SCOPED_TRACE(game == 0 ? "the first game" : "the second game");
        velkoran::test::FakeBackendBundle bundle;
        bundle.graphics->on_present = [&] { bundle.input->advance(16); };
        // What the game printed and its process, seen by the launcher's frame hook as the game runs.
        hook_.on_render = [&, game](velkoran::GraphicsBackend&) {
            const std::vector<pid_t> running = velkoran::test::script_processes();
            for (const pid_t pid : running) {
                if (std::count(processes.begin(), processes.end(), pid) == 0) processes.push_back(pid);
                seen[game].emplace(pid, velkoran::test::runs_filtered(pid));
            }
        };
        velkoran::test::StdoutCapture output;
        // As the launcher plays a game of its library: the family's engine for the folder, with the
        // launcher's frame hook; its end starts the script process of a game to come.
        TamrelEnginePlugin plugin({});
        velkoran::StdFileSystem files;
        std::unique_ptr<velkoran::IGameEngine> engine;
        velkoran::test::run_with_deadline(60s, [&] {
            engine = plugin.create(plugin.detect(folder, files).at(0), bundle.backend);
            engine->set_frame_hook(&hook_);
            EXPECT_EQ(engine->run(), failure != nullptr ? 1 : 0) << log_.dump();
            EXPECT_EQ(engine->start_failure(), failure != nullptr ? failure : "");
        });
        velkoran::test::run_with_deadline(30s, [&] { engine.reset(); });
        printed[game++] = output.text();
    }
    hook_.on_render = {};
    // Each game's process ended with it: what either held is gone; the process its end started for a
    // game to come is another.
    const std::vector<pid_t> running = velkoran::test::script_processes();
    for (const pid_t pid : processes)
        EXPECT_EQ(std::count(running.begin(), running.end(), pid), 0) << "a game's process outlived it";
    locale = std::setlocale(LC_ALL, nullptr);
    EXPECT_EQ(locale ? locale : "", locale_before);
    EXPECT_EQ(printed[0], probe.first_prints);
    EXPECT_EQ(printed[1], velkoran::test::replace_all(probe.second_prints, "{locale}", locale_before));
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "CPython script error"), 0) << log_.dump();

    // What each game's code recorded, and where: only its own code, in its own confined process.
    std::vector<std::string> records[2];
    for (int i = 0; i < 2; ++i) {
        std::ifstream in((i == 0 ? first.dir() : second.dir()) / "probe.txt");
        for (std::string line; std::getline(in, line);)
            records[i].push_back(line);
    }
    for (const std::string& line : records[1])
        EXPECT_TRUE(line.starts_with("second ")) << "the first game's code ran in the second: " << line;
    const bool filters = velkoran::test::process_status_field(::getpid(), "Seccomp").has_value();
    for (int i = 0; i < 2; ++i) {
        if ((i == 0 ? probe.first_failure : probe.second_failure) == nullptr) {
            EXPECT_FALSE(records[i].empty());
        }
        for (const std::string& line : records[i]) {
            const auto pid = static_cast<pid_t>(std::atoi(line.c_str() + line.rfind(' ') + 1));
            const auto found = seen[i].find(pid);
            ASSERT_NE(found, seen[i].end()) << "ran outside its game's script process: " << line;
            // Where the kernel offers a system-call filter, game code runs only under one.
            if (filters) {
                EXPECT_TRUE(found->second) << "ran unconfined: " << line;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probes, SecondGameTest, ::testing::ValuesIn(kProbeGames),
                         [](const ::testing::TestParamInfo<ProbeGames>& info) {
                             return std::string(info.param.name);
                         });

// Game folders that miss or break something: what the game can run without leaves a warning and the game
// runs until the window is closed; what its scripts' start needs ends the start with the reason.
struct BrokenGame {
    const char* name;
    std::function<void(velkoran::test::GameFolderBuilder&)> make;
    std::vector<std::pair<std::int32_t, std::string>> lines;  // level and a part of the text
    bool scripts_run;                                         // "Init" printed
    const char* failure = nullptr;                            // why the start ends; null: the game runs
};

void PrintTo(const BrokenGame& game, std::ostream* out) {
    *out << game.name;
}

class BrokenGameTest : public ApplicationTest, public ::testing::WithParamInterface<BrokenGame> {};

// Either way of starting, with the same warnings and errors in the same order.
TEST_P(BrokenGameTest, WarnsAndRunsOrEndsItsStart) {
    const BrokenGame& broken = GetParam();
    broken.make(game_);
    std::vector<std::string> problems[2];
    for (const bool overlapped : {false, true}) {
        SCOPED_TRACE(way_name(overlapped));
        velkoran::test::FakeBackendBundle bundle;
        bundle.input->push_at(50, FakeInputBackend::quit());
        log_.clear();
        Application app(bundle.backend);
        std::string printed;
        bundle.graphics->on_present = [&] {
            bundle.input->advance(16);
            printed = velkoran::test::script_output(app.engine());
        };
        velkoran::test::run_with_deadline(60s, [&] {
            if (broken.failure != nullptr) {
                EXPECT_FALSE(start_game(app, game_.dir(), {}, overlapped));
                EXPECT_NE(app.engine().start_failure().find(broken.failure), std::string::npos)
                    << app.engine().start_failure();
                return;
            }
            ASSERT_TRUE(start_game(app, game_.dir(), {}, overlapped));
            EXPECT_EQ(app.run(), 0);
        });
        // The lines tell one story, in order: each problem, then (for a start that ends) why it ends, and
        // nothing after that hopes the game may still run.
        int previous = -1;
        for (const auto& [level, text] : broken.lines) {
            const int at = log_.find(level, text);
            EXPECT_GT(at, previous) << text << "\n" << log_.dump();
            previous = at;
        }
        if (broken.failure == nullptr) {
            EXPECT_GE(bundle.graphics->present_count, 3) << "frames until the close";
        } else {
            EXPECT_GT(log_.find(LogLevel::Error, "Engine: the game cannot start: "), previous) << log_.dump();
            EXPECT_EQ(log_.find(LogLevel::Warning, "may still work"), -1) << log_.dump();
        }
        if (printed.empty()) printed = velkoran::test::script_output(app.engine());
        EXPECT_EQ(printed.find("init ran") != std::string::npos, broken.scripts_run);
        for (const auto& entry : log_.entries()) {
            if (entry.level >= LogLevel::Warning) problems[overlapped].push_back(entry.text);
        }
    }
    EXPECT_EQ(problems[0], problems[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Games, BrokenGameTest,
    ::testing::Values(
        BrokenGame{"NoArchives",
                   [](auto& game) { game.init_script(kGoodInit); },
                   {{LogLevel::Warning, "ResourceManager: no RSS Block archives found"}},
                   true},
        BrokenGame{"UnreadableArchive",
                   [](auto& game) {
                       game.init_script(kGoodInit);
                       game.file("block0.rss", "garbage");
                   },
                   {{LogLevel::Warning, "ResourceManager init failed — RSS archives unavailable"}},
                   false,
                   "архив игры не читается"},
        BrokenGame{"NoInitScript",
                   [](auto& game) { game.module("level1.py", "def Start():\n\tpass\n"); },
                   {{LogLevel::Warning, "ScriptTranslator: sync failed — не найден"}},
                   false,
                   // The path is the log's.
                   "нет файла init.py"},
        BrokenGame{
            "InitRaisesOnImport",
            [](auto& game) { game.init_script("import engine\nraise NameError, \"broken\"\n"); },
            {{LogLevel::Warning, "PythonScriptHost::load_module: import 'init' failed"},
             {LogLevel::Warning, "Engine: failed to import 'init' module — scripting bootstrap skipped"}},
            false,
            "модуль сценариев init не загружается"},
        BrokenGame{"InitFunctionRaises",
                   [](auto& game) {
                       game.init_script(
                           "import engine\n\ndef Init():\n\traise ValueError, \"no\"\n\n"
                           "def Start():\n\tprint \"init ran\"\n\tengine.SetTimer(\"Later\", 1000000)\n");
                   },
                   {{LogLevel::Error, "CPython script error"}},
                   true},
        BrokenGame{
            "InitDoesNotTranslate",
            [](auto& game) { game.init_script("import engine\n\ndef Init(:\n\tpass\n"); },
            {{LogLevel::Warning, "init.py: не компилируется (строка 3"},
             {LogLevel::Warning, "ScriptTranslator: sync failed — фатальная ошибка трансляции init.py"}},
            false,
            "init.py: не компилируется (строка 3"}),
    [](const ::testing::TestParamInfo<BrokenGame>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel
