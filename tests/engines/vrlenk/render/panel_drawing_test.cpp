/*
 * Checks how the panel is queued for drawing. A test GRAPH.RES is built in memory and loaded into
 * InterfaceSprites, then QueuePanel, QueuePanelItem and QueueActionPanel fill a DrawList. Each
 * queued item is named by which loaded sprite it points at. QueuePanel reads and writes the shared
 * PanelState: it shows the last action pressed and then clears it, and records how many slots it
 * filled, leaving first to the panel's actions. The last test plays the lists onto a real frame
 * and compares it with a stored picture.
 */
#include "engines/vrlenk/render/panel_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_interface_pictures.h"
#include "support/golden_picture.h"
#include "support/memory_file_system.h"

namespace vrlenk {
namespace {

using velkoran::test::GraphResSpec;
using velkoran::test::kRleClear;
using Bytes = std::vector<std::uint8_t>;

const std::filesystem::path kGraph = "/game/GRAPH.RES";
// The carried bit in an item's state byte; a byte with every other bit set still does not count as
// carried.
constexpr std::uint8_t kCarried = 0x40;

// The first game's drawing positions.
const PanelPositions kPositions = velkoran::test::kFirstGamePanelPositions;

// Packs a palette and an indexed RLE picture into one blob for the interface sprite loader.
Bytes Blob(const std::vector<std::uint16_t>& palette, const velkoran::test::RlePicture& picture) {
    return velkoran::test::paletted_resource(palette, velkoran::test::write_indexed_rle_sprite(picture));
}

// A picture with one palette index throughout; Solid(20, 3, 1) is 20 by 3 pixels of index 1.
Bytes Solid(int width, int height, int index) {
    return Blob(velkoran::test::test_palette_555(),
                velkoran::test::rle_picture(width, height, [index](int, int) { return index; }));
}

// Writes the spec to GRAPH.RES in a memory file system and loads it. A failed ASSERT_TRUE here
// returns only from this helper, so the calling test goes on with whatever was loaded.
void Load(const GraphResSpec& spec, int interface_count, InterfaceSprites& sprites) {
    velkoran::test::MemoryFileSystem files;
    const Bytes file = velkoran::test::write_graph_res(spec);
    files.write_all(kGraph, file.data(), file.size());
    ASSERT_TRUE(LoadInterfaceSprites(files, kGraph, 16, interface_count, sprites));
}

// What a queued item draws and where, as "s<fixed sprite>" or "i<item>" @ (x, y).
struct Queued {
    std::string what;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Queued&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Queued& q) {
    return out << q.what << "@(" << q.x << ", " << q.y << ")";
}

// The first game's interface: fixed sprite blob k is a picture 20 + k wide; nine items, the last with an
// empty picture.
class PanelDrawingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GraphResSpec spec;
        // Fixed blob k is 20 + k by 3 pixels of index k + 1, so every fixed sprite has its own
        // bytes.
        for (int k = 0; k < 15; ++k)
            spec.interface_blobs.push_back(Solid(20 + k, 3, k + 1));
        // Items 0 to 7 get ids 100 to 107 and real pictures; item 8, id 108, gets an empty
        // picture.
        for (int i = 0; i < 8; ++i)
            velkoran::test::add_graph_item(spec, static_cast<std::int16_t>(100 + i), Bytes(4, 0),
                                           Solid(30 + i, 4, 5));
        velkoran::test::add_graph_item(spec, 108, Bytes(4, 0), Bytes{});
        Load(spec, 10, sprites_);
    }

    // Names each queued item by pointer identity. An item whose sprite bytes are a loaded sprite's
    // own bytes gets that sprite's name; anything else stays "?", so a queued copy of a sprite
    // would not match. Every panel item must also be an indexed draw that uses the same sprite's
    // 256-entry palette, with no font and no block.
    std::vector<Queued> Contents(const DrawList& list) const {
        std::vector<Queued> out;
        for (const DrawItem& item : list.Items()) {
            std::string what = "?";
            for (int s = 0; s < FixedSprite::Count; ++s) {
                if (item.sprite.data.data() == sprites_.Fixed(s).sprite.data.data()) {
                    what = "s" + std::to_string(s);
                    EXPECT_EQ(item.palette.data(), sprites_.Fixed(s).palette.data()) << what;
                }
            }
            for (std::size_t i = 0; i < sprites_.items.size(); ++i) {
                if (item.sprite.data.data() == sprites_.items[i].sprite.data.data()) {
                    what = "i" + std::to_string(i);
                    EXPECT_EQ(item.palette.data(), sprites_.items[i].palette.data()) << what;
                }
            }
            EXPECT_EQ(item.mode, DrawMode::Indexed) << what;
            EXPECT_EQ(item.palette.size(), 256u) << what;
            EXPECT_EQ(item.font, nullptr) << what;
            EXPECT_EQ(item.block, nullptr) << what;
            out.push_back({what, item.x, item.y});
        }
        return out;
    }

    InterfaceSprites sprites_;
};

TEST_F(PanelDrawingTest, QueuePanelItemSkipsEmptySprites) {
    DrawList list;
    // An off-screen position is still queued; only empty sprites are dropped, whether the shared
    // empty one or an item's empty picture.
    QueuePanelItem(list, sprites_.Fixed(4), -7, 800);
    QueuePanelItem(list, sprites_.empty, 1, 2);
    QueuePanelItem(list, sprites_.ItemSprite(8), 1, 2);
    ASSERT_EQ(list.Size(), 1u);
    EXPECT_EQ(Contents(list), (std::vector<Queued>{{"s4", -7, 800}}));
    // Panel items clip to rows 366 to 599, the band where the background is drawn.
    EXPECT_EQ(list.Items()[0].clip, (ClipRect{0, 366, 799, 599}));
}

// Buttons show pressed for the last action, for one frame; without the extra buttons a press on them
// shows nothing and is still cleared.
TEST_F(PanelDrawingTest, ButtonsShowPressedForOneFrame) {
    struct Case {
        bool extra_buttons;
        std::int32_t last_action;
        std::vector<std::string> sprites;  // after the background, before the knob
    };
    // Each button has a normal and a pressed sprite: scroll back s3/s2, scroll forward s5/s4,
    // second extra s8/s7, third extra s10/s9. The first extra button always draws s6. Without the
    // extra buttons only the two scroll buttons follow the background.
    const Case cases[] = {
        {true, PanelAction::None, {"s3", "s5", "s6", "s8", "s10"}},
        {true, PanelAction::ScrollForward, {"s3", "s4", "s6", "s8", "s10"}},
        {true, PanelAction::ScrollBack, {"s2", "s5", "s6", "s8", "s10"}},
        {true, PanelAction::SecondExtra, {"s3", "s5", "s6", "s7", "s10"}},
        {true, PanelAction::ThirdExtra, {"s3", "s5", "s6", "s8", "s9"}},
        {false, PanelAction::SecondExtra, {"s3", "s5"}},
        {false, PanelAction::ThirdExtra, {"s3", "s5"}},
        {false, PanelAction::ScrollBack, {"s2", "s5"}},
    };
    const std::pair<std::int32_t, std::int32_t> places[] = {
        {362, 514}, {744, 514}, {196, 537}, {315, 559}, {252, 559}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.extra_buttons) + "/" + std::to_string(c.last_action));
        PanelPositions positions = kPositions;
        positions.extra_buttons = c.extra_buttons;
        // slots_shown starts at 3 to show that the drawing overwrites it; with no items it becomes
        // 0.
        PanelState panel{c.last_action, 0, 3};
        DrawList list;
        QueuePanel(list, sprites_, {}, panel, 5, positions);
        std::vector<Queued> want = {{"s0", 0, 366}};
        for (std::size_t i = 0; i < c.sprites.size(); ++i)
            want.push_back({c.sprites[i], places[i].first, places[i].second});
        // The knob sits at 251 + 11 * 5 for volume 5.
        want.push_back({"s1", 251 + 55, 465});
        EXPECT_EQ(Contents(list), want);
        for (const DrawItem& item : list.Items())
            EXPECT_EQ(item.clip, (ClipRect{0, 366, 799, 599}));
        EXPECT_EQ(panel.last_action, PanelAction::None);
        EXPECT_EQ(panel.slots_shown, 0);

        DrawList next;
        QueuePanel(next, sprites_, {}, panel, 5, positions);
        // Only the scroll-back case changes here: it drew s2 on the first frame and must draw s3
        // now.
        EXPECT_EQ(Contents(next)[1].what, "s3") << "pressed for one frame only";
    }
}

TEST_F(PanelDrawingTest, KnobMovesElevenPixelsPerLevel) {
    // x is 251 + 11 * volume, so 3 gives 284 and -5 gives 196; at the int limits x saturates
    // instead of wrapping.
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 251},  {3, 284},           {9, 350},
                                                           {-5, 196}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN}};
    for (const auto& [volume, x] : cases) {
        PanelState panel;
        DrawList list;
        QueuePanel(list, sprites_, {}, panel, volume, kPositions);
        EXPECT_EQ(Contents(list).back(), (Queued{"s1", x, 465})) << volume;
    }
}

TEST_F(PanelDrawingTest, CarriedItemsFillUpToFiveSlotsAfterTheFirst) {
    // Another bit set beside kCarried must not stop an item counting as carried.
    const std::uint8_t C = kCarried | 0x01;
    const std::uint8_t n = 0xBF;  // every bit but the carried one
    struct Case {
        const char* name;
        std::vector<std::uint8_t> states;
        std::int32_t first;
        std::vector<std::string> slots;  // each slot's item, "" for a slot taken but not drawn
    };
    const std::vector<std::uint8_t> seven = {C, C, C, C, C, C, C, 0, 0};
    // first counts carried items to skip. In "others between" the carried items are 0, 2 and 4 to
    // 8, so skipping one starts at item 2. In "no sprite record" items 8 and 10 are carried, but
    // item 8's picture is empty and item 10 has no record, so they take slots without drawing. A
    // negative first acts as 0.
    const Case cases[] = {
        {"seven carried, first 3", seven, 3, {"i3", "i4", "i5", "i6"}},
        {"seven carried, first 0", seven, 0, {"i0", "i1", "i2", "i3", "i4"}},
        {"others between", {C, n, C, 0, C, C, C, C, C}, 1, {"i2", "i4", "i5", "i6", "i7"}},
        {"no sprite record", {0, C, 0, C, 0, 0, 0, 0, C, 0, C}, 0, {"i1", "i3", "", ""}},
        {"negative first", seven, -2, {"i0", "i1", "i2", "i3", "i4"}},
        {"first past the carried", seven, 7, {}},
        {"no items", {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // slots_shown starts at 99 so that the count written by the drawing shows.
        PanelState panel{PanelAction::None, c.first, 99};
        DrawList list;
        QueuePanel(list, sprites_, c.states, panel, 0, kPositions);
        const std::vector<Queued> queued = Contents(list);
        // The first seven queued items are the background, five buttons and the knob; the slots
        // follow at x = 412 + 64 * s.
        const std::vector<Queued> slots(queued.begin() + 7, queued.end());
        std::vector<Queued> want;
        for (std::size_t s = 0; s < c.slots.size(); ++s) {
            if (!c.slots[s].empty())
                want.push_back({c.slots[s], 412 + 64 * static_cast<std::int32_t>(s), 504});
        }
        EXPECT_EQ(slots, want);
        EXPECT_EQ(panel.slots_shown, static_cast<std::int32_t>(c.slots.size()));
        EXPECT_EQ(panel.first, c.first) << "left to the panel's actions";
    }
}

TEST_F(PanelDrawingTest, ActionPanelShowsItsVariantWhileOpen) {
    struct Case {
        bool open;
        std::int32_t variant;
        bool second_empty;
        const char* want;  // "" for nothing queued
    };
    // Variant 2 picks the second sprite and any other variant the first; an empty second sprite
    // queues nothing rather than falling back to the first.
    const Case cases[] = {
        {false, 1, false, ""},   {true, 0, false, "s13"}, {true, 1, false, "s13"},
        {true, 2, false, "s14"}, {true, 3, false, "s13"}, {true, 2, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.open) + "/" + std::to_string(c.variant));
        DrawList list;
        const InterfaceSprite& second = c.second_empty ? sprites_.empty : sprites_.Fixed(14);
        QueueActionPanel(list, sprites_.Fixed(13), second, ActionPanel{c.open, c.variant, -30, 590});
        if (*c.want == '\0') {
            EXPECT_TRUE(list.Empty());
            continue;
        }
        EXPECT_EQ(Contents(list), (std::vector<Queued>{{c.want, -30, 590}}));
        // Unlike panel items, the action panel clips to the whole 800 by 600 frame.
        EXPECT_EQ(list.Items()[0].clip, (ClipRect{0, 0, 799, 599}));
    }
}

std::uint16_t Rgb565(int r, int g, int b) {
    // Packs 5-bit red, 6-bit green and 5-bit blue with no masking, so callers must keep each
    // channel within its range.
    return static_cast<std::uint16_t>(r << 11 | g << 5 | b);
}

// The proof picture: a scene backdrop, the first game's panel with its knob at level 5, the second extra
// button pressed and all five slots filled, and the action panel open above it; played back as the
// renderer does (sprite list, then overlay list) and compared with tests/data/vrlenk_panel.png.
TEST(PanelPictureTest, PanelAndActionPanelMatchTheReviewedPicture) {
    const std::vector<std::uint16_t> palette = velkoran::test::interface_palette_555();
    InterfaceSprites sprites;
    Load(velkoran::test::interface_graph_res(), 10, sprites);

    std::vector<std::uint16_t> frame(800 * 600);
    Canvas canvas;
    canvas.SetTarget(frame.data(), kFramePitchBytes, kFrameWidth, kFrameHeight);
    for (int y = 0; y < 600; ++y)  // a dusk sky over dark hills, so the panel's clear parts show
        canvas.FillRect(0, y, 800, 1, Rgb565(4 + y * 20 / 600, 10 + y * 30 / 600, 22 - y * 12 / 600));
    // Hills in 4-pixel columns whose tops zigzag between 380 and 430: x = 0 gives 380 + 25 * 2 =
    // 430, and x = 100 gives 380.
    for (int x = 0; x < 800; x += 4)
        canvas.FillRect(x, 380 + std::abs((x / 4) % 50 - 25) * 2, 4, 220, Rgb565(3, 12, 4));

    // Items 0-8; item 2 is not carried, and the first carried one is scrolled out to the left.
    const std::vector<std::uint8_t> states = {kCarried, kCarried, 0,        kCarried, kCarried,
                                              kCarried, kCarried, kCarried, kCarried};
    // The second extra button is pressed, one carried item is skipped, and slots_shown stays 0
    // until drawn.
    PanelState panel{PanelAction::SecondExtra, 1, 0};
    DrawList sprite_list;
    DrawList overlay;
    // The action panel goes in the sprite list, which is drawn before the overlay, so the panel
    // lands on top of it.
    QueueActionPanel(sprite_list, sprites.Fixed(FixedSprite::ActionPanel),
                     sprites.Fixed(FixedSprite::ActionPanelSecond), ActionPanel{true, 1, 260, 190});
    QueuePanel(overlay, sprites, states, panel, 5, kPositions);
    // Skipping item 0 leaves items 1 and 3 to 8, seven carried, so all five slots fill. That makes
    // seven fixed pieces plus five items.
    EXPECT_EQ(panel.slots_shown, 5);
    EXPECT_EQ(overlay.Size(), 7u + 5u);
    sprite_list.DrawSprites(canvas);
    overlay.DrawItems(canvas);

    // The frame is indexed as rows of 800 pixels, and the pixel is compared with a palette entry
    // converted from 555 to 565.
    EXPECT_EQ(frame[514 * 800 + 362], Rgb555To565(palette[50])) << "the scroll-back button's corner";
    velkoran::test::expect_golden_picture("vrlenk_panel.png",
                                          velkoran::test::rgba_from_rgb565(800, 600, frame));
}

}  // namespace
}  // namespace vrlenk
