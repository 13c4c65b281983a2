// The player's clicks and keys reaching a game's own Python 1.5 handlers, translated and run by the real
// engine and CPython inside the application's frame loop: a click on a hotspot runs its "Click_" handler
// with canvas coordinates, a click during a walk the script waits on ends that walk first, the ground
// and the right button reach "GotoHeroes" and "Unclick" at world coordinates, keys reach
// "Click_Keypress". Once over fake input on a manual clock, once over SDL's own event queue on an
// offscreen window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "format_writers/game_folder_builder.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/sdl_events.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_input {
namespace {

using velkoran::InputEvent;
using velkoran::Key;
using velkoran::MouseButton;
using velkoran::test::FakeInputBackend;

// Over a 1600 px background with the camera pinned 200 px in: "door" and "well" are hotspots of the scene.
// What the handlers saw is kept in `seen`.
constexpr const char* kInitPy = R"PY(import engine

seen = ""

def note(text):
	global seen
	seen = seen + text + ";"

def Init():
	engine.LoadBack("Pics/wide.tif")
	engine.AddActive("door", 100, 100, 300, 400, 2, 5, 1)
	engine.AddActive("well", 500, 100, 700, 400, 3, 5, 1)
	engine.BShift(200)

def Click_door(x, y):
	note("door %d %d" % (x, y))
	try:
		engine.Goto("", 1500, 300)
		note("arrived")
	except RuntimeError, problem:
		note("stopped: " + str(problem))
	engine.Show("door")
	note("door done")

def Click_well(x, y):
	note("well %d %d" % (x, y))

def GotoHeroes(name, x, y):
	note("goto '%s' %d %d" % (name, x, y))

def Unclick(x, y):
	note("unclick %d %d" % (x, y))

def Click_Keypress(c, k):
	note("key %d %d" % (c, k))

def Seen(s):
	return seen
)PY";

class ScriptedInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        game_.init_script(kInitPy);
        game_.solid_picture("Pics\\wide.tif", 1600, 600, 40, 80, 120);
        game_.write_archives();
        bundle_.input->now_ms = 1000;
        bundle_.graphics->on_present = [this] { bundle_.input->advance(10); };
        app_.set_frame_hook(&hook_);
        ASSERT_TRUE(app_.init(game_.dir(), {}));
        ASSERT_NE(app_.engine().script_host(), nullptr);
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-input"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::FakeFrameHook hook_;
    velkoran::test::LogRecorder log_;
    Application app_{bundle_.backend};
};

TEST_F(ScriptedInputTest, ClicksAndKeysRunTheGamesHandlersAndAClickEndsAWalkFirst) {
    Engine& engine = app_.engine();
    HeroScene& heroes = engine.hero_scene();
    Hero* ivan = heroes.add_hero(engine.resources(), &engine.scene_registry(), "Ivan", "Heroes", 60, {}, {});
    ASSERT_NE(ivan, nullptr);
    ivan->scene = heroes.current_scene();
    ASSERT_TRUE(heroes.set_primary("Ivan"));
    script::IScriptHost& host = *engine.script_host();

    enum class Phase { camera, walking, clicked, done };
    Phase phase = Phase::camera;
    int frames = 0;
    bool waited_in_walk = false;
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        ++frames;
        switch (phase) {
            case Phase::camera:
                if (engine.scene_registry().camera.scroll_x != 200) break;
                // A long way to go: the walk outlasts the test.
                ivan->path.assign(1000, PathPoint{1500, 300, 0});
                ivan->point_count = 1000;
                bundle_.input->push(FakeInputBackend::button(true, 50, 200));
                phase = Phase::walking;
                break;
            case Phase::walking:
                waited_in_walk = host.busy() && heroes.any_hero_walking();
                bundle_.input->push(FakeInputBackend::button(true, 400, 200));
                phase = Phase::clicked;
                break;
            case Phase::clicked:
                bundle_.input->push(FakeInputBackend::button(true, 700, 500));
                bundle_.input->push(FakeInputBackend::button(true, 10, 20, MouseButton::Right));
                bundle_.input->push(FakeInputBackend::key_down(Key::A + 1, 'B'));
                bundle_.input->push(FakeInputBackend::key_down(Key::Escape, 27));
                phase = Phase::done;
                break;
            case Phase::done:
                hook_.leave = true;
                break;
        }
        if (frames > 200) hook_.leave = true;
    };
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_.run(), 0); });
    EXPECT_EQ(phase, Phase::done);
    EXPECT_TRUE(waited_in_walk) << "the door's script waited in its walk";
    EXPECT_EQ(host.call_python_string("Seen", ""),
              "door 50 200;stopped: Goto aborted;door done;well 400 200;goto '' 900 500;unclick 210 20;"
              "key 66 98;key 27 27;");
    EXPECT_FALSE(host.busy());
    EXPECT_FALSE(heroes.walk_abort()) << "cleared once the script ran out";
    EXPECT_EQ(host.cancel, 0);
    EXPECT_FALSE(app_.input().quit_requested()) << "Esc went to the game's key handler";
    EXPECT_EQ(log_.count_starting_with(velkoran::LogLevel::Error, ""), 0) << log_.dump();
}

// A click pushed into SDL's queue, as the window would: through the SDL input backend's translation to
// the canvas, the frame loop and the controller to the game's handler, which ends the game.
TEST(ScriptedInputSdlTest, AClickOnTheOffscreenWindowReachesTheHandler) {
    if (auto reason = velkoran::test::window_unavailable(nullptr)) GTEST_SKIP() << *reason;
    velkoran::test::TempDir dir{"velkoran-sdl-input"};
    velkoran::test::GameFolderBuilder game{dir.path() / "game"};
    game.init_script(
        "import engine\n\nseen = ''\n\ndef Init():\n\tengine.AddActive(\"door\", 100, 100, 300, 400, 2, 5, "
        "1)\n\tengine.SetTimer(\"Later\", 1000000)\n\n"
        "def Click_door(x, y):\n\tglobal seen\n\tseen = 'door %d %d' % (x, y)\n\tengine.Exit()\n\n"
        "def Seen(s):\n\treturn seen\n");
    velkoran::Backend backend;
    velkoran::test::FakeFrameHook hook;
    hook.leave_after_renders = 600;
    hook.on_render = [frames = 0](velkoran::GraphicsBackend&) mutable {
        if (++frames != 3) return;
        SDL_Event down = velkoran::test::sdl::mouse_button(true, 150, 200);
        SDL_Event up = velkoran::test::sdl::mouse_button(false, 150, 200);
        SDL_PushEvent(&down);
        SDL_PushEvent(&up);
    };
    std::string seen;
    {
        Application app(backend);
        app.set_frame_hook(&hook);
        velkoran::CliOptions options;
        options.renderer = "software";
        ASSERT_TRUE(app.init(game.dir(), options));
        ASSERT_NE(app.engine().script_host(), nullptr);
        velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app.run(), 0); });
        seen = app.engine().script_host()->call_python_string("Seen", "");
    }
    EXPECT_EQ(seen, "door 150 200");
    EXPECT_LT(hook.renders, 600) << "the handler's Exit ended the loop";
}

}  // namespace
}  // namespace tamrel::scripted_input
