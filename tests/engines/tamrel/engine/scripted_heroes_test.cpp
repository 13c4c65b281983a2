// Heroes driven by a game's own Python 1.5 "init.py", translated and run by the real engine and CPython:
// two heroes placed with Setxy (a free spot, a spot in a wall, a spot another hero holds), made primary and
// linked, drawn at their feet points scaled by the perspective; and a walk with Goto round a wall, frame by
// frame under a manual clock, with the follower starting late and stopping short, step sounds on their
// frames, the click's cancel and the worker stopped during the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/engine/runtime_config_setup.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "format_writers/wav_writer.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/png_file.h"
#include "support/script_output.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_heroes {
namespace {

// The room's size: the walk mask and, in the placement fixture, the background picture are built
// at 800 x 600.
constexpr std::int32_t kWidth = 800;
constexpr std::int32_t kHeight = 600;
// The wall: blocked from x 380 to 420, y 150 to 560; walkable round both ends.
constexpr std::int32_t kWallLeft = 380;
// The bounds are half-open, as room_mask and in_wall test them: x 419 is still wall and x 420 is
// free, so a hero pushed out to the right stands at exactly kWallRight.
constexpr std::int32_t kWallRight = 420;
constexpr std::int32_t kWallTop = 150;
// Rows 0 to 149 above the wall and 560 to 599 below it stay walkable, so a path from one side to
// the other must go round an end.
constexpr std::int32_t kWallBottom = 560;

// Deeper (smaller) toward the top: depth (600 - y) / 4.
std::vector<std::uint8_t> room_mask() {
    // One byte per pixel, row-major: the byte for (x, y) sits at y * 800 + x.
    std::vector<std::uint8_t> values(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const bool wall = x >= kWallLeft && x < kWallRight && y >= kWallTop && y < kWallBottom;
            // Integer division: y 0 gives 255 - 150 = 105, y 300 gives 255 - 75 = 180, y 450 gives
            // 255 - 37 = 218. Wall pixels are 0xFF.
            values[static_cast<std::size_t>(y) * kWidth + x] =
                wall ? 0xFF : static_cast<std::uint8_t>(255 - (kHeight - y) / 4);
        }
    }
    return values;
}

// Every channel within 12 of the expected one.
bool near(std::uint32_t got, std::uint32_t want) {
    // Only the three low bytes are compared; the top byte of the pixel word plays no part.
    for (const int shift : {0, 8, 16}) {
        const int a = static_cast<int>((got >> shift) & 0xFF);
        const int b = static_cast<int>((want >> shift) & 0xFF);
        // A single channel off by more than 12 fails the whole colour.
        if (std::abs(a - b) > 12) return false;
    }
    return true;
}

// The same test room_mask uses for its wall pixels, so a position that passes it never stands on a
// blocked byte.
bool in_wall(std::int32_t x, std::int32_t y) {
    return x >= kWallLeft && x < kWallRight && y >= kWallTop && y < kWallBottom;
}

// Ivan blue, Masha red; 40 x 80 figures, walk frames of stride 10 (ten frames a second).
void add_heroes(velkoran::test::GameFolderBuilder& game) {
    // Masha is a copy of Ivan with only the body colour changed, so the pixel checks can tell them
    // apart: {200, 40, 40} reads back as 0xC82828.
    const velkoran::test::HeroAnimSpec ivan = velkoran::test::grown_hero_anim();
    velkoran::test::HeroAnimSpec masha = ivan;
    masha.body_rgb = {200, 40, 40};
    // Stored under backslash paths; the scripts name the same folders with forward slashes, and
    // the tests below expect them found.
    game.hero_anim_set("Heroes\\Ivan", ivan);
    game.hero_anim_set("Heroes\\Masha", masha);
    game.mask("Masks\\room.tif", kWidth, kHeight, room_mask());
    // A short sound of 441 samples at one constant level. The walk test counts its plays as step
    // sounds.
    const std::vector<std::int16_t> click(441, 8000);
    game.sound("Sound\\step.wav", click);
}

// Init places Ivan on a free spot and Masha inside the wall. Ghost is added after the mask is
// loaded. The backquotes are Python 1.5 repr, so a Getxy pair reads as "(200, 450)". Where asks in
// other letter cases. Crowd moves Masha onto Ivan's spot.
constexpr const char* kPlacePy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/room.tif")
	engine.AddHero("Ivan", "Heroes/Ivan", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.AddHero("Masha", "Heroes/Masha/", 40, 10, 10, 10, 10, 10, 10, 10, 10, None)
	engine.SetFocus(120.0, 1.0, 1.0)
	engine.LoadMask("Masks/room.tif")
	engine.Setxy("Ivan", 200, 450)
	engine.Setxy("Masha", 400, 300)
	engine.AddHero("Ghost", "Heroes/Ghost", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.Setxy("Ghost", 600, 450)
	engine.Primary("Ivan")
	engine.Link("Ivan", "Masha")

def Where(s):
	return `engine.Getxy("Ivan")` + " " + `engine.Getxy("masha")` + " " + `engine.GetHeroes("IVAN")`

def Crowd(s):
	engine.Setxy("Masha", 200, 450)
	return `engine.Getxy("Masha")`
)PY";

// The game folder is built, then run through the whole Application on the fake backends. The
// renders are inspected from the frame hook.
class ScriptedHeroPlacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        game_.init_script(kPlacePy);
        add_heroes(game_);
        // The room's colour 0xC8, 0xB4, 0x8C is what the checks below expect wherever no hero is
        // drawn.
        game_.solid_picture("Pics\\room.tif", kWidth, kHeight, 0xC8, 0xB4, 0x8C);
        // Frames that place themselves: the pair (100, 50) from the centre of the background.
        velkoran::test::HeroAnimSpec ghost;
        ghost.width = 40;
        ghost.height = 80;
        // Ghost's two trailer values differ. The test expects scale 1 for it and a place taken
        // from the background's centre, not from its Setxy point.
        ghost.trailer_x = 100.0f;
        ghost.trailer_y = 50.0f;
        ghost.body_rgb = {60, 160, 60};
        game_.hero_anim_set("Heroes\\Ghost", ghost);
        // Every file must be added before the archives are written, and the archives must exist
        // before init reads the folder.
        game_.write_archives();
        bundle_.input->now_ms = 1000;
        // Each present moves the fake input clock on 16 ms, so the loop's time advances one frame
        // at a time without real waiting.
        bundle_.graphics->on_present = [this] { bundle_.input->advance(16); };
        app_.set_frame_hook(&hook_);
        velkoran::CliOptions options;
        options.rgb565_parity = false;
        // init runs the game's Init; call() below needs the script host it makes.
        ASSERT_TRUE(app_.init(game_.dir(), options));
        ASSERT_NE(app_.engine().script_host(), nullptr);
    }
    std::string call(const char* function) {
        // The empty string is the one argument Where and Crowd take as s; the function's string
        // result comes back.
        return app_.engine().script_host()->call_python_string(function, "");
    }
    // Drops the top byte so results compare against plain 0xRRGGBB values.
    std::uint32_t at(int x, int y) const { return bundle_.graphics->pixel(x, y) & 0xFFFFFF; }
    // With TAMREL_SCENE_SHOTS set to a folder, the frame is written there for a look.
    void shoot(const char* name) const {
        velkoran::test::write_png_if_asked("TAMREL_SCENE_SHOTS", name, bundle_.graphics->picture());
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-heroes"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::FakeFrameHook hook_;
    velkoran::test::LogRecorder log_;
    Application app_{bundle_.backend};
};

TEST_F(ScriptedHeroPlacementTest, HeroesArePlacedLinkedAndDrawnAtTheirFeetScaled) {
    HeroScene& heroes = app_.engine().hero_scene();
    SceneRegistry& registry = app_.engine().scene_registry();
    Hero* ivan = heroes.find_hero("Ivan");
    Hero* masha = heroes.find_hero("Masha");
    ASSERT_TRUE(ivan && masha);
    // Built from the folder "Heroes/Ivan" with its slash turned into a backslash.
    EXPECT_EQ(ivan->stop_anim, "Heroes\\Ivan\\stop.mult");
    // Masha's folder was given with a trailing slash, and still only one separator comes before
    // the file name.
    EXPECT_EQ(masha->walk_anims[7], "Heroes\\Masha\\walk7.mult") << "one separator";
    // A rate of 10 frames a second gives 1000 / 10 = 100 ms a frame.
    EXPECT_EQ(ivan->frame_delay_ms[0], 100);
    EXPECT_EQ(heroes.primary(), ivan);
    EXPECT_EQ(ivan->follower, masha);

    EXPECT_EQ(std::pair(ivan->x, ivan->y), std::pair(200, 450)) << "a free spot is kept";
    EXPECT_FALSE(in_wall(masha->x, masha->y)) << "a spot in the wall snaps out of it";
    EXPECT_EQ(masha->y, 300);
    // Masha keeps her row and is pushed sideways to the nearest free column on either side, x 379
    // or x 420.
    EXPECT_TRUE(masha->x == kWallLeft - 1 || masha->x == kWallRight) << masha->x;
    // Getxy finds "masha" in lower case, and GetHeroes("IVAN") answers 1 for Ivan in the current
    // scene.
    EXPECT_EQ(call("Where"), "(200, 450) (" + std::to_string(masha->x) + ", 300) 1");

    int frames = 0;
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        // The checks run on the second render and skip the first.
        if (++frames < 2) return;
        shoot("heroes_placed.png");
        for (const Hero* hero : {ivan, masha}) {
            SCOPED_TRACE(hero->name);
            const Perspective::DepthAndScale expected =
                registry.perspective.depth_and_scale_at(registry.mask, hero->x, hero->y);
            EXPECT_EQ(hero->scale, expected.scale);
            EXPECT_EQ(hero->z, expected.z);
            EXPECT_LT(hero->scale, 1.0f);
            // Truncated toward zero. At scale 0.5, for example, w is 20 and h is 40, so the
            // rectangle runs from (x - 10, y - 40) to (x + 10, y).
            const auto w = static_cast<std::int32_t>(40 * hero->scale);
            const auto h = static_cast<std::int32_t>(80 * hero->scale);
            EXPECT_EQ(hero->rect, (SceneRect{hero->x - w / 2, hero->y - h, hero->x - w / 2 + w, hero->y}));
            const std::uint32_t body = hero == ivan ? 0x285AC8u : 0xC82828u;
            EXPECT_EQ(at(hero->x, hero->y - h / 2), body) << "the body above the feet point";
            EXPECT_EQ(at(hero->x, hero->y - h + 2), 0xF0C8A0u) << "the head at the top";
            EXPECT_EQ(at(hero->x, hero->y + 2), 0xC8B48Cu) << "the room below the feet";
            EXPECT_EQ(at(hero->x, hero->y - h - 2), 0xC8B48Cu) << "the room above the head";
            // Two pixels left of the scaled rectangle; a sprite drawn at full width would still
            // cover this point.
            EXPECT_EQ(at(hero->x - w / 2 - 2, hero->y - h / 2), 0xC8B48Cu) << "no wider than scaled";
        }
        // Unequal trailer values: scale 1 whatever the perspective, placed from the background's centre:
        // left = 400 + 100 - 20, top = 300 - 50 - 40.
        const Hero* ghost = heroes.find_hero("Ghost");
        ASSERT_NE(ghost, nullptr);
        EXPECT_EQ(std::pair(ghost->x, ghost->y), std::pair(600, 450));
        EXPECT_EQ(ghost->scale, 1.0f);
        // The unscaled sprite path rounds mid-range channels a little differently from the scaled one.
        EXPECT_TRUE(near(at(486, 250), 0x3CA03Cu))
            << std::hex << at(486, 250) << ": the body, from the centre";
        EXPECT_TRUE(near(at(514, 250), 0x3CA03Cu)) << std::hex << at(514, 250);
        EXPECT_EQ(at(516, 250), 0xC8B48Cu) << "no wider";
        EXPECT_TRUE(near(at(500, 212), 0xF0C8A0u)) << std::hex << at(500, 212) << ": the head";
        // The box's bottom is 210 + 80 = 290, so y 292 lies below it.
        EXPECT_EQ(at(500, 292), 0xC8B48Cu) << "nothing below its own rectangle";
        // Ghost's Setxy point (600, 450) stays empty, since the sprite is placed from the
        // background's centre instead.
        EXPECT_EQ(at(600, 420), 0xC8B48Cu) << "nothing at its feet point";
        // Ending the loop here makes app_.run() return, and the checks after it run on the state
        // left behind.
        hook_.leave = true;
    };
    // The deadline stops the test if the loop never leaves.
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_.run(), 0); });
    EXPECT_GE(frames, 2);

    // Onto Ivan's spot: Masha is put clear of his box.
    const std::string crowded = call("Crowd");
    // Crowd asked for Ivan's exact spot; Setxy moved Masha somewhere else.
    EXPECT_NE(std::pair(masha->x, masha->y), std::pair(ivan->x, ivan->y));
    // No hero's box holds Masha's new point.
    EXPECT_EQ(heroes.obstacles().find(masha->x, masha->y), nullptr);
    EXPECT_EQ(crowded, "(" + std::to_string(masha->x) + ", " + std::to_string(masha->y) + ")");
    // An empty prefix matches every message, so this counts all errors logged.
    EXPECT_EQ(log_.count_starting_with(velkoran::LogLevel::Error, ""), 0) << log_.dump();
}

// steps gives each of the eight directions the list [2, 0]; the walk test expects a step sound
// whenever walk frame 2 is shown. The timer is set far off so no scene replaces the room. Goto("")
// moves the primary hero, Ivan. Queries checks lookups and a refused animList. Hop uses Goto1.
constexpr const char* kWalkPy = R"PY(import engine

steps = [[2, 0], [2, 0], [2, 0], [2, 0], [2, 0], [2, 0], [2, 0], [2, 0]]

def Init():
	engine.AddHero("Ivan", "Heroes/Ivan", 40, 10, 10, 10, 10, 10, 10, 10, 10, steps)
	engine.AddHero("Masha", "Heroes/Masha", 40, 10, 10, 10, 10, 10, 10, 10, 10, steps)
	engine.SetFocus(120.0, 1.0, 1.0)
	engine.LoadMask("Masks/room.tif")
	engine.SetSurfaces([["Sound/step.wav"]])
	engine.SetSurface(0)
	engine.Setxy("Ivan", 200, 400)
	engine.Setxy("Masha", 120, 400)
	engine.Primary("Ivan")
	engine.Link("Ivan", "Masha")
	# The first scene would come at the timer: the game runs meanwhile.
	engine.SetTimer("Later", 1000000)

def Walk():
	engine.Goto("", 600, 400)
	print "arrived", engine.Getxy("Ivan")

def Away():
	engine.Goto("Ivan", 200, 400)
	print "after", engine.Getxy("Ivan")

def Queries():
	engine.AddActive("door", 10, 10, 50, 50, 0, 1, 1)
	engine.AddVisible("lamp", 0, 5, 1)
	engine.Hide("Masha")
	r = [engine.Getxy("nobody"), engine.Getxy("MASHA"), engine.Getxy("door"), engine.Getxy("Lamp"), engine.GetHeroes("masha")]
	engine.Show("Masha")
	engine.SetLink("Masha", "INIT")
	r.append(engine.GetHeroes("masha"))
	engine.SetLink("Masha", "les")
	r.append(engine.GetHeroes("masha"))
	r.append(engine.GetHeroes("nobody"))
	try:
		engine.AddHero("Petya", "Heroes/Ivan", 40, 10, 10, 10, 10, 10, 10, 10, 10, [[1, 2]] * 7)
	except TypeError, e:
		r.append(str(e))
	engine.AddHero("Petya", "Heroes/Ivan", 40, 0, 8, 12, 10, 10, 10, 10, 10, [[3, 1, 7], [], [], [], [], [], [], [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]])
	engine.AddHero("petya", "Heroes/Masha", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.SetRadius("Petya", 0)
	r.append(engine.GetHeroes("PETYA"))
	print r

def Hop():
	engine.Goto1("Ivan", 600, 400)
	print "hop"
)PY";

// The first tick's time. frame() adds its 16 ms steps to this base.
constexpr std::uint64_t kStartMs = 50000;

// Runs the Engine directly with no Application loop. Each frame() is one tick at a clock the test
// controls.
class ScriptedWalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        game_.init_script(kWalkPy);
        add_heroes(game_);
        game_.write_archives();
        ASSERT_TRUE(configure_runtime(config_, game_.dir(), {}));
        engine_ = std::make_unique<Engine>(config_, bundle_.backend);
        ASSERT_TRUE(engine_->init());
        ASSERT_NE(engine_->script_host(), nullptr);
        // This first tick comes before the heroes that Init placed are looked up.
        engine_->tick(kStartMs);
        ivan_ = engine_->hero_scene().find_hero("Ivan");
        masha_ = engine_->hero_scene().find_hero("Masha");
        ASSERT_TRUE(ivan_ && masha_);
    }
    void frame() {
        // The clock moves 16 ms per frame, so one 100 ms walk frame spans about six ticks.
        clock_ms_ += 16;
        engine_->tick(kStartMs + clock_ms_);
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-walk"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    RuntimeConfig config_;
    std::unique_ptr<Engine> engine_;
    Hero* ivan_ = nullptr;
    Hero* masha_ = nullptr;
    std::uint32_t clock_ms_ = 0;
};

TEST_F(ScriptedWalkTest, GotoWalksThePartyRoundTheWallFrameByFrameThenTheHandlerGoesOn) {
    EXPECT_EQ(std::pair(ivan_->x, ivan_->y), std::pair(200, 400));
    engine_->script_host()->call_python("Walk");
    // walk_failure tells why no path was found when Ivan has no points.
    ASSERT_GT(ivan_->point_count, 0) << engine_->hero_scene().walk_failure();
    ASSERT_GT(masha_->point_count, 0);
    // Kept now, because the comparison after the walk needs the size of her path at its start.
    const std::int32_t masha_points = masha_->point_count;
    // Goto holds the script until the walk ends, so Walk's print has not run yet.
    EXPECT_EQ(velkoran::test::script_output(*engine_), "") << "Goto waits";

    int ivan_started = -1, masha_started = -1, frames = 0, steps = 0, expected_plays = 0, ivan_frames = 0;
    std::vector<std::int32_t> directions_shown;
    // Plays made before the walk are left out of the count.
    const int plays_before = bundle_.audio->count("play");
    // Stops when Walk prints "arrived", or after 3000 frames, which is 48 s of clock.
    while (velkoran::test::script_output(*engine_).empty() && frames < 3000) {
        // Taken before the tick so that a change made by this frame can be seen.
        const std::int32_t ivan_index = ivan_->point_index;
        const std::int32_t ivan_frame = ivan_->walk_frame;
        const std::uint32_t ivan_step_ms = ivan_->last_step_ms;
        const std::int32_t masha_index = masha_->point_index;
        frame();
        ++frames;
        if (ivan_->point_count > 0) ++ivan_frames;
        // A hero counts as started on the first frame its point index leaves 0.
        if (ivan_started < 0 && ivan_->point_index != 0) ivan_started = frames;
        if (masha_started < 0 && masha_->point_index != 0) masha_started = frames;
        EXPECT_FALSE(in_wall(ivan_->x, ivan_->y)) << ivan_->x << "," << ivan_->y;
        EXPECT_FALSE(in_wall(masha_->x, masha_->y)) << masha_->x << "," << masha_->y;
        // A step is a change of last_step_ms while the path still has points.
        if (ivan_->point_count > 0 && ivan_->last_step_ms != ivan_step_ms) {
            ++steps;
            // The frame shown is the next one of the walk mult of the direction stepped from.
            EXPECT_EQ(ivan_->walk_frame, steps == 1 ? 1 : ivan_frame % 4 + 1);
            EXPECT_EQ(ivan_->chunk, ivan_->walk_frame);
            const std::size_t from =
                static_cast<std::size_t>(ivan_index > 0 ? ivan_index : ivan_->point_count - 1);
            const std::int32_t direction = ivan_->path[from].direction;
            EXPECT_EQ(ivan_->mult_name, ivan_->walk_anims[static_cast<std::size_t>(direction)]);
            if (directions_shown.empty() || directions_shown.back() != direction)
                directions_shown.push_back(direction);
            // One sound is expected each time walk frame 2 is shown, for Ivan here and for Masha
            // below.
            if (ivan_->walk_frame == 2) ++expected_plays;
        }
        if (masha_->point_count > 0 && masha_->point_index != masha_index && masha_->walk_frame == 2)
            ++expected_plays;
        // The running count must match on every frame, so a sound one frame early or late fails.
        EXPECT_EQ(bundle_.audio->count("play") - plays_before, expected_plays) << "frame " << frames;
    }
    EXPECT_EQ(velkoran::test::script_output(*engine_),
              "arrived (" + std::to_string(ivan_->x) + ", " + std::to_string(ivan_->y) + ")\n");
    EXPECT_FALSE(engine_->hero_scene().any_hero_walking());
    EXPECT_EQ(ivan_started, 1) << "the leader starts at once";
    EXPECT_GT(masha_started, ivan_started) << "the follower starts late";
    EXPECT_GT(directions_shown.size(), 1u) << "round the wall, not straight";
    EXPECT_GT(steps, 20);
    // Ten frames a second at 16 ms frames: about six engine frames a step.
    EXPECT_NEAR(static_cast<double>(ivan_frames) / steps, 6.25, 0.5);
    EXPECT_GT(expected_plays, 2);
    // Ivan on the cell next to the target; Masha short of him by about 200 x his scale path points.
    EXPECT_LE(std::abs(ivan_->x - 600) + std::abs(ivan_->y - 400), 8);
    EXPECT_GT(std::abs(masha_->x - ivan_->x) + std::abs(masha_->y - ivan_->y), 100);
    // Her path's point count, taken at the start, is below the number of points in his path.
    EXPECT_LT(masha_points, ivan_->path.size()) << "her path ends short of his";
    EXPECT_EQ(masha_->mult_name, masha_->stop_anim) << "followers arrive with follow: stop frame";
    EXPECT_EQ(log_.count_starting_with(velkoran::LogLevel::Error, ""), 0) << log_.dump();
}

TEST_F(ScriptedWalkTest, QueriesAndRefusalsThroughTheBindings) {
    // Queries collects its answers in r and prints them as one line.
    engine_->script_host()->call_python("Queries");
    // Getxy: unknown (-1, -1); a hidden hero its stored position; an active object (-1, -1); a visible
    // object its own pair (never placed here). GetHeroes: 0 hidden, 1 for the current scene in other letter
    // case, 0 for another scene and for nobody.
    EXPECT_EQ(velkoran::test::script_output(*engine_),
              "[(-1, -1), (120, 400), (-1, -1), (0, 0), 0, 1, 0, 0, 'AddHero: animList must be a list of 8 "
              "lists of int', 0]\n");
    // Found by a lookup in upper case.
    const Hero* petya = engine_->hero_scene().find_hero("PETYA");
    ASSERT_NE(petya, nullptr) << "the refused list added nothing, the good one did";
    EXPECT_EQ(petya->walk_anims[0], "Heroes\\Ivan\\walk0.mult") << "the second Petya was refused";
    // The rates given were 0, 8 and 12. 8 gives 1000 / 8 = 125 and 12 gives 83, truncated; rate 0
    // gives 45.
    EXPECT_EQ(petya->frame_delay_ms[0], 45);
    EXPECT_EQ(petya->frame_delay_ms[1], 125);
    EXPECT_EQ(petya->frame_delay_ms[2], 83);
    // Counts read from the seven-list animList that was accepted.
    EXPECT_EQ(petya->step_cue_count[0], 1);
    EXPECT_EQ(petya->step_cue_count[7], 5);
    EXPECT_EQ(petya->radius, 40) << "SetRadius(0) is ignored";
    // Ivan, Masha and Petya. "petya" was refused as the same name in another case, and the list of
    // seven was refused.
    EXPECT_EQ(engine_->hero_scene().hero_count(), 3u);
}

TEST_F(ScriptedWalkTest, TheClicksCancelEndsGotoSilentlyAndLaterCallsReturnNone) {
    engine_->script_host()->call_python("Walk");
    for (int i = 0; i < 10; ++i)
        frame();
    // Ten frames into the walk, Goto is still holding Walk.
    ASSERT_TRUE(engine_->hero_scene().any_hero_walking());
    // What a click does to a walking script: abort the walk and cancel the script around one resume.
    script::IScriptHost& host = *engine_->script_host();
    engine_->hero_scene().set_walk_abort(true);
    host.cancel = 1;
    host.resume_script();
    host.cancel = 0;
    // Both flags are cleared again after the single resume, before Hop is called below.
    engine_->hero_scene().set_walk_abort(false);
    EXPECT_EQ(velkoran::test::script_output(*engine_), "") << "the handler's print did not run";
    EXPECT_EQ(log_.count_starting_with(velkoran::LogLevel::Error, ""), 0) << log_.dump();

    // Goto1 neither waits nor counts.
    engine_->script_host()->call_python("Hop");
    // Goto1 starts a walk without holding the script, so Hop's print comes in the same call.
    EXPECT_EQ(velkoran::test::script_output(*engine_), "hop\n");
}

TEST_F(ScriptedWalkTest, StoppingTheWorkerDuringAWaitJoins) {
    engine_->script_host()->call_python("Walk");
    frame();
    ASSERT_TRUE(engine_->hero_scene().any_hero_walking());
    // Stops the script worker while Walk waits in Goto. The deadline fails the test if that join
    // never returns.
    velkoran::test::run_with_deadline(std::chrono::seconds(20),
                                      [&] { engine_->script_host()->stop_worker(); });
    EXPECT_EQ(velkoran::test::script_output(*engine_),
              "arrived (" + std::to_string(ivan_->x) + ", " + std::to_string(ivan_->y) + ")\n")
        << "the wait ended after the yield and the handler ran out";
}

}  // namespace
}  // namespace tamrel::scripted_heroes
