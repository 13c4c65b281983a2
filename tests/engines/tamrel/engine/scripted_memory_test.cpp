// A game's own Python 1.5 script that allocates without bound, run by the real engine and CPython inside
// the application's frame loop: at the scripts' memory limit (TAMREL_SCRIPT_MEMORY_MB) the script gets a
// MemoryError, the limit is logged once however often it is reached, the game goes on to the player's
// next event, and leaving the game ends it normally, even while a script that catches the error keeps
// allocating.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "format_writers/game_folder_builder.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/script_output.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using namespace std::chrono_literals;
using velkoran::Key;
using velkoran::LogLevel;
using velkoran::MouseButton;
using velkoran::test::FakeInputBackend;

// The key runs the case's Click_Keypress; the right button prints "alive" (after the case's own
// Unclick, when it has one).
constexpr const char* kMemoryInitPy = R"PY(import engine

hoard = None

def Start():
	# The first scene would come at the timer: the game runs meanwhile.
	engine.SetTimer("Later", 1000000)

def Unclick(x, y):
	release()
	print "alive"

def release():
	pass
)PY";

struct MemoryCase {
    const char* name;
    const char* script;  // appended to kMemoryInitPy
    bool stuck;          // the script never ends: the player leaves while it runs
};

const MemoryCase kCases[] = {
    {"GrowingList",
     "def Click_Keypress(c, k):\n"
     "\tdata = []\n"
     "\twhile 1:\n"
     "\t\tdata.append('x' * 1000000)\n",
     false},
    {"OneBlockTooLarge",
     "def Click_Keypress(c, k):\n"
     "\tdata = 'x' * (1024 * 1024 * 1024)\n",
     false},
    {"GlobalKeptAtTheLimitThenReleased",
     "def Click_Keypress(c, k):\n"
     "\tglobal hoard\n"
     "\thoard = []\n"
     "\ttry:\n"
     "\t\twhile 1:\n"
     "\t\t\thoard.append(' ' * 1000000)\n"
     "\texcept MemoryError:\n"
     "\t\thoard.append(0)\n"
     "\t\traise\n"
     "\n"
     "def release():\n"
     "\tglobal hoard\n"
     "\thoard = None\n",
     false},
    {"LoopCatchingTheErrorUntilTheGameIsLeft",
     "def Click_Keypress(c, k):\n"
     "\tdata = []\n"
     "\twhile 1:\n"
     "\t\ttry:\n"
     "\t\t\tdata.append('x' * 1000000)\n"
     "\t\texcept MemoryError:\n"
     "\t\t\tpass\n",
     true},
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << c.name;
}

class ScriptedMemoryTest : public ::testing::TestWithParam<MemoryCase> {
  protected:
    void SetUp() override {
        game_.init_script(std::string(kMemoryInitPy) + "\n" + GetParam().script);
        bundle_.input->now_ms = 1000;
        bundle_.graphics->on_present = [this] { bundle_.input->advance(10); };
        app_->set_frame_hook(&hook_);
    }

    // Small enough to reach in a moment; the interpreter itself takes some 20 MiB of it.
    velkoran::test::EnvGuard limit_{"TAMREL_SCRIPT_MEMORY_MB", std::string("48")};
    velkoran::test::TempDir dir_{"velkoran-scripted-memory"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::FakeFrameHook hook_;
    velkoran::test::LogRecorder log_;
    std::unique_ptr<Application> app_ = std::make_unique<Application>(bundle_.backend);
};

TEST_P(ScriptedMemoryTest, TheScriptGetsAMemoryErrorAndTheGameGoesOn) {
    const MemoryCase& c = GetParam();
    app_->engine().set_leave_deadline(1000ms);
    ASSERT_TRUE(app_->init(game_.dir(), {}));
    script::IScriptHost* host = app_->engine().script_host();
    ASSERT_NE(host, nullptr);
    ASSERT_NE(velkoran::test::python_host_of(app_->engine()), nullptr);
    EXPECT_EQ(velkoran::test::python_host_of(app_->engine())->memory_limit_mb(), 48u);
    // Twice the key, then the right button, each once the script before it has ended. A script that
    // never ends keeps the turn: once it is at the limit, the player leaves (as closing the window does).
    int keys = 0;
    bool clicked = false;
    bool alive = false;
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        if (hook_.renders > 600 || host->leave_requested()) hook_.leave = true;
        if (hook_.renders < 3 || hook_.leave || host->busy() || host->in_flight()) return;
        if (keys < (c.stuck ? 1 : 2)) {
            bundle_.input->push(FakeInputBackend::key_down(Key::A + 1, 'b'));
            ++keys;
        } else if (!clicked) {
            bundle_.input->push(FakeInputBackend::button(true, 10, 20, MouseButton::Right));
            clicked = true;
        } else if (velkoran::test::script_output(app_->engine()).find("alive\n") != std::string::npos) {
            alive = true;
            hook_.leave = true;
        }
    };
    std::thread player;
    if (c.stuck) {
        // A guard far above the moment it takes: a whole suite on two loaded cores once took 31 s from the
        // game's start to the limit.
        player = std::thread([&] {
            EXPECT_TRUE(velkoran::test::poll_until(
                [&] { return log_.count_starting_with(LogLevel::Warning, "ScriptMemoryLimit: ") > 0; }, 80s));
            host->request_leave();
        });
    }
    velkoran::test::run_with_deadline(100s, [&] { EXPECT_EQ(app_->run(), 0); });
    if (player.joinable()) player.join();
    EXPECT_LE(hook_.renders, 600);
    app_.reset();  // the game ends: a stuck script is cancelled, the program goes on

    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptMemoryLimit: "), 1) << log_.dump();
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning,
                      "ScriptMemoryLimit: game scripts reached their memory limit of 48 MiB; the script "
                      "gets a MemoryError"))
        << log_.dump();
    if (c.stuck) {
        EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "CPython script error:"), 0) << log_.dump();
        return;
    }
    EXPECT_TRUE(alive) << "the game went on to the player's next events\n" << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "CPython script error:"), 2) << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 2) << "no other error line\n" << log_.dump();
    EXPECT_GE(log_.find(LogLevel::Error, "MemoryError"), 0) << log_.dump();
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptedMemoryTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MemoryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tamrel
