/*
 * Checks how RouteResolver turns quest rules, clicks, interaction keys, item choices and button
 * codes into a target cell and walk for the hero, and which hooks it calls on the way. The fixture
 * builds a perspective, loads a fully open walk grid and places the hero. It then binds hooks that
 * record each call as a string in `events_`, so tests compare both which hooks ran and their
 * order. The perspective must be built before `Place`, which reads its rows. A grid must be loaded
 * before any walk, since the path finder and walker read it through references.
 */
#include "engines/vrlenk/world/route_resolver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format_writers/vrlenk_walk_grid_writer.h"

namespace vrlenk {
namespace {

using velkoran::test::WalkGridWriter;

// Formats at most two integers into a 64-byte buffer; snprintf truncates anything longer, e.g.
// Event("ui %#x %d", 0x10000, 4) gives "ui 0x10000 4".
std::string Event(const char* format, std::int32_t a, std::int32_t b = 0) {
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// A scene with a perspective of full-size rows from 300 down, half size at 200 and nothing above 100, the
// hero standing at (60, 30) facing east, rules that tests add, and hooks that write what they are told
// into `events_`.
class RouteResolverTest : public ::testing::Test {
  protected:
    // Order matters: `Place` reads `RowForCell` and `Width` from the perspective, so it is built
    // first.
    RouteResolverTest() {
        scene_.perspective.Build(300, 100, 2);
        UseGrid(WalkGridWriter(1));
        Place({60, 30}, 4);
        resolver_.SetHooks(Hooks());
    }

    // The arrival hook's answer (12) and the index hook's 33 are what the tests later find in
    // `target_id` and `focus_index` after an arrival. A negative rule number cast to size_t is
    // huge, so lookup returns null for it as for any index past `rules_`.
    RouteResolver::Hooks Hooks() {
        return {
            [this](std::int32_t id) {
                events_.push_back(Event("arrival %d", id));
                return arrival_answer_;
            },
            [this](std::int32_t rule) -> const QuestRule* {
                events_.push_back(Event("lookup %d", rule));
                return static_cast<std::size_t>(rule) < rules_.size()
                           ? &rules_[static_cast<std::size_t>(rule)]
                           : nullptr;
            },
            [this] {
                events_.push_back("index");
                return 33;
            },
            [this](const QuestRule& target) { events_.push_back(Event("pre-walk %d", target.target)); },
            [this](std::int32_t code, std::int32_t key) { events_.push_back(Event("ui %#x %d", code, key)); },
        };
    }

    // ASSERT_TRUE here only leaves the helper on a bad load; the calling test goes on. The level
    // is set after each load because loading replaces the grid.
    void UseGrid(const WalkGridWriter& drawn) {
        ASSERT_TRUE(grid_.Load(drawn.bytes()));
        grid_.level = 1;
    }

    // Stands the hero on `cell` the way a walk leaves it there.
    void Place(GridCell cell, std::int32_t heading) {
        // Resetting to a default Hero keeps flags, target id and path from an earlier case out of
        // the next one.
        hero_ = Hero{};
        hero_.cell_row = cell.row;
        hero_.cell_column = cell.column;
        hero_.target_row = cell.row;
        hero_.target_column = cell.column;
        hero_.heading = heading;
        hero_.action = kHeroStanding;
        // For cell row 30 in this perspective the centre row is 9 × 30 + 4 = 274; the top is the
        // row whose height reaches it. The width read from that row centres the hero on column
        // 30's centre, 14 × 30 + 7 = 427.
        hero_.top = scene_.perspective.RowForCell(cell.row);
        hero_.width = scene_.perspective.Width()[static_cast<std::size_t>(hero_.top)];
        hero_.x = 14 * cell.column + 7 - hero_.width / 2;
    }

    // The returned index is the rule number that interactions name and that the lookup hook
    // resolves.
    std::int32_t AddRule(std::int32_t target, std::int16_t x, std::int16_t y, std::int8_t heading) {
        rules_.push_back(QuestRule{target, 0x7FFFFFFF, x, y, heading});
        return static_cast<std::int32_t>(rules_.size()) - 1;
    }

    GridCell TargetCell() const { return {hero_.target_row, hero_.target_column}; }
    // All three must hold; a walk without the flag, or to another id, is not a walk to this
    // target.
    bool WalkingTo(std::int32_t id) const {
        return hero_.action == kHeroWalking && (hero_.flags & kHeroWalkingToTarget) != 0 &&
               hero_.target_id == id;
    }

    Scene scene_;
    Hero hero_;
    WalkCells grid_;
    PathFinder finder_{grid_};
    // Members are built in declaration order, so `grid_`, `finder_` and `walker_` exist before
    // `resolver_` takes references to them.
    HeroWalker walker_{hero_, finder_, scene_.perspective};
    RouteResolver resolver_{scene_, hero_, walker_, finder_, grid_, scene_.perspective};
    std::vector<QuestRule> rules_;
    std::vector<std::string> events_;
    std::int32_t arrival_answer_ = 12;
};

TEST_F(RouteResolverTest, WalkToTargetGoesToTheFeetBelowTheRulesCorner) {
    struct Case {
        const char* what;
        std::int16_t x;
        std::int16_t y;
        GridCell cell;
        bool routed;  // else the nearest open cell, reached by the hero's own search
    };
    const Case cases[] = {
        {"full size: (100 + 165 / 2, 350 + 220)", 100, 350, {63, 13}, true},
        {"half size: (100 + 82 / 2, 200 + 110)", 100, 200, {34, 10}, true},
        {"no size above the near row", 100, 50, {5, 7}, true},
        // (67, 7), outside the grid: the nearest open cell, rows from the hero's side (below), columns too.
        {"past the table: no size", 100, 610, {66, 8}, false},
        // (-5, 7): truncated towards zero, outside the grid.
        {"a negative y alone is a place", 100, -50, {0, 12}, false},
    };
    // Each case starts from the same standing hero so cells and flags from the previous case do
    // not carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Place({60, 30}, 4);
        // 99 is set so the test can see a routed walk reset the focus index to -1.
        scene_.focus_index = 99;
        events_.clear();
        EXPECT_TRUE(resolver_.WalkToTarget(QuestRule{41, 0, c.x, c.y, 2}));
        EXPECT_EQ(TargetCell(), c.cell);
        EXPECT_TRUE(WalkingTo(41));
        EXPECT_EQ(hero_.wanted_heading, 2);
        EXPECT_EQ(scene_.route_state, kRouteWalking);
        EXPECT_EQ(scene_.focus_index, -1);
        // A non-empty path means the resolver routed the walk itself; an empty one leaves the
        // search to the walker.
        EXPECT_EQ(hero_.path[0] != kPathEnd, c.routed);
        EXPECT_EQ(events_, std::vector<std::string>{"pre-walk 41"});
    }
}

TEST_F(RouteResolverTest, WalkToTargetArrivesAtOnceOnlyWithTheHeadingReached) {
    struct Case {
        const char* what;
        std::int8_t heading;
        bool hooks;
        bool at_once;
        std::int32_t target_id;
        std::int32_t focus_index;
    };
    const Case cases[] = {
        {"heading kept", -1, true, true, 12, 33},
        {"heading already taken", 4, true, true, 12, 33},
        {"a turn first", 6, true, false, 41, -1},
        {"unbound hooks give -1", 4, false, true, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.hooks) resolver_.SetHooks({});
        Place({60, 30}, 4);
        // A non-empty path is planted so the test shows it is emptied in every case.
        hero_.path[0] = 4;
        events_.clear();
        // A place of (-1, -1) keeps the hero's own cell; headings -1 and 4 need no turn from
        // heading 4, while 6 does, so only that case keeps walking.
        EXPECT_TRUE(resolver_.WalkToTarget(QuestRule{41, 0, -1, -1, c.heading}));
        EXPECT_EQ(TargetCell(), (GridCell{60, 30})) << "the hero's own place";
        EXPECT_EQ(hero_.target_id, c.target_id);
        EXPECT_EQ(scene_.focus_index, c.focus_index);
        EXPECT_EQ(scene_.route_state, kRouteWalking);
        EXPECT_EQ(hero_.path, EmptyHeroPath());
        if (c.at_once) {
            EXPECT_EQ(hero_.action, kHeroStanding);
            EXPECT_EQ(hero_.flags & kHeroWalkingToTarget, 0u);
            const std::vector<std::string> told = {"pre-walk 41", "arrival 41", "index"};
            EXPECT_EQ(events_, c.hooks ? told : std::vector<std::string>{});
        } else {
            EXPECT_TRUE(WalkingTo(41)) << "the walker turns, then announces the arrival";
            EXPECT_EQ(events_, std::vector<std::string>{"pre-walk 41"});
        }
    }
}

TEST_F(RouteResolverTest, WalkToTargetFallsBackToTheNearestOpenCell) {
    // Full size everywhere: a rule's corner is 82 pixels left of and 220 above the feet.
    scene_.perspective.Build(0, 0, 1);
    WalkGridWriter drawn(1);
    drawn.Fill(40, 0, 40, 200, 0);  // a wall with a gap at the right
    drawn.Draw(29, 99,
               {
                   "###",
                   "#.#",  // an island at (30, 100)
                   "###",
               });
    UseGrid(drawn);
    Place({60, 30}, 4);
    // 40 × 9 − 220 puts the feet on row 40, the wall's row.
    const std::int16_t wall_y = 40 * 9 - 220;

    // The closed wall: the nearest open cell, from the hero's side (below it).
    EXPECT_TRUE(resolver_.WalkToTarget(QuestRule{7, 0, 14 * 50 - 82, wall_y, -1}));
    EXPECT_EQ(TargetCell(), (GridCell{41, 49}));
    EXPECT_TRUE(WalkingTo(7));

    // The island is open but has no route: it stays the target and the path empty; the walker's search
    // then fails and the hero stands, its target dropped.
    Place({60, 30}, 4);
    // Feet at column (1400 − 82 + 82) / 14 = 100 and row 30, the island's open cell.
    EXPECT_TRUE(resolver_.WalkToTarget(QuestRule{8, 0, 14 * 100 - 82, 30 * 9 - 220, -1}));
    EXPECT_EQ(TargetCell(), (GridCell{30, 100}));
    EXPECT_TRUE(WalkingTo(8));
    EXPECT_EQ(hero_.path, EmptyHeroPath());
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.target_id, -1);

    // A place far outside the grid: no cell is near enough, so the target stays outside and has no route.
    Place({60, 30}, 4);
    EXPECT_TRUE(resolver_.WalkToTarget(QuestRule{9, 0, 32767, 32767, -1}));
    // Row 32767 is past the 600-row table, so no size is added and the cell is plain division:
    // 32767 / 9 = 3640, 32767 / 14 = 2340.
    EXPECT_EQ(TargetCell(), (GridCell{32767 / 9, 32767 / 14}));
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.cell_row, 60);

    // Shut in: the nearest open cell is the hero's own, so it arrives on the spot.
    WalkGridWriter pocket(0);
    pocket.Set(60, 30, 1);
    UseGrid(pocket);
    Place({60, 30}, 4);
    events_.clear();
    // Feet at (60, 31) are closed; the only open cell is the hero's, so no walk starts and the
    // arrival hooks fire at once.
    EXPECT_TRUE(resolver_.WalkToTarget(QuestRule{10, 0, 14 * 31 - 82, 60 * 9 - 220, -1}));
    EXPECT_EQ(TargetCell(), (GridCell{60, 30}));
    EXPECT_EQ(events_, (std::vector<std::string>{"pre-walk 10", "arrival 10", "index"}));
    EXPECT_EQ(hero_.action, kHeroStanding);
}

// Row 10 is closed; keys 5 and 6 are interactions with and without a first rule, and -7 is
// switched off.
TEST_F(RouteResolverTest, ClickWalk) {
    WalkGridWriter drawn(1);
    drawn.Fill(10, 0, 10, 213, 0);  // closed row 10
    UseGrid(drawn);
    scene_.interactions = {{5, 0, -1}, {6, -1, 1}, {-7, 0, 0}};
    // Feet from the full-size row: (300 + 82) / 14 = 27 and (350 + 220) / 9 = 63.
    AddRule(50, 300, 350, 6);  // feet at (63, 27)
    AddRule(51, 0, 0, -1);
    struct Case {
        const char* what;
        std::int32_t x;
        std::int32_t y;
        std::int32_t key;
        std::int32_t view_offset;
        bool walks;
        GridCell cell;
        std::int32_t target_id;  // -1: a plain walk
    };
    // Cells are screen position plus view offset over 14 and 9: (100, 300) gives (33, 7); offset
    // -400 gives column 500 / 14 = 35; (423, 548) is the hero's own cell (60, 30).
    const Case cases[] = {
        {"a plain click", 100, 300, 0, 0, true, {33, 7}, -1},
        {"scrolled", 100, 300, 0, -400, true, {33, 35}, -1},
        {"left of the scene's edge", -5, 300, 0, 0, true, {33, 0}, -1},
        {"on the hero", 14 * 30 + 3, 60 * 9 + 8, 0, 0, false, {60, 30}, -1},
        {"a closed cell: the nearest open one on the hero's side", 700, 95, 0, 0, true, {11, 49}, -1},
        {"an interaction: to its first rule's place", 100, 300, 5, 0, true, {63, 27}, 50},
        {"an interaction without a first rule", 100, 300, 6, 0, true, {33, 7}, -1},
        {"a switched-off interaction", 100, 300, 7, 0, true, {33, 7}, -1},
        {"no interaction", 100, 300, 99, 0, true, {33, 7}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Place({60, 30}, 4);
        // A target flag and heading are left from an earlier walk so a plain click can be seen to
        // clear them.
        hero_.flags = kHeroWalkingToTarget;
        hero_.wanted_heading = 2;
        scene_.view_offset = c.view_offset;
        // Opened so every click can be seen to close the panel.
        scene_.panel_open = 1;
        resolver_.ClickWalk(c.x, c.y, c.key);
        EXPECT_EQ(scene_.panel_open, 0);
        EXPECT_EQ(TargetCell(), c.cell);
        if (!c.walks) {
            EXPECT_EQ(hero_.action, kHeroStanding);
            continue;
        }
        EXPECT_EQ(hero_.action, kHeroWalking);
        EXPECT_NE(hero_.path[0], kPathEnd);
        if (c.target_id >= 0) {
            EXPECT_TRUE(WalkingTo(c.target_id));
            EXPECT_EQ(hero_.wanted_heading, 6);
        } else {
            EXPECT_EQ(hero_.flags & kHeroWalkingToTarget, 0u);
            EXPECT_EQ(hero_.target_id, -1);
            EXPECT_EQ(hero_.wanted_heading, -1);
        }
    }

    // Shut in: a click on a closed cell whose nearest open one is the hero's does nothing.
    WalkGridWriter pocket(0);
    pocket.Set(60, 30, 1);
    UseGrid(pocket);
    Place({60, 30}, 4);
    scene_.view_offset = 0;
    // Cell (60, 40) is closed and the nearest open cell is the hero's own, so the hero stays
    // standing.
    resolver_.ClickWalk(14 * 40, 9 * 60, 0);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(TargetCell(), (GridCell{60, 30}));

    // Without the target hook an interaction's click is a plain one.
    UseGrid(WalkGridWriter(1));
    resolver_.SetHooks({});
    // Key 5 would lead to rule 50, but with no lookup hook the click goes to its own cell (33, 7).
    resolver_.ClickWalk(100, 300, 5);
    EXPECT_EQ(TargetCell(), (GridCell{33, 7}));
    EXPECT_EQ(hero_.target_id, -1);
}

TEST_F(RouteResolverTest, WalkByKeyTakesTheSecondRule) {
    // The third field names the second rule: key 5 leads to rule 1 (target 51), key 6 has none and
    // key -7 is switched off.
    scene_.interactions = {{5, -1, 1}, {6, 0, -1}, {-7, 1, 1}};
    AddRule(50, 0, 0, -1);
    AddRule(51, 300, 350, -1);
    EXPECT_TRUE(resolver_.WalkByKey(5));
    EXPECT_TRUE(WalkingTo(51));
    EXPECT_EQ(TargetCell(), (GridCell{63, 27}));

    Place({60, 30}, 4);
    events_.clear();
    EXPECT_TRUE(resolver_.WalkByKey(6)) << "found, without a second rule";
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_FALSE(resolver_.WalkByKey(7)) << "switched off";
    EXPECT_FALSE(resolver_.WalkByKey(8));
    // No lookup or pre-walk hook ran for keys without a usable second rule.
    EXPECT_TRUE(events_.empty());
}

TEST_F(RouteResolverTest, SelectItemTakesAnItemOrUsesTheHeldOne) {
    // Only flagged items count, and the index passed picks among them in order: 0 → items[0], 1 →
    // items[2], 2 → items[5]; items[2] still counts with extra flag bits.
    scene_.items.assign(kSceneItemCount, SceneItem{});
    scene_.items[0] = {10, 40, kItemCarried};
    scene_.items[1] = {11, 41, 0};
    scene_.items[2] = {12, 42, kItemCarried | 1};
    scene_.items[5] = {13, 43, kItemCarried};
    scene_.interactions = {{43, 0, -1}};
    AddRule(60, 300, 350, -1);

    // Index 3 is past the three carried items and -1 is below them, so neither changes the state.
    resolver_.SelectItem(3);
    resolver_.SelectItem(-1);
    EXPECT_EQ(scene_.route_state, 0) << "only three items are carried";
    resolver_.SelectItem(1);
    EXPECT_EQ(scene_.route_state, kRouteItemHeld);
    EXPECT_EQ(scene_.held_item_index, 2);
    EXPECT_EQ(scene_.held_item, 12);
    EXPECT_EQ(hero_.action, kHeroStanding);

    // The held item used on one without an interaction: nothing.
    resolver_.SelectItem(0);
    EXPECT_EQ(scene_.held_item_index, 2);
    EXPECT_EQ(hero_.action, kHeroStanding);
    // And on one with: the hero walks to the interaction's first rule; the item stays held.
    resolver_.SelectItem(2);
    EXPECT_TRUE(WalkingTo(60));
    EXPECT_EQ(scene_.route_state, kRouteWalking);
    EXPECT_EQ(scene_.held_item_index, 2);
}

TEST_F(RouteResolverTest, DispatchByButtonAndCode) {
    scene_.interactions = {{5, 0, 1}, {2, -1, 1}, {302, -1, 1}, {4465, -1, 1}, {-25536, -1, 1}};
    AddRule(50, 0, 0, -1);
    AddRule(51, 300, 350, -1);
    struct Case {
        const char* what;
        std::int32_t buttons;
        std::int32_t code;
        std::int32_t key;
        std::int32_t last_key_before;
        std::int32_t route_state_before;
        std::vector<std::string> events;
        bool panel_closed;
        std::int32_t last_key_after;
        std::int32_t route_state_after;
        std::int32_t walk_target;  // -1 none
    };
    const Case cases[] = {
        {"the scene", 1, 0, 5, 0, 0, {"lookup 0", "pre-walk 50"}, true, 0, 1, 50},
        {"the volume", 1, 1, 4, 0, 0, {"ui 0x10000 4"}, false, 0, 0, -1},
        {"a slot", 1, 3, 2, 0, 0, {"ui 0x30000 2"}, true, 0, 0, -1},
        {"the third extra button", 1, 7, 0, 0, 0, {"ui 0x70000 0"}, true, 0, 0, -1},
        {"an action-panel button", 1, 8, 2, 0, 0, {"lookup 1", "pre-walk 51"}, false, 0, 1, 51},
        {"after a second-button choice", 1, 8, 2, 3, 0, {"lookup 1", "pre-walk 51"}, false, 3, 1, 51},
        {"the sum in 16 bits", 1, 8, 1, 700, 0, {"lookup 1", "pre-walk 51"}, false, 700, 1, 51},
        {"never a switched-off key", 1, 8, 0, 400, 0, {}, true, 400, 0, -1},
        {"no such button", 1, 8, 4, 0, 0, {}, true, 0, 0, -1},
        {"busy", 1, -1, 0xFFFF, 0, 2, {}, true, 0, 2, -1},
        {"another code", 1, 9, 5, 0, 2, {}, true, 0, 2, -1},
        {"both buttons: the action button's", 3, 1, 4, 0, 0, {"ui 0x10000 4"}, false, 0, 0, -1},
        {"second button on an interaction", 2, 0, 5, 0, 0, {"lookup 1", "pre-walk 51"}, true, 5, 1, 51},
        {"second button drops the held item", 2, 0, 0, 3, 2, {}, true, 3, 1, -1},
        {"second button on the panel", 2, 3, 5, 3, 0, {}, true, 3, 0, -1},
        {"second button on no interaction", 2, 0, 9, 3, 0, {}, true, 3, 0, -1},
        {"no button", 0, 0, 5, 3, 2, {}, false, 3, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Place({60, 30}, 4);
        // A fresh resolver per case starts `LastKey` at 0.
        RouteResolver resolver(scene_, hero_, walker_, finder_, grid_, scene_.perspective, Hooks());
        // The last key is only ever set by a second-button choice.
        if (c.last_key_before != 0) {
            // The extra interaction exists only long enough for the second-button dispatch to set
            // the last key, then is removed so it cannot answer the case itself.
            scene_.interactions.push_back({c.last_key_before, -1, -1});
            resolver.Dispatch(kSecondButton, 0, c.last_key_before, 0, 0);
            scene_.interactions.pop_back();
            ASSERT_EQ(resolver.LastKey(), c.last_key_before);
        }
        events_.clear();
        scene_.route_state = c.route_state_before;
        // Index 4 is planted only for a held-item state, so a drop back to walking can be seen to
        // clear it.
        scene_.held_item_index = c.route_state_before == 2 ? 4 : -1;
        scene_.panel_open = 1;
        // The pointer is at (423, 542), inside the hero's own cell (60, 30).
        resolver.Dispatch(c.buttons, c.code, c.key, 14 * 30 + 3, 9 * 60 + 2);
        EXPECT_EQ(events_, c.events);
        EXPECT_EQ(scene_.panel_open, c.panel_closed ? 0 : 1);
        EXPECT_EQ(resolver.LastKey(), c.last_key_after);
        EXPECT_EQ(scene_.route_state, c.route_state_after);
        // Only the drop case goes from state 2 to 1, and it must also release the held item.
        if (c.route_state_before == 2 && c.route_state_after == 1) {
            EXPECT_EQ(scene_.held_item_index, -1);
        }
        if (c.walk_target >= 0)
            EXPECT_TRUE(WalkingTo(c.walk_target));
        else
            EXPECT_EQ(hero_.action, kHeroStanding);
    }
}

}  // namespace
}  // namespace vrlenk
