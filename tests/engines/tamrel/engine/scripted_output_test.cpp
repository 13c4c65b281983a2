// What a game's own Python 1.5 scripts print, translated and run by the real engine and CPython inside
// the application's frame loop: print statements (several items, a trailing comma, a bare print, Russian
// text), from a module's top level and from Init, a timer and a click handler, all run in the game's script
// process, reach the script host's output and the program's standard output unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "format_writers/game_folder_builder.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/script_output.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_output {
namespace {

using velkoran::test::FakeInputBackend;

constexpr const char* kInitPy = R"PY(import engine

print "top", 1

def Init():
	engine.LoadBack("Pics/room.tif")
	engine.AddActive("door", 100, 100, 300, 400, 2, 5, 1)
	engine.SetTimer("Tick", 2)
	print "Init",
	print "done"

def Click_Tick():
	engine.KillTimer("Tick")
	print "tick"

def Click_door(x, y):
	print "door %d%%" % x
	print
	print "привет"
)PY";

TEST(ScriptedOutputTest, PrintsFromEveryKindOfScriptWorkReachTheOutputAndTheStandardOutput) {
    velkoran::test::TempDir dir{"velkoran-scripted-output"};
    velkoran::test::GameFolderBuilder game{dir.path() / "game"};
    game.init_script(kInitPy);
    game.solid_picture("Pics\\room.tif", 800, 600, 0xC8, 0xB4, 0x8C);
    game.write_archives();
    velkoran::test::FakeBackendBundle bundle;
    velkoran::test::FakeFrameHook hook;
    velkoran::test::LogRecorder log;
    bundle.input->now_ms = 1000;
    bundle.graphics->on_present = [&] { bundle.input->advance(10); };
    const std::string expected = "top 1\nInit done\ntick\ndoor 150%\n\nпривет\n";

    testing::internal::CaptureStdout();
    std::string during;
    {
        auto app = std::make_unique<Application>(bundle.backend);
        app->set_frame_hook(&hook);
        bool clicked = false;
        hook.on_render = [&](velkoran::GraphicsBackend&) {
            const std::string printed = velkoran::test::script_output(app->engine());
            if (!clicked && printed.ends_with("tick\n")) {
                bundle.input->push(FakeInputBackend::button(true, 150, 200));
                clicked = true;
            }
            if (printed.ends_with("привет\n") || hook.renders > 300) hook.leave = true;
        };
        if (app->init(game.dir(), {})) {
            velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app->run(), 0); });
        } else {
            ADD_FAILURE() << "the game did not start\n" << log.dump();
        }
        during = velkoran::test::script_output(app->engine());
        app.reset();
    }
    const std::string written = testing::internal::GetCapturedStdout();

    EXPECT_EQ(during, expected) << log.dump();
    EXPECT_EQ(written, expected);
    EXPECT_EQ(log.count_starting_with(velkoran::LogLevel::Error, ""), 0) << log.dump();
}

}  // namespace
}  // namespace tamrel::scripted_output
