#include "engines/vrlenk/render/scene_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engines/vrlenk/gfx/canvas.h"
#include "support/rle_sprite_writer.h"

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

std::uint16_t Colour(int index) {
    return static_cast<std::uint16_t>(0x0101 * index);
}

class SceneRendererTest : public ::testing::Test {
  protected:
    SceneRendererTest() : frame_(std::size_t{kFrameWidth} * kFrameHeight, kBackdrop) {
        canvas_.SetTarget(frame_.data(), kFramePitchBytes, kFrameWidth, kFrameHeight);
        palette_.Set(TestPalette());
    }

    // A sprite held by the fixture: pixel(x, y) gives an index (or an RGB565 value when direct) or kRleClear.
    RleSprite Sprite(int w, int h, const std::function<std::int32_t(std::int32_t, std::int32_t)>& pixel,
                     bool direct = false) {
        bytes_.push_back(velkoran::test::write_rle_sprite(velkoran::test::rle_picture(w, h, pixel), direct));
        return ParseRleSprite(bytes_.back());
    }
    RleSprite Solid(int w, int h, std::int32_t value, bool direct = false) {
        return Sprite(
            w, h, [value](std::int32_t, std::int32_t) { return value; }, direct);
    }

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
    const RleSprite third =
        Sprite(40, 60, [](std::int32_t, std::int32_t y) { return y < 40 ? 3 : kRleClear; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Object> objects;
        for (const char name : c.table) {
            if (name == 'A') {
                objects.push_back(MakeObject(Solid(40, 40, 1), 100, 110, 2));
                objects.back().height = static_cast<std::uint16_t>(c.a_height);
            } else if (name == 'B') {
                objects.push_back(MakeObject(Solid(40, 40, 2), 120, 110, 2));
            } else {
                objects.push_back(MakeObject(third, 110, 90, 2));
            }
        }
        HeroFrame hero{third, palette_.View(), 110, c.hero_height, 90, kHeroVisible};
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
            const char pairs[3] = {top(125, 140), top(115, 120), top(145, 120)};  // AB, AX, XB
            std::string order = "ABX";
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
    constexpr std::int32_t kLayerX = -200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frame_.begin(), frame_.end(), kBackdrop);
        const bool direct = (c.flags & kObjectKindMask) == 4;
        Object other = MakeObject(Solid(40, 40, direct ? 0x7777 : 7, direct), 0, 110, c.layer);
        other.x = static_cast<std::int16_t>(c.screen_x - kLayerX);
        other.flags = c.flags;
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
    const Case cases[] = {
        {"walking layer", 2, 200, kHeroVisible, 90, 60, true},
        {"layer 1", 1, 200, kHeroVisible, 90, 60, false},
        {"hidden", 2, 200, 0, 90, 60, false},
        {"at x -164", 2, -164, kHeroVisible, 90, 60, true},
        {"at x -165", 2, -165, kHeroVisible, 90, 60, false},
        {"at x 799", 2, 799, kHeroVisible, 90, 60, true},
        {"baseline 0", 2, 200, kHeroVisible, -60, 60, true},
        {"baseline -1", 2, 200, kHeroVisible, -60, 59, false},
        {"baseline past every object's", 2, 200, kHeroVisible, 90, INT_MAX, true},
    };
    const RleSprite figure = Solid(170, 70, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(frame_.begin(), frame_.end(), kBackdrop);
        HeroFrame hero{figure, palette_.View(), c.screen_x + 50, c.drawn_height, c.top, c.flags};
        renderer_.hero = &hero;
        renderer_.objects = {};
        renderer_.DrawLayerObjects(canvas_, -50, c.layer_index);
        const int column = c.screen_x < 0 ? 0 : c.screen_x;
        const int row = std::max(c.top, 0);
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
        HeroFrame hero{figure, palette_.View(), 100, 200, c.top, kHeroVisible};
        renderer_.hero = &hero;
        renderer_.perspective = c.table;
        renderer_.DrawHero(canvas_, 100, c.top);
        EXPECT_EQ(RowsOf(100, Colour(3)), c.rows);
        EXPECT_EQ(ColumnsOf(std::max(c.top, 0), Colour(3)), c.columns);
    }
}

// The object under the cursor: an exact pixel test on each drawn indexed object, the last hit in drawing
// order winning; direct-colour objects are never hit, nor anything under the panel.
TEST_F(SceneRendererTest, HoveredIsTheTopmostIndexedObjectWithAnOpaquePixelUnderTheCursor) {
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
    const Case cases[] = {
        {"ring", 305, 305, false, 1},
        {"through the ring's hole", 330, 325, false, 0},
        {"under the direct-colour object", 305, 350, false, 1},
        {"scaled object", 535, 415, false, 3},
        {"scaled object, panel shown", 535, 415, true, 3},
        {"nothing", 100, 100, false, -1},
    };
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
    layers[0].enabled = 4;
    layers[1].sprite = Solid(300, 100, 9);
    layers[1].palette = palette_;
    layers[1].enabled = 0x0B;
    layers[1].width = 300;
    layers[1].x = -100;
    layers[1].y = 50;
    layers[1].drift_period = 4;
    layers[2].sprite = Solid(300, 100, 0x3333, true);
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
    EXPECT_EQ(At(610, 410), Colour(8));
    EXPECT_EQ(At(650, 450), 0x2222) << "the hidden layer itself";

    // The second copy starts at x + width and is drawn while that is 799 or less (its first column, 10,
    // then shows at 799).
    layers[1].sprite = Sprite(250, 100, [](std::int32_t x, std::int32_t) { return x == 0 ? 10 : 9; });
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
                const std::int64_t in_column = ((x - c.first) % 50 + 50) % 50;
                const bool covered =
                    c.width >= 50 ? (x >= c.first && x < c.first + 15 * 50 + c.width) : in_column < c.width;
                want += covered ? '#' : '.';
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
    renderer_.overlay_hook = [&](DrawList& list) {
        ++overlay_calls;
        list.Add(
            DrawItem{marker, {}, nullptr, nullptr, nullptr, DrawMode::Direct, 400, 500, {0, 366, 799, 599}});
    };
    renderer_.sprite_hook = [&](DrawList&) { ++sprite_calls; };

    renderer_.cursor_x = 100;
    renderer_.cursor_y = 100;
    renderer_.panel_shown = true;
    renderer_.Render(canvas_, 0);
    EXPECT_EQ(At(50, 50), kBackdrop) << "mode 0 leaves the scene undrawn";
    EXPECT_EQ(At(105, 105), kWhite) << "no cursor sprite: a white square";
    EXPECT_EQ(At(110, 105), kBackdrop);
    EXPECT_EQ(overlay_calls + sprite_calls, 0);

    renderer_.cursor_x = 200;
    renderer_.Render(canvas_, 2);
    EXPECT_EQ(At(105, 105), kBackdrop) << "the old cursor's background put back";
    EXPECT_EQ(At(205, 105), kWhite);

    renderer_.cursor_sprite =
        Sprite(12, 12, [](std::int32_t x, std::int32_t) { return x < 6 ? 11 : kRleClear; });
    renderer_.cursor_palette = palette_.View();
    renderer_.cursor_x = 790;
    renderer_.cursor_y = 595;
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
    renderer_.Render(canvas_, 3);
    EXPECT_EQ(overlay_calls, 1) << "the overlay hook only while the panel shows";
    EXPECT_EQ(sprite_calls, 2);
    EXPECT_EQ(At(792, 597), 0x2222);
    EXPECT_EQ(At(0, 0), Colour(11)) << "a cursor partly off the frame";

    // Putting back a background saved partly off the frame touches only the frame's own pixels.
    std::fill(frame_.begin(), frame_.end(), kBackdrop);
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

}  // namespace
}  // namespace vrlenk
