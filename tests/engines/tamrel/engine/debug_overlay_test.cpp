// The debug overlay: the status bar, the mask picture, the debug keys with and without debug tools and a
// background, the primitives of the hotspot, path and footprint drawings, and the hover inspector line.
#include "engines/tamrel/engine/debug_overlay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/graphics/graphics_backend.h"
#include "backends/input/input_backend.h"
#include "contracts/cli_options.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/hero_scene.h"
#include "platform/log.h"
#include "support/fake_backend_bundle.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::BlendMode;
using velkoran::Key;
using velkoran::Primitive;
using velkoran::PrimitiveKind;

// Maps a lowercase letter to its key code by its offset from Key::A, so 'm' gives Key::A + 12. It
// assumes the letter keys in Key are consecutive.
constexpr std::int32_t letter(char c) {
    return Key::A + (c - 'a');
}

// Each test gets its own temp folder, fake backend bundle and Application. start() must run before
// the overlay or the engine is used.
class DebugOverlayTest : public ::testing::Test {
  protected:
    // Inits the application over the empty temp folder with the python152 backend named. An ASSERT
    // inside a void helper only returns from the helper, so a failed init does not stop the
    // calling test.
    void start(bool debug) {
        velkoran::CliOptions options;
        options.script_backend = "python152";
        options.debug = debug;
        ASSERT_TRUE(app_.init(dir_.path(), options));
    }

    velkoran::test::TempDir dir_{"velkoran-overlay"};
    velkoran::test::FakeBackendBundle bundle_;
    // Declared after bundle_ because members are built in declaration order, and the Application
    // is built from the bundle's backend.
    Application app_{bundle_.backend};
};

// Each pass builds its own bundle and Application, so the two debug settings share no overlay
// state.
TEST_F(DebugOverlayTest, TheStatusBarShowsFromTheStartOnlyWithDebugTools) {
    for (const bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        velkoran::test::FakeBackendBundle bundle;
        Application app(bundle.backend);
        velkoran::CliOptions options;
        options.script_backend = "python152";
        options.debug = debug;
        ASSERT_TRUE(app.init(dir_.path(), options));
        EXPECT_EQ(app.overlay().show_status_bar(), debug);
        // Recording starts only after init, so the check below sees only what draw_status_bar
        // itself emits: nothing when debug tools are off.
        bundle.graphics->record_primitives = true;
        app.overlay().draw_status_bar("level1 | hover: - | fps=60");
        EXPECT_EQ(bundle.graphics->primitives.empty(), !debug);
    }
}

// refresh_mask rebuilds the overlay's layer from registry.mask.full and clears mask_changed. The
// 4×2 mask gives 4 * 2 * 4 = 32 bytes, four bytes per mask pixel.
TEST_F(DebugOverlayTest, TheMaskPictureFollowsTheScenesMask) {
    start(true);
    SceneRegistry& registry = app_.engine().scene_registry();
    registry.mask.full = MaskImage{4, 2, {0, 10, 255, 255, 1, 2, 3, 4}};
    registry.mask_changed = true;
    app_.overlay().refresh_mask();
    EXPECT_FALSE(registry.mask_changed);
    EXPECT_EQ(app_.overlay().mask_layer().width(), 4);
    EXPECT_EQ(app_.overlay().mask_layer().pixels().size(), 4u * 2u * 4u);

    // An empty MaskImage is a change like any other. The layer is emptied, not left at the old 4×2
    // picture.
    registry.mask.full = MaskImage{};
    registry.mask_changed = true;
    app_.overlay().refresh_mask();
    EXPECT_FALSE(registry.mask_changed);
    EXPECT_TRUE(app_.overlay().mask_layer().pixels().empty());

    // The switch is off: nothing is drawn over the scene.
    registry.mask.full = MaskImage{4, 2, std::vector<std::uint8_t>(8, 0)};
    app_.overlay().refresh_mask();
    app_.overlay().draw(0, 0);
    EXPECT_EQ(bundle_.graphics->blit_count, 0);
}

// A mask loaded while the picture is hidden is built only once the picture is shown, and then of the
// scene's latest mask; while it is shown, a new mask is built at once.
TEST_F(DebugOverlayTest, AHiddenMaskPictureIsBuiltWhenShown) {
    start(true);
    SceneRegistry& registry = app_.engine().scene_registry();
    registry.mask.full = MaskImage{4, 2, std::vector<std::uint8_t>(8, 7)};
    registry.mask_changed = true;
    // note_mask_changed clears the flag at once even while the picture is hidden. The layer stays
    // empty, so the build waits.
    app_.overlay().note_mask_changed();
    EXPECT_FALSE(registry.mask_changed);
    EXPECT_TRUE(app_.overlay().mask_layer().pixels().empty());
    // The mask is replaced with a 2×3 one without raising the flag. The later build must read the
    // registry's current mask, not the one present when the change was noted.
    registry.mask.full = MaskImage{2, 3, std::vector<std::uint8_t>(6, 7)};
    registry.background.width = 800;
    registry.background.height = 600;
    registry.background.pixels.assign(16, 0);  // the switches answer over a scene with a background

    // The m key toggles the mask picture. It is consumed here because debug tools are on and a
    // background is loaded, as the key matrix below shows.
    ASSERT_TRUE(app_.overlay().handle_key(letter('m')));
    ASSERT_TRUE(app_.overlay().show_mask());
    app_.overlay().draw(0, 0);
    // The draw after the picture is shown builds the deferred 2×3 layer and blits it exactly once.
    EXPECT_EQ(app_.overlay().mask_layer().width(), 2);
    EXPECT_EQ(app_.overlay().mask_layer().height(), 3);
    EXPECT_EQ(bundle_.graphics->blit_count, 1);

    // With the picture now shown, note_mask_changed builds the 1×1 layer at once, with no draw in
    // between.
    registry.mask.full = MaskImage{1, 1, {9}};
    registry.mask_changed = true;
    app_.overlay().note_mask_changed();
    EXPECT_EQ(app_.overlay().mask_layer().width(), 1);
}

TEST_F(DebugOverlayTest, AMaskThatCannotBeBuiltIsReportedAndTheOldPictureStays) {
    start(true);
    velkoran::test::LogRecorder log;
    SceneRegistry& registry = app_.engine().scene_registry();
    // A valid 2×1 layer is built first, so the failing build below has an earlier picture to keep.
    registry.mask.full = MaskImage{2, 1, {0, 255}};
    app_.overlay().refresh_mask();
    // Bytes that do not cover the mask's size.
    registry.mask.full = MaskImage{64, 64, {1, 2, 3}};
    registry.mask_changed = true;
    // Three bytes cannot fill 64×64. A warning is logged and the flag is still cleared, but the
    // layer keeps its earlier width of 2.
    app_.overlay().refresh_mask();
    EXPECT_TRUE(log.contains(velkoran::LogLevel::Warning, "depth mask overlay upload failed")) << log.dump();
    EXPECT_FALSE(registry.mask_changed);
    EXPECT_EQ(app_.overlay().mask_layer().width(), 2);
}

// Every debug key with debug tools on and off, over a scene with and without a background: whether the
// game is kept from it, the fixed camera position it leaves (starting from 123), and the switches.
TEST_F(DebugOverlayTest, TheKeyMatrix) {
    // Per row: the debug setting, whether a 1600-wide background is loaded, the key pressed,
    // whether handle_key reports it consumed, camera_x afterwards, and the four switches after
    // that one key.
    struct Row {
        bool debug;
        bool background;
        std::int32_t key;
        bool consumed;
        std::int32_t camera_x;
        bool status, mask, hotspots, heroes;
    };
    // Reading the table: F5 is consumed in every case and leaves the status bar hidden. Home sets
    // camera_x to 0, and End sets it to 1600 - 800 = 800. Key::A sets it to -1. Without a
    // background only F5 is consumed. With a background, m, o and p are consumed but flip the
    // mask, hotspot and hero switches only when debug tools are on. b is never consumed.
    const std::int32_t M = letter('m'), O = letter('o'), P = letter('p'), B = letter('b');
    // With debug tools on the status bar starts shown.
    const Row rows[] = {
        {true, true, Key::F5, true, 123, false, false, false, false},
        {true, true, Key::Home, true, 0, true, false, false, false},
        {true, true, Key::End, true, 1600 - 800, true, false, false, false},
        {true, true, Key::A, true, -1, true, false, false, false},
        {true, true, M, true, 123, true, true, false, false},
        {true, true, O, true, 123, true, false, true, false},
        {true, true, P, true, 123, true, false, false, true},
        {true, true, B, false, 123, true, false, false, false},
        {true, false, Key::F5, true, 123, false, false, false, false},
        {true, false, Key::Home, false, 123, true, false, false, false},
        {true, false, Key::End, false, 123, true, false, false, false},
        {true, false, Key::A, false, 123, true, false, false, false},
        {true, false, M, false, 123, true, false, false, false},
        {true, false, O, false, 123, true, false, false, false},
        {true, false, P, false, 123, true, false, false, false},
        {true, false, B, false, 123, true, false, false, false},
        {false, true, Key::F5, true, 123, false, false, false, false},
        {false, true, Key::Home, true, 0, false, false, false, false},
        {false, true, Key::End, true, 800, false, false, false, false},
        {false, true, Key::A, true, -1, false, false, false, false},
        {false, true, M, true, 123, false, false, false, false},
        {false, true, O, true, 123, false, false, false, false},
        {false, true, P, true, 123, false, false, false, false},
        {false, true, B, false, 123, false, false, false, false},
        {false, false, Key::F5, true, 123, false, false, false, false},
        {false, false, Key::Home, false, 123, false, false, false, false},
        {false, false, Key::End, false, 123, false, false, false, false},
        {false, false, Key::A, false, 123, false, false, false, false},
        {false, false, M, false, 123, false, false, false, false},
        {false, false, O, false, 123, false, false, false, false},
        {false, false, P, false, 123, false, false, false, false},
        {false, false, B, false, 123, false, false, false, false},
    };
    // A fresh bundle and Application per row keep a switch flipped by one row from carrying into
    // the next.
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message()
                     << "debug " << row.debug << " background " << row.background << " key " << row.key);
        velkoran::test::FakeBackendBundle bundle;
        Application app(bundle.backend);
        velkoran::CliOptions options;
        options.script_backend = "python152";
        options.debug = row.debug;
        ASSERT_TRUE(app.init(dir_.path(), options));
        SceneRegistry& registry = app.engine().scene_registry();
        if (row.background) {
            registry.background.width = 1600;
            registry.background.height = 600;
            registry.background.pixels.assign(16, 0);
        }
        // 123 differs from 0, 800 and -1, so a camera the key left alone is told apart from one it
        // moved.
        registry.camera.camera_x = 123;
        DebugOverlay& overlay = app.overlay();
        EXPECT_EQ(overlay.handle_key(row.key), row.consumed);
        EXPECT_EQ(registry.camera.camera_x, row.camera_x);
        EXPECT_EQ(overlay.show_status_bar(), row.status);
        EXPECT_EQ(overlay.show_mask(), row.mask);
        EXPECT_EQ(overlay.show_hotspots(), row.hotspots);
        EXPECT_EQ(overlay.show_heroes(), row.heroes);
    }
}

// For widths 800 and 500, width minus 800 is 0 or -300, yet End leaves 0 both times. The camera is
// pinned at the left edge, even with debug tools off.
TEST_F(DebugOverlayTest, EndOnABackgroundNoWiderThanTheCanvasPinsTheLeftEdge) {
    start(false);
    SceneRegistry& registry = app_.engine().scene_registry();
    for (const std::int32_t width : {800, 500}) {
        registry.background.width = width;
        registry.background.height = 600;
        registry.background.pixels.assign(4, 0);
        registry.camera.camera_x = 7;
        EXPECT_TRUE(app_.overlay().handle_key(Key::End));
        EXPECT_EQ(registry.camera.camera_x, 0) << width;
    }
}

// Every drawing test starts with debug tools on, a 1600×600 background and the o and p switches
// turned on, so hotspots and hero drawings appear. Recording starts after the key presses, so
// their effects are not counted.
class DebugDrawingTest : public DebugOverlayTest {
  protected:
    void SetUp() override {
        start(true);
        SceneRegistry& registry = app_.engine().scene_registry();
        registry.background.width = 1600;
        registry.background.height = 600;
        registry.background.pixels.assign(4, 0);
        for (const char c : {'o', 'p'})
            ASSERT_TRUE(app_.overlay().handle_key(letter(c)));
        bundle_.graphics->record_primitives = true;
    }

    // Adds a hero through the hero scene, then writes x, y and radius straight into the returned
    // object. This places heroes without any movement.
    Hero& hero(const char* name, std::int32_t x, std::int32_t y, std::int32_t radius) {
        Engine& engine = app_.engine();
        Hero* made = engine.hero_scene().add_hero(engine.resources(), &engine.scene_registry(), name,
                                                  "Heroes", radius, {}, {});
        EXPECT_NE(made, nullptr);
        made->x = x;
        made->y = y;
        made->radius = radius;
        return *made;
    }
    // Keeps recorded primitives of one kind and one exact colour, in draw order. The tests tell
    // the drawings apart only by these two values.
    std::vector<Primitive> drawn(std::int32_t kind, std::uint32_t color) const {
        std::vector<Primitive> out;
        for (const Primitive& p : bundle_.graphics->primitives)
            if (p.kind == kind && p.color == color) out.push_back(p);
        return out;
    }
};

TEST_F(DebugDrawingTest, HotspotsAreOutlinedBlendedAndShortPolygonsAreSkipped) {
    SceneRegistry& registry = app_.engine().scene_registry();
    // door spans x 300..360 and y 100..140. flat has zero width. hidden differs from the others
    // only in its last argument, false.
    ASSERT_TRUE(registry.add_active("door", 300, 100, 360, 140, 1, 5, true));
    ASSERT_TRUE(registry.add_active("flat", 300, 100, 300, 140, 1, 5, true));
    ASSERT_TRUE(registry.add_active("hidden", 0, 0, 10, 10, 1, 5, false));
    const std::int32_t triangle[] = {200, 400, 260, 400, 230, 450};
    const std::int32_t two[] = {10, 10, 50, 50};
    const std::int32_t odd[] = {10, 10, 50, 10, 30, 30, 7};
    ASSERT_TRUE(registry.add_passive("rug", triangle, 0, 6, true));
    ASSERT_TRUE(registry.add_passive("two", two, 0, 6, true));
    ASSERT_TRUE(registry.add_passive("odd", odd, 0, 6, true));
    // The first argument shifts every x left by 100. The door's x of 300 is drawn at 200, and the
    // triangle's 200, 260 and 230 become 100, 160 and 130.
    app_.overlay().draw(100, 0);

    // The rectangle is x, y, width, height: 360 - 300 = 60 wide and 140 - 100 = 40 high. flat's
    // zero width and hidden's false flag keep both from being drawn.
    const std::vector<Primitive> rects = drawn(PrimitiveKind::OutlineRect, 0xdc60ff40u);
    ASSERT_EQ(rects.size(), 1u) << "an empty rectangle and a hidden hotspot are not drawn";
    EXPECT_EQ((std::vector<std::int32_t>{rects[0].a, rects[0].b, rects[0].c, rects[0].d}),
              (std::vector<std::int32_t>{200, 100, 60, 40}));
    EXPECT_EQ(rects[0].blend, BlendMode::Blend);
    // The triangle draws three lines, the last closing back to the first point. two has only two
    // points and odd has seven coordinates, so neither draws.
    std::vector<std::vector<std::int32_t>> lines;
    for (const Primitive& p : drawn(PrimitiveKind::Line, 0xdc4040ffu))
        lines.push_back({p.a, p.b, p.c, p.d});
    EXPECT_EQ(lines, (std::vector<std::vector<std::int32_t>>{
                         {100, 400, 160, 400}, {160, 400, 130, 450}, {130, 450, 100, 400}}))
        << "the triangle closed; two points and an odd list draw nothing";
}

TEST_F(DebugDrawingTest, PathsAreSquaresAndLinesAndFootprintsAreFlatEllipses) {
    HeroScene& heroes = app_.engine().hero_scene();
    Hero& ann = hero("ann", 400, 300, 5);
    Hero& bob = hero("bob", 100, 200, 6);
    // gone stays in the scene but is marked not present, so it must draw neither path nor
    // footprint.
    hero("gone", 0, 0, 9).present = false;
    ASSERT_TRUE(heroes.set_primary("ann"));
    // ann's path runs from her destination, 420,310, back to her own position, 400,300.
    // point_count is set to match the path's length.
    ann.path = {{420, 310, 0}, {410, 305, 0}, {400, 300, 0}};
    ann.point_count = 3;
    ann.destination_x = 420;
    ann.destination_y = 310;
    bob.path = {{150, 200, 0}};
    bob.point_count = 1;
    bob.destination_x = 150;
    bob.destination_y = 200;
    // The offset is 10 in x and 20 in y. Each path point becomes a 4×4 square centred on it: 420 -
    // 10 - 2 = 408 and 310 - 20 - 2 = 288.
    app_.overlay().draw(10, 20);

    std::vector<std::vector<std::int32_t>> squares;
    // ann is the primary hero, so only her squares use this colour and carry no blending.
    for (const Primitive& p : drawn(PrimitiveKind::FillRect, 0xff80ff40u)) {
        squares.push_back({p.a, p.b, p.c, p.d});
        EXPECT_EQ(p.blend, BlendMode::None);
    }
    EXPECT_EQ(squares,
              (std::vector<std::vector<std::int32_t>>{{408, 288, 4, 4}, {398, 283, 4, 4}, {388, 278, 4, 4}}));
    // Three points of ann's path are joined by two lines.
    EXPECT_EQ(drawn(PrimitiveKind::Line, 0xff80ff40u).size(), 2u);
    // bob's single point is drawn in another colour at 150 - 10 - 2 = 138.
    ASSERT_EQ(drawn(PrimitiveKind::FillRect, 0xffffc060u).size(), 1u) << "another hero's colour";
    EXPECT_EQ(drawn(PrimitiveKind::FillRect, 0xffffc060u)[0].a, 138);
    // Each hero with a path gets one 6×6 outline centred on the destination. For ann that is 420 -
    // 10 - 3 = 407 and 310 - 20 - 3 = 287.
    const std::vector<Primitive> ends = drawn(PrimitiveKind::OutlineRect, 0xff40ffffu);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ((std::vector<std::int32_t>{ends[0].a, ends[0].b, ends[0].c, ends[0].d}),
              (std::vector<std::int32_t>{407, 287, 6, 6}));

    // 45 points per present hero; the vertical semi-axis is 1 for radius 5 and 2 for radius 6. No angle is
    // 90 degrees and offsets are truncated, so semi-axis 1 draws a flat line and 2 reaches one pixel.
    const std::vector<Primitive> points = drawn(PrimitiveKind::Point, 0xdc4060ffu);
    ASSERT_EQ(points.size(), 90u) << "the hidden hero draws nothing";
    struct Extent {
        // Each bound starts at ±2^30, so the first point sets both the minimum and the maximum.
        std::int32_t min_x = 1 << 30, max_x = -(1 << 30), min_y = 1 << 30, max_y = -(1 << 30);
    };
    Extent ann_extent;
    Extent bob_extent;
    for (std::size_t i = 0; i < points.size(); ++i) {
        // The first 45 points are counted as ann's and the next 45 as bob's. This matches the
        // order in which the heroes were added.
        Extent& e = i < 45 ? ann_extent : bob_extent;
        e.min_x = std::min(e.min_x, points[i].a);
        e.max_x = std::max(e.max_x, points[i].a);
        e.min_y = std::min(e.min_y, points[i].b);
        e.max_y = std::max(e.max_y, points[i].b);
        EXPECT_EQ(points[i].blend, BlendMode::Blend);
    }
    // ann's centre is 400 - 10, 300 - 20 = 390, 280. x reaches +5 at angle 0 but only -4 on the
    // far side, because no angle is exactly 180 degrees and the offset is truncated toward zero.
    EXPECT_EQ(
        (std::vector<std::int32_t>{ann_extent.min_x, ann_extent.max_x, ann_extent.min_y, ann_extent.max_y}),
        (std::vector<std::int32_t>{386, 395, 280, 280}));
    // bob's centre is 100 - 10, 200 - 20 = 90, 180. Radius 6 gives x from -5 to +6, and the
    // semi-axis of 2 gives y from -1 to +1.
    EXPECT_EQ(
        (std::vector<std::int32_t>{bob_extent.min_x, bob_extent.max_x, bob_extent.min_y, bob_extent.max_y}),
        (std::vector<std::int32_t>{85, 96, 179, 181}));
    EXPECT_EQ(points[0].a, 395) << "angle 0 first: x + radius";
}

// hover_inspector_line adds camera_x to the screen x for the world position, as in 5 + 800 = 805,
// and leaves y as it is. With no pick only the screen position is printed. A pick without a
// position, like the rug, leaves out x= and y=. Scale is printed with six decimals.
TEST(HoverInspectorLineTest, KindsPositionsAndScale) {
    auto pick = [](std::string name, std::int32_t kind, bool has_position, std::int32_t x, std::int32_t y,
                   std::int32_t z, float scale) {
        PickResult result;
        result.name = std::move(name);
        result.kind = kind;
        result.has_position = has_position;
        result.x = x;
        result.y = y;
        result.z = z;
        result.scale = scale;
        return std::optional<PickResult>(result);
    };
    struct Row {
        std::optional<PickResult> picked;
        std::int32_t x, y, camera_x;
        const char* line;
    };
    const Row rows[] = {
        {std::nullopt, 12, 34, 500, "hover: - @ 12,34"},
        {pick("rug", 8, false, 0, 0, 6, 1.0f), 120, 520, 0,
         "hover: passive:rug @ 120,520 world 120,520 z=6 scale=1.000000"},
        {pick("door", 7, true, 300, -100, 3, 1.0f), 5, 6, 800,
         "hover: active:door @ 5,6 world 805,6 x=300 y=-100 z=3 scale=1.000000"},
        {pick("ann", 6, true, 1, 2, -4, 0.5f), -3, 0, 0,
         "hover: hero:ann @ -3,0 world -3,0 x=1 y=2 z=-4 scale=0.500000"},
        {pick("bar", 5, true, 0, 0, 3, 1.25f), 0, 0, 0,
         "hover: object:bar @ 0,0 world 0,0 x=0 y=0 z=3 scale=1.250000"},
        {pick("lamp", 1, true, 0, 0, 0, 1.0f), 0, 0, 0,
         "hover: visible:lamp @ 0,0 world 0,0 x=0 y=0 z=0 scale=1.000000"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(hover_inspector_line(row.picked, row.x, row.y, row.camera_x, 0), row.line);
    // Kinds 1 to 8 have their own names. 0 and 99 fall back to "object", the same name as kind 5.
    const std::pair<std::int32_t, const char*> names[] = {
        {1, "visible"}, {2, "stable"}, {3, "titres"},  {4, "dialog"}, {5, "object"},
        {6, "hero"},    {7, "active"}, {8, "passive"}, {0, "object"}, {99, "object"}};
    for (const auto& [kind, name] : names)
        EXPECT_STREQ(hover_kind_name(kind), name) << kind;
}

// The line the status bar shows comes from the frame's hover over the real scene.
TEST_F(DebugOverlayTest, TheHoverOverAPassiveHotspotHasNoPosition) {
    start(true);
    SceneRegistry& registry = app_.engine().scene_registry();
    const std::int32_t square[] = {100, 100, 200, 100, 200, 200, 100, 200};
    // The rug is the square spanning 100..200 on both axes, so the mouse at 150,120 falls inside
    // it.
    ASSERT_TRUE(registry.add_passive("rug", square, 0, 6, true));
    bundle_.graphics->mouse_x = 150;
    bundle_.graphics->mouse_y = 120;
    // hover() reads the fake mouse position and picks over the registry. camera_x is still 0, so
    // the world position equals the screen position.
    app_.input().hover();
    EXPECT_EQ(app_.input().hover_text(), "hover: passive:rug @ 150,120 world 150,120 z=6 scale=1.000000");
}

}  // namespace
}  // namespace tamrel
