// Faults in a game's own Python 1.5 scripts, translated and run by the real engine and CPython inside the
// application's frame loop, on every road by which the engine calls into the scripts: the start, a level's
// start, a click on a hotspot or the ground, the right button, a key, the pointer entering a hotspot, a
// timer, a script going on after its walk, a walk the player cut short, and the game being left while a
// script waits. Each exception gives exactly one "CPython script error:" line with its traceback, and the
// game goes on. Also what the scripts print, on the same roads.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/script_output.h"
#include "support/temp_dir.h"
#include "support/time_allowance.h"

namespace tamrel::scripted_errors {
namespace {

using velkoran::InputEvent;
using velkoran::Key;
using velkoran::LogLevel;
using velkoran::MouseButton;
using velkoran::test::FakeInputBackend;

// A room with a door hotspot (100..300 x 100..400) and Ivan standing below it at (200, 450). Both the key
// handler and the right button's print "alive", so a test can see the game go on after a fault; a case
// appends its own definitions, which replace these.
constexpr const char* kInitPy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/room.tif")
	engine.AddActive("door", 100, 100, 300, 400, 2, 5, 1)
	engine.AddHero("Ivan", "Heroes/Ivan", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.LoadMask("Masks/room.tif")
	engine.Setxy("Ivan", 200, 450)
	engine.Primary("Ivan")
	setup()

def setup():
	pass

def Start():
	pass

def Click_Keypress(c, k):
	print "alive"

def Unclick(x, y):
	print "alive"
)PY";

constexpr std::int32_t kDoorX = 150;
constexpr std::int32_t kDoorY = 200;
constexpr std::int32_t kGroundX = 600;
constexpr std::int32_t kGroundY = 500;

// What the player does once the first frames are shown.
enum class Act {
    nothing,
    click_door,
    click_ground,
    right_click,
    key,
    point_at_door,
    click_door_then_ground_while_walking,  // the second click ends the script's walk
    click_door_then_leave_while_walking,
};

struct ErrorCase {
    const char* road;
    const char* script;  // appended to kInitPy
    const char* level1;  // Scripts/level1.py, or null
    Act act;
    const char* error;            // held by the one script error line; null: no such line
    const char* where = nullptr;  // the traceback's frame, when the script's own code raised
};

const ErrorCase kCases[] = {
    {"the game's Init", "def setup():\n\tprint no_such_name\n", nullptr, Act::nothing,
     "NameError: name 'no_such_name' is not defined", "in setup"},
    {"the game's Start, an engine function's own TypeError", "def Start():\n\tengine.LoadBack()\n", nullptr,
     Act::nothing, "TypeError: LoadBack() expects (str)", "in Start"},
    {"a level's Init", "def Start():\n\tengine.LoadLevel(\"level1\", \"\")\n",
     "import engine\n\ndef Init():\n\tengine.LoadBack(\"Pics/room.tif\")\n\tno_such_name\n", Act::nothing,
     "NameError: name 'no_such_name' is not defined", "in Init"},
    {"a click on a hotspot", "def Click_door(x):\n\tpass\n", nullptr, Act::click_door,
     "TypeError: Click_door() takes 1 positional argument but 2 were given"},
    {"a click on the ground", "def GotoHeroes(x, y):\n\tpass\n", nullptr, Act::click_ground,
     "TypeError: GotoHeroes() takes 2 positional arguments but 3 were given"},
    {"the right button", "def Unclick(x):\n\tpass\n", nullptr, Act::right_click,
     "TypeError: Unclick() takes 1 positional argument but 2 were given"},
    {"a key", "def Click_Keypress(c):\n\tpass\n", nullptr, Act::key,
     "TypeError: Click_Keypress() takes 1 positional argument but 2 were given"},
    {"the pointer entering a hotspot", "def Enter_door():\n\tno_such_name\n", nullptr, Act::point_at_door,
     "NameError: name 'no_such_name' is not defined", "in Enter_door"},
    {"a timer",
     "def setup():\n\tengine.SetTimer(\"Tock\", 2)\n\ndef Click_Tock():\n\tengine.KillTimer(\"Tock\")\n"
     "\tno_such_name\n",
     nullptr, Act::nothing, "NameError: name 'no_such_name' is not defined", "in Click_Tock"},
    {"a script going on after its walk",
     "def Click_door(x, y):\n\tengine.Goto(\"\", 230, 450)\n\tno_such_name\n", nullptr, Act::click_door,
     "NameError: name 'no_such_name' is not defined", "in Click_door"},
    {"a walk the player cut short",
     "def Click_door(x, y):\n\tengine.Goto(\"\", 700, 450)\n\tprint \"not here\"\n", nullptr,
     Act::click_door_then_ground_while_walking, nullptr},
    {"a script that caught the cut walk and then failed",
     "def Click_door(x, y):\n\ttry:\n\t\tengine.Goto(\"\", 700, 450)\n\texcept RuntimeError:\n\t\tpass\n"
     "\tno_such_name\n",
     nullptr, Act::click_door_then_ground_while_walking, "NameError: name 'no_such_name' is not defined",
     "in Click_door"},
    {"the game left while a script waits",
     "def Click_door(x, y):\n\tengine.Goto(\"\", 700, 450)\n\tno_such_name\n", nullptr,
     Act::click_door_then_leave_while_walking, "NameError: name 'no_such_name' is not defined",
     "in Click_door"},
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.road;
}

// One game per case: the fault, then the player's next event (a key, or the right button when the key's
// handler is the broken one) to show the game went on.
class ScriptedErrorsTest : public ::testing::TestWithParam<ErrorCase> {
  protected:
    void SetUp() override {
        const ErrorCase& c = GetParam();
        game_.init_script(std::string(kInitPy) + "\n" + c.script);
        if (c.level1 != nullptr) game_.module("level1.py", c.level1);
        game_.solid_picture("Pics\\room.tif", 800, 600, 0xC8, 0xB4, 0x8C);
        const velkoran::test::HeroAnimSpec ivan = velkoran::test::grown_hero_anim();
        game_.hero_anim_set("Heroes\\Ivan", ivan);
        game_.mask("Masks\\room.tif", 800, 600, std::vector<std::uint8_t>(800 * 600, 200));
        game_.write_archives();
        bundle_.input->now_ms = 1000;
        bundle_.graphics->on_present = [this] { bundle_.input->advance(10); };
        app_->set_frame_hook(&hook_);
    }

    int script_errors() const { return log_.count_starting_with(LogLevel::Error, "CPython script error:\n"); }

    velkoran::test::TempDir dir_{"velkoran-scripted-errors"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::FakeFrameHook hook_;
    velkoran::test::LogRecorder log_;
    std::unique_ptr<Application> app_ = std::make_unique<Application>(bundle_.backend);
};

TEST_P(ScriptedErrorsTest, EachExceptionIsLoggedOnceAndTheGameGoesOn) {
    const ErrorCase& c = GetParam();
    // A script left waiting runs out as its game ends; a slow machine, or a sanitizer build, may take past
    // the program's own deadline for that, and the script would then be cancelled before it raised.
    if (c.act == Act::click_door_then_leave_while_walking)
        app_->engine().set_leave_deadline(std::chrono::milliseconds(velkoran::test::kHangMs));
    ASSERT_TRUE(app_->init(game_.dir(), {}));
    Engine& engine = app_->engine();
    script::IScriptHost* host = engine.script_host();
    ASSERT_NE(host, nullptr);
    const bool walks = c.act == Act::click_door_then_ground_while_walking ||
                       c.act == Act::click_door_then_leave_while_walking;
    // Once the script took its first step, or at once for a case without a walk.
    bool walked = false;
    bool checked_in = false;
    bool leave_in_walk = false;
    int frames = 0;
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        ++frames;
        if (frames > 600) hook_.leave = true;
        if (frames == 3) {
            switch (c.act) {
                case Act::nothing:
                    break;
                case Act::click_door:
                case Act::click_door_then_ground_while_walking:
                case Act::click_door_then_leave_while_walking:
                    bundle_.input->push(FakeInputBackend::button(true, kDoorX, kDoorY));
                    break;
                case Act::click_ground:
                    bundle_.input->push(FakeInputBackend::button(true, kGroundX, kGroundY));
                    break;
                case Act::right_click:
                    bundle_.input->push(FakeInputBackend::button(true, 10, 20, MouseButton::Right));
                    break;
                case Act::key:
                    bundle_.input->push(FakeInputBackend::key_down(Key::A + 1, 'b'));
                    break;
                case Act::point_at_door:
                    bundle_.graphics->mouse_x = kDoorX;
                    bundle_.graphics->mouse_y = kDoorY;
                    break;
            }
            return;
        }
        if (frames < 3) return;
        const bool walking = host->busy() && engine.hero_scene().any_hero_walking();
        if (walks && !walked) {
            if (!walking) return;
            walked = true;
            if (c.act == Act::click_door_then_leave_while_walking) {
                leave_in_walk = true;
                hook_.leave = true;
            } else {
                bundle_.input->push(FakeInputBackend::button(true, kGroundX, kGroundY));
            }
            return;
        }
        if (hook_.leave) return;
        if (!checked_in && frames > 10 && !host->busy()) {
            checked_in = true;
            if (c.act == Act::key) {
                bundle_.input->push(FakeInputBackend::button(true, 10, 20, MouseButton::Right));
            } else {
                bundle_.input->push(FakeInputBackend::key_down(Key::A + 2, 'c'));
            }
            return;
        }
        if (checked_in && velkoran::test::script_output(app_->engine()).find("alive\n") != std::string::npos)
            hook_.leave = true;
    };
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_->run(), 0); });
    EXPECT_LE(frames, 600);

    EXPECT_EQ(host->cancel, 0);
    if (c.act == Act::click_door_then_leave_while_walking) {
        EXPECT_TRUE(leave_in_walk) << "the script was waiting in its walk when the game was left";
        EXPECT_TRUE(host->busy());
        // The game ends: the waiting script runs out.
        app_.reset();
    } else {
        EXPECT_TRUE(checked_in) << "the game went on to the next event";
    }
    const int expected = c.error != nullptr ? 1 : 0;
    EXPECT_EQ(script_errors(), expected) << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), expected) << "no other error line\n"
                                                                       << log_.dump();
    if (c.error != nullptr) {
        EXPECT_GE(log_.find(LogLevel::Error, c.error), 0) << log_.dump();
        if (c.where != nullptr) {
            EXPECT_GE(log_.find(LogLevel::Error, "Traceback (most recent call last):"), 0) << log_.dump();
            EXPECT_GE(log_.find(LogLevel::Error, c.where), 0) << log_.dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRoadIntoTheScripts, ScriptedErrorsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             std::string name;
                             bool upper = true;
                             for (const char* p = info.param.road; *p != '\0'; ++p) {
                                 const char ch = *p;
                                 if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                                     (ch >= '0' && ch <= '9')) {
                                     name +=
                                         upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
                                     upper = false;
                                 } else {
                                     upper = true;
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace tamrel::scripted_errors
