// DoScreenshot from a game's Python 1.5 scripts through the application: an empty name captures the next
// composed frame as the save thumbnail, and a saved game's thumbnail is painted back into the background.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/world/save_thumbnail.h"
#include "format_writers/game_folder_builder.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_screenshot {
namespace {

constexpr const char* kInitPy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/back.tif")

def Shot(s):
	return str(engine.DoScreenshot(""))

def Paint(s):
	return str(engine.DoScreenshot(s, 100, 50))

def ShotAndLeave(s):
	engine.DoScreenshot("")
	engine.LoadLevel("night", "")
	return "ok"
)PY";

constexpr const char* kNightPy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/night.tif")
)PY";

// The game of the scripts above, on fake devices, its application started without RGB565 rounding, so that
// every colour comes out exact.
class ScriptedScreenshotTest : public ::testing::Test {
  protected:
    ScriptedScreenshotTest() {
        game_.init_script(kInitPy);
        game_.module("night.py", kNightPy);
        game_.solid_picture("Pics\\back.tif", 800, 600, 0x30, 0x60, 0x90);
        game_.solid_picture("Pics\\night.tif", 800, 600, 0x10, 0x10, 0x40);
        game_.write_archives();
        app_.set_frame_hook(&hook_);
    }
    void start() {
        velkoran::CliOptions options;
        options.rgb565_parity = false;
        ASSERT_TRUE(app_.init(game_.dir(), options));
        ASSERT_NE(app_.engine().script_host(), nullptr);
    }
    std::string call(const char* function, const std::string& argument = "") {
        return app_.engine().script_host()->call_python_string(function, argument);
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-screenshot"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::FakeFrameHook hook_;
    velkoran::test::LogRecorder log_;
    Application app_{bundle_.backend};
};

TEST_F(ScriptedScreenshotTest, TheNextFrameBecomesTheThumbnailAndASavedOneIsPaintedBack) {
    start();
    SceneRegistry& registry = app_.engine().scene_registry();
    const std::size_t size = thumbnail_size_bytes({800, 600});
    // The first byte of the thumbnail pixel at (x, y), blue first.
    auto thumb = [&](std::size_t x, std::size_t y) { return &registry.thumbnail[(y * 200 + x) * 4]; };

    int step = 0;
    hook_.on_frame_leave_query = [&] {
        bundle_.input->advance(10);
        switch (step++) {
            case 0:
                EXPECT_EQ(call("Shot"), "0");
                EXPECT_TRUE(registry.capture_requested);
                break;
            case 1: {
                EXPECT_FALSE(registry.capture_requested);
                ASSERT_EQ(registry.thumbnail.size(), size) << "taken from the frame just drawn";
                EXPECT_EQ(thumb(10, 10)[0], 0x90);
                EXPECT_EQ(thumb(10, 10)[1], 0x60);
                EXPECT_EQ(thumb(10, 10)[2], 0x30);
                // A saved game begins with its thumbnail: this one, made red.
                std::vector<std::uint8_t> saved(registry.thumbnail);
                for (std::size_t i = 0; i < saved.size(); i += 4) {
                    saved[i] = 0x00;
                    saved[i + 1] = 0x00;
                    saved[i + 2] = 0xF0;
                }
                saved.push_back(0x55);
                std::ofstream(game_.dir() / "slot1.sav", std::ios::binary)
                    .write(reinterpret_cast<const char*>(saved.data()),
                           static_cast<std::streamsize>(saved.size()));
                EXPECT_EQ(call("Paint", "slot1.sav"), "1");
                EXPECT_EQ(call("Paint", "../slot1.sav"), "0") << "never outside the game folder";
                EXPECT_EQ(call("Paint", "missing.sav"), "0");
                break;
            }
            default:
                hook_.leave = true;
                break;
        }
    };
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_.run(), 0); });
    EXPECT_EQ(step, 3);
    // The painted thumbnail's corner is red in the background and on the last frame; beside it, the old one.
    EXPECT_EQ(bundle_.graphics->pixel(100, 50), 0xFFF00000u);
    EXPECT_EQ(bundle_.graphics->pixel(299, 199), 0xFFF00000u);
    EXPECT_EQ(bundle_.graphics->pixel(300, 200), 0xFF306090u);
    EXPECT_EQ(bundle_.graphics->pixel(99, 50), 0xFF306090u);
}

// A level asked for together with a screenshot is carried out right after the captured frame, and shows at
// the next display frame, though nothing in either scene moves and the loop would otherwise rest.
TEST_F(ScriptedScreenshotTest, ALevelAskedForWithAScreenshotShowsAtTheNextFrame) {
    bundle_.graphics->window_wants_picture = false;
    bundle_.graphics->on_present = [&] { bundle_.input->advance(1); };
    start();
    std::vector<std::pair<std::uint64_t, std::uint32_t>> shown;  // when, and the colour at (10, 10)
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        shown.emplace_back(bundle_.input->now_ms, bundle_.graphics->pixel(10, 10));
    };
    const std::uint64_t start_ms = bundle_.input->now_ms;
    bool asked = false;
    hook_.on_leave_query = [&] {
        // Asked once the first scene has long been standing still.
        if (!asked && bundle_.input->now_ms >= start_ms + 500) {
            asked = true;
            EXPECT_EQ(call("ShotAndLeave"), "ok");
        }
        hook_.leave = bundle_.input->now_ms >= start_ms + 1500;
    };
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_.run(), 0); });

    ASSERT_EQ(shown.size(), 3u) << "the first frame, the captured one, then the level";
    EXPECT_EQ(shown[1].second, 0xFF306090u);
    EXPECT_EQ(shown[2].second, 0xFF101040u);
    EXPECT_LE(shown[2].first - shown[1].first, 17u) << "within a display frame";
    EXPECT_EQ(app_.engine().scene_host().current_level_name(), "night");
}

}  // namespace
}  // namespace tamrel::scripted_screenshot
