/*
 * Tests SceneRenderer on an 800 × 600 RGB565 frame: how the objects of a layer are ordered by
 * baseline together with the hero, which objects and hero positions are skipped, how the hero is
 * scaled by the perspective table, which object the cursor hovers, how layers, drifting copies and
 * blinds are drawn, how the cursor's background is saved and put back, and how the frame record
 * follows every input that changes the picture. The fixture owns the frame, a canvas aimed at it
 * and a palette in which index i shows as 0x0101 × i, so a pixel's colour tells which index or
 * direct value drew it. Sprites are written as RLE bytes and parsed back, objects are built by
 * MakeObject, and results are read with At and the row and column counters. The last picture test
 * renders a whole scene and compares it with a stored image.
 */
#include "engines/vrlenk/render/scene_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/render/panel_drawing.h"
#include "engines/vrlenk/render/scroll_state.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_interface_pictures.h"
#include "support/golden_picture.h"
#include "support/memory_file_system.h"

namespace vrlenk {
namespace {

using velkoran::test::kRleClear;

constexpr std::uint16_t kBackdrop = 0x1234;  // what the frame holds before a test draws
constexpr std::uint16_t kWhite = 0xFFFF;

// Index i shows as colour 0x0101 x i, so every index up to 255 has a colour of its own.
Palette TestPalette() {
    Palette palette{};
    for (std::size_t i = 0; i < palette.size(); ++i)
        palette[i] = static_cast<std::uint16_t>(0x0101 * i);
    return palette;
}

// The colour TestPalette gives an index; tests compare pixels with it to tell which indexed sprite
// ended on top.
std::uint16_t Colour(int index) {
    return static_cast<std::uint16_t>(0x0101 * index);
}

class SceneRendererTest : public ::testing::Test {
  protected:
    // The frame starts as kBackdrop, so a pixel no step touched is easy to tell apart.
    SceneRendererTest() : frame_(std::size_t{kFrameWidth} * kFrameHeight, kBackdrop) {
        canvas_.SetTarget(frame_.data(), kFramePitchBytes, kFrameWidth, kFrameHeight);
        palette_.Set(TestPalette());
    }

    // A sprite held by the fixture: pixel(x, y) gives an index (or an RGB565 value when direct) or kRleClear.
    RleSprite Sprite(int w, int h, const std::function<std::int32_t(std::int32_t, std::int32_t)>& pixel,
                     bool direct = false) {
        // Each sprite's bytes stay in bytes_ for the fixture's lifetime; a deque keeps earlier
        // buffers where they are as more are added.
        bytes_.push_back(velkoran::test::write_rle_sprite(velkoran::test::rle_picture(w, h, pixel), direct));
        return ParseRleSprite(bytes_.back());
    }
    RleSprite Solid(int w, int h, std::int32_t value, bool direct = false) {
        return Sprite(
            w, h, [value](std::int32_t, std::int32_t) { return value; }, direct);
    }

    // Kind 3 by default, an indexed kind the skip test shows is drawn; width and height start as
    // the sprite's, and tests that need another baseline or drawn size overwrite them afterwards.
    Object MakeObject(const RleSprite& frame, std::int16_t x, std::int16_t y, std::int8_t layer,
                      std::uint8_t kind = 3) {
        Object object;
        object.frame = frame;
        object.palette = palette_;
        object.width = frame.width;
        object.height = frame.height;
        object.x = x;
        object.y = y;
        object.layer = layer;
        object.flags = static_cast<std::uint8_t>(kObjectActive | kind);
        return object;
    }

    // Reads the row-major frame, kFrameWidth pixels to a row.
    std::uint16_t At(int x, int y) const { return frame_[static_cast<std::size_t>(y) * kFrameWidth + x]; }

    // Rows of column x, and columns of row y, that show the colour.
    int RowsOf(int x, std::uint16_t colour) const {
        int n = 0;
        for (int y = 0; y < kFrameHeight; ++y)
            n += At(x, y) == colour;
        return n;
    }
    int ColumnsOf(int y, std::uint16_t colour) const {
        int n = 0;
        for (int x = 0; x < kFrameWidth; ++x)
            n += At(x, y) == colour;
        return n;
    }

    std::vector<std::uint16_t> frame_;
    Canvas canvas_;
    SceneRenderer renderer_;
    HeldPalette palette_;
    std::deque<std::vector<std::uint8_t>> bytes_;
};

// Three figures sharing baseline 150 on the walking layer, overlapping so that each pair has a pixel the
// third does not cover: A at (100, 110) and B at (120, 110), 40 x 40; the third (the hero, or object C) at
// (110, 90), 40 wide, 60 to its baseline, opaque in its top 40 rows. The pairs' pixels tell the drawing
// order.
TEST_F(SceneRendererTest, SameBaselineDrawsTheFirstEntryThenTheRestFromTheLast) {
    struct Case {
        const char* name;
        std::string table;  // objects in table order: A, B, C
        bool hero;
        std::int16_t a_height;
        std::int32_t hero_height;
        std::string want;  // drawing order, X for the hero or C
    };
    const Case cases[] = {
        {"A, B, hero", "AB", true, 40, 60, "AXB"},        {"B, A, hero", "BA", true, 40, 60, "BXA"},
        {"A one row lower", "AB", true, 41, 60, "BXA"},   {"hero one row higher", "AB", true, 40, 59, "XAB"},
        {"objects A, B, C", "ABC", false, 40, 60, "AXB"}, {"objects A, C, B", "ACB", false, 40, 60, "ABX"},
    };
    // The third figure is 60 tall with only rows 0 to 39 opaque, so at y 140 it is clear and A and
    // B meet alone there.
    const RleSprite third =
        Sprite(40, 60, [](std::int32_t, std::int32_t y) { return y < 40 ? 3 : kRleClear; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Object> objects;
        for (const char name : c.table) {
            if (name == 'A') {
                objects.push_back(MakeObject(Solid(40, 40, 1), 100, 110, 2));
                // The baseline is y plus the object's height field, not the sprite's: 41 moves A's
                // baseline to 151, after the others at 150.
                objects.back().height = static_cast<std::uint16_t>(c.a_height);
            } else if (name == 'B') {
                objects.push_back(MakeObject(Solid(40, 40, 2), 120, 110, 2));
            } else {
                objects.push_back(MakeObject(third, 110, 90, 2));
            }
        }
        // The hero uses the same sprite as C at (110, 90); its baseline is the top, 90, plus the
        // drawn height, 60.
        HeroFrame hero{third, palette_.View(), 110, c.hero_height, 90, kHeroFrameVisible};
        renderer_.objects = objects;
        renderer_.hero = c.hero ? &hero : nullptr;
        for (int frame = 0; frame < 2; ++frame) {  // the buckets are emptied after each frame
            std::fill(frame_.begin(), frame_.end(), kBackdrop);
            renderer_.DrawLayerObjects(canvas_, 0, 2);
            // Wins per figure: on top of how many others. Drawn last wins twice.
            const auto top = [&](int x, int y) -> char {
                const std::uint16_t v = At(x, y);
                return v == Colour(1) ? 'A' : v == Colour(2) ? 'B' : v == Colour(3) ? 'X' : '?';
            };
            // (125, 140) is covered by A and B only, (115, 120) by A and the third, (145, 120) by
            // the third and B; each shows whichever of its pair was drawn later.
            const char pairs[3] = {top(125, 140), top(115, 120), top(145, 120)};  // AB, AX, XB
            std::string order = "ABX";
            // Sorting by wins gives the drawing order, since the first drawn wins no pair and the
            // last wins both. For "AB" with the hero, A is the bucket's first entry and goes
            // first, then the rest from the last: the hero, then B.
            std::sort(order.begin(), order.end(), [&](char l, char r) {
                return std::count(pairs, pairs + 3, l) < std::count(pairs, pairs + 3, r);
            });
            EXPECT_EQ(order, c.want) << "pairs " << std::string(pairs, 3) << ", frame " << frame;
        }
    }
}

// An object counts for the ordering only when it is drawn: a skipped object O placed first in the bucket of
// A and B would otherwise turn their order round (O, B, A instead of A, B).
TEST_F(SceneRendererTest, ObjectsOffTheEdgesInactiveOrOfOtherKindsAreSkipped) {
    struct Case {
        const char* name;
        std::int32_t screen_x;
        std::uint8_t flags;
        std::int8_t layer;
        bool drawn;
        int column;  // a column of O's that shows on screen, or -1
    };
    // O's 40 columns from −40 end at −1, all off the frame; from −39 column 0 shows. Kinds 1, 3
    // and 4 are drawn, 2 and 5 are not, and an inactive object or one on another layer never joins
    // layer 2.
    const Case cases[] = {
        {"right edge at x 0", -40, kObjectActive | 3, 2, false, -1},
        {"one column on screen", -39, kObjectActive | 3, 2, true, 0},
        {"at x 799", 799, kObjectActive | 3, 2, true, 799},
        {"at x 800", 800, kObjectActive | 3, 2, false, -1},
        {"inactive", 300, 3, 2, false, -1},
        {"kind 1", 300, kObjectActive | 1, 2, true, -1},
        {"kind 2", 300, kObjectActive | 2, 2, false, -1},
        {"kind 4, direct colour", 300, kObjectActive | 4, 2, true, -1},
        {"kind 5", 300, kObjectActive | 5, 2, false, -1},
        {"another layer", 300, kObjectActive | 3, 1, false, -1},
    };
    // Objects are placed in layer space: with the layer at −200, an object drawn at screen x s has
    // x = s + 200.
    constexpr std::int32_t kLayerX = -200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frame_.begin(), frame_.end(), kBackdrop);
        const bool direct = (c.flags & kObjectKindMask) == 4;
        // O is 40 × 40 with its baseline at 150, like A and B, so it shares their bucket; kind 4
        // needs a direct-colour sprite.
        Object other = MakeObject(Solid(40, 40, direct ? 0x7777 : 7, direct), 0, 110, c.layer);
        other.x = static_cast<std::int16_t>(c.screen_x - kLayerX);
        other.flags = c.flags;
        // A covers screen x 300 to 339 and B 320 to 359, meeting at (325, 140). Drawn, O is the
        // bucket's first entry and the rest go from the last, B then A, leaving A on top; skipped,
        // A is first and B is drawn over it.
        std::vector<Object> objects = {other, MakeObject(Solid(40, 40, 1), 300 - kLayerX, 110, 2),
                                       MakeObject(Solid(40, 40, 2), 320 - kLayerX, 110, 2)};
        renderer_.objects = objects;
        renderer_.DrawLayerObjects(canvas_, kLayerX, 2);
        EXPECT_EQ(At(325, 140), c.drawn ? Colour(1) : Colour(2));
        if (c.column >= 0) {
            EXPECT_EQ(At(c.column, 120), Colour(7));
        }
    }
}

// The hero takes part on the walking layer only, from screen x -164 to 799, with a baseline of 0 or more.
TEST_F(SceneRendererTest, HeroJoinsTheWalkingLayerWithinItsBounds) {
    struct Case {
        const char* name;
        std::int32_t layer_index;
        std::int32_t screen_x;
        std::uint8_t flags;
        std::int32_t top;
        std::int32_t drawn_height;
        bool drawn;
    };
    // The left bound is fixed at −164: at −165 the 170-wide figure would still cover columns 0 to
    // 4, yet it is not drawn. A baseline of 0 (−60 + 60) joins and −1 does not, and 90 + INT_MAX,
    // beyond the int32 range, must still leave the hero drawn.
    const Case cases[] = {
        {"walking layer", 2, 200, kHeroFrameVisible, 90, 60, true},
        {"layer 1", 1, 200, kHeroFrameVisible, 90, 60, false},
        {"hidden", 2, 200, 0, 90, 60, false},
        {"at x -164", 2, -164, kHeroFrameVisible, 90, 60, true},
        {"at x -165", 2, -165, kHeroFrameVisible, 90, 60, false},
        {"at x 799", 2, 799, kHeroFrameVisible, 90, 60, true},
        {"baseline 0", 2, 200, kHeroFrameVisible, -60, 60, true},
        {"baseline -1", 2, 200, kHeroFrameVisible, -60, 59, false},
        {"baseline past every object's", 2, 200, kHeroFrameVisible, 90, INT_MAX, true},
    };
    const RleSprite figure = Solid(170, 70, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frame_.begin(), frame_.end(), kBackdrop);
        // The hero's x is in layer space, so with the layer at −50 its screen x is hero.x − 50;
        // its baseline is top + drawn_height.
        HeroFrame hero{figure, palette_.View(), c.screen_x + 50, c.drawn_height, c.top, c.flags};
        renderer_.hero = &hero;
        renderer_.objects = {};
        renderer_.DrawLayerObjects(canvas_, -50, c.layer_index);
        const int column = c.screen_x < 0 ? 0 : c.screen_x;
        const int row = std::max(c.top, 0);
        // Looks at the hero's first pixel on screen, its column and row each raised to 0 when
        // negative.
        EXPECT_EQ(At(column, row) == Colour(3), c.drawn);
    }
}

TEST_F(SceneRendererTest, HeroIsScaledByThePerspectiveRowOfItsTop) {
    PerspectiveTable perspective;
    perspective.Build(400, 300, 2);  // 0.5 above row 300 (and for a hero above the frame), 1.0 from 400
    PerspectiveTable empty;
    struct Case {
        const char* name;
        const PerspectiveTable* table;
        std::int32_t top;
        int rows;     // shown in the hero's first column
        int columns;  // shown in its first row on screen
    };
    // Rows and columns are the 165 × 249 figure times the scale at its top row, fractions dropped:
    // 0.5 gives 124 and 82, 0.75 gives 186 and 123. From −20, 20 of the 124 rows lie above the
    // frame, leaving 104; from 420 the frame ends after 180 rows. With no table or an empty one
    // the figure is drawn full size.
    const Case cases[] = {
        {"scale 0.5", &perspective, 200, 124, 82},  {"above the frame", &perspective, -20, 104, 82},
        {"scale 1.0", &perspective, 420, 180, 165}, {"scale 0.75", &perspective, 350, 186, 123},
        {"no table", nullptr, 200, 249, 165},       {"empty table", &empty, 200, 249, 165},
    };
    ASSERT_FLOAT_EQ(perspective.Scale()[350], 0.75f);
    const RleSprite figure = Solid(165, 249, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frame_.begin(), frame_.end(), kBackdrop);
        HeroFrame hero{figure, palette_.View(), 100, 200, c.top, kHeroFrameVisible};
        renderer_.hero = &hero;
        renderer_.perspective = c.table;
        // DrawHero takes the screen position directly, and the scale is picked by the top row
        // c.top, not by the baseline.
        renderer_.DrawHero(canvas_, 100, c.top);
        EXPECT_EQ(RowsOf(100, Colour(3)), c.rows);
        EXPECT_EQ(ColumnsOf(std::max(c.top, 0), Colour(3)), c.columns);
    }
}

// The object under the cursor: an exact pixel test on each drawn indexed object, the last hit in drawing
// order winning; direct-colour objects are never hit, nor anything under the panel.
TEST_F(SceneRendererTest, HoveredIsTheTopmostIndexedObjectWithAnOpaquePixelUnderTheCursor) {
    // Opaque everywhere except a clear 20 × 20 hole in columns and rows 20 to 39.
    const RleSprite ring = Sprite(60, 60, [](std::int32_t x, std::int32_t y) {
        return (x >= 20 && x < 40 && y >= 20 && y < 40) ? kRleClear : 5;
    });
    std::vector<Object> objects = {
        MakeObject(Solid(60, 60, 4), 300, 300, 1),             // 0: below, on layer 1
        MakeObject(ring, 300, 301, 2),                         // 1: in front, a hole in the middle
        MakeObject(Solid(20, 20, 0x4444, true), 300, 345, 2),  // 2: direct colour, in front of both
        MakeObject(Solid(10, 10, 6), 500, 380, 2),             // 3: drawn 40 x 40, reaching row 419
    };
    objects[2].flags = kObjectActive | 4;
    // With the perspective flag, object 3 is drawn and hit-tested at its 40 × 40 width and height
    // rather than at the 10 × 10 sprite's size.
    objects[3].flags = kObjectActive | kObjectPerspective | 3;
    objects[3].width = 40;
    objects[3].height = 40;
    struct Case {
        const char* name;
        std::int32_t x;
        std::int32_t y;
        bool panel;
        std::int32_t want;
    };
    // (330, 325) is ring pixel (30, 24), inside the hole, so the hit falls through to object 0
    // below. (305, 350) is on the direct-colour object, which is passed over, and ring pixel (5,
    // 49) behind it is opaque. Row 415 is above the panel's rows, so showing the panel changes
    // nothing there.
    const Case cases[] = {
        {"ring", 305, 305, false, 1},
        {"through the ring's hole", 330, 325, false, 0},
        {"under the direct-colour object", 305, 350, false, 1},
        {"scaled object", 535, 415, false, 3},
        {"scaled object, panel shown", 535, 415, true, 3},
        {"nothing", 100, 100, false, -1},
    };
    // Three empty layers; layer 2 is drawn after layer 1, which puts the ring above object 0.
    std::vector<SceneLayer> layers(3);
    renderer_.layers = layers;
    renderer_.objects = objects;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        renderer_.cursor_x = c.x;
        renderer_.cursor_y = c.y;
        renderer_.panel_shown = c.panel;
        renderer_.Render(canvas_, 1);
        EXPECT_EQ(renderer_.HoveredIndex(), c.want);
        // Hovered points into the caller's vector, so its address matches objects[want].
        EXPECT_EQ(renderer_.Hovered(), c.want < 0 ? nullptr : &objects[static_cast<std::size_t>(c.want)]);
    }

    // Moved down past row 470, the scaled object is under the panel: clipped away and never hit.
    objects[3].y = 440;
    renderer_.objects = objects;
    renderer_.cursor_x = 535;
    renderer_.cursor_y = 475;
    renderer_.panel_shown = true;
    renderer_.Render(canvas_, 1);
    EXPECT_EQ(renderer_.Hovered(), nullptr);
    renderer_.panel_shown = false;
    renderer_.Render(canvas_, 1);
    EXPECT_EQ(renderer_.HoveredIndex(), 3);
    renderer_.Render(canvas_, 0);
    EXPECT_EQ(renderer_.Hovered(), nullptr) << "a frame without the scene hovers nothing";
}

// Layers back to front: through the palette when enabled & 7 is 3, else direct colour; a drifting layer a
// second time one width to the right while that starts on screen; a hidden layer's objects still drawn.
TEST_F(SceneRendererTest, LayersDrawBackToFrontAndDriftingOnesTwice) {
    std::vector<SceneLayer> layers(4);
    layers[0].sprite = Solid(800, 600, 0x2222, true);
    // Layer 0 fills the frame in direct colour: 4 & 7 is not 3, so no palette is used.
    layers[0].enabled = 4;
    layers[1].sprite = Solid(300, 100, 9);
    layers[1].palette = palette_;
    // 0x0B & 7 is 3, so layer 1 goes through its palette; with a drift period it is drawn again at
    // x + width, here 200, covering 200 to 499.
    layers[1].enabled = 0x0B;
    layers[1].width = 300;
    layers[1].x = -100;
    layers[1].y = 50;
    layers[1].drift_period = 4;
    layers[2].sprite = Solid(300, 100, 0x3333, true);
    // 2 & 7 is 2, direct colour again, and with no drift period this layer is drawn once.
    layers[2].enabled = 2;
    layers[2].width = 300;
    layers[2].x = -100;
    layers[2].y = 200;
    layers[3].sprite = Solid(100, 100, 0x5555, true);
    layers[3].width = 100;
    layers[3].x = 600;
    layers[3].y = 400;                                                        // hidden
    std::vector<Object> objects = {MakeObject(Solid(20, 20, 8), 0, 400, 3)};  // on the hidden layer
    renderer_.layers = layers;
    renderer_.objects = objects;
    renderer_.cursor_x = 700;
    renderer_.cursor_y = 10;
    renderer_.Render(canvas_, 3);
    EXPECT_EQ(At(50, 20), 0x2222);
    EXPECT_EQ(At(150, 60), Colour(9));
    EXPECT_EQ(At(250, 60), Colour(9)) << "the drifting layer's second copy";
    EXPECT_EQ(At(550, 60), 0x2222) << "past the second copy";
    EXPECT_EQ(At(150, 210), 0x3333);
    EXPECT_EQ(At(250, 210), 0x2222) << "a layer without drift is drawn once";
    // The object at x 0 on layer 3 shows at screen 600, the hidden layer's x: objects follow their
    // layer's position even when the layer itself is not drawn.
    EXPECT_EQ(At(610, 410), Colour(8));
    EXPECT_EQ(At(650, 450), 0x2222) << "the hidden layer itself";

    // The second copy starts at x + width and is drawn while that is 799 or less (its first column, 10,
    // then shows at 799).
    layers[1].sprite = Sprite(250, 100, [](std::int32_t x, std::int32_t) { return x == 0 ? 10 : 9; });
    // With x 550 and width 250 the second copy would start at 800, so column 799 still shows the
    // first copy's last column; width 249 starts it at 799, where its first column, colour 10,
    // shows. The copy's start comes from the width field, not the sprite's width.
    layers[1].x = 550;
    layers[1].width = 250;
    renderer_.Render(canvas_, 4);
    EXPECT_EQ(At(799, 60), Colour(9));
    layers[1].width = 249;
    renderer_.Render(canvas_, 4);
    EXPECT_EQ(At(799, 60), Colour(10));
}

TEST_F(SceneRendererTest, BlindsOpenAndCloseInSixteenStripes) {
    struct Case {
        std::int32_t blinds;
        std::int32_t first;  // the first stripe's left column
        std::int32_t width;
        std::int32_t next;
    };
    // Positive blinds b open: each stripe starts b columns into its 50-column slot and is 50 − 2b
    // wide, and blinds grows by 5 until 25 ends at 0; 5 covers x 5 to 44, 55 to 94 and so on, then
    // becomes 10. Negative b closes: stripes start at 25 + b and are 2 × |b| wide, and blinds
    // falls by 5 until −25 or below gives 0. INT_MAX draws nothing; INT_MIN covers the whole row.
    const Case cases[] = {
        {5, 5, 40, 10},     {10, 10, 30, 15},   {15, 15, 20, 20},     {20, 20, 10, 25}, {25, 25, 0, 0},
        {-5, 20, 10, -10},  {-10, 15, 20, -15}, {-20, 5, 40, -25},    {-25, 0, 50, 0},  {3, 3, 44, 8},
        {INT_MAX, 0, 0, 0}, {-30, -5, 60, 0},   {INT_MIN, 0, 800, 0},
    };
    std::vector<SceneLayer> layers(1);
    layers[0].sprite = Solid(800, 600, kWhite, true);
    layers[0].enabled = 4;
    renderer_.layers = layers;
    renderer_.objects = {};
    renderer_.cursor_x = 0;
    renderer_.cursor_y = 590;
    for (const bool panel : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.blinds) + (panel ? " with the panel" : ""));
            std::fill(frame_.begin(), frame_.end(), kBackdrop);
            renderer_.panel_shown = panel;
            renderer_.blinds = c.blinds;
            renderer_.Render(canvas_, 1);
            EXPECT_EQ(renderer_.blinds, c.next);
            std::string want;
            std::string row_10;
            std::string row_500;
            for (int x = 0; x < kFrameWidth; ++x) {
                // The position within the 50-column slot, kept non-negative when x − first is
                // negative.
                const std::int64_t in_column = ((x - c.first) % 50 + 50) % 50;
                // A stripe 50 or more wide runs into the next slot, so coverage becomes one span
                // from first across all 16 stripes.
                const bool covered =
                    c.width >= 50 ? (x >= c.first && x < c.first + 15 * 50 + c.width) : in_column < c.width;
                want += covered ? '#' : '.';
                // Blinds draw 0, and the white full-frame layer makes any 0 a blind.
                row_10 += At(x, 10) == 0 ? '#' : '.';
                row_500 += At(x, 500) == 0 ? '#' : '.';
            }
            EXPECT_EQ(row_10, want);
            EXPECT_EQ(row_500, panel ? std::string(800, '.') : want) << "the panel's rows are left alone";
        }
    }
}

// Every frame first puts back what the previous cursor covered, plays back the lists (emptied afterwards)
// and draws the cursor over a freshly saved background; outside modes 1, 3 and 4 the scene is not drawn.
TEST_F(SceneRendererTest, CursorIsDrawnOverASavedBackgroundInEveryMode) {
    std::vector<SceneLayer> layers(1);
    layers[0].sprite = Solid(800, 600, 0x2222, true);
    layers[0].enabled = 4;
    renderer_.layers = layers;
    int overlay_calls = 0;
    int sprite_calls = 0;
    const RleSprite marker = Solid(8, 8, 0x6666, true);
    // The marker at (400, 500) lies in the panel's rows, outside the scene's clip, so it shows
    // only if list items keep their own clip.
    renderer_.overlay_hook = [&](DrawList& list) {
        ++overlay_calls;
        list.Add(
            DrawItem{marker, {}, nullptr, nullptr, nullptr, DrawMode::Direct, 400, 500, {0, 366, 799, 599}});
    };
    renderer_.sprite_hook = [&](DrawList&) { ++sprite_calls; };

    renderer_.cursor_x = 100;
    renderer_.cursor_y = 100;
    renderer_.panel_shown = true;
    // Mode 0 draws no scene and calls no hook; with no cursor sprite, a white square no wider than
    // 10 pixels is drawn at the cursor.
    renderer_.Render(canvas_, 0);
    EXPECT_EQ(At(50, 50), kBackdrop) << "mode 0 leaves the scene undrawn";
    EXPECT_EQ(At(105, 105), kWhite) << "no cursor sprite: a white square";
    EXPECT_EQ(At(110, 105), kBackdrop);
    EXPECT_EQ(overlay_calls + sprite_calls, 0);

    renderer_.cursor_x = 200;
    // Mode 2 also skips the scene and the hooks, yet the old cursor's saved background is still
    // put back first.
    renderer_.Render(canvas_, 2);
    EXPECT_EQ(At(105, 105), kBackdrop) << "the old cursor's background put back";
    EXPECT_EQ(At(205, 105), kWhite);

    // A 12 × 12 cursor whose left six columns are index 11 and the rest clear.
    renderer_.cursor_sprite =
        Sprite(12, 12, [](std::int32_t x, std::int32_t) { return x < 6 ? 11 : kRleClear; });
    renderer_.cursor_palette = palette_.View();
    renderer_.cursor_x = 790;
    renderer_.cursor_y = 595;
    // At (790, 595) the cursor runs off the right and bottom edges: opaque columns 2 to 5 land on
    // 792 to 795, and the clear ones leave row 597 as it was.
    renderer_.Render(canvas_, 1);
    EXPECT_EQ(At(205, 105), 0x2222);
    EXPECT_EQ(At(799, 470), 0x2222);
    EXPECT_EQ(At(799, 471), kBackdrop) << "the scene ends at row 470 while the panel shows";
    EXPECT_EQ(At(402, 502), 0x6666) << "the lists are not clipped by the scene's clip";
    EXPECT_EQ(At(792, 597), Colour(11));
    EXPECT_EQ(At(797, 597), kBackdrop);
    EXPECT_EQ(overlay_calls, 1);
    EXPECT_EQ(sprite_calls, 1);
    EXPECT_TRUE(renderer_.sprite_list.Empty());
    EXPECT_TRUE(renderer_.overlay_list.Empty());
    EXPECT_TRUE(renderer_.text_list.Empty());

    renderer_.panel_shown = false;
    renderer_.cursor_x = -5;
    renderer_.cursor_y = -5;
    // Panel hidden and cursor at (−5, −5): the scene now fills all 600 rows, and only the sprite
    // hook runs.
    renderer_.Render(canvas_, 3);
    EXPECT_EQ(overlay_calls, 1) << "the overlay hook only while the panel shows";
    EXPECT_EQ(sprite_calls, 2);
    EXPECT_EQ(At(792, 597), 0x2222);
    EXPECT_EQ(At(0, 0), Colour(11)) << "a cursor partly off the frame";

    // Putting back a background saved partly off the frame touches only the frame's own pixels.
    std::fill(frame_.begin(), frame_.end(), kBackdrop);
    // Mode 0 only puts back the saved block, which reaches from (−5, −5) to (26, 26), 32 pixels
    // each way and more than the 12 × 12 sprite, cut to the frame's corner.
    renderer_.Render(canvas_, 0);
    EXPECT_EQ(At(10, 10), 0x2222);
    EXPECT_EQ(At(26, 26), 0x2222);
    EXPECT_EQ(At(27, 27), kBackdrop);
}

// An empty scene (no layers, no objects, no hero) still plays back the lists and draws the cursor.
TEST_F(SceneRendererTest, EmptySceneDrawsTheListsAndTheCursor) {
    const std::uint16_t block[4] = {0x1111, 0, 0x2222, 0x3333};
    renderer_.text_list.Add(DrawItem{});
    renderer_.overlay_list.Add(
        DrawItem{{}, {}, block, nullptr, nullptr, DrawMode::KeyedBlock, 10, 20, {10, 20, 11, 21}});
    renderer_.cursor_x = 300;
    renderer_.cursor_y = 300;
    renderer_.Render(canvas_, 1);
    EXPECT_EQ(At(10, 20), 0x1111);
    EXPECT_EQ(At(11, 20), kBackdrop);
    EXPECT_EQ(At(11, 21), 0x3333);
    EXPECT_EQ(At(300, 300), kWhite);
    EXPECT_EQ(renderer_.Hovered(), nullptr);
}

// The proof picture of a whole frame: a sky, drifting clouds (drawn twice) and the walking layer with a
// house, scrolled 150 pixels; a balloon and a bird on the cloud layer; a tree (direct colour), a well
// (drawn scaled), a barrel and a bush on the walking layer, the barrel and the bush at the hero's baseline
// (behind and in front of it); the hero at perspective scale 0.75; the panel with its knob and five slots;
// the action panel; blinds at 10 over the scene; the pointer over the well. Compared with
// tests/data/vrlenk_scene.png.
std::uint16_t Rgb(int r, int g, int b) {
    // Cuts 8-bit channels to 5, 6 and 5 bits and packs them as RGB565.
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Blends a towards b by t in each RGB565 channel, rounding to the nearest step: t 0 gives a, t 1
// gives b.
std::uint16_t Mix(std::uint16_t a, std::uint16_t b, double t) {
    const auto channel = [&](int shift, int mask) {
        const double va = (a >> shift) & mask;
        const double vb = (b >> shift) & mask;
        return static_cast<int>(std::lround(va + (vb - va) * t)) << shift;
    };
    return static_cast<std::uint16_t>(channel(11, 0x1F) | channel(5, 0x3F) | channel(0, 0x1F));
}

// The scene's colours: 1-16 cloud white to grey, 20-35 grass, 40-47 path, 50-57 wall, 58-61 roof, 62
// door, 63 window, 64 frame, 70-75 stone, 76 water, 80-85 barrel wood, 86 iron, 90-95 bush, 100-105
// balloon, 106 basket, 110 bird, 120-126 the hero.
Palette ScenePalette() {
    Palette p{};
    for (int i = 0; i < 16; ++i)
        p[static_cast<std::size_t>(1 + i)] = Mix(Rgb(250, 250, 252), Rgb(150, 160, 180), i / 15.0);
    for (int i = 0; i < 16; ++i)
        p[static_cast<std::size_t>(20 + i)] = Mix(Rgb(120, 180, 70), Rgb(40, 90, 35), i / 15.0);
    for (int i = 0; i < 8; ++i)
        p[static_cast<std::size_t>(40 + i)] = Mix(Rgb(200, 170, 120), Rgb(140, 105, 70), i / 7.0);
    for (int i = 0; i < 8; ++i)
        p[static_cast<std::size_t>(50 + i)] = Mix(Rgb(235, 220, 190), Rgb(180, 160, 130), i / 7.0);
    for (int i = 0; i < 4; ++i)
        p[static_cast<std::size_t>(58 + i)] = Mix(Rgb(190, 70, 50), Rgb(120, 40, 30), i / 3.0);
    p[62] = Rgb(100, 60, 35);
    p[63] = Rgb(120, 170, 210);
    p[64] = Rgb(70, 50, 35);
    for (int i = 0; i < 6; ++i)
        p[static_cast<std::size_t>(70 + i)] = Mix(Rgb(190, 190, 185), Rgb(100, 100, 105), i / 5.0);
    p[76] = Rgb(30, 50, 80);
    for (int i = 0; i < 6; ++i)
        p[static_cast<std::size_t>(80 + i)] = Mix(Rgb(170, 110, 60), Rgb(100, 60, 30), i / 5.0);
    p[86] = Rgb(60, 60, 65);
    for (int i = 0; i < 6; ++i)
        p[static_cast<std::size_t>(90 + i)] = Mix(Rgb(70, 140, 60), Rgb(20, 70, 30), i / 5.0);
    for (int i = 0; i < 3; ++i) {
        p[static_cast<std::size_t>(100 + i)] = Mix(Rgb(220, 50, 40), Rgb(150, 30, 30), i / 2.0);
        p[static_cast<std::size_t>(103 + i)] = Mix(Rgb(250, 210, 60), Rgb(190, 150, 30), i / 2.0);
    }
    p[106] = Rgb(130, 90, 50);
    p[110] = Rgb(40, 40, 50);
    p[120] = Rgb(235, 190, 150);
    p[121] = Rgb(90, 55, 30);
    p[122] = Rgb(60, 110, 170);
    p[123] = Rgb(40, 80, 130);
    p[124] = Rgb(110, 80, 50);
    p[125] = Rgb(50, 35, 25);
    p[126] = Rgb(30, 25, 20);
    return p;
}

// Squared distance from (cx, cy) with each axis divided by its radius: below 1 inside the ellipse,
// 1 on its edge.
double Ellipse(double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy;
}

// The ground's top row at column x, within 32 of row 300; above it the ground picture is clear, so
// sky and clouds show through.
int HillRow(int x) {
    return 300 + static_cast<int>(22 * std::sin(x / 90.0) + 10 * std::sin(x / 37.0));
}

velkoran::test::RlePicture SkyPicture() {
    return velkoran::test::rle_picture(800, 600, [](int x, int y) -> std::int32_t {
        // A sun of radius 32 at (640, 80), with a halo fading into the sky out to 2.2 on the
        // Ellipse scale.
        const double sun = Ellipse(x, y, 640, 80, 32, 32);
        if (sun < 1.0) return Rgb(255, 240, 170);
        // A distant ridge near row 250; below it a blue-grey that darkens over 80 rows.
        const int ridge = 250 + static_cast<int>(30 * std::sin(x / 130.0 + 1.0) + 15 * std::sin(x / 51.0));
        if (y > ridge) return Mix(Rgb(120, 140, 170), Rgb(90, 110, 140), std::min(1.0, (y - ridge) / 80.0));
        const std::uint16_t sky = Mix(Rgb(40, 90, 170), Rgb(200, 220, 235), std::min(1.0, y / 300.0));
        return sun < 2.2 ? Mix(Rgb(255, 240, 200), sky, (sun - 1.0) / 1.2) : sky;
    });
}

velkoran::test::RlePicture CloudPicture() {
    const double clouds[][4] = {{90, 60, 80, 28},  {150, 48, 60, 30}, {200, 66, 70, 22}, {380, 100, 90, 26},
                                {450, 90, 55, 30}, {600, 40, 70, 20}, {650, 52, 50, 24}, {290, 150, 60, 14}};
    // Inside a cloud ellipse the shade runs from 0 at its top to 1 at its bottom and picks index 1
    // + 15 × shade², so cloud tops are whitest.
    return velkoran::test::rle_picture(700, 180, [&](int x, int y) -> std::int32_t {
        for (const auto& c : clouds) {
            if (Ellipse(x, y, c[0], c[1], c[2], c[3]) < 1.0) {
                const double shade = (y - (c[1] - c[3])) / (2 * c[3]);
                return 1 + static_cast<int>(std::clamp(shade * shade * 15.0, 0.0, 15.0));
            }
        }
        return kRleClear;
    });
}

velkoran::test::RlePicture GroundPicture() {
    return velkoran::test::rle_picture(1200, 600, [](int x, int y) -> std::int32_t {
        // The house: walls 160-400 from row 210 to 330, a roof above, a door and two windows.
        if (x >= 160 && x < 400 && y >= 210 && y < 330) {
            // The door fills columns 255 to 299 from row 255 down, its edges in frame colour 64.
            if (x >= 255 && x < 300 && y >= 255) return (x == 255 || x == 299 || y == 255) ? 64 : 62;
            for (const int wx : {180, 320}) {
                if (x >= wx && x < wx + 55 && y >= 240 && y < 285) {
                    const bool frame =
                        x == wx || x == wx + 54 || y == 240 || y == 284 || x == wx + 27 || y == 262;
                    return frame ? 64 : 63;
                }
            }
            // Wall courses alternate between two shades and drop one index every 24 rows below the
            // top at 210.
            return 50 + ((x / 6 + y / 12) % 2) + (y - 210) / 24;
        }
        // The roof narrows from 140 columns each side of 280 at row 210 to none at row 120, and
        // its outer four columns are two shades darker.
        const int roof_half = 140 - (210 - y) * 140 / 90;
        if (y >= 120 && y < 210 && std::abs(x - 280) <= roof_half)
            return 58 + ((y / 8) % 2) + (std::abs(x - 280) > roof_half - 4 ? 2 : 0);
        const int hill = HillRow(x);
        if (y < hill) return kRleClear;
        // The path winds down from the house's door to the bottom edge.
        const double centre = 278 + (y - 330) * 1.6 + 40 * std::sin((y - 330) / 45.0);
        const double half = 10 + (y - 300) * 0.25;
        if (y >= 330 && std::abs(x - centre) < half) return 40 + ((x + y) / 7) % 3 + (y - 330) / 60;
        // Grass darkens one step per 18 rows below the hill line, up to 15, halved onto indices 20
        // to 27, with a fleck three shades darker where x / 9 + y / 5 is a multiple of 7.
        const int depth = std::min(15, (y - hill) / 18);
        return 20 + depth / 2 + ((x / 9 + y / 5) % 7 == 0 ? 3 : 0);
    });
}

velkoran::test::RlePicture HeroPicture() {
    // 165 x 249; the feet at row 220, as the perspective heights assume.
    return velkoran::test::rle_picture(165, 249, [](int x, int y) -> std::int32_t {
        const double head = Ellipse(x, y, 82, 32, 22, 26);
        if (head < 1.0) return y < 18 || (head > 0.7 && y < 30) ? 121 : (head > 0.85 ? 126 : 120);
        if (y >= 56 && y < 130) {  // body and arms
            const int half = 30 + (y - 56) / 8;
            if (std::abs(x - 82) <= half) return std::abs(x - 82) > half - 3 ? 126 : (x < 82 ? 122 : 123);
            if (std::abs(x - 82) <= half + 14 && y < 120) return y > 110 ? 120 : 123;
        }
        if (y >= 130 && y < 220) {  // legs and boots
            const int leg = x < 82 ? 62 : 102;
            if (std::abs(x - leg) <= 13) return y >= 200 ? 125 : (std::abs(x - leg) > 11 ? 126 : 124);
        }
        return kRleClear;
    });
}

TEST(ScenePictureTest, WholeFrameMatchesTheReviewedPicture) {
    const Palette palette = ScenePalette();
    HeldPalette held;
    held.Set(palette);
    std::deque<std::vector<std::uint8_t>> bytes;
    const auto indexed = [&](const velkoran::test::RlePicture& picture) {
        bytes.push_back(velkoran::test::write_indexed_rle_sprite(picture));
        return ParseRleSprite(bytes.back());
    };
    const auto direct = [&](const velkoran::test::RlePicture& picture) {
        bytes.push_back(velkoran::test::write_direct_rle_sprite(picture));
        return ParseRleSprite(bytes.back());
    };

    // Sky in direct colour, then clouds and ground through the scene palette; each layer's width
    // is taken from its sprite, so scrolling and drifting use the picture's real width.
    SceneLayers layers{};
    layers[0].sprite = direct(SkyPicture());
    layers[0].enabled = 4;
    layers[1].sprite = indexed(CloudPicture());
    layers[1].palette = held;
    layers[1].enabled = 3;
    layers[1].factor = 0.3f;
    layers[1].drift_period = 2;
    layers[1].y = 30;
    layers[2].sprite = indexed(GroundPicture());
    layers[2].palette = held;
    layers[2].enabled = 3;
    layers[2].factor = 1.0f;
    for (SceneLayer& layer : layers)
        layer.width = layer.sprite.width;

    ScrollState scroll;
    // The ground is 1200 wide, so scrolling can reach 800 − 1200 = −400; at −150 the frame shows
    // ground columns 150 to 949.
    scroll.minimum_offset = kFrameWidth - layers[2].width;
    scroll.offset = -150;
    scroll.PlaceLayers(layers);
    scroll.Update(layers, 400, 0, true);
    for (int frame = 0; frame < 9; ++frame)
        DriftLayers(layers);
    // The clouds sit at −150 × 0.3 = −45 from scrolling plus 4 from the nine DriftLayers calls;
    // the ground moves with factor 1.0 to −150.
    ASSERT_EQ(layers[1].x, -45 + 4);
    ASSERT_EQ(layers[2].x, -150);

    const auto object = [&](const RleSprite& frame, int x, int y, int layer, std::uint8_t kind) {
        Object o;
        o.frame = frame;
        o.palette = held;
        o.width = frame.width;
        o.height = frame.height;
        o.x = static_cast<std::int16_t>(x);
        o.y = static_cast<std::int16_t>(y);
        o.layer = static_cast<std::int8_t>(layer);
        o.flags = static_cast<std::uint8_t>(kObjectActive | kind);
        return o;
    };
    std::vector<Object> objects;
    // The balloon and the bird lie on layer 1, so they move with the clouds' x.
    objects.push_back(object(
        indexed(velkoran::test::rle_picture(60, 90,
                                            [](int x, int y) -> std::int32_t {
                                                if (y < 66) {
                                                    if (Ellipse(x, y, 30, 32, 29, 33) >= 1.0)
                                                        return kRleClear;
                                                    return ((x - 30) / 10 + 10) % 2 == 0 ? 100 + (x > 40)
                                                                                         : 103 + (x > 40);
                                                }
                                                if (y >= 78) return std::abs(x - 30) < 10 ? 106 : kRleClear;
                                                return (x == 22 + (y - 66) / 2 || x == 38 - (y - 66) / 2)
                                                           ? 126
                                                           : kRleClear;
                                            })),
        520, 30, 1, 3));
    objects.push_back(object(
        indexed(velkoran::test::rle_picture(18, 8,
                                            [](int x, int y) -> std::int32_t {
                                                return std::abs(y - 1 - std::abs(x - 9) / 2) < 1 ? 110
                                                                                                 : kRleClear;
                                            })),
        300, 130, 1, 3));
    // A tree in direct colour, kind 4, at layer x 900, screen x 750.
    objects.push_back(
        object(direct(velkoran::test::rle_picture(
                   120, 200,
                   [](int x, int y) -> std::int32_t {
                       if (y >= 110)
                           return std::abs(x - 60) < 9 + (y - 110) / 12 ? Rgb(110, 75, 45) : kRleClear;
                       for (const auto& c : {std::array<int, 3>{60, 60, 55}, std::array<int, 3>{35, 85, 35},
                                             std::array<int, 3>{85, 85, 35}})
                           if (Ellipse(x, y, c[0], c[1], c[2], c[2]) < 1.0)
                               return Mix(Rgb(80, 160, 70), Rgb(30, 90, 40), y / 120.0);
                       return kRleClear;
                   })),
               900, 170, 2, 4));
    Object well = object(indexed(velkoran::test::rle_picture(
                             80, 90,
                             [](int x, int y) -> std::int32_t {
                                 if (y < 10) return std::abs(x - 40) < 30 - y * 2 + 12 ? 59 : kRleClear;
                                 if (y < 50) return (x == 8 || x == 71) ? 64 : kRleClear;
                                 if (y < 56) return x > 2 && x < 77 ? 76 : kRleClear;
                                 return 70 + ((x / 13 + (y - 56) / 8) % 2) * 2 + (y > 80 ? 2 : 0);
                             })),
                         470, 300, 2, 3);
    // The perspective flag draws the well at 64 × 72 instead of its 80 × 90 sprite; at layer x 470
    // it covers screen columns 320 to 383 and rows 300 to 371, under the pointer at (350, 340).
    well.flags |= kObjectPerspective;
    well.width = 64;
    well.height = 72;
    objects.push_back(well);
    // The barrel comes before the bush in the table, both with baseline 415. As the bucket's first
    // entry the barrel is drawn before the hero, and the hero, joining last, is drawn before the
    // bush.
    objects.push_back(object(indexed(velkoran::test::rle_picture(40, 52,
                                                                 [](int x, int y) -> std::int32_t {
                                                                     if (y == 10 || y == 40) return 86;
                                                                     return 80 + std::abs(x - 20) / 4;
                                                                 })),
                             615, 415 - 52, 2, 3));
    objects.push_back(object(
        indexed(velkoran::test::rle_picture(90, 50,
                                            [](int x, int y) -> std::int32_t {
                                                for (int k = 0; k < 4; ++k) {
                                                    const double e =
                                                        Ellipse(x, y, 15 + 20 * k, 28 - (k % 2) * 6, 18, 22);
                                                    if (e < 1.0)
                                                        return 90 + std::min(5, static_cast<int>(e * 3) +
                                                                                    (y > 35 ? 2 : 0));
                                                }
                                                return kRleClear;
                                            })),
        670, 415 - 50, 2, 3));

    PerspectiveTable perspective;
    // Height()[250] scales the feet at row 220 by 0.75 to 165, so the hero's baseline is 250 + 165
    // = 415, the same as the barrel's and the bush's.
    perspective.Build(500, 0, 10);
    ASSERT_FLOAT_EQ(perspective.Scale()[250], 0.75f);
    const RleSprite hero_frame = indexed(HeroPicture());
    HeroFrame hero{hero_frame, held.View(), 600, perspective.Height()[250], 250, kHeroFrameVisible};

    velkoran::test::MemoryFileSystem files;
    const std::vector<std::uint8_t> graph =
        velkoran::test::write_graph_res(velkoran::test::interface_graph_res());
    files.write_all("/game/GRAPH.RES", graph.data(), graph.size());
    InterfaceSprites sprites;
    ASSERT_TRUE(LoadInterfaceSprites(files, "/game/GRAPH.RES", 16, 10, sprites));
    // Every item carried; the overlay hook shows five slots at the first game's panel positions.
    const std::vector<std::uint8_t> states(velkoran::test::kInterfacePictureItems, kItemCarried);
    PanelState panel{PanelAction::None, 1, 0};

    SceneRenderer renderer;
    renderer.objects = objects;
    renderer.layers = layers;
    renderer.hero = &hero;
    renderer.perspective = &perspective;
    renderer.cursor_x = 350;
    renderer.cursor_y = 340;
    renderer.panel_shown = true;
    renderer.blinds = 10;
    // The cursor is the interface's pointer sprite, drawn with its own palette.
    renderer.cursor_sprite = sprites.Fixed(FixedSprite::Pointer).sprite;
    renderer.cursor_palette = sprites.Fixed(FixedSprite::Pointer).palette;
    renderer.overlay_hook = [&](DrawList& list) {
        QueuePanel(list, sprites, states, panel, 5, velkoran::test::kFirstGamePanelPositions);
    };
    renderer.sprite_hook = [&](DrawList& list) {
        QueueActionPanel(list, sprites.Fixed(FixedSprite::ActionPanel),
                         sprites.Fixed(FixedSprite::ActionPanelSecond), ActionPanel{true, 1, 470, 150});
    };

    std::vector<std::uint16_t> frame(std::size_t{kFrameWidth} * kFrameHeight, 0);
    Canvas canvas;
    canvas.SetTarget(frame.data(), kFramePitchBytes, kFrameWidth, kFrameHeight);
    renderer.Render(canvas, 1);

    EXPECT_EQ(renderer.HoveredIndex(), 3) << "the well under the pointer";
    // One frame moves the blinds from 10 to 15.
    EXPECT_EQ(renderer.blinds, 15);
    EXPECT_EQ(panel.slots_shown, 5);
    velkoran::test::expect_golden_picture("vrlenk_scene.png",
                                          velkoran::test::rgba_from_rgb565(800, 600, frame));
}

// A frame is left as it is when its record equals the last one drawn, so whatever changes the picture
// must change the record, changes made in place included (a palette's colour, a text's or a block's
// contents, what the hooks would queue). Each row changes one thing after a first frame: the frame drawn
// then differs, and so must the record. The same inputs again give the same record.
TEST_F(SceneRendererTest, WhateverChangesTheFrameChangesItsRecord) {
    std::vector<SceneLayer> layers(3);
    layers[0].sprite = Solid(800, 600, 0x2222, true);
    layers[0].enabled = 4;
    layers[1].sprite = Solid(100, 100, 7);
    layers[1].palette = palette_;
    layers[1].enabled = 3;
    layers[1].x = 600;
    layers[1].y = 50;
    std::vector<Object> objects{MakeObject(Solid(30, 30, 5), 100, 100, 0),
                                MakeObject(Solid(30, 30, 9), 200, 100, 0)};
    const RleSprite other = Solid(30, 30, 6);
    // The hero's palette is a view of the fixture's, so a change to palette_ reaches it in place.
    HeroFrame hero{Solid(40, 60, 4), palette_.View(), 300, 60, 200, kHeroFrameVisible};
    char text[] = "abc";
    std::uint16_t block[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    BitmapFont font;  // a block of a colour of its own for each letter
    font.first = 'a';
    font.missing_advance = 6;
    for (int letter = 0; letter < 26; ++letter)
        font.glyphs.push_back(Solid(6, 8, 0x0840 * (letter + 1), true));
    std::int32_t hook_x = 50;

    struct Row {
        const char* change;
        std::function<void()> apply;
    };
    const Row rows[] = {
        {"the cursor moves", [&] { renderer_.cursor_x += 40; }},
        {"the cursor hides", [&] { renderer_.cursor_shown = false; }},
        {"the panel shows", [&] { renderer_.panel_shown = true; }},
        {"a layer moves", [&] { layers[1].x -= 10; }},
        {"a layer's colour changes in place", [&] { layers[1].palette.colours[7] = 0x7777; }},
        {"an object shows another frame", [&] { objects[0].frame = other; }},
        {"an object's colour changes in place", [&] { objects[1].palette.colours[9] = 0x1234; }},
        {"an object moves", [&] { objects[0].y += 3; }},
        {"an object goes", [&] { objects[1].flags = 0; }},
        {"the hero moves", [&] { hero.x += 5; }},
        {"the hero's colour changes", [&] { palette_.colours[4] = 0x4444; }},
        {"a text changes in place", [&] { text[1] = 'x'; }},
        {"a block's pixel changes in place", [&] { block[0] = 0x5555; }},
        {"what a hook queues changes", [&] { hook_x += 8; }},
        {"the blinds start", [&] { renderer_.blinds = 5; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        // Every row starts from the same inputs, on a fresh renderer and frame.
        renderer_ = SceneRenderer();
        // Rows change colours in place, so the palette and each copy of it are reset first.
        palette_.Set(TestPalette());
        layers[1].palette = palette_;
        for (Object& object : objects)
            object.palette = palette_;
        std::fill(frame_.begin(), frame_.end(), kBackdrop);
        renderer_.layers = layers;
        renderer_.objects = objects;
        renderer_.hero = &hero;
        renderer_.cursor_x = 400;
        renderer_.cursor_y = 300;
        renderer_.overlay_hook = [&](DrawList& list) {
            list.Add(DrawItem{other,
                              palette_.View(),
                              nullptr,
                              nullptr,
                              nullptr,
                              DrawMode::Indexed,
                              700,
                              520,
                              {0, 0, 799, 599}});
        };
        renderer_.sprite_hook = [&](DrawList& list) {
            list.Add(DrawItem{other,
                              palette_.View(),
                              nullptr,
                              nullptr,
                              nullptr,
                              DrawMode::Indexed,
                              hook_x,
                              500,
                              {0, 0, 799, 599}});
        };
        // Text and block are queued again before every frame, because Render empties the lists.
        const auto queue = [&] {
            renderer_.text_list.Add(
                DrawItem{{}, {}, nullptr, &font, text, DrawMode::Direct, 20, 20, {0, 0, 799, 599}});
            renderer_.overlay_list.Add(
                DrawItem{{}, {}, block, nullptr, nullptr, DrawMode::KeyedBlock, 10, 580, {10, 580, 11, 581}});
        };
        const auto frame = [&] {
            queue();
            FrameRecord record;
            // Recorded before Render, which plays back and empties the lists the record has to
            // include.
            renderer_.Record(record, 1);
            renderer_.Render(canvas_, 1);
            return std::make_pair(record, frame_);
        };
        // Two frames from the same inputs: the second draws over the first's cursor and must give
        // the same record and the same picture.
        const auto [first_record, first_frame] = frame();
        const auto [again_record, again_frame] = frame();
        EXPECT_TRUE(again_record == first_record) << "the same inputs, the same record";
        EXPECT_EQ(again_frame, first_frame);
        row.apply();
        // Handed over again so the renderer sees the vectors as changed.
        renderer_.layers = layers;
        renderer_.objects = objects;
        const auto [changed_record, changed_frame] = frame();
        EXPECT_NE(changed_frame, first_frame) << "the change shows";
        EXPECT_FALSE(changed_record == first_record);
        // Puts back whatever a row changed outside the renderer and the palette, so the next row
        // starts from the same inputs.
        text[1] = 'b';
        block[0] = 0x1111;
        hook_x = 50;
        layers[1].x = 600;
        objects[0] = MakeObject(Solid(30, 30, 5), 100, 100, 0);
        objects[1] = MakeObject(Solid(30, 30, 9), 200, 100, 0);
        hero.x = 300;
    }
}

}  // namespace
}  // namespace vrlenk
