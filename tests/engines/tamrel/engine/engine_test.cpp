// The engine core on fake devices: start-up and its warnings, the clock, the order of a tick, the scene
// request's timing, the settle loop, the video step, the sound hooks and the memory report. Scripts are
// a fake host's C++ "scripts" here; the real interpreter runs in the application's tests.
#include "engines/tamrel/engine/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/runtime_config_setup.h"
#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script/host/remote_values.h"
#include "format_writers/audio_signals.h"
#include "format_writers/game_folder_builder.h"
#include "platform/system_backend.h"
#include "support/fake_avi_backend.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_script_host.h"
#include "support/log_recorder.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/script_program_switch.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::FakeScriptHost;
using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::Stored;

// Matched whole, including the pass count written in the message. The settle tests tie that count
// to Engine::kSettlePasses.
constexpr const char* kSettleWarning =
    "Engine::settle_script_and_anims: settle-цикл упёрся в потолок (64 проходов)";

class EngineTest : public ::testing::Test {
  protected:
    // The folder as configured, scripting off unless a fake host is installed.
    Engine& make_engine(bool scripting = false) {
        // configure_runtime fills config_ from the game folder with no options. script_backend is
        // overwritten afterwards, so 1 or 0 decides scripting whatever configure chose.
        EXPECT_TRUE(configure_runtime(config_, game_.dir(), {}));
        config_.script_backend = scripting ? 1 : 0;
        // engine_ owns the engine, so a test can destroy it partway with engine_.reset() and check
        // what its end does. Tests also change config_ after this call and expect the engine to
        // follow.
        engine_ = std::make_unique<Engine>(config_, bundle_.backend);
        return *engine_;
    }

    // An engine whose scripts are `script`, run on a fake host's worker from the start.
    Engine& make_scripted_engine(std::function<void(FakeScriptHost&)> script) {
        Engine& engine = make_engine(true);
        // The factory ignores the folder and the flag. It runs script on the fake host's worker,
        // and an empty script gives a host with nothing running.
        engine.set_script_host_factory(
            [this, script = std::move(script)](const fs::path& folder,
                                               bool) -> std::unique_ptr<script::IScriptHost> {
                auto host = std::make_unique<FakeScriptHost>();
                // host_ does not own the host. It is valid only while the engine that owns the
                // host lives.
                host_ = host.get();
                if (script) host->run_on_worker([raw = host.get(), script] { script(*raw); });
                return host;
            });
        return engine;
    }

    // A suspended script that counts its resumes in `wakes` and calls the engine on the first `calls` of
    // them (on every one when negative), until its host stops.
    static std::function<void(FakeScriptHost&)> waiting_script(int& wakes, int calls = -1) {
        // wakes is captured by reference, so it must outlive the engine's worker. With calls = 4,
        // resumes 1 to 4 count as engine calls and later ones do not. A negative calls counts
        // every resume.
        return [&wakes, calls](FakeScriptHost& host) {
            while (!host.stop_requested()) {
                ++wakes;
                if (calls < 0 || wakes <= calls) ++host.api_calls;
                host.yield();
            }
        };
    }

    velkoran::test::TempDir dir_{"velkoran-engine"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    RuntimeConfig config_;
    // Members are destroyed in reverse order, so engine_ ends before config_, log_, bundle_ and
    // the folders it uses.
    std::unique_ptr<Engine> engine_;
    FakeScriptHost* host_ = nullptr;
};

// make_engine() leaves scripting off. init succeeds on loose files with only warnings, no script
// host and an empty start_failure.
TEST_F(EngineTest, WithoutArchivesTheEngineStartsOnLooseFiles) {
    Engine& engine = make_engine();
    EXPECT_TRUE(engine.init());
    EXPECT_TRUE(log_.find(LogLevel::Warning, "ResourceManager: no RSS Block archives found") >= 0)
        << log_.dump();
    EXPECT_TRUE(bundle_.audio->initialized);
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning, "Engine: no scripting backend available — scripting disabled"));
    EXPECT_EQ(engine.script_host(), nullptr);
    EXPECT_FALSE(fs::exists(game_.dir() / "ScriptsPy3")) << "nothing is translated with scripting off";
    EXPECT_EQ(engine.start_failure(), "") << "scripts switched off are no failure";
}

TEST_F(EngineTest, AnUnreadableArchiveLeavesAudioSubtitlesAndScriptsUnset) {
    game_.init_script("import engine\n");
    // A file named like an archive but holding plain text fails to parse, and init returns false.
    game_.file("block0.rss", "not an archive");
    Engine& engine = make_engine(true);
    EXPECT_FALSE(engine.init());
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "ResourceManager init failed — RSS archives unavailable"));
    EXPECT_FALSE(bundle_.audio->initialized);
    EXPECT_EQ(engine.script_host(), nullptr);
    EXPECT_FALSE(fs::exists(game_.dir() / "ScriptsPy3")) << "no script was translated";
    EXPECT_EQ(engine.start_failure(), "архив игры не читается");
    // The engine whose init failed is still ticked, and these calls must return normally.
    engine.tick(10);
    engine.tick_audio();
}

TEST_F(EngineTest, AScriptHostThatCannotStartFailsTheStartWithOneLine) {
    Engine& engine = make_engine(true);
    // A factory that returns null stands for a host that cannot start. init still returns true,
    // and the failure surfaces only through start_failure and one Error line, with no "Engine:"
    // warnings.
    engine.set_script_host_factory([](const fs::path&, bool) { return nullptr; });
    EXPECT_TRUE(engine.init());
    EXPECT_TRUE(log_.contains(LogLevel::Error,
                              "Engine: the game cannot start: интерпретатор сценариев не запустился"))
        << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "Engine:"), 0) << log_.dump();
    EXPECT_EQ(engine.script_host(), nullptr);
    EXPECT_FALSE(engine.hero_scene().walk_end_callback());
    EXPECT_EQ(engine.start_failure(), "интерпретатор сценариев не запустился");
}

// A script process that cannot be started (its program is not there) fails the start in the player's
// words, which the launcher shows; the process's own words, English, go to the log.
TEST_F(EngineTest, AScriptProcessThatCannotStartIsToldInThePlayersWords) {
    game_.init_script("import engine\n\ndef Init():\n\tpass\n");
    // While missing lives, the script process program points at a path that does not exist.
    const velkoran::test::ScriptProgramSwap missing((dir_.path() / "no-such-script-process").string());
    Engine& engine = make_engine(true);
    EXPECT_TRUE(engine.init());
    EXPECT_EQ(engine.start_failure(), "сценарии игры не запускаются");
    // find gives the entry's index, or a negative number when nothing matches. The entry must be
    // longer than the prefix, so the process's own text follows the colon.
    const int line =
        log_.find(LogLevel::Error, "Engine: the game cannot start: сценарии игры не запускаются: ");
    ASSERT_GE(line, 0) << log_.dump();
    EXPECT_GT(log_.entries()[static_cast<std::size_t>(line)].text.size(),
              std::string("Engine: the game cannot start: сценарии игры не запускаются: ").size())
        << "the process's own words";
}

TEST_F(EngineTest, ScriptingRunsInitThenStartOfTheTranslatedInitModule) {
    // The module uses print statements and backquotes, which the translator must turn into code
    // the host can run. The output shows Init ran before Start and that GetOption(4) answered 100.
    game_.init_script(
        "import engine\n\ndef Init():\n\tprint \"Init\", `engine.GetOption(4)`\n\n"
        "def Start():\n\tprint \"Start\"\n");
    Engine& engine = make_engine(true);
    EXPECT_TRUE(engine.init());
    ASSERT_NE(engine.script_host(), nullptr);
    auto* python = dynamic_cast<script::PythonScriptHost*>(engine.script_host());
    ASSERT_NE(python, nullptr);
    EXPECT_EQ(python->output(), "Init 100\nStart\n") << "the engine module answers from the options";
    EXPECT_EQ(engine.script_host()->loaded_module_count(), 1);
    // translated=1 and up-to-date=0 show the one script was translated fresh on this first run.
    EXPECT_TRUE(log_.contains(LogLevel::Info, "ScriptTranslator: ScriptsPy3 sync -> " +
                                                  (config_.game_dir / "ScriptsPy3").string() +
                                                  " (translated=1, up-to-date=0, excluded=0, failed=0)"))
        << log_.dump();
    EXPECT_TRUE(log_.find(LogLevel::Info, "(scripts: " + (config_.game_dir / "ScriptsPy3").string()) >= 0);
    EXPECT_EQ(engine.hero_scene().current_scene(), "init");

    // The hero scene's scene change asks for a level; its walk end resumes the script.
    ASSERT_TRUE(engine.hero_scene().scene_change_callback());
    // The callback only records the level and the portal on the scene host. No scene change has
    // happened by the checks that follow.
    engine.hero_scene().scene_change_callback()("level4", "!");
    EXPECT_EQ(engine.scene_host().request(), "level4");
    EXPECT_EQ(engine.scene_host().request_portal(), "!");
    ASSERT_TRUE(engine.hero_scene().walk_end_callback());
    engine.hero_scene().walk_end_callback()();  // nothing suspended: the worker gives the turn back
}

TEST_F(EngineTest, ScriptingGivesTheHeroSceneItsDialogHostAndCueListsOfSavesComeBackLive) {
    // The dialog host answers base_search by calling the script's BaseSearch, so "bob" gives
    // "talks/bob".
    game_.init_script("def BaseSearch(name):\n\treturn 'talks/' + name\n");
    Engine& engine = make_engine(true);
    EXPECT_TRUE(engine.init());
    ASSERT_NE(engine.dialog_host(), nullptr);
    EXPECT_EQ(engine.hero_scene().dialog_host(), engine.dialog_host());
    EXPECT_EQ(engine.hero_scene().dialog_host()->base_search("bob"), "talks/bob");

    // The save-load hook is in: a cue list read from a save game is a list of the game's process again.
    MemoryWriteStream out;
    // A nested cue list is saved, then read back through DialogScript::load, whose live copy gets
    // the Python host's values backend.
    ASSERT_TRUE(DialogValue::make_list(
                    {DialogValue::make_list({DialogValue::make_int(1), DialogValue::make_int(2),
                                             DialogValue::make_text("a"), DialogValue::make_text("b")})})
                    .save(out));
    MemoryReadStream in(out.bytes);
    auto* python = dynamic_cast<script::PythonScriptHost*>(engine.script_host());
    ASSERT_NE(python, nullptr);
    const std::shared_ptr<DialogScript> loaded = DialogScript::load(in);
    EXPECT_EQ(loaded->live.backend, &python->values());
    EXPECT_EQ(loaded->live.snapshot(), loaded->value) << "the live copy holds what was saved";

    // The game's end takes the hook out: the next game starts without it.
    engine_.reset();
    MemoryReadStream again(out.bytes);
    EXPECT_EQ(DialogScript::load(again)->live.backend, nullptr);
}

TEST_F(EngineTest, AScriptHostWithoutTheInterpreterGivesNoDialogHost) {
    // An empty script gives a fake host with no interpreter, so neither the engine nor the hero
    // scene gets a dialog host.
    Engine& engine = make_scripted_engine({});
    EXPECT_TRUE(engine.init());
    ASSERT_NE(engine.script_host(), nullptr);
    EXPECT_EQ(engine.dialog_host(), nullptr);
    EXPECT_EQ(engine.hero_scene().dialog_host(), nullptr);
    // No save-load hook: a cue list read from a save game stays the engine's own.
    MemoryWriteStream out;
    ASSERT_TRUE(DialogValue::make_list({DialogValue::make_int(1)}).save(out));
    MemoryReadStream in(out.bytes);
    EXPECT_EQ(DialogScript::load(in)->live.backend, nullptr);
}

TEST_F(EngineTest, TheProfilesTextBoxesAreCopied) {
    game_.file("brenko3.exe");  // the first profile's marker: boxes (20, 20, 400, 0) and (20, 580, 400, 0)
    Engine& engine = make_engine();
    ASSERT_TRUE(engine.init());
    EXPECT_EQ(engine.scene_registry().texts.titres_layout, (std::array<std::int32_t, 4>{20, 20, 400, 0}));
    EXPECT_EQ(engine.scene_registry().texts.dialog_layout, (std::array<std::int32_t, 4>{20, 580, 400, 0}));
}

// The times 0 and 0 leave the clock unstarted. 100 starts it at 0, 150 gives 50, and 1150 gives
// 1050, with a delta of 1150 - 150 = 1000.
TEST_F(EngineTest, TheClockStartsAtTheFirstTickWithATimeAboveZero) {
    Engine& engine = make_engine();
    ASSERT_TRUE(engine.init());
    const std::uint64_t times[] = {0, 0, 100, 150, 1150};
    const std::int32_t clocks[] = {0, 0, 0, 50, 1050};
    for (std::size_t i = 0; i < std::size(times); ++i) {
        engine.tick(times[i]);
        EXPECT_EQ(engine.clock().clock_ms, clocks[i]) << times[i];
        EXPECT_EQ(engine.scene_registry().clock_ms, clocks[i]) << "the registry gets a copy";
    }
    EXPECT_EQ(engine.clock().delta_ms, 1000);
}

// Reading the table: an empty request is always due. level2 is due with pending_length 6, the
// length of "level2", but not with 0. @, &, *, % and $ requests are due at once. A capture holds
// back every non-empty request listed with it. "!weird" is never due.
TEST(SceneRequestDue, LevelsWaitForTheNextTickAndEverythingWaitsForACapture) {
    struct Row {
        std::size_t pending_length;  // before the tick's steps
        const char* request;
        bool capture;
        bool due;
    };
    const Row rows[] = {
        {0, "", false, true},           {0, "", true, true},         {3, "", true, true},
        {6, "level2", false, true},     {6, "level2", true, false},  {1, "@", true, false},
        {1, "@", false, true},          {0, "level2", false, false}, {0, "level2", true, false},
        {0, "$slot1.sav", false, true}, {0, "%level1", false, true}, {0, "%", false, true},
        {0, "&", false, true},          {0, "*", false, true},       {0, "@", false, true},
        {0, "@", true, false},          {0, "&", true, false},       {0, "!weird", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(scene_request_due(row.pending_length, row.request, row.capture), row.due)
            << row.pending_length << " '" << row.request << "' capture=" << row.capture;
    }
}

// A capture is pending, so the exit is only deferred on each tick. The application clears the
// capture, then calls process_deferred_request.
TEST_F(EngineTest, AnExitWaitsForTheCapturedFrame) {
    Engine& engine = make_engine();
    ASSERT_TRUE(engine.init());
    engine.scene_host().request_exit();
    engine.scene_registry().capture_requested = true;
    engine.tick(20);
    EXPECT_FALSE(engine.exit_requested());
    EXPECT_TRUE(engine.request_deferred());
    engine.tick(40);
    EXPECT_FALSE(engine.exit_requested()) << "still no frame drawn";

    // The application draws and captures the frame, clearing the request, then processes.
    engine.scene_registry().capture_requested = false;
    engine.process_deferred_request();
    EXPECT_TRUE(engine.exit_requested());
    EXPECT_FALSE(engine.request_deferred());

    // Without a capture an exit goes at once.
    Engine second(config_, bundle_.backend);
    ASSERT_TRUE(second.init());
    second.scene_host().request_exit();
    second.tick(20);
    EXPECT_TRUE(second.exit_requested());
    EXPECT_FALSE(second.request_deferred());
}

TEST_F(EngineTest, WithScriptingOffTheGameMenuIsDroppedAndNothingIsReset) {
    Engine& engine = make_engine();
    ASSERT_TRUE(engine.init());
    log_.clear();
    engine.scene_host().request_menu();
    engine.tick(20);
    EXPECT_EQ(engine.scene_host().request(), "");
    EXPECT_FALSE(engine.exit_requested());
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "SceneHost: scripting is off — request '*' dropped"));
    // No "mem:" line shows that no scene change was made.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "mem: "), 0) << "no scene change, no memory report";
}

// init resumes the script once. On each tick every pass makes an engine call, so settling stops at
// kSettlePasses resumes and logs exactly one warning for that tick.
TEST_F(EngineTest, TheSettleLoopStopsAfterSixtyFourPassesWithOneWarningPerTick) {
    int wakes = 0;
    Engine& engine = make_scripted_engine(waiting_script(wakes));
    ASSERT_TRUE(engine.init());
    ASSERT_EQ(wakes, 1);
    log_.clear();
    engine.tick(16);
    EXPECT_EQ(wakes, 1 + Engine::kSettlePasses);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "Engine::settle_script_and_anims:"), 1);
    EXPECT_TRUE(log_.contains(LogLevel::Warning, kSettleWarning));
    engine.tick(32);
    EXPECT_EQ(wakes, 1 + 2 * Engine::kSettlePasses);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "Engine::settle_script_and_anims:"), 2);
}

TEST_F(EngineTest, TheSettleLoopEndsWithThePassThatMadeNoEngineCall) {
    int wakes = 0;
    // Three more engine calls after the first, one per resume, then it waits without calling the engine.
    Engine& engine = make_scripted_engine(waiting_script(wakes, 4));
    ASSERT_TRUE(engine.init());
    log_.clear();
    engine.tick(16);
    EXPECT_EQ(wakes, 5) << "three passes that called, one that did not";
    engine.tick(32);
    EXPECT_EQ(wakes, 6) << "a quiet script is resumed once per tick";
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "Engine::settle_script_and_anims:"), 0);
}

TEST_F(EngineTest, WithoutSettlingTheScriptIsResumedOncePerTick) {
    int wakes = 0;
    Engine& engine = make_scripted_engine(waiting_script(wakes));
    // Set after the engine is built but before init, and the engine still honours it. One resume
    // in init plus one per tick gives 3.
    config_.astartw_settle = false;
    ASSERT_TRUE(engine.init());
    engine.tick(16);
    engine.tick(32);
    EXPECT_EQ(wakes, 3);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "Engine::settle_script_and_anims:"), 0);
}

// A game that made thousands of timers due on every tick: the window is looked at while their handlers
// run, so F12 pressed during one that runs long is seen, and once the game is being left no more of the
// handlers are called, so the leave does not wait for each of them.
TEST_F(EngineTest, ALeaveCallsNoMoreTimers) {
    const struct {
        const char* how;
        bool f12;  // pressed during a handler that runs 60 ms, else the leave asked of the engine
    } leaves[] = {{"asked", false}, {"F12 during a long handler", true}};
    for (const auto& leave : leaves) {
        SCOPED_TRACE(leave.how);
        int wakes = 0;
        Engine& engine = make_scripted_engine(waiting_script(wakes));
        ASSERT_TRUE(engine.init());
        // A thousand timers with delay 0 become due together on the tick.
        for (int i = 0; i < 1000; ++i)
            engine.timers().set_timer("t" + std::to_string(i), 0);
        engine.tick(16);
        int fired = 0;
        // Timer handlers are the calls whose names begin with Click_t. On the third one the leave
        // is asked for directly, or an F12 key-down is queued and the handler takes 60 ms. fired
        // staying at 3 shows no later handler of that tick ran.
        host_->on_call = [&](std::string_view name) {
            if (!name.starts_with("Click_t") || ++fired != 3) return;
            if (!leave.f12) {
                engine.request_leave();
                return;
            }
            bundle_.input->push(velkoran::test::FakeInputBackend::key_down(velkoran::Key::F12));
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        };
        engine.tick(32);
        EXPECT_EQ(fired, 3);
        EXPECT_TRUE(engine.leaving());
        // The engine ends inside the iteration, so its worker stops before wakes, captured by
        // reference, goes out of scope.
        engine_.reset();
    }
}

TEST_F(EngineTest, ASuspendedScriptLeftAtTheEndRunsOutWithoutReachingTheWorld) {
    bool ran_out = false;
    int cancel_seen = -1;
    Engine& engine = make_scripted_engine([&](FakeScriptHost& host) {
        while (!host.stop_requested())
            host.yield();
        ran_out = true;
        cancel_seen = host.cancel;  // every engine call would return at once
    });
    ASSERT_TRUE(engine.init());
    // Destroying the engine asks the host to stop. The script must have finished and seen cancel
    // set to 1 by the time reset returns.
    engine_.reset();
    EXPECT_TRUE(ran_out);
    EXPECT_EQ(cancel_seen, 1);
}

TEST_F(EngineTest, AVideoStopsTheWorldUntilItEnds) {
    game_.file("Data/intro.avi");
    const std::vector<std::int16_t> tone =
        velkoran::test::to_s16(velkoran::test::sine_wave(4410, 1, 44100, 441.0));
    game_.sound("video\\intro.wav", tone, {}, Stored::loose);
    int wakes = 0;
    // With calls 0 the script never calls the engine, so every resume is a single pass.
    Engine& engine = make_scripted_engine(waiting_script(wakes, 0));
    config_.astartw_settle = false;
    ASSERT_TRUE(engine.init());

    velkoran::test::FakeAviBackend::Script pictures;
    pictures.frame_ms = 0.0;  // every tick shows the next picture
    pictures.frames = 2;
    velkoran::test::FakeAviBackend::Log decoded;
    // AviPlayer is one instance for the whole process. The test swaps its factory, sleeper,
    // graphics and game folder, and puts back the factory and graphics at the end.
    AviPlayer& player = AviPlayer::instance();
    player.set_backend_factory(
        [&] { return std::make_unique<velkoran::test::FakeAviBackend>(pictures, &decoded); });
    // A no-op sleeper keeps playback from waiting in real time.
    player.set_sleeper([](int) {});
    player.set_graphics(bundle_.graphics);
    player.set_game_dir(config_.game_dir);
    ASSERT_TRUE(player.start("intro.avi", "video\\intro.wav"));
    // The hero scene is told a video is playing, and the exit is asked for while it plays, so the
    // exit must wait for the video's end.
    engine.hero_scene().set_video_playing(true);
    engine.scene_host().request_exit();
    const int wakes_before = wakes;

    for (std::uint64_t now : {16u, 32u}) {
        engine.tick(now);
        EXPECT_TRUE(engine.video_frame());
        EXPECT_FALSE(engine.exit_requested()) << "no scene request while the video plays";
        EXPECT_EQ(wakes, wakes_before) << "no script step either";
    }
    // Both pictures have been shown, so this tick finds the video finished and lets the world, the
    // script and the exit go on.
    engine.tick(48);
    EXPECT_FALSE(engine.video_frame());
    EXPECT_FALSE(engine.hero_scene().video_playing());
    EXPECT_TRUE(engine.scene_registry().background_loaded) << "the scene's background comes back";
    EXPECT_EQ(wakes, wakes_before + 2) << "the waiting script goes on, then the tick's own resume";
    EXPECT_TRUE(engine.exit_requested());
    EXPECT_FALSE(player.frame_ready()) << "the last picture is dropped";
    player.set_graphics(nullptr);
    // The player is the process's: the fake decoder reports into this test's locals.
    player.set_backend_factory([] { return velkoran::video::create_avi_backend(); });
}

TEST_F(EngineTest, SoundsComeFromTheGameAtTheVolumeOfTheirKindAndLeaveWithTheEngine) {
    const std::vector<std::int16_t> tone =
        velkoran::test::to_s16(velkoran::test::sine_wave(441, 1, 44100, 441.0));
    // efdoor is stored in the archive and hello as a loose file. Lookups below use other letter
    // cases and a forward slash and still find both.
    game_.sound("Sound\\efdoor.wav", tone, {}, Stored::archive);
    game_.sound("Sound\\hello.wav", tone, {}, Stored::loose);
    game_.write_archives();
    Engine& engine = make_engine();
    ASSERT_TRUE(engine.init());
    // Set after init, yet the volumes follow them when the sounds start.
    config_.options.speech = 66;
    config_.options.fx = 77;
    SoundManager& sounds = SoundManager::instance();
    sounds.play("sound\\efDOOR.wav", false);
    sounds.play("Sound/hello.wav", false);
    ASSERT_EQ(bundle_.audio->voices.size(), 2u);
    EXPECT_EQ(bundle_.audio->volume_of(sounds.slot(sounds.find_slot("sound\\efDOOR.wav")).voice), 77)
        << "an effect from the archive plays at option 1";
    EXPECT_EQ(bundle_.audio->volume_of(sounds.slot(sounds.find_slot("Sound/hello.wav")).voice), 66)
        << "speech from a loose file plays at option 0";
    EXPECT_EQ(bundle_.audio->last_init_rate, config_.profile.rate);
    EXPECT_EQ(bundle_.audio->last_init_voices, config_.profile.channels);

    engine.tick(10);
    engine.tick_audio();
    EXPECT_GE(bundle_.audio->updates, 1);

    // Destroying the engine stops every sound. SoundManager outlives it but can no longer load.
    engine_.reset();
    EXPECT_EQ(sounds.find_slot("sound\\efDOOR.wav"), -1) << "every sound stops";
    sounds.play("Sound\\efdoor.wav", false);
    EXPECT_EQ(sounds.find_slot("Sound\\efdoor.wav"), -1) << "the destroyed engine's loader is gone";
}

// A system backend whose process holds `resident` bytes.
class SmallSystem final : public velkoran::SystemBackend {
  public:
    explicit SmallSystem(std::uint64_t resident) : resident_(resident) {}
    bool is_available() const override { return true; }
    const char* platform_name() const override { return "test"; }
    std::string getenv(const char*) const override { return {}; }
    std::uint64_t ticks_ms() const override { return 0; }
    fs::path saves_dir() const override { return {}; }
    fs::path config_dir() const override { return {}; }
    fs::path settings_dir() const override { return {}; }
    fs::path cache_dir() const override { return {}; }
    std::uint64_t resident_memory_bytes() const override { return resident_; }
    void init() override {}
    void shutdown() override {}
    std::int32_t platform_kind() const override { return 1; }

  private:
    std::uint64_t resident_;
};

TEST_F(EngineTest, TheMemoryReportNeverGoesNegative) {
    game_.resource("Pics\\big.bin", std::vector<std::uint8_t>(3000, 7));
    game_.resource("Pics\\small.bin", std::vector<std::uint8_t>(10, 7));
    game_.write_archives();
    // The system backend is replaced before the engine is built, so the report reads 5000 resident
    // bytes.
    bundle_.backend.system = std::make_unique<SmallSystem>(5000);
    Engine& engine = make_engine();
    ASSERT_TRUE(engine.init());
    // Only big.bin is loaded. The cache holds its 3000 bytes while rss_entries still counts both
    // archived files.
    ASSERT_TRUE(engine.resources().LoadResource("pics/big.bin"));
    engine.scene_registry().background.pixels.assign(8192, 0);
    log_.clear();
    engine.write_memory_report();
    // Sizes are truncated to whole KB: 5000 gives 4, 3000 gives 2 and 8192 gives 8. accounted is
    // 3000 + 8192 = 11192 bytes, or 10 KB. That exceeds ws, so unaccounted shows 0 rather than a
    // negative figure.
    const std::vector<std::string> expected = {
        "mem: scene= | ws=4 KB | scenes_cached=0 | rss_cache_bytes=2 KB mult_cache=0 mult_cache_bytes=0 KB "
        "rss_entries=2 py_modules=0",
        "mem: scene_objects=0 (0 KB) heroes=0 (0 KB) scene_anims=0 (0 KB) perm_anims=0 (0 KB) bg=8 KB mask=0 "
        "KB",
        "mem: all_scene_anims=0 KB (active-only was 0 KB, across 0 cached scenes)",
        "mem: textures=0 (0 KB) sound_slots=0 KB | accounted=10 KB unaccounted=0 KB",
    };
    // Exactly four lines are expected, all Info, because the log was cleared just before the
    // report.
    ASSERT_EQ(log_.entries().size(), expected.size()) << log_.dump();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(log_.entries()[i].level, LogLevel::Info);
        EXPECT_EQ(log_.entries()[i].text, expected[i]);
    }
}

}  // namespace
}  // namespace tamrel
