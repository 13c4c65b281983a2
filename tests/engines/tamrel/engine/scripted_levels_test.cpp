// Levels played through the engine by a game's own Python 1.5 scripts: "Init" once and "Start" on
// every visit, the party placed at portals, the menu laid over a level and left with "OnLoad", a new
// game over a reset world, timers on the game clock, a video that holds its script and the input, the
// failures a broken game gives; the party walked to a level's portals by GotoPortal and a click that ends
// that walk; and the loop ended by the scripts' Exit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backends/video/avi_backend.h"
#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/scene_object.h"
#include "format_writers/avi_writer.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/fake_input_backend.h"
#include "support/log_recorder.h"
#include "support/png_file.h"
#include "support/scripted_engine_test.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_levels {
namespace {

using namespace std::chrono_literals;
using velkoran::LogLevel;
using velkoran::test::Stored;

// Init makes the Cursor object and three heroes, with a party of only Ivan and Masha; Kot stays
// outside it. Start prints GetState. call_python passes one string, so Portal keeps the portal
// name in a global for the next Go to use. The other handlers load levels, call or leave the menu,
// set a timer and play a video.
constexpr const char* kInitPy = R"PY(import engine

def Init():
	print "init.Init"
	engine.AddStable("Cursor", 0, 0, 1)
	engine.AddHero("Ivan", "Heroes\\Ivan", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.AddHero("Masha", "Heroes\\Masha", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.AddHero("Kot", "Heroes\\Kot", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.Primary("Ivan")
	engine.Link("Ivan", "Masha")

def Start():
	print "init.Start", engine.GetState()

portal = ""

def Portal(name):
	global portal
	portal = name

def Go(level):
	engine.LoadLevel(level, portal)

def Menu():
	engine.CallMenu()

def LevelThenMenu():
	engine.LoadLevel("level2", "gate")
	engine.CallMenu()

def Tick():
	engine.SetTimer("T", 50)

def Click_T():
	print "T"

def Movie(name):
	engine.StartAvi(name, "intro.wav")
	print "after", name
)PY";

// Two portals: "door", and one with an empty name that a visit with an empty portal name uses.
constexpr const char* kLevel1Py = R"PY(import engine

def Init():
	print "level1.Init"
	engine.LoadBack("Pics\\level1.tif")
	engine.AddPortal("door", 100, 200)
	engine.AddPortal("", 50, 60)

def Start():
	print "level1.Start"

def OnLoad():
	print "level1.OnLoad"
)PY";

// The background is named with a forward slash, and the visits below expect it stored as
// "Pics\level2.tif".
constexpr const char* kLevel2Py = R"PY(import engine

def Init():
	print "level2.Init"
	engine.LoadBack("Pics/level2.tif")
	engine.AddPortal("gate", 300, 400)

def Start():
	print "level2.Start"
)PY";

// The level CallMenu shows. Resume and Fresh leave it through RetGame and NewGame.
constexpr const char* kMenuPy = R"PY(import engine

def Init():
	print "Menu.Init"
	engine.LoadBack("Pics\\menu.tif")

def Start():
	print "Menu.Start"

def Resume():
	engine.RetGame()

def Fresh():
	engine.NewGame()
)PY";

// Built on the shared scripted-engine fixture. start_engine, frame, printed and call come from it,
// and printed() returns the lines printed since its previous call.
class ScriptedLevelsTest : public velkoran::test::ScriptedEngineTest {
  protected:
    ScriptedLevelsTest() : ScriptedEngineTest("velkoran-levels") {}

    void SetUp() override {
        // The log threshold is lowered so the Info lines checked below are recorded.
        velkoran::set_log_level(LogLevel::Debug);
        game_.init_script(kInitPy);
        game_.module("level1.py", kLevel1Py);
        game_.module("level2.py", kLevel2Py);
        game_.module("Menu.py", kMenuPy);
        // A level whose module fails on import, and one whose Init fails.
        game_.module("level3.py", "import engine\nboom = 1 / 0\n");
        game_.module(
            "level4.py",
            "import engine\n\ndef Init():\n\tboom = 1 / 0\n\ndef Start():\n\tprint \"level4.Start\"\n");
        // Each background has its own colour and its own name, so the checks can tell which one is
        // loaded.
        game_.solid_picture("Pics\\level1.tif", 800, 600, 10, 20, 30);
        game_.solid_picture("Pics\\level2.tif", 800, 600, 40, 50, 60);
        game_.solid_picture("Pics\\menu.tif", 800, 600, 70, 80, 90);
        game_.write_archives();
    }

    // A handler's request, carried out by the next frame.
    void go(std::string_view level, std::string_view portal) {
        // Portal must run first, because Go reads the global it sets.
        engine_->script_host()->call_python("Portal", portal);
        engine_->script_host()->call_python("Go", level);
    }
    Hero& hero(std::string_view name) {
        Hero* found = engine_->hero_scene().find_hero(name);
        EXPECT_NE(found, nullptr) << name;
        // A lookup that fails still returns a usable reference; the EXPECT above has already
        // reported the miss.
        static Hero none("none");
        return found != nullptr ? *found : none;
    }
    std::string where(std::string_view name) {
        Hero& h = hero(name);
        // A hero not on the current level reads as "absent" rather than as a position.
        if (!h.present) return "absent";
        return std::to_string(h.x) + "," + std::to_string(h.y);
    }
    SceneHost& levels() { return engine_->scene_host(); }
};

TEST_F(ScriptedLevelsTest, LevelsRunInitOnceStartEveryVisitAndPlaceTheParty) {
    start_engine();
    // GetState answers 0 at the first start of the game.
    EXPECT_EQ(printed(), (std::vector<std::string>{"init.Init", "init.Start 0"}));
    frame();
    // Only the request of a handler makes a level, and nothing has asked for one yet.
    EXPECT_EQ(levels().current_level(), nullptr) << "the start of init makes no level";

    struct Visit {
        const char* level;
        const char* portal;
        std::vector<std::string> printed;
        const char* ivan;  // the party's primary hero, then its follower
        const char* masha;
        const char* background;
    };
    // Second visits print only Start. Level2 has no portal with an empty name, so the party is
    // absent. "!" leaves the heroes where the last level put them, at 300,400. An unknown portal
    // name leaves them absent.
    const Visit visits[] = {
        {"level1", "door", {"level1.Init", "level1.Start"}, "100,200", "100,200", "Pics\\level1.tif"},
        {"level2", "", {"level2.Init", "level2.Start"}, "absent", "absent", "Pics\\level2.tif"},
        {"level1", "", {"level1.Start"}, "50,60", "50,60", "Pics\\level1.tif"},
        {"level2", "gate", {"level2.Start"}, "300,400", "300,400", "Pics\\level2.tif"},
        {"level1", "!", {"level1.Start"}, "300,400", "300,400", "Pics\\level1.tif"},
        {"level1", "nowhere", {"level1.Start"}, "absent", "absent", "Pics\\level1.tif"},
    };
    for (const Visit& visit : visits) {
        SCOPED_TRACE(std::string(visit.level) + " at '" + visit.portal + "'");
        go(visit.level, visit.portal);
        // LoadLevel only stores the request; the next tick carries it out.
        EXPECT_EQ(levels().request(), visit.level) << "waits for the tick";
        frame();
        EXPECT_EQ(printed(), visit.printed);
        EXPECT_EQ(levels().current_level_name(), visit.level);
        EXPECT_EQ(engine_->hero_scene().current_scene(), visit.level);
        EXPECT_EQ(where("Ivan"), visit.ivan);
        EXPECT_EQ(where("Masha"), visit.masha);
        // has_frame is false: Kot is outside the party and is not drawn.
        EXPECT_FALSE(hero("Kot").has_frame) << "outside the party";
        // A background given by the first Init comes back on every visit.
        EXPECT_EQ(engine_->scene_registry().background.name, visit.background);
    }
    // Only level1 and level2 were made; each later visit reused its level.
    EXPECT_EQ(levels().level_count(), 2u);
    EXPECT_TRUE(log_.contains(LogLevel::Info, "SceneHost: Init() for level 'level2'")) << log_.dump();
    EXPECT_TRUE(log_.contains(LogLevel::Info, "SceneHost: Start() for level 'level1' (portal 'nowhere')"));
}

TEST_F(ScriptedLevelsTest, TheMenuComesOverTheLevelAndRetGameRestoresItWithOnLoad) {
    start_engine();
    go("level1", "door");
    frame();
    SceneRegistry& registry = engine_->scene_registry();
    // Set by hand so that its return after the menu can be checked.
    registry.camera.camera_x = 120;
    // Drops what the level1 visit printed.
    printed();

    call("Menu");
    frame();
    EXPECT_EQ(printed(), (std::vector<std::string>{"Menu.Init", "Menu.Start"}));
    EXPECT_EQ(levels().current_level_name(), "Menu");
    EXPECT_EQ(registry.background.name, "Pics\\menu.tif");
    // While the menu is up the camera reads -1.
    EXPECT_EQ(registry.camera.camera_x, -1);
    // The hero scene stays with level1 and Ivan is not present, so the party is kept for the
    // level's return.
    EXPECT_EQ(engine_->hero_scene().current_scene(), "level1");
    EXPECT_FALSE(hero("Ivan").present);

    call("Resume");
    frame();
    // RetGame runs the level's OnLoad, not its Start.
    EXPECT_EQ(printed(), (std::vector<std::string>{"level1.OnLoad"}));
    EXPECT_EQ(levels().current_level_name(), "level1");
    EXPECT_EQ(registry.background.name, "Pics\\level1.tif");
    EXPECT_EQ(registry.camera.camera_x, 120);
    EXPECT_TRUE(hero("Ivan").present);
    EXPECT_EQ(where("Ivan"), "100,200");

    // RetGame with no menu up: nothing, no OnLoad.
    call("Resume");
    frame();
    EXPECT_TRUE(printed().empty());
    EXPECT_EQ(levels().current_level_name(), "level1");

    // LoadLevel then CallMenu in one handler: only the menu.
    call("LevelThenMenu");
    frame();
    EXPECT_EQ(printed(), (std::vector<std::string>{"Menu.Start"}));
    EXPECT_EQ(levels().current_level_name(), "Menu");
    // level2 was never made: CallMenu in the same handler replaced the level request.
    EXPECT_EQ(levels().find_level("level2"), nullptr);
}

TEST_F(ScriptedLevelsTest, NewGameResetsTheWorldAndGetStateAnswersOne) {
    start_engine();
    go("level1", "door");
    frame();
    call("Menu");
    frame();
    // A timer is set so that its removal by NewGame can be checked.
    call("Tick");
    printed();

    call("Fresh");
    frame();
    // init runs again, and GetState now answers 1.
    EXPECT_EQ(printed(), (std::vector<std::string>{"init.Init", "init.Start 1"}));
    EXPECT_TRUE(engine_->hero_scene().game_started());
    EXPECT_EQ(levels().current_level_name(), "init");
    EXPECT_EQ(levels().level_count(), 1u) << "level1 and the menu were dropped";
    // The same three heroes, made again by Init.
    EXPECT_EQ(engine_->hero_scene().hero_count(), 3u) << "made again by init's Init, not kept";
    EXPECT_EQ(engine_->hero_scene().primary(), &hero("Ivan"));
    // No timers are set and none are waiting.
    EXPECT_EQ(engine_->timers().timer_count(), 0u);
    EXPECT_EQ(engine_->timers().pending_count(), 0u);

    // The next visit of level1 is a first visit again.
    go("level1", "door");
    frame();
    // level1 was dropped, so it runs its Init again.
    EXPECT_EQ(printed(), (std::vector<std::string>{"level1.Init", "level1.Start"}));
}

TEST_F(ScriptedLevelsTest, SetTimerFiresClickTEveryFiveHundredMillisecondsOfTheGameClock) {
    start_engine();
    // Timer times are counted from the clock after this first frame.
    frame();  // the game clock starts
    const std::int32_t set_at = engine_->clock().clock_ms;
    call("Tick");
    std::vector<std::int32_t> fired_after;
    // 160 frames give room for three firings.
    for (int i = 0; i < 160; ++i) {
        frame();
        for (const std::string& line : printed())
            if (line == "T") fired_after.push_back(engine_->clock().clock_ms - set_at);
    }
    // Applied at the first frame after the call (10 ms on), then due after 500 ms more, strictly.
    EXPECT_EQ(fired_after, (std::vector<std::int32_t>{520, 1030, 1540}));

    // A scene change forgets the timer.
    go("level1", "door");
    // The level change takes effect here and drops the timer.
    frame();
    for (int i = 0; i < 100; ++i)
        frame();
    EXPECT_EQ(printed(), (std::vector<std::string>{"level1.Init", "level1.Start"})) << "no T any more";
    EXPECT_EQ(engine_->timers().timer_count(), 0u);
}

TEST_F(ScriptedLevelsTest, StartAviHoldsItsScriptAndTheInputUntilTheVideoEnds) {
    velkoran::test::AviSpec spec;
    spec.fps = 10;
    // 4 frames at 10 a second, 0.4 s of video.
    spec.frames = 4;
    std::filesystem::create_directories(game_.dir() / "Data");
    ASSERT_TRUE(velkoran::test::write_avi(game_.dir() / "Data" / "intro.avi", spec));
    // The sound named by Movie, 22050 zero samples stored as a loose file.
    const std::vector<std::int16_t> silence(22050, 0);
    game_.sound("intro.wav", silence, {}, Stored::loose);
    start_engine();
    // The player is one shared instance, set up here after the engine starts and stopped at the
    // end of the test.
    AviPlayer& player = AviPlayer::instance();
    player.set_game_dir(config_.game_dir);
    player.set_backend_factory([] { return velkoran::video::create_avi_backend(); });
    // A sleeper that returns at once, so playback never waits in real time.
    player.set_sleeper([](int) {});
    HeroScene& heroes = engine_->hero_scene();
    SceneObjectBase* cursor = engine_->scene_registry().find("Cursor");
    ASSERT_NE(cursor, nullptr);
    frame();
    printed();

    // A missing video: no wait, no block.
    call("Movie", "missing.avi");
    EXPECT_EQ(printed(), (std::vector<std::string>{"after missing.avi"}));
    // A missing file neither holds the script nor blocks input.
    EXPECT_EQ(heroes.block_count(), 0);
    EXPECT_FALSE(heroes.video_playing());

    call("Movie", "intro.avi");
    EXPECT_TRUE(heroes.video_playing());
    EXPECT_EQ(heroes.block_count(), 1) << "input blocked while it plays";
    // The cursor object is hidden while the video plays.
    EXPECT_FALSE(cursor->visible);
    int frames = 0;
    velkoran::test::run_with_deadline(20s, [&] {
        while (heroes.video_playing() && frames < 200) {
            // The video's time follows the fake audio clock, 40 ms a frame.
            bundle_.audio->now_ms += 40;
            frame();
            ++frames;
            if (heroes.video_playing()) {
                EXPECT_TRUE(printed().empty()) << "the script still waits";
            }
        }
    });
    EXPECT_FALSE(heroes.video_playing());
    EXPECT_GT(frames, 5);
    EXPECT_LT(frames, 200);
    EXPECT_EQ(printed(), (std::vector<std::string>{"after intro.avi"}));
    EXPECT_EQ(heroes.block_count(), 0);
    EXPECT_TRUE(cursor->visible);
    // Stopped so the shared player carries nothing into other tests.
    player.stop();
}

TEST_F(ScriptedLevelsTest, ABrokenLevelIsLoggedAndThePreviousOneStays) {
    start_engine();
    go("level1", "door");
    frame();
    printed();
    // Cleared so that only the messages from the loads below are checked.
    log_.clear();

    go("level3", "door");
    frame();
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "SceneHost::load_scene: import of 'level3' failed"))
        << log_.dump();
    EXPECT_EQ(levels().current_level_name(), "level1");
    EXPECT_EQ(engine_->hero_scene().current_scene(), "level1");
    // GetHeroes answers 1, so Ivan is still on level1.
    EXPECT_EQ(engine_->hero_scene().get_heroes("Ivan"), 1) << "the party stays with the level on screen";
    EXPECT_TRUE(printed().empty());

    // A missing module is the same.
    go("nolevel", "");
    frame();
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "SceneHost::load_scene: import of 'nolevel' failed"));
    EXPECT_EQ(levels().current_level_name(), "level1");

    // An Init that raises is logged; the level is entered all the same, and Start runs.
    go("level4", "");
    frame();
    EXPECT_EQ(levels().current_level_name(), "level4");
    EXPECT_EQ(printed(), (std::vector<std::string>{"level4.Start"}));
    // find returns the index of the matching message, or a negative value when none matches.
    EXPECT_GE(log_.find(LogLevel::Error, "script error:"), 0) << log_.dump();
}

// Two levels with portals and an open walk mask, the party of init walking to them with GotoPortal.
constexpr const char* kYardInitPy = R"PY(import engine

steps = [[2, 0], [2, 0], [2, 0], [2, 0], [2, 0], [2, 0], [2, 0], [2, 0]]

def Init():
	engine.AddHero("Ivan", "Heroes/Ivan", 40, 10, 10, 10, 10, 10, 10, 10, 10, steps)
	engine.AddHero("Masha", "Heroes/Masha", 40, 10, 10, 10, 10, 10, 10, 10, 10, steps)
	engine.SetFocus(120.0, 1.0, 1.0)
	engine.Primary("Ivan")
	engine.Link("Ivan", "Masha")

def Start():
	engine.LoadLevel("yard", "gate")

def Go(level):
	engine.LoadLevel(level, "gate")

def Home():
	engine.Setxy("Ivan", 200, 400)
	engine.Setxy("Masha", 120, 400)

def AddLate(name):
	engine.AddPortal(name, 500, 350)

def Walk(name):
	engine.GotoPortal(name)
	print "arrived", engine.Getxy("Ivan")

def WalkFollowing(name):
	engine.GotoPortal(name, 2)
	print "arrived", engine.Getxy("Ivan")

def WalkNotFollowing(name):
	engine.GotoPortal(name, 0)
	print "arrived", engine.Getxy("Ivan")

def WalkBelowZero(name):
	engine.GotoPortal(name, -1)
	print "arrived", engine.Getxy("Ivan")

def WalkAfterMasha(name):
	engine.Goto1("Masha", 500, 500)
	engine.GotoPortal(name)
	print "arrived", engine.Getxy("Ivan"), engine.Getxy("Masha")
)PY";

// Two portals share the name "well"; GotoPortal uses the first one, at 600,300. The portal with an
// empty name stands at 400,500.
constexpr const char* kYardPy = R"PY(import engine

def Init():
	engine.LoadMask("Masks/yard.tif")
	engine.AddPortal("gate", 200, 400)
	engine.AddPortal("well", 600, 300)
	engine.AddPortal("", 400, 500)
	engine.AddPortal("well", 100, 100)

def Start():
	pass
)PY";

// Portals that exist only in the lane level: the yard has no "stile".
constexpr const char* kLanePy = R"PY(import engine

def Init():
	engine.LoadMask("Masks/yard.tif")
	engine.AddPortal("gate", 300, 450)
	engine.AddPortal("stile", 700, 450)

def Start():
	pass
)PY";

// The app is initialised but never run. frame() ticks the engine directly at a clock kept here.
class ScriptedPortalTest : public ::testing::Test {
  protected:
    static constexpr std::int32_t kWidth = 800;
    static constexpr std::int32_t kHeight = 600;

    void SetUp() override {
        game_.init_script(kYardInitPy);
        game_.module("yard.py", kYardPy);
        game_.module("lane.py", kLanePy);
        const velkoran::test::HeroAnimSpec figure = velkoran::test::grown_hero_anim();
        game_.hero_anim_set("Heroes\\Ivan", figure);
        game_.hero_anim_set("Heroes\\Masha", figure);
        // Walkable everywhere but the last rows, deeper (smaller) toward the top.
        std::vector<std::uint8_t> mask(static_cast<std::size_t>(kWidth) * kHeight);
        // The same depth formula as the wall room, with no blocked area.
        for (std::int32_t y = 0; y < kHeight; ++y)
            for (std::int32_t x = 0; x < kWidth; ++x)
                mask[static_cast<std::size_t>(y) * kWidth + x] =
                    static_cast<std::uint8_t>(255 - (kHeight - y) / 4);
        game_.mask("Masks\\yard.tif", kWidth, kHeight, std::move(mask));
        game_.write_archives();
        bundle_.input->now_ms = 1000;
        ASSERT_TRUE(app_.init(game_.dir(), {}));
        ASSERT_NE(app_.engine().script_host(), nullptr);
        // This first tick carries out Start's LoadLevel("yard").
        frame();
        ASSERT_EQ(app_.engine().scene_host().current_level_name(), "yard");
        ivan_ = app_.engine().hero_scene().find_hero("Ivan");
        masha_ = app_.engine().hero_scene().find_hero("Masha");
        ASSERT_TRUE(ivan_ && masha_);
        // Output from the start of the game is dropped so each check sees only its own handler.
        velkoran::test::clear_script_output(app_.engine());
    }

    void frame() {
        app_.engine().tick(now_ms_);
        // Each tick happens first and the clock then moves on 16 ms.
        now_ms_ += 16;
    }
    void call(std::string_view function) { app_.engine().script_host()->call_python(function); }
    void call(std::string_view function, std::string_view text) {
        app_.engine().script_host()->call_python(function, text);
    }
    // Frames until the handler printed, at most `limit`; how many it took.
    int frames_until_printed(int limit) {
        int frames = 0;
        while (velkoran::test::script_output(app_.engine()).empty() && frames < limit) {
            frame();
            ++frames;
        }
        return frames;
    }
    // Position formatted as "x,y" for direct comparison with the expected strings.
    static std::string at(const Hero& hero) { return std::to_string(hero.x) + "," + std::to_string(hero.y); }

    velkoran::test::TempDir dir_{"velkoran-portals"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    Application app_{bundle_.backend};
    Hero* ivan_ = nullptr;
    Hero* masha_ = nullptr;
    std::uint64_t now_ms_ = 1000;
};

TEST_F(ScriptedPortalTest, GotoPortalWalksThePartyToTheLevelsPortalAndTheHandlerGoesOnAfter) {
    struct Case {
        const char* handler;
        const char* portal;
        bool walks;
        bool follow;        // the walk's follow flag, while it lasts
        std::int32_t x, y;  // where the primary hero ends: near the portal, on the walk grid
    };
    const Case cases[] = {
        {"Walk", "well", true, true, 600, 300},  // the first of the two "well" portals
        {"WalkFollowing", "well", true, true, 600, 300},
        {"WalkNotFollowing", "well", true, false, 600, 300},
        {"WalkBelowZero", "well", true, false, 600, 300},  // unlike Goto, where any non-zero follows
        {"Walk", "", true, true, 400, 500},                // the first portal of an empty name
        {"Walk", "Well", false, false, 200, 400},          // names are case-sensitive
        {"Walk", "nowhere", false, false, 200, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.handler) + "('" + c.portal + "')");
        // Every case starts from the same two spots.
        call("Home");
        ASSERT_EQ(at(*ivan_), "200,400");
        log_.clear();
        call(c.handler, c.portal);
        EXPECT_EQ(app_.engine().hero_scene().any_hero_walking(), c.walks);
        std::string end = at(*ivan_);
        if (c.walks) {
            ASSERT_GT(ivan_->point_count, 0);
            // path.front() holds the point the walk ends on; the checks after the loop compare the
            // hero with it.
            end = std::to_string(ivan_->path.front().x) + "," + std::to_string(ivan_->path.front().y);
            EXPECT_EQ(velkoran::test::script_output(app_.engine()), "") << "the handler waits for the walk";
            EXPECT_GT(masha_->point_count, 0) << "the follower walks too";
            EXPECT_EQ(ivan_->follow, c.follow);
            EXPECT_EQ(masha_->follow, c.follow);
        }
        const int frames = frames_until_printed(3000);
        // A real walk takes more than 50 frames. With no walk, the handler has printed before the
        // first frame and the count is 0.
        EXPECT_EQ(frames > 50, c.walks) << frames;
        EXPECT_FALSE(app_.engine().hero_scene().any_hero_walking());
        // Following, the hero ends on the walk's last point; else at its last step, short of it.
        EXPECT_EQ(at(*ivan_) == end, c.follow || !c.walks) << at(*ivan_) << " and " << end;
        // The hero ends within 12 of the portal: x and y distances added.
        EXPECT_LE(std::abs(ivan_->x - c.x) + std::abs(ivan_->y - c.y), 12) << at(*ivan_);
        EXPECT_EQ(velkoran::test::script_output(app_.engine()),
                  "arrived (" + std::to_string(ivan_->x) + ", " + std::to_string(ivan_->y) + ")\n");
        velkoran::test::clear_script_output(app_.engine());
        // Unknown portals are silent.
        EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
        EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, ""), 0) << log_.dump();
    }
}

TEST_F(ScriptedPortalTest, WithoutTheNamedPortalGotoPortalStillWaitsForWalksUnderWay) {
    call("Home");
    call("WalkAfterMasha", "nowhere");
    EXPECT_EQ(velkoran::test::script_output(app_.engine()), "");
    // The portal is unknown, yet the handler waits until Masha's Goto1 walk ends.
    EXPECT_GT(frames_until_printed(3000), 50);
    EXPECT_EQ(at(*ivan_), "200,400") << "only Masha walked";
    EXPECT_EQ(velkoran::test::script_output(app_.engine()),
              "arrived (200, 400) (" + std::to_string(masha_->x) + ", " + std::to_string(masha_->y) + ")\n");
    EXPECT_LE(std::abs(masha_->x - 500) + std::abs(masha_->y - 500), 8);
}

TEST_F(ScriptedPortalTest, GotoPortalFindsOnlyThePortalsOfTheLevelOnScreen) {
    const auto walks_to = [&](const char* portal) {
        call("Home");
        call("Walk", portal);
        // An unknown portal prints at once, after 0 frames; a walk needs at least one frame.
        const bool walked = frames_until_printed(3000) > 0;
        velkoran::test::clear_script_output(app_.engine());
        return walked;
    };
    call("Go", "lane");
    frame();
    ASSERT_EQ(app_.engine().scene_host().current_level_name(), "lane");
    // Added by a handler while lane is on screen, so the portal belongs to lane.
    call("AddLate", "late");  // from a handler: a portal of the level on screen
    EXPECT_TRUE(walks_to("stile"));
    EXPECT_TRUE(walks_to("late"));
    EXPECT_FALSE(walks_to("well")) << "the yard's";

    call("Go", "yard");
    frame();
    ASSERT_EQ(app_.engine().scene_host().current_level_name(), "yard");
    EXPECT_TRUE(walks_to("well"));
    EXPECT_FALSE(walks_to("stile")) << "the lane's";
    EXPECT_FALSE(walks_to("late"));
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
}

TEST_F(ScriptedPortalTest, AClickDuringTheWalkEndsGotoPortalSilentlyAndTheHandlerRunsOut) {
    call("Home");
    call("Walk", "well");
    for (int i = 0; i < 20; ++i)
        frame();
    ASSERT_TRUE(app_.engine().hero_scene().any_hero_walking());
    script::IScriptHost& host = *app_.engine().script_host();
    ASSERT_TRUE(host.busy());

    // On the open ground, away from the heroes: the walking script ends first, then the click walks the
    // party there.
    app_.input().handle_event(velkoran::test::FakeInputBackend::button(true, 700, 520));
    EXPECT_FALSE(host.busy());
    // The handler ran to its end, and its Getxy call returned None.
    EXPECT_EQ(velkoran::test::script_output(app_.engine()), "arrived None\n")
        << "no exception; the handler's later engine calls answered None";
    EXPECT_FALSE(app_.engine().hero_scene().walk_abort());
    EXPECT_EQ(host.cancel, 0);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
    ASSERT_GT(ivan_->point_count, 0) << "the click's own walk";
    // The click's own walk ends within 8 of the clicked point.
    EXPECT_LE(std::abs(ivan_->path.front().x - 700) + std::abs(ivan_->path.front().y - 520), 8);

    // The next handler acts and waits again.
    velkoran::test::clear_script_output(app_.engine());
    call("Walk", "gate");
    // The wait works again after the cancel.
    EXPECT_GT(frames_until_printed(3000), 0);
    EXPECT_LE(std::abs(ivan_->x - 200) + std::abs(ivan_->y - 400), 8) << at(*ivan_);
    EXPECT_EQ(velkoran::test::script_output(app_.engine()),
              "arrived (" + std::to_string(ivan_->x) + ", " + std::to_string(ivan_->y) + ")\n");
}

// On screen: a level with its lamp, the game's menu called by the pause menu's action over it, and the
// level back with its picture, lamp and scroll. With TAMREL_SCENE_SHOTS set to a folder, the three
// frames are written there for a look.
TEST(ScriptedLevelsFrameTest, TheMenuCoversTheLevelAndRetGameBringsItBack) {
    // Whole pixel words with the top byte 0xFF: 0x20, 0x40, 0xC0 reads as 0xFF2040C0, and the
    // lamp's colour read back reads as 0xFFEA2020.
    constexpr std::uint32_t kLevelBlue = 0xFF2040C0u;
    constexpr std::uint32_t kMenuGreen = 0xFF30A040u;
    constexpr std::uint32_t kLampRed = 0xFFEA2020u;
    velkoran::test::TempDir dir{"velkoran-levels-frame"};
    velkoran::test::GameFolderBuilder game{dir.path() / "game"};
    game.init_script("import engine\n\ndef Start():\n\tengine.LoadLevel(\"level1\", \"\")\n");
    game.module(
        "level1.py",
        "import engine\n\ndef Init():\n\tengine.LoadBack(\"Pics\\\\level1.tif\")\n"
        "\tengine.AddVisible(\"lamp\", 0, 5, 1)\n\tengine.SetStable(\"lamp\", \"Anim/lamp.mult\", 1, 0)\n"
        "\n"
        "def Start():\n\tpass\n\n"
        "def OnLoad():\n\tprint \"OnLoad\"\n");
    game.module("Menu.py",
                "import engine\n\ndef Init():\n\tengine.LoadBack(\"Pics\\\\menu.tif\")\n\n"
                "def Start():\n\tpass\n\n"
                "def Resume():\n\tengine.RetGame()\n");
    game.solid_picture("Pics\\level1.tif", 1600, 600, 0x20, 0x40, 0xC0);
    game.solid_picture("Pics\\menu.tif", 800, 600, 0x30, 0xA0, 0x40);
    velkoran::test::MultFileWriter mult;
    mult.set_color(1, 0x20, 0x20, 0xEA, 0xFF);  // blue, green, red
    // Placed by its frame one pixel right of the scene's middle: scene x 751 to 851.
    mult.add_entry(mult.add_chunk(), velkoran::test::MultEntrySpec::sprite("lamp", 100, 80, 1.0f, 0.0f));
    game.mult("Anim\\lamp.mult", mult);
    game.write_archives();

    velkoran::test::FakeBackendBundle bundle;
    bundle.input->now_ms = 1000;
    bundle.graphics->on_present = [&] { bundle.input->advance(10); };
    velkoran::test::FakeFrameHook hook;
    velkoran::test::LogRecorder log;
    Application app(bundle.backend);
    app.set_frame_hook(&hook);
    velkoran::CliOptions options;
    options.rgb565_parity = false;
    ASSERT_TRUE(app.init(game.dir(), options));
    ASSERT_NE(app.engine().script_host(), nullptr);
    SceneRegistry& registry = app.engine().scene_registry();
    // Copies the 800 x 600 frame from the fake graphics backend into a PNG, only when the variable
    // names a folder.
    const auto shoot = [&](const char* name) {
        const char* folder = std::getenv("TAMREL_SCENE_SHOTS");
        if (folder == nullptr) return;
        std::vector<std::uint32_t> words(800 * 600);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                words[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)] =
                    bundle.graphics->pixel(x, y);
        velkoran::test::write_png((std::filesystem::path(folder) / name).string(),
                                  velkoran::test::rgba_from_words(800, 600, words));
    };

    enum class Phase { level, menu, back, done };
    Phase phase = Phase::level;
    int frames_in_phase = 0;
    hook.on_render = [&](velkoran::GraphicsBackend&) {
        // Each phase looks at its second frame: the first may still show what the request replaced.
        if (++frames_in_phase < 2) return;
        frames_in_phase = 0;
        switch (phase) {
            case Phase::level:
                if (app.engine().scene_host().current_level_name() != "level1") {
                    // Set to 1 so the very next render checks again.
                    frames_in_phase = 1;
                    return;
                }
                shoot("levels_level1.png");
                // The lamp stands in the middle of the 1600 px scene, at the view's right edge.
                EXPECT_EQ(bundle.graphics->pixel(20, 20), kLevelBlue);
                EXPECT_EQ(bundle.graphics->pixel(770, 300), kLampRed);
                EXPECT_EQ(bundle.graphics->pixel(400, 300), kLevelBlue);
                registry.camera.camera_x = 800;  // the view pinned at the level's right half
                // -20 means 22 renders pass before the next check.
                frames_in_phase = -20;           // let it scroll there before the menu comes
                phase = Phase::menu;
                break;
            case Phase::menu:
                // The camera still at 800 means the menu is not up yet: press the pause menu's
                // game action and look again later. Once the menu is up, the camera reads -1.
                if (registry.camera.camera_x == 800) {
                    EXPECT_EQ(registry.camera.scroll_x, 800);
                    ASSERT_TRUE(hook.game_menu_action);
                    hook.game_menu_action();
                    return;
                }
                shoot("levels_menu.png");
                EXPECT_EQ(app.engine().scene_host().current_level_name(), "Menu");
                EXPECT_EQ(registry.camera.camera_x, -1);
                EXPECT_EQ(bundle.graphics->pixel(20, 300), kMenuGreen) << "the level's lamp is not drawn";
                EXPECT_EQ(bundle.graphics->pixel(770, 300), kMenuGreen);
                velkoran::test::clear_script_output(app.engine());
                // Resume's RetGame runs at a later tick; the back phase checks after the wait.
                app.engine().script_host()->call_python("Resume");
                frames_in_phase = -20;
                phase = Phase::back;
                break;
            case Phase::back:
                shoot("levels_back.png");
                EXPECT_EQ(app.engine().scene_host().current_level_name(), "level1");
                EXPECT_EQ(velkoran::test::script_output(app.engine()), "OnLoad\n");
                EXPECT_EQ(registry.camera.camera_x, 800);
                EXPECT_EQ(registry.camera.scroll_x, 800);
                EXPECT_EQ(bundle.graphics->pixel(20, 20), kLevelBlue);
                EXPECT_EQ(bundle.graphics->pixel(20, 300), kLampRed)
                    << "the scene's middle, scrolled to the left edge";
                EXPECT_EQ(bundle.graphics->pixel(400, 300), kLevelBlue);
                phase = Phase::done;
                hook.leave = true;
                break;
            case Phase::done:
                break;
        }
    };
    velkoran::test::run_with_deadline(30s, [&] { EXPECT_EQ(app.run(), 0); });
    EXPECT_EQ(phase, Phase::done) << log.dump();
}

TEST(ScriptedLevelsApplicationTest, ExitFromATimerEndsTheLoop) {
    velkoran::test::TempDir dir{"velkoran-levels-exit"};
    velkoran::test::GameFolderBuilder game{dir.path() / "game"};
    game.init_script(
        "import engine\n\ndef Start():\n\tengine.SetTimer(\"Quit\", 30)\n\n"
        "def Click_Quit():\n\tprint \"quit\"\n\tengine.Exit()\n\tprint \"still running\"\n");
    velkoran::test::FakeBackendBundle bundle;
    // Each present moves the fake clock on 16 ms from 0.
    bundle.graphics->on_present = [&] { bundle.input->advance(16); };
    velkoran::test::LogRecorder log;
    Application app(bundle.backend);
    velkoran::CliOptions options;
    ASSERT_TRUE(app.init(game.dir(), options));
    ASSERT_NE(app.engine().script_host(), nullptr);
    velkoran::test::clear_script_output(app.engine());
    velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app.run(), 0); });
    // Exit does not stop the handler: it prints again, and the loop ends after the handler
    // returns.
    EXPECT_EQ(velkoran::test::script_output(app.engine()), "quit\nstill running\n")
        << "the handler runs out; the loop ends after it";
    EXPECT_TRUE(app.engine().exit_requested());
    // The loop ends between 300 and 400 ms on the fake clock.
    EXPECT_GE(bundle.input->now_ms, 300u);
    EXPECT_LT(bundle.input->now_ms, 400u);
}

}  // namespace
}  // namespace tamrel::scripted_levels
