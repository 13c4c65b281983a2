// Scenes built by a game's own Python 1.5 "init.py", translated and run by the real engine and CPython:
// the background and mask it loads, the sprites, hotspots and fixed sprites it adds, and what Show, Hide,
// Clear, ObjZ and DirectSetxy do to them, laid out with the numbers the games rely on; then the same kind
// of scene on screen through the application and the real compositor: the draw order, picking, the
// scroll the scripts ask for and the brightness fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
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
#include "engines/tamrel/world/scene_object.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "support/deadline.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/golden_picture.h"
#include "support/log_recorder.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_scene {
namespace {

using namespace std::chrono_literals;
using velkoran::Key;
using velkoran::LogLevel;
using velkoran::test::FakeInputBackend;
using velkoran::test::MultEntrySpec;

constexpr const char* kInitPy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/back.tif")
	engine.LoadMask("Masks\\room.tif")
	engine.AddVisible("door", 1, 10, 1)
	engine.SetStable("door", "Anim/door.mult", 1, 0)
	engine.AddVisible("chest", 2, 5, 0)
	engine.SetStable("Chest", "Anim\\door.mult", 1, 1)
	engine.DirectSetxy("CHEST", 400, 300)
	engine.AddVisible("ghost", 0, 5, 1)
	engine.SetStable("ghost", "Anim/door.mult", 1, 1)
	engine.DirectSetxy("ghost", -1, 77)
	engine.AddActive("exit", 700, 100, 780, 400, 3, 4, 1)
	engine.AddPassive("rug", [100, 500, 300, 500, 300, 580, 100, 580], 1, 6, 1)
	engine.AddPassive("five", [10, 10, 50, 10, 30], 0, 6, 1)
	engine.AddStable("Cursor", 0, 0, 1)
	engine.SetStable("cursor", "Anim/door.mult", 1, 2)
	engine.AddStable("lamp", 0, 3, 1)
	engine.Hide("lamp")
	engine.AddVisible("note", 0, 1, 1)
	engine.SetStable("note", "Anim/door.mult", 1, 0)
	engine.Clear("note")
	engine.ObjZ("exit", 2)
	engine.Hide("rug")
	engine.Show("rug")
	engine.Hide("rug")
	engine.AddVisible("", 0, 0, 1)
	engine.Show("nobody")
	engine.SetStable("exit", "Anim/door.mult", 1, 0)
	engine.SetStable("nobody", "Anim/door.mult", 1, 0)
	engine.AddVisible("blank", 0, 0, 1)
	engine.SetStable("blank", "Anim/door.mult", 1, 3)
	engine.AddVisible("lost", 0, 0, 1)
	engine.SetStable("lost", "Anim/none.mult", 1, 0)
	engine.DirectSetxy("exit", 1, 1)

def Depth():
	engine.ObjZ("door", 11)

def Visibility():
	engine.Show("door")

def Inputs():
	engine.Block(1)
	engine.Block(1)
	engine.Block(0)
	engine.SetSurfaces([["grass", "sand"], []])
	try:
		engine.SetSurfaces([["stone", 1]])
	except TypeError:
		engine.SetSurface(2)
	engine.SetWindowSize(0, 600)
	engine.SetCamera(1, 2, 3, 4)
	engine.SetFocus(200, 2, 0.5)
)PY";

class ScriptedSceneTest : public ::testing::TestWithParam<std::int32_t> {
  protected:
    void SetUp() override {
        velkoran::set_log_level(LogLevel::Debug);
        game_.init_script(kInitPy);
        game_.solid_picture("Pics\\back.tif", static_cast<std::uint32_t>(GetParam()), 600, 30, 60, 90);
        game_.mask("Masks\\room.tif", 160, 60, std::vector<std::uint8_t>(160 * 60, 0x40));
        game_.mask("Masks\\small\\room.tif", 16, 6, std::vector<std::uint8_t>(16 * 6, 0x40));
        velkoran::test::MultFileWriter mult;
        mult.set_color(1, 0, 0, 255, 255);
        const std::int32_t chunk = mult.add_chunk();
        mult.add_entry(chunk, MultEntrySpec::sprite("placed", 40, 20, 100.0f, 50.0f));
        mult.add_entry(chunk, MultEntrySpec::sprite("centred", 41, 21));
        mult.add_entry(chunk, MultEntrySpec::sprite("cursor", 32, 32));
        mult.add_entry(chunk, MultEntrySpec::sprite("blank", 0, 0));
        game_.mult("Anim\\door.mult", mult);
        game_.write_archives();
        ASSERT_TRUE(configure_runtime(config_, game_.dir(), {}));
        engine_ = std::make_unique<Engine>(config_, bundle_.backend);
        ASSERT_TRUE(engine_->init());
        ASSERT_NE(engine_->script_host(), nullptr);
    }

    SceneRegistry& registry() { return engine_->scene_registry(); }
    SceneObjectBase& object(std::string_view name) {
        SceneObjectBase* found = registry().find(name);
        EXPECT_NE(found, nullptr) << name;
        static ActiveObject none("none", 0, 0, 0, 0, 0, 0, false);
        return found != nullptr ? *found : none;
    }
    VisibleObject& sprite(std::string_view name) { return dynamic_cast<VisibleObject&>(object(name)); }
    SceneRect laid_out(std::string_view name) {
        SceneObjectBase& found = object(name);
        found.layout(registry().scene_view());
        return found.rect;
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-scene"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    RuntimeConfig config_;
    std::unique_ptr<Engine> engine_;
};

TEST_P(ScriptedSceneTest, InitBuildsTheSceneWithItsLayoutNumbers) {
    const std::int32_t width = GetParam();
    SceneRegistry& scene = registry();
    EXPECT_EQ(scene.background.width, width);
    EXPECT_EQ(scene.background.name, "Pics\\back.tif");
    EXPECT_TRUE(scene.background_loaded);
    EXPECT_TRUE(scene.mask_changed);
    EXPECT_EQ(scene.mask.full.width, 160);
    EXPECT_EQ(scene.mask.small.width, 16);

    std::vector<std::string> names;
    for (const auto& each : scene.objects)
        names.push_back(each->name);
    EXPECT_EQ(names, (std::vector<std::string>{"door", "chest", "ghost", "exit", "rug", "five", "Cursor",
                                               "lamp", "note", "blank", "lost"}))
        << "the nameless sprite was dropped";

    // A sprite placed by its frame's pair (100, 50): 40 x 20 around the scene's centre.
    EXPECT_EQ(laid_out("door"), (SceneRect{width / 2 + 80, 240, width / 2 + 120, 260}));
    // DirectSetxy(400, 300) puts the centre of a 41 x 21 frame at scene (400, 300), shown.
    EXPECT_EQ(sprite("chest").position, (VisibleObject::Position{400 - width / 2, 0}));
    EXPECT_TRUE(sprite("chest").visible);
    EXPECT_EQ(laid_out("chest"), (SceneRect{380, 290, 421, 311}));
    // x = -1 hides and keeps the position.
    EXPECT_FALSE(sprite("ghost").visible);
    EXPECT_EQ(sprite("ghost").position, (VisibleObject::Position{0, 0}));

    EXPECT_EQ(object("exit").kind(), 7);
    EXPECT_EQ(object("exit").z, 2);
    EXPECT_EQ(object("exit").rect, (SceneRect{700, 100, 780, 400}));
    EXPECT_EQ(object("rug").kind(), 8);
    EXPECT_FALSE(object("rug").visible);
    EXPECT_EQ(dynamic_cast<PassiveObject&>(object("rug")).polygon,
              (std::vector<std::int32_t>{100, 500, 300, 500, 300, 580, 100, 580}));
    EXPECT_FALSE(object("five").hit_test(30, 12, 0, 0)) << "five ints are never hit";
    EXPECT_TRUE(object("lamp").persistent);
    EXPECT_FALSE(object("lamp").visible);
    EXPECT_EQ(object("Cursor").kind(), 2);
    EXPECT_TRUE(sprite("note").mult_path.empty()) << "cleared";
    EXPECT_FALSE(sprite("note").frame_ready);
    EXPECT_FALSE(sprite("blank").frame_ready) << "an entry of size 0";
    EXPECT_FALSE(sprite("lost").frame_ready) << "a missing mult file";

    // The cursor at canvas (10, 10) with the camera at (50, 0): centred on the pointer.
    VisibleObject& cursor = sprite("Cursor");
    cursor.set_screen_anchored(true);
    cursor.set_position(10 - 400, 300 - 10);
    scene.camera.scroll_x = 50;
    EXPECT_EQ(laid_out("Cursor"), (SceneRect{44, -6, 76, 26}));

    EXPECT_TRUE(log_.contains(LogLevel::Debug,
                              "SetObjectMultFrame: frame miss exit mult=Anim/door.mult chunk=1 entry=0"))
        << log_.dump();
    EXPECT_TRUE(log_.contains(LogLevel::Debug, "SetObjectMultFrame: object not found 'nobody'"));
    EXPECT_TRUE(log_.contains(LogLevel::Debug,
                              "SetObjectMultFrame: frame miss lost mult=Anim/none.mult chunk=1 entry=0"));
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
}

TEST_P(ScriptedSceneTest, ObjZIsNotCountedAndShowIs) {
    script::IScriptHost& host = *engine_->script_host();
    const std::int32_t before = host.api_calls;
    host.call_python("Depth");
    EXPECT_EQ(host.api_calls, before);
    EXPECT_EQ(object("door").z, 11);
    host.call_python("Visibility");
    EXPECT_EQ(host.api_calls, before + 1);
}

TEST_P(ScriptedSceneTest, InputBlockSurfacesWindowAndViewValuesWaitForTheEngine) {
    engine_->script_host()->call_python("Inputs");
    EXPECT_EQ(engine_->hero_scene().block_count(), 1);
    EXPECT_FALSE(object("Cursor").visible) << "hidden at the first Block(1), still hidden at 1";
    EXPECT_EQ(engine_->hero_scene().surfaces(),
              (std::vector<std::vector<std::string>>{{"grass", "sand"}, {}}))
        << "a bad row keeps the list before it";
    EXPECT_EQ(engine_->hero_scene().current_surface(), 2);
    std::int32_t width = -1;
    std::int32_t height = -1;
    ASSERT_TRUE(engine_->scene_host().take_pending_window_size(width, height));
    EXPECT_EQ(width, 0) << "stored as asked; the application drops it";
    EXPECT_EQ(height, 600);
    EXPECT_EQ(registry().camera.camera_pan.target, (std::array<std::int32_t, 3>{1, 2, 3}));
    EXPECT_EQ(registry().camera.scroll_x, 0) << "SetCamera moves nothing";
    EXPECT_EQ(registry().perspective.focus, 200.0f);
    EXPECT_EQ(registry().perspective.max_scale, 0.5f);
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, ScriptedSceneTest, ::testing::Values(800, 1600),
                         [](const auto& info) { return std::to_string(info.param) + "x600"; });

// A level over a 1600 x 600 background of 100-pixel bands: two overlapping sprites of z 10 and 5, a sprite
// of the level and a fixed sprite of equal z (the fixed one added last), a tool-depth sprite and a hotspot.
// The functions after Init are what the test calls between frames.
constexpr const char* kViewPy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/wide.tif")
	engine.AddVisible("far", 1, 10, 1)
	engine.SetStable("far", "Anim/scene.mult", 1, 0)
	engine.DirectSetxy("far", 300, 200)
	engine.AddVisible("near", 1, 5, 1)
	engine.SetStable("near", "Anim/scene.mult", 1, 1)
	engine.DirectSetxy("near", 340, 240)
	engine.AddVisible("rug", 1, 7, 1)
	engine.SetStable("rug", "Anim/scene.mult", 1, 2)
	engine.DirectSetxy("rug", 560, 420)
	engine.AddStable("badge", 1, 7, 1)
	engine.SetStable("badge", "Anim/scene.mult", 1, 3)
	engine.AddVisible("tool", 1, 2, 1)
	engine.SetStable("tool", "Anim/scene.mult", 1, 4)
	engine.DirectSetxy("tool", 700, 100)
	engine.AddActive("door", 320, 260, 420, 330, 2, 3, 1)

def Pin(s):
	engine.BShift(10000)
	return str(engine.GetShift())

def Follow(s):
	engine.BShift(-1)
	return str(engine.GetShift())

def Shift(s):
	return str(engine.GetShift())

def FadeOut(s):
	engine.AnimGamma(0.0, 100)
	engine.LoadBack("Pics/dusk.tif")
	return "dark"

def FadeIn(s):
	engine.AnimGamma(1, 0)
	return "light"

def Click_Keypress(char, code):
	engine.DirectSetxy("tool", 600, 120)

tocks = 0

def Wake(s):
	engine.SetTimer("Tock", 30)
	engine.AddAnim("blink", "Anim/blink.mult", 5)
	engine.AStart(1, "blink", 1)
	return "awake"

def Tocks(s):
	return str(tocks)

def Click_Tock(*args):
	global tocks
	tocks = tocks + 1
	engine.DirectSetxy("tool", 650 + tocks % 2 * 50, 120)
)PY";

// Sprite colours whose red bytes already hold the 0x0A the compositor ORs into every sprite's red.
constexpr std::uint32_t kRed = 0xFFEA2020u;
constexpr std::uint32_t kGreen = 0xFF2AC040u;
constexpr std::uint32_t kBlue = 0xFF2A40E0u;
constexpr std::uint32_t kYellow = 0xFFFAE020u;
constexpr std::uint32_t kMagenta = 0xFFDA20D0u;
constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::uint32_t kDusk = 0xFF603020u;

// The background's colour at scene x: one of 16 bands.
std::uint32_t band(std::int32_t x) {
    const auto i = static_cast<std::uint32_t>(x / 100);
    return 0xFF000000u | (i * 12) << 16 | 0x5000u | (200 - i * 8);
}

void set_word(velkoran::test::MultFileWriter& mult, std::size_t index, std::uint32_t word) {
    mult.set_color(index, word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF, 0xFF);
}

// A channel of a colour darkened by a brightness factor, within one step of rounding.
bool darkened(std::uint32_t shown, std::uint32_t colour, float gamma) {
    for (const int shift : {0, 8, 16}) {
        const double want = static_cast<double>((colour >> shift) & 0xFF) * gamma;
        const double got = (shown >> shift) & 0xFF;
        if (got < want - 1.0 || got > want + 1.0) return false;
    }
    return true;
}

class ScriptedFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        game_.init_script(kViewPy);
        std::vector<std::uint8_t> wide(1600 * 600 * 4);
        for (std::size_t i = 0; i < 1600 * 600; ++i) {
            const std::uint32_t word = band(static_cast<std::int32_t>(i % 1600));
            wide[4 * i] = static_cast<std::uint8_t>(word >> 16);
            wide[4 * i + 1] = static_cast<std::uint8_t>(word >> 8);
            wide[4 * i + 2] = static_cast<std::uint8_t>(word);
            wide[4 * i + 3] = 0xFF;
        }
        game_.picture("Pics\\wide.tif", 1600, 600, std::move(wide));
        game_.solid_picture("Pics\\dusk.tif", 1600, 600, 0x60, 0x30, 0x20);
        velkoran::test::MultFileWriter mult;
        const std::uint32_t colours[] = {kRed, kGreen, kBlue, kYellow, kMagenta};
        for (std::size_t i = 0; i < 5; ++i)
            set_word(mult, i + 1, colours[i]);
        const std::int32_t chunk = mult.add_chunk();
        mult.add_entry(chunk, MultEntrySpec::sprite("far", 80, 80, 0.0f, 0.0f, 1));
        mult.add_entry(chunk, MultEntrySpec::sprite("near", 80, 80, 0.0f, 0.0f, 2));
        mult.add_entry(chunk, MultEntrySpec::sprite("rug", 100, 60, 0.0f, 0.0f, 3));
        // Placed by its pair: centre at canvas (520, 400), whatever the scroll.
        mult.add_entry(chunk, MultEntrySpec::sprite("badge", 60, 60, 120.0f, -100.0f, 4));
        mult.add_entry(chunk, MultEntrySpec::sprite("tool", 40, 40, 0.0f, 0.0f, 5));
        game_.mult("Anim\\scene.mult", mult);
        // Two frames of "far": red, then blue.
        velkoran::test::MultFileWriter blink;
        set_word(blink, 1, kRed);
        set_word(blink, 2, kBlue);
        for (const std::int32_t colour : {1, 2}) {
            const std::int32_t frame = blink.add_chunk();
            blink.add_entry(frame, MultEntrySpec::sprite("far", 80, 80, 0.0f, 0.0f, colour));
        }
        game_.mult("Anim\\blink.mult", blink);
        game_.write_archives();
        bundle_.input->now_ms = 1000;
        // Every frame is 10 ms of the engine clock.
        bundle_.graphics->on_present = [this] { bundle_.input->advance(10); };
        app_.set_frame_hook(&hook_);
        // Composed on 8-bit channels, so that every colour comes out exact.
        velkoran::CliOptions options;
        options.rgb565_parity = false;
        ASSERT_TRUE(app_.init(game_.dir(), options));
        ASSERT_NE(app_.engine().script_host(), nullptr);
    }

    std::string call(const char* function) {
        return app_.engine().script_host()->call_python_string(function, "");
    }
    std::uint32_t at(int x, int y) const { return bundle_.graphics->pixel(x, y); }
    std::optional<std::string> picked(std::int32_t x, std::int32_t y) {
        Engine& engine = app_.engine();
        const std::optional<PickResult> result =
            engine.scene_registry().pick(engine.resources(), x, y, nullptr);
        return result ? std::optional<std::string>(result->name) : std::nullopt;
    }
    velkoran::test::RgbaImage frame() const {
        std::vector<std::uint32_t> words(800 * 600);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x)
                words[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)] = at(x, y);
        return velkoran::test::rgba_from_words(800, 600, words);
    }
    // With TAMREL_SCENE_SHOTS set to a folder, the frame is written there for a look.
    void shoot(const char* name) const {
        if (const char* folder = std::getenv("TAMREL_SCENE_SHOTS")) {
            velkoran::test::write_png((std::filesystem::path(folder) / name).string(), frame());
        }
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-frame"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::FakeFrameHook hook_;
    velkoran::test::LogRecorder log_;
    Application app_{bundle_.backend};
};

TEST_F(ScriptedFrameTest, TheSceneIsDrawnBackToFrontScrolledAndFaded) {
    enum class Phase { first, pinned, following, fading, dark, restored };
    Phase phase = Phase::first;
    std::vector<std::int32_t> follow_scrolls;
    std::int32_t fade_start_ms = 0;
    int fade_frames = 0;
    SceneRegistry& registry = app_.engine().scene_registry();

    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        const std::int32_t clock_ms = registry.clock_ms;
        switch (phase) {
            case Phase::first:
                shoot("scene_first.png");
                velkoran::test::expect_golden_picture("tamrel_scripted_scene.png", frame());
                EXPECT_EQ(at(265, 165), kRed) << "the far sprite alone";
                EXPECT_EQ(at(320, 220), kGreen) << "z 5 over z 10";
                EXPECT_EQ(at(495, 375), kYellow) << "the fixed sprite alone";
                EXPECT_EQ(at(520, 400), kBlue) << "the level's sprite over the fixed one of equal z";
                EXPECT_EQ(at(600, 440), kBlue);
                EXPECT_EQ(at(700, 100), kMagenta) << "a tool-depth sprite is drawn";
                EXPECT_EQ(at(410, 320), band(410)) << "a hotspot is not drawn";
                EXPECT_EQ(at(50, 50), band(50));
                EXPECT_EQ(picked(320, 220), "near");
                EXPECT_EQ(picked(265, 165), "far");
                EXPECT_EQ(picked(340, 270), "door") << "the hotspot (z 3) over the sprite (z 5)";
                EXPECT_EQ(picked(520, 400), "badge") << "at equal z a pick takes the object added last, "
                                                        "though the level's sprite is drawn over";
                EXPECT_EQ(picked(700, 100), std::nullopt) << "nor is it picked";
                EXPECT_EQ(call("Pin"), "0") << "the view moves at the next frame";
                phase = Phase::pinned;
                break;
            case Phase::pinned:
                shoot("scene_pinned.png");
                EXPECT_EQ(registry.camera.scroll_x, 800);
                EXPECT_EQ(call("Shift"), "800");
                EXPECT_EQ(at(50, 50), band(850));
                EXPECT_EQ(at(320, 220), band(1120)) << "the sprites placed in the scene went with it";
                EXPECT_EQ(at(495, 375), kYellow) << "the fixed sprite stayed";
                EXPECT_EQ(call("Follow"), "800");
                phase = Phase::following;
                break;
            case Phase::following:
                follow_scrolls.push_back(registry.camera.scroll_x);
                if (follow_scrolls.size() < 40) break;
                shoot("scene_followed.png");
                EXPECT_EQ(at(50, 50), band(255));
                EXPECT_EQ(call("FadeOut"), "dark");
                fade_start_ms = clock_ms;
                phase = Phase::fading;
                break;
            case Phase::fading: {
                ++fade_frames;
                const float expected = 1.0f - static_cast<float>(clock_ms - fade_start_ms) / 1000.0f;
                EXPECT_NEAR(registry.camera.gamma, expected, 1e-6) << clock_ms;
                EXPECT_EQ(registry.background.name, "Pics\\dusk.tif");
                if (registry.camera.gamma > 0.0f) {
                    EXPECT_TRUE(darkened(at(50, 50), band(255), registry.camera.gamma))
                        << std::hex << at(50, 50) << " at " << registry.camera.gamma
                        << ": the old background, darker";
                    if (fade_frames == 50) shoot("scene_fading.png");
                    break;
                }
                EXPECT_EQ(clock_ms - fade_start_ms, 1000);
                EXPECT_EQ(registry.camera.gamma, 0.0f) << "exactly the target";
                EXPECT_EQ(at(50, 50), kBlack);
                EXPECT_EQ(call("FadeIn"), "light");
                phase = Phase::dark;
                break;
            }
            case Phase::dark:
                shoot("scene_restored.png");
                EXPECT_EQ(registry.camera.gamma, 1.0f) << "at the next tick";
                EXPECT_EQ(at(50, 50), kDusk) << "the new background, uploaded once the fade ended";
                EXPECT_EQ(at(495, 375), kYellow);
                phase = Phase::restored;
                hook_.leave = true;
                break;
            case Phase::restored:
                break;
        }
    };
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_.run(), 0); });
    EXPECT_EQ(phase, Phase::restored);
    EXPECT_EQ(fade_frames, 100);
    // Back toward the reference point x = 400: -100 a frame at first, then slower, at rest 205 short of it.
    ASSERT_GE(follow_scrolls.size(), 31u);
    EXPECT_EQ(std::vector<std::int32_t>(follow_scrolls.begin(), follow_scrolls.begin() + 6),
              (std::vector<std::int32_t>{800, 700, 617, 548, 490, 442}));
    EXPECT_EQ(follow_scrolls[30], 205);
    EXPECT_EQ(follow_scrolls.back(), 205);
    EXPECT_EQ(log_.count_starting_with(velkoran::LogLevel::Error, ""), 0) << log_.dump();
}

// Standing still, the scene is neither composed nor presented again while the game's time goes on; a
// key the scripts answer by moving a sprite is shown at the next frame, composing and taking in only
// where the sprite was and is. Every frame shown is the scene's whole picture (the golden test above
// runs through such frames too).
TEST_F(ScriptedFrameTest, AStillSceneIsNotComposedAgainAndAnEventShowsInTheNextFrame) {
    velkoran::test::MemoryGraphicsBackend& graphics = *bundle_.graphics;
    graphics.window_wants_picture = false;
    std::vector<std::uint64_t> presented_at;
    std::vector<std::size_t> locks_at_present;
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        presented_at.push_back(bundle_.input->now_ms);
        locks_at_present.push_back(graphics.locked_rects.size());
    };
    const std::uint64_t start_ms = bundle_.input->now_ms;
    constexpr std::uint64_t kKeyAfterMs = 1000;
    bundle_.input->push_at(start_ms + kKeyAfterMs, FakeInputBackend::key_down(Key::Space, ' '));
    hook_.on_leave_query = [&] { hook_.leave = bundle_.input->now_ms >= start_ms + 2000; };
    velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app_.run(), 0); });

    ASSERT_GE(presented_at.size(), 2u);
    // The first frame, then nothing until the key.
    std::size_t before_key = 0;
    while (before_key < presented_at.size() && presented_at[before_key] < start_ms + kKeyAfterMs)
        ++before_key;
    EXPECT_EQ(before_key, 1u) << "a still scene is presented once";
    ASSERT_EQ(presented_at.size(), before_key + 1) << "the key's answer is the only frame after it";
    EXPECT_LE(presented_at.back(), start_ms + kKeyAfterMs + 17) << "shown within a display frame of the key";
    // Ticked at rest at least every kMaxRestMs.
    EXPECT_GE(app_.engine().scene_registry().clock_ms,
              static_cast<std::int32_t>(2000 - Application::kMaxRestMs))
        << "the game's time went on";
    // The answer took in the sprite's old and new places (40 x 40 each), no more.
    ASSERT_EQ(locks_at_present.back(), locks_at_present.front() + 2);
    std::int64_t area = 0;
    for (std::size_t i = locks_at_present.front(); i < graphics.locked_rects.size(); ++i)
        area += std::int64_t{graphics.locked_rects[i].w} * graphics.locked_rects[i].h;
    EXPECT_EQ(area, 2 * 40 * 40);
    EXPECT_EQ(at(600, 120), kMagenta) << "the sprite where it went";
    EXPECT_EQ(at(700, 100), band(700)) << "the background where it was";
    EXPECT_EQ(at(495, 375), kYellow) << "the rest as it was";
}

// While nothing moves but a timer and a looping animation, the loop sleeps until the next of them is due
// instead of drawing at the display's rate: every frame it draws shows a step of one of them, taken at
// the very millisecond it was due (the animation's cadence of 200 ms, the timer's 300 ms after each
// firing plus the millisecond it fires past its time), and a key is still answered within a display
// frame.
TEST_F(ScriptedFrameTest, AtRestTheLoopWakesOnlyWhenATimerOrAnAnimationStepIsDue) {
    velkoran::test::MemoryGraphicsBackend& graphics = *bundle_.graphics;
    graphics.window_wants_picture = false;
    // A frame costs 1 ms here: a step due right after another's frame is not yet late.
    bundle_.graphics->on_present = [this] { bundle_.input->advance(1); };
    ASSERT_EQ(call("Wake"), "awake");
    SceneRegistry& registry = app_.engine().scene_registry();
    std::vector<std::int32_t> shown_at;  // the game clock of every frame presented
    hook_.on_render = [&](velkoran::GraphicsBackend&) { shown_at.push_back(registry.clock_ms); };
    const std::uint64_t start_ms = bundle_.input->now_ms;
    constexpr std::int32_t kKeyAtMs = 1550;
    bundle_.input->push_at(start_ms + kKeyAtMs, FakeInputBackend::key_down(Key::Space, ' '));
    hook_.on_leave_query = [&] { hook_.leave = bundle_.input->now_ms >= start_ms + 2000; };
    velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app_.run(), 0); });

    // The first frame, at game time 0, starts both. The animation's step there leaves its cadence unset
    // (a step's time of 0 is none), so its second step comes with the first frame past 200 ms and sets it.
    ASSERT_GE(shown_at.size(), 3u);
    ASSERT_EQ(shown_at[0], 0);
    const std::int32_t cadence = shown_at[1];
    EXPECT_GE(cadence, 200);
    EXPECT_LE(cadence, 217) << "within a display frame";
    std::vector<std::int32_t> expected{0};
    for (std::int32_t t = cadence; t < 2000; t += 200)
        expected.push_back(t);
    for (std::int32_t t = 301; t < 2000; t += 301)
        expected.push_back(t);
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    std::vector<std::int32_t> steps = shown_at;
    // The key's frame, within a display frame of it.
    const auto key_frame = std::find_if(steps.begin(), steps.end(), [&](std::int32_t t) {
        return t >= kKeyAtMs && std::find(expected.begin(), expected.end(), t) == expected.end();
    });
    ASSERT_NE(key_frame, steps.end()) << "the key was answered";
    EXPECT_LE(*key_frame, kKeyAtMs + 17);
    steps.erase(key_frame);
    while (!expected.empty() && expected.back() > steps.back())
        expected.pop_back();
    EXPECT_EQ(steps, expected);
    // A wake or two for each step and for the key; none at the display's rate.
    EXPECT_LE(bundle_.input->waits.size(), 2 * expected.size() + 4);
    EXPECT_EQ(call("Tocks"), "6") << "fired at 301, 602, ..., 1806";
}

// The debug overlays are drawn over the frame, not into it: one switched off is gone from the window at the
// next display frame, though nothing in the scene moved and the frame itself is the one on screen.
TEST_F(ScriptedFrameTest, ADebugOverlaySwitchedOffIsGoneAtTheNextFrame) {
    velkoran::test::MemoryGraphicsBackend& graphics = *bundle_.graphics;
    graphics.window_wants_picture = false;
    graphics.record_primitives = true;
    app_.config().debug_tools = true;
    struct Switch {
        const char* what;
        std::int32_t key;
    };
    const Switch switches[] = {{"the status bar", Key::F5}, {"the hotspots", Key::A + ('o' - 'a')}};
    const std::uint64_t start_ms = bundle_.input->now_ms;
    std::vector<std::uint64_t> off_at;
    std::uint64_t at_ms = start_ms;
    for (const Switch& s : switches) {
        bundle_.input->push_at(at_ms += 300, FakeInputBackend::key_down(s.key));
        bundle_.input->push_at(at_ms += 300, FakeInputBackend::key_down(s.key));
        off_at.push_back(at_ms);
    }
    struct Shown {
        std::uint64_t at_ms;
        std::size_t overlay_drawings;
    };
    std::vector<Shown> shown;
    std::size_t drawings = 0;
    hook_.on_render = [&](velkoran::GraphicsBackend&) {
        shown.push_back({bundle_.input->now_ms, graphics.primitives.size() - drawings});
        drawings = graphics.primitives.size();
    };
    hook_.on_leave_query = [&] { hook_.leave = bundle_.input->now_ms >= at_ms + 500; };
    velkoran::test::run_with_deadline(20s, [&] { EXPECT_EQ(app_.run(), 0); });

    for (std::size_t i = 0; i < off_at.size(); ++i) {
        SCOPED_TRACE(switches[i].what);
        const auto on = std::find_if(shown.begin(), shown.end(), [&](const Shown& frame) {
            return frame.at_ms >= off_at[i] - 300 && frame.at_ms < off_at[i];
        });
        ASSERT_NE(on, shown.end());
        EXPECT_GT(on->overlay_drawings, 0u) << "drawn while on";
        // The frames drawn before the key was taken may still show it.
        const auto after = std::find_if(shown.begin(), shown.end(), [&](const Shown& frame) {
            return frame.at_ms >= off_at[i] && frame.overlay_drawings == 0;
        });
        ASSERT_NE(after, shown.end()) << "a frame without the overlay after the switch";
        EXPECT_LE(after->at_ms, off_at[i] + 27) << "within a display frame of the key's frame";
    }
    EXPECT_EQ(shown.back().overlay_drawings, 0u) << "the window is left without an overlay";
}

}  // namespace
}  // namespace tamrel::scripted_scene
