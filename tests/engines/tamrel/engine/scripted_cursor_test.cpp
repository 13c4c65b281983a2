// The cursor and the inventory toolbar as a game's own Python 1.5 scripts drive them, composed frame by
// frame on a real offscreen window, on an 800 x 600 and a 1024 x 768 canvas: the cursor follows the
// pointer and takes the animation of the hovered object's cursor number, a tool's picture becomes the
// cursor and back, the toolbar arranges, scrolls and hides its tools, the scripts ask for the bounds and
// the tool under a point, and SetCursorPos moves the pointer with the cursor in the same frame.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "support/deadline.h"
#include "support/env_guard.h"
#include "support/fake_audio_backend.h"
#include "support/fake_frame_hook.h"
#include "support/fake_input_backend.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace tamrel::scripted_cursor {
namespace {

using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

// Three cursors, three hotspots of cursor numbers 2, 7 and -1, and a 2 x 1 toolbar with two tools
// enabled; the functions after Init are what the test calls between frames.
constexpr const char* kInitPy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/back.tif")
	engine.AddCursor("arrow", "Anim/cur0.mult", 10)
	engine.AddCursor("hand", "Anim/cur1.mult", 10)
	engine.AddCursor("eye", "Anim/cur2.mult", 10)
	engine.AddActive("chest", 100, 100, 200, 200, 2, 5, 1)
	engine.AddActive("door", 500, 100, 600, 200, 7, 5, 1)
	engine.AddActive("hole", 250, 250, 350, 350, -1, 5, 1)
	engine.AddToolbar("bar", 2, 1, 80, 50, 20, 5, "Anim/bar.mult", 10)
	engine.AddTool("key", "Anim/key.mult", 10)
	engine.AddTool("rope", "Anim/rope.mult", 10)
	engine.Show("bar")
	engine.Addtol("key")
	engine.Addtol("rope")

def Bounds(s):
	return str(engine.GetToolBound(1)) + "," + str(engine.GetToolBound(-1))

def NoToolbar(s):
	engine.SetToolbar("chest")
	answer = engine.GetToolBound(1)
	engine.SetToolbar("bar")
	return str(answer)

def AddLamp(s):
	engine.AddTool("lamp", "Anim/lamp.mult", 10)
	return Bounds(s)

def Take(s):
	engine.Addtol(s)
	return Bounds(s)

def Drop(s):
	engine.Remtol(s)
	return Bounds(s)

def Scroll(s):
	engine.IncTool(int(s))
	return Bounds(s)

def Tool(s):
	return engine.GetTool(int(s[:4]), int(s[4:]))

def Hold(s):
	engine.SetCursor(s)
	return "held"

def Warp(s):
	engine.SetCursorPos(10, 20)
	engine.SetCursorPos(0, 0)
	return "warped"
)PY";

// Sprite colours whose red bytes already hold the 0x0A the compositor ORs into every sprite's red.
constexpr std::uint32_t kRed = 0xFFEA2020u;
constexpr std::uint32_t kGreen = 0xFF2AC040u;
constexpr std::uint32_t kBlue = 0xFF2A40E0u;
constexpr std::uint32_t kYellow = 0xFFFAE020u;
constexpr std::uint32_t kCyan = 0xFF2AE0E0u;
constexpr std::uint32_t kMagenta = 0xFFDA20D0u;
constexpr std::uint32_t kBar = 0xFF4A4A4Au;
constexpr std::uint32_t kBack = 0xFF806040u;
// A marked sprite's red byte is OR-ed with (alpha + 10) mod 256, 0x09 for an opaque colour.
constexpr std::uint32_t kYellowMarked = 0xFFFBE020u;

// One chunk with one opaque square entry of that colour, placed by the pair when given.
MultFileWriter square(const std::string& entry, std::int32_t width, std::int32_t height, std::uint32_t colour,
                      float px = 0.0f, float py = 0.0f) {
    MultFileWriter mult;
    mult.set_color(1, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF, 0xFF);
    const std::int32_t chunk = mult.add_chunk();
    mult.add_entry(chunk, MultEntrySpec::sprite(entry, width, height, px, py, 1));
    return mult;
}

struct Canvas {
    std::int32_t width;
    std::int32_t height;
};

class ScriptedCursorTest : public ::testing::TestWithParam<Canvas> {
  protected:
    void SetUp() override {
        if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
        const Canvas canvas = GetParam();
        cx_ = canvas.width / 2;
        cy_ = canvas.height / 2;
        game_.init_script(kInitPy);
        // The 1024 x 768 game is known by its executable.
        if (canvas.width == 1024) game_.file("dremlin.exe");
        game_.solid_picture("Pics\\back.tif", static_cast<std::uint32_t>(canvas.width),
                            static_cast<std::uint32_t>(canvas.height), 0x80, 0x60, 0x40);
        // Cursors of distinct sizes and colours.
        game_.mult("Anim\\cur0.mult", square("Cursor", 12, 12, kRed));
        game_.mult("Anim\\cur1.mult", square("Cursor", 16, 16, kGreen));
        game_.mult("Anim\\cur2.mult", square("Cursor", 20, 20, kBlue));
        // A 200 x 60 bar centred 250 below the view's centre: with a first cell 20 and 5 in from its
        // corner, the two cells are centred at (-40, -250) and (40, -250).
        game_.mult("Anim\\bar.mult", square("bar", 200, 60, kBar, 0.0f, -250.0f));
        game_.mult("Anim\\key.mult", square("key", 30, 30, kYellow));
        game_.mult("Anim\\rope.mult", square("rope", 34, 34, kCyan));
        game_.mult("Anim\\lamp.mult", square("lamp", 38, 38, kMagenta));
        game_.write_archives();

        backend_.input = std::make_unique<velkoran::test::FakeInputBackend>();
        backend_.audio = std::make_unique<velkoran::test::FakeAudioBackend>();
        input_ = static_cast<velkoran::test::FakeInputBackend*>(backend_.input.get());
        input_->now_ms = 1000;
        app_ = std::make_unique<Application>(backend_);
        app_->set_frame_hook(&hook_);
        velkoran::CliOptions options;
        options.rgb565_parity = false;
        options.renderer = "software";
        ASSERT_TRUE(app_->init(game_.dir(), options));
        ASSERT_NE(app_->engine().script_host(), nullptr);
    }
    void TearDown() override { app_.reset(); }

    velkoran::GraphicsBackend& graphics() { return *backend_.graphics; }
    SceneRegistry& registry() { return app_->engine().scene_registry(); }
    std::string call(const char* function, const std::string& argument = "") {
        return app_->engine().script_host()->call_python_string(function, argument);
    }
    // The window as presented, ARGB words.
    std::vector<std::uint32_t> window() {
        const Canvas canvas = GetParam();
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(canvas.width * canvas.height),
                                          0x12345678u);
        const velkoran::Rect all{0, 0, canvas.width, canvas.height};
        EXPECT_TRUE(graphics().read_pixels(&all, pixels.data(), canvas.width * 4));
        return pixels;
    }
    std::uint32_t at(const std::vector<std::uint32_t>& pixels, std::int32_t x, std::int32_t y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(GetParam().width) +
                      static_cast<std::size_t>(x)];
    }
    void shoot(const std::vector<std::uint32_t>& pixels, const std::string& name) const {
        if (!velkoran::test::review_shots_asked()) return;
        const std::filesystem::path folder = TAMREL_ENGINE_SHOT_DIR;
        EXPECT_TRUE(velkoran::test::write_review_shot(
            folder / (name + "_" + std::to_string(GetParam().width) + ".png"),
            velkoran::test::rgba_from_words(GetParam().width, GetParam().height, pixels)));
    }
    VisibleObject& sprite(const char* name) { return dynamic_cast<VisibleObject&>(*registry().find(name)); }
    // The tool's code as the script's Tool wants it: x and y in four digits each.
    static std::string point(std::int32_t x, std::int32_t y) {
        char text[24];
        std::snprintf(text, sizeof text, "%04d%04d", x, y);
        return text;
    }
    // The pointer for the next frame.
    void move_pointer(std::int32_t x, std::int32_t y) { graphics().warp_mouse(x, y); }

    velkoran::test::EnvGuard plain_surface_{velkoran::test::kPlainWindowSurface, "0"};
    velkoran::test::TempDir dir_{"velkoran-scripted-cursor"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::LogRecorder log_;
    velkoran::Backend backend_;
    velkoran::test::FakeInputBackend* input_ = nullptr;
    velkoran::test::FakeFrameHook hook_;
    std::unique_ptr<Application> app_;
    std::int32_t cx_ = 0;
    std::int32_t cy_ = 0;
};

TEST_P(ScriptedCursorTest, CursorToolbarAndPointerFrameByFrame) {
    // The cells in canvas pixels, and the pixel every step looks at beside the cursor.
    const std::int32_t cell_y = cy_ + 250;
    const std::int32_t cell0_x = cx_ - 40;
    const std::int32_t cell1_x = cx_ + 40;
    struct Hover {
        std::int32_t x, y;
        std::int32_t index;
        std::int32_t width;
        std::uint32_t colour;
    };
    // Over cursor number 2, 7, -1, nothing, then 2 again.
    const Hover hovers[] = {{150, 150, 2, 20, kBlue},
                            {550, 150, 0, 12, kRed},
                            {300, 300, 0, 12, kRed},
                            {700, 300, 0, 12, kRed},
                            {120, 180, 2, 20, kBlue}};

    // Each step looks at the frame just presented, then prepares the next one.
    std::vector<std::function<void(const std::vector<std::uint32_t>&)>> steps;
    steps.push_back([&](const auto&) {
        EXPECT_EQ(call("NoToolbar"), "None");
        EXPECT_EQ(call("Bounds"), "0,0") << "the bar's frame is not bound before the first frame";
        move_pointer(hovers[0].x, hovers[0].y);
    });
    for (std::size_t i = 0; i < std::size(hovers); ++i) {
        steps.push_back([&, i](const auto& frame) {
            const Hover& h = hovers[i];
            SCOPED_TRACE(::testing::Message() << "hover at " << h.x << "," << h.y);
            EXPECT_EQ(registry().cursor_toolbars.cursor_index, h.index);
            EXPECT_EQ(sprite("Cursor").frame.width, h.width);
            EXPECT_EQ(sprite("Cursor").position, (VisibleObject::Position{h.x - cx_, cy_ - h.y}));
            EXPECT_EQ(at(frame, h.x, h.y), h.colour);
            EXPECT_EQ(at(frame, h.x - h.width / 2, h.y), h.colour);
            EXPECT_EQ(at(frame, h.x - h.width / 2 - 1, h.y), kBack);
            if (i == 0) shoot(frame, "cursor_over_chest");
            if (i + 1 < std::size(hovers)) move_pointer(hovers[i + 1].x, hovers[i + 1].y);
        });
    }
    // The arrangement: two tools in two cells; a new tool stays hidden until it is taken.
    steps.push_back([&](const auto& frame) {
        EXPECT_EQ(at(frame, cell0_x, cell_y), kYellow);
        EXPECT_EQ(at(frame, cell1_x, cell_y), kCyan);
        EXPECT_EQ(at(frame, cx_ - 95, cell_y), kBar);
        shoot(frame, "toolbar_key_rope");
        EXPECT_EQ(call("Bounds"), "1,0") << "the grid is full; nothing to scroll back to";
        EXPECT_EQ(call("AddLamp"), "1,0");
        EXPECT_FALSE(sprite("lamp").visible);
    });
    steps.push_back([&](const auto& frame) {
        EXPECT_FALSE(sprite("lamp").visible) << "a new tool is hidden until it is taken";
        EXPECT_EQ(call("Take", "lamp"), "1,0");
        EXPECT_FALSE(sprite("lamp").visible) << "taken, but past the last cell";
        EXPECT_EQ(call("Scroll", "1"), "1,1");
    });
    struct Arranged {
        const char* call;
        const char* argument;
        const char* bounds;  // of the state drawn in the next frame
        std::uint32_t cell0, cell1;
    };
    // What the frame after each call shows in the two cells; the first row is the scroll by 1 above.
    const Arranged arranged[] = {
        {"", "", "", kCyan, kMagenta},
        {"Scroll", "1", "0,1", kMagenta, kBar},
        {"Scroll", "-5", "1,0", kYellow, kCyan},
        {"Drop", "rope", "1,0", kYellow, kMagenta},
    };
    for (std::size_t i = 0; i < std::size(arranged); ++i) {
        steps.push_back([&, i](const auto& frame) {
            SCOPED_TRACE(i);
            EXPECT_EQ(at(frame, cell0_x, cell_y), arranged[i].cell0);
            EXPECT_EQ(at(frame, cell1_x, cell_y), arranged[i].cell1);
            if (i + 1 < std::size(arranged)) {
                EXPECT_EQ(call(arranged[i + 1].call, arranged[i + 1].argument), arranged[i + 1].bounds);
            }
        });
    }
    // The scripts ask which tool is where: the centre of the canvas they run on counts.
    steps.push_back([&](const auto& frame) {
        shoot(frame, "toolbar_key_lamp");
        EXPECT_EQ(call("Tool", point(cell0_x, cell_y)), "key");
        EXPECT_EQ(call("Tool", point(cell1_x + 39, cell_y - 24)), "lamp");
        EXPECT_EQ(call("Tool", point(cell1_x + 40, cell_y)), "") << "half a cell off";
        EXPECT_EQ(call("Tool", point(cx_, cy_)), "");
        EXPECT_EQ(call("Tool", point(360, 550)), GetParam().width == 800 ? "key" : "");
        // A tool held as the cursor, over the chest (cursor 2).
        EXPECT_EQ(call("Hold", "key"), "held");
        move_pointer(150, 150);
    });
    steps.push_back([&](const auto& frame) {
        EXPECT_EQ(registry().cursor_toolbars.cursor_index, -1);
        EXPECT_EQ(sprite("Cursor").frame.width, 30) << "the key's picture";
        EXPECT_EQ(at(frame, 150, 150), kYellow);
        EXPECT_EQ(at(frame, 150 - 15, 150), kYellow);
        shoot(frame, "cursor_holding_key");
        move_pointer(550, 150);
    });
    steps.push_back([&](const auto& frame) {
        EXPECT_EQ(registry().cursor_toolbars.cursor_index, -1) << "the hovered number chooses nothing";
        EXPECT_EQ(at(frame, 550, 150), kYellowMarked) << "over a wide cursor number the held tool is marked";
        EXPECT_EQ(call("Hold", ""), "held");
        EXPECT_EQ(registry().cursor_toolbars.cursor_index, 0);
        EXPECT_EQ(sprite("Cursor").frame.width, 12) << "cursor 0 at once";
    });
    steps.push_back([&](const auto& frame) {
        EXPECT_EQ(at(frame, 550, 150), kRed);
        EXPECT_EQ(call("Warp"), "warped");
        EXPECT_EQ(registry().cursor_toolbars.pending_cursor_pos, (std::array<std::int32_t, 2>{0, 0}))
            << "only the last";
    });
    steps.push_back([&](const auto& frame) {
        int x = -1;
        int y = -1;
        graphics().mouse_position(&x, &y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
        EXPECT_FALSE(registry().cursor_toolbars.pending_cursor_pos.has_value());
        EXPECT_EQ(sprite("Cursor").position, (VisibleObject::Position{-cx_, cy_})) << "in the same frame";
        EXPECT_EQ(at(frame, 0, 0), kRed);
        EXPECT_EQ(at(frame, 5, 5), kRed);
        EXPECT_EQ(at(frame, 6, 6), kBack);
        shoot(frame, "cursor_warped");
        hook_.leave = true;
    });

    std::size_t step = 0;
    hook_.on_frame_leave_query = [&] {
        if (step >= steps.size()) return;
        const std::vector<std::uint32_t> frame = hook_.renders > 0 ? window() : std::vector<std::uint32_t>();
        steps[step++](frame);
        // Every animation (10 frames a second) takes a step in every frame.
        input_->advance(100);
    };
    velkoran::test::run_with_deadline(std::chrono::seconds(60), [&] { EXPECT_EQ(app_->run(), 0); });
    EXPECT_EQ(step, steps.size());
    EXPECT_EQ(log_.count_starting_with(velkoran::LogLevel::Error, ""), 0) << log_.dump();
}

INSTANTIATE_TEST_SUITE_P(Canvases, ScriptedCursorTest, ::testing::Values(Canvas{800, 600}, Canvas{1024, 768}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace tamrel::scripted_cursor
