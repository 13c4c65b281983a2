/*
 * Checks the item panel's input side. PanelHitAreasFrom turns a game profile's layout into hit
 * rectangles, InterfacePanel::HitTest maps a screen point to an action code, and Act runs that
 * code against the panel's hooks and its PanelState. That state is shared: drawing writes
 * slots_shown, and both HitTest and forward scrolling read it, so the tests set slots_shown by
 * hand before testing slots. A code names the control in the bits above 16 (0x10000 volume,
 * 0x20000 to 0x70000 buttons and slots) and a level or slot index in the low bits. A point on the
 * panel that hits nothing gives -1.
 */
#include "engines/vrlenk/render/interface_panel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/gfx/draw_list.h"

namespace vrlenk {
namespace {

// HitTest returns no value at all, rather than -1, for a point at or above the panel's top edge
// that no control claims; the tests call that answer kAbove.
constexpr std::optional<std::int32_t> kAbove = std::nullopt;

TEST(PanelHitAreas, ReadFromTheProfilesLayout) {
    // The second game's layout has no extra buttons and a different volume bar; the last line only
    // checks that the first game's layout does have the extra buttons.
    const PanelHitAreas game2 = PanelHitAreasFrom(MakeGameProfile(2).ui_layout);
    EXPECT_EQ(game2.volume_left, 25);
    EXPECT_FALSE(game2.extra_buttons);
    EXPECT_EQ(game2.slot_left, 385);
    EXPECT_EQ(game2.slot_top, 512);
    EXPECT_EQ(game2.slot_bottom, 576);
    EXPECT_EQ(game2.scroll_back.x0, 330);
    EXPECT_EQ(game2.scroll_back.x1, 360);
    EXPECT_EQ(game2.scroll_back.y0, 511);
    EXPECT_EQ(game2.scroll_back.y1, 579);
    EXPECT_EQ(game2.scroll_forward.x0, 742);
    EXPECT_EQ(game2.scroll_forward.y1, 579);
    EXPECT_EQ(game2.volume_right, 123);
    EXPECT_EQ(game2.volume_top, 546);
    EXPECT_EQ(game2.volume_bottom, 567);
    EXPECT_EQ(game2.first_extra.x0, 196);
    EXPECT_EQ(game2.second_extra.x0, 315);
    EXPECT_EQ(game2.third_extra.y1, 600);
    EXPECT_EQ(game2.panel_top, 470);
    EXPECT_TRUE(PanelHitAreasFrom(MakeGameProfile(1).ui_layout).extra_buttons);
}

// The first game's panel: volume 251-349 by 465-509, slots from 412 by 504-568, scroll-back 362-395 and
// scroll-forward 744-777 by 514-558, the extra buttons 196-251 by 537-583, 315-355 and 252-292 by 559-600,
// the panel's top at 470. Every edge lies outside its control.
TEST(InterfacePanel, HitTestWithStrictEdges) {
    const PanelHitAreas areas = PanelHitAreasFrom(MakeGameProfile(1).ui_layout);
    struct Case {
        std::int32_t x;
        std::int32_t y;
        std::int32_t slots;
        std::optional<std::int32_t> target;
    };
    // Slot k starts at x = 412 + 64k, and the strip is exclusive at 412 and at the end of the last
    // shown slot. So (476, 530) gives slot (476 - 412) / 64 = 1, while (604, 530) gives 3, which
    // is past three shown slots, so -1. Volume levels are eleven pixels wide from 251: (262, 466)
    // gives (262 - 251) / 11 = 1. (300, 465) misses the bar's strict top edge and, lying at or
    // above the panel top of 470, reads as kAbove.
    const Case cases[] = {
        {413, 505, 3, 0x30000}, {475, 567, 3, 0x30000}, {476, 530, 3, 0x30001}, {603, 530, 3, 0x30002},
        {604, 530, 3, -1},      {412, 530, 3, -1},      {413, 504, 3, -1},      {413, 568, 3, -1},
        {413, 505, 0, -1},      {731, 530, 5, 0x30004}, {732, 530, 5, -1},      {197, 538, 0, 0x20000},
        {250, 582, 0, 0x20000}, {196, 538, 0, -1},      {197, 537, 0, -1},      {316, 560, 0, 0x50000},
        {253, 560, 0, 0x70000}, {291, 599, 0, 0x70000}, {292, 580, 0, -1},      {363, 515, 0, 0x40000},
        {394, 557, 0, 0x40000}, {362, 530, 0, -1},      {745, 515, 0, 0x60000}, {777, 530, 0, -1},
        {252, 466, 0, 0x10000}, {261, 466, 0, 0x10000}, {262, 466, 0, 0x10001}, {348, 508, 0, 0x10008},
        {300, 465, 0, kAbove},  {251, 480, 0, -1},      {349, 480, 0, -1},      {300, 509, 0, -1},
        {100, 470, 0, kAbove},  {100, 471, 0, -1},      {100, 0, 0, kAbove},    {799, 599, 0, -1},
    };
    InterfacePanel panel;
    for (const Case& c : cases) {
        // HitTest takes the slot count from the panel's own state, so each case sets it first;
        // with 0 slots the slot strip hits nothing.
        panel.State().slots_shown = c.slots;
        EXPECT_EQ(panel.HitTest(c.x, c.y, areas), c.target) << c.x << "," << c.y << " slots " << c.slots;
    }

    PanelHitAreas without_extras = areas;
    // Clearing the flag removes all three extra buttons; their points then fall through to -1
    // because they lie below the panel top.
    without_extras.extra_buttons = false;
    EXPECT_EQ(panel.HitTest(197, 538, without_extras), -1);
    EXPECT_EQ(panel.HitTest(316, 560, without_extras), -1);
}

TEST(InterfacePanel, ControlsAreTestedInOrder) {
    // Every control over the point (120, 150); each step takes the winner away.
    PanelHitAreas areas;
    areas.slot_left = 100;
    areas.slot_top = 100;
    areas.slot_bottom = 200;
    areas.extra_buttons = true;
    areas.first_extra = {110, 130, 140, 160};
    areas.second_extra = {110, 130, 140, 160};
    areas.third_extra = {110, 130, 140, 160};
    areas.scroll_back = {110, 130, 140, 160};
    areas.scroll_forward = {110, 130, 140, 160};
    areas.volume_left = 98;
    areas.volume_right = 130;
    areas.volume_top = 140;
    areas.volume_bottom = 160;
    areas.panel_top = 100;
    InterfacePanel panel;
    panel.State().slots_shown = 1;

    std::vector<std::optional<std::int32_t>> seen;
    const auto hit = [&] { seen.push_back(panel.HitTest(120, 150, areas)); };
    // A slot wins first: (120 - 100) / 64 = 0 gives 0x30000.
    hit();
    panel.State().slots_shown = 0;
    hit();
    areas.first_extra = {};
    hit();
    areas.second_extra = {};
    hit();
    areas.extra_buttons = false;  // the third goes with the flag
    hit();
    areas.scroll_back = {};
    hit();
    areas.scroll_forward = {};
    // Only the volume bar is left here: (120 - 98) / 11 = 2 gives 0x10002; zeroing its right edge
    // then empties it.
    hit();
    areas.volume_right = 0;
    hit();
    // Nothing hits any more, and only moving the panel top down to the point's own row turns -1
    // into kAbove. So the top check comes after every control and includes the top row itself.
    areas.panel_top = 150;
    hit();
    EXPECT_EQ(seen, (std::vector<std::optional<std::int32_t>>{0x30000, 0x20000, 0x50000, 0x70000, 0x40000,
                                                              0x60000, 0x10002, -1, kAbove}));
}

TEST(InterfacePanel, ActCallsItsHooksAndScrolls) {
    std::vector<std::string> told;
    // The hooks are given in this order: volume level, first, second and third extra button, slot
    // position.
    InterfacePanel panel({
        [&](std::int32_t level) { told.push_back("volume " + std::to_string(level)); },
        [&] { told.push_back("first"); },
        [&] { told.push_back("second"); },
        [&] { told.push_back("third"); },
        [&](std::int32_t position) { told.push_back("slot " + std::to_string(position)); },
    });
    PanelState& state = panel.State();
    state.first = 2;
    state.slots_shown = 3;
    struct Case {
        std::int32_t code;
        std::int32_t value;
        std::vector<std::string> told;
        std::int32_t last_action;
        std::int32_t first;
    };
    // Act takes the volume level and the slot index from its second argument, and a slot hook gets
    // first plus that index. Only the two scrolls and the second and third extra buttons record a
    // last action (1 forward, 2 back, 3 and 4); the volume, the first extra button and the slots
    // leave None. Scrolling back stops at 0.
    const Case cases[] = {
        {0x10000, 3, {"volume 3"}, 0, 2},
        {0x20000, 0, {"first"}, 0, 2},
        {0x30000, 1, {"slot 3"}, 0, 2},  // the slot after the two scrolled out
        {0x50000, 0, {"second"}, 3, 2},
        {0x70000, 0, {"third"}, 4, 2},
        {0x60000, 0, {}, 1, 2},  // three slots shown: nothing further
        {0x40000, 0, {}, 2, 1},
        {0x40000, 0, {}, 2, 0},
        {0x40000, 0, {}, 2, 0},  // not before the first
        {0x80000, 1, {}, 0, 0},  // not the panel's
        {-1, 0, {}, 0, 0},
    };
    for (const Case& c : cases) {
        told.clear();
        // Reset before each case so that last_action reflects only this call.
        state.last_action = PanelAction::None;
        panel.Act(c.code, c.value);
        EXPECT_EQ(told, c.told) << std::hex << c.code;
        EXPECT_EQ(state.last_action, c.last_action) << std::hex << c.code;
        EXPECT_EQ(state.first, c.first) << std::hex << c.code;
    }

    // Unbound hooks are skipped; the buttons still show pressed.
    panel.SetHooks({});
    panel.Act(0x50000, 0);
    EXPECT_EQ(state.last_action, PanelAction::SecondExtra);
    panel.Act(0x30000, 0);
    panel.Act(0x10000, 0);
}

// The drawing writes how many slots it filled; forward scrolling moves on only while all five are full.
TEST(InterfacePanel, ScrollsForwardOnlyWhileFiveSlotsShow) {
    InterfacePanel panel;
    InterfaceSprites sprites;
    // Seven carried items among twenty records; first counts carried items, not record indices.
    std::vector<std::uint8_t> items(20, 0);
    for (const std::size_t carried : {1, 2, 4, 7, 8, 11, 15})
        items[carried] = kItemCarried;
    const PanelPositions positions{};
    std::vector<std::int32_t> shown;
    std::vector<std::int32_t> firsts;
    // Each round draws first, which sets slots_shown, and then scrolls. With first at 3 only 7 - 3
    // = 4 carried items remain, so the fourth and fifth clicks leave first at 3.
    for (int click = 0; click < 5; ++click) {
        DrawList list;
        QueuePanel(list, sprites, items, panel.State(), 5, positions);
        shown.push_back(panel.State().slots_shown);
        panel.Act(kPanelScrollForward, 0);
        firsts.push_back(panel.State().first);
    }
    EXPECT_EQ(shown, (std::vector<std::int32_t>{5, 5, 5, 4, 4}));
    EXPECT_EQ(firsts, (std::vector<std::int32_t>{1, 2, 3, 3, 3}));
}

}  // namespace
}  // namespace vrlenk
