/*
 * Tests TurnTowards and HeroWalker. TurnTowards is checked by applying it one eighth-turn at a
 * time until the heading reaches the target. The fixture builds a HeroModel with two animation
 * variants from writer-made blobs, a walk grid and a perspective table. It wires the walker's
 * arrival, action and done hooks to append strings to events_. The arrival hook returns
 * arrival_answer_, and the hero takes that answer as its new target id. Tests set Hero fields
 * directly, call SetAction and then Step with a tick number, and check the cell, frame, heading,
 * action and order of hook calls.
 */
#include "engines/vrlenk/world/hero_walker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_walk_grid_writer.h"
#include "support/vrlenk_walk_path.h"

namespace vrlenk {
namespace {

using velkoran::test::WalkGridWriter;

using velkoran::test::ended_walk_path;

TEST(TurnTowards, ShorterWayRoundAndHalfTurnsByIncreasingHeadings) {
    struct Case {
        std::int32_t from;
        std::int32_t to;
        std::vector<std::int32_t> headings;
    };
    // Each list gives the headings seen after each call, ending on the target. A half turn always
    // goes through increasing headings.
    const Case cases[] = {
        {0, 4, {1, 2, 3, 4}},  // half turn
        {1, 6, {0, 7, 6}},     // k = 5: down through 0
        {4, 0, {5, 6, 7, 0}},  // half turn from the other side, still increasing
        {5, 1, {6, 7, 0, 1}},  // likewise
        {6, 2, {7, 0, 1, 2}},  //
        {7, 1, {0, 1}},        // up through 0
        {0, 7, {7}},           // down through 0
        {3, 2, {2}},           //
        {2, 5, {3, 4, 5}},     // k = 3
        {9, 3, {2, 3}},        // a heading past 7 counts modulo 8
        {-1, 5, {6, 5}},       // -1 is 7
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> seen;
        std::int32_t heading = c.from;
        // The cap of 8 turns stops the loop if TurnTowards never reaches the target.
        while (heading != c.to && seen.size() < 8) {
            heading = TurnTowards(heading, c.to);
            seen.push_back(heading);
        }
        EXPECT_EQ(seen, c.headings) << c.from << " to " << c.to;
    }
}

// A hero over an open grid with frame counts 4, 5, 6, 3 for actions 0-3 in variant 0 (walking in heading 5
// has 9) and a variant 1 without frames; the hooks write what they are told into `events_`.
class HeroWalkerTest : public ::testing::Test {
  protected:
    HeroWalkerTest() {
        velkoran::test::HeroBlobSpec spec = velkoran::test::sample_hero({4, 5, 6, 3});
        // The override key is action * 8 + heading, so only walking in heading 5 gets 9 frames;
        // every other heading keeps the walking count of 6.
        spec.count_override = {{kHeroWalking * 8 + 5, 9}};
        EXPECT_TRUE(model_.SetBlob(0, velkoran::test::write_hero_blob(spec)));
        EXPECT_TRUE(
            model_.SetBlob(1, velkoran::test::write_hero_blob(velkoran::test::sample_hero({0, 0, 0, 0}))));
        hero_.animation_table = model_.Table();
        EXPECT_TRUE(grid_.Load(WalkGridWriter(1).bytes()));
        grid_.level = 1;
        perspective_.Build(300, 100, 2);
        walker_.SetHooks({
            [this](std::int32_t id) {
                events_.push_back("arrival " + std::to_string(id));
                // The walker takes the value returned here as the hero's new target id (see
                // TurnsBeforeMovingAndOnArrivalThenAnnouncesOnce).
                return arrival_answer_;
            },
            [this](std::int32_t action) { events_.push_back("action " + std::to_string(action)); },
            [this] { events_.push_back("done"); },
        });
    }

    // The target is set to the hero's own cell, so the hero has nowhere to go until a test moves
    // the target.
    void PlaceAt(GridCell cell, std::int32_t heading) {
        hero_.cell_row = cell.row;
        hero_.cell_column = cell.column;
        hero_.target_row = cell.row;
        hero_.target_column = cell.column;
        hero_.heading = heading;
    }

    HeroModel model_;
    Hero hero_;
    WalkCells grid_;
    PathFinder finder_{grid_};
    PerspectiveTable perspective_;
    HeroWalker walker_{hero_, finder_, perspective_};
    std::vector<std::string> events_;
    std::int32_t arrival_answer_ = -1;
};

TEST_F(HeroWalkerTest, SetActionStartsAnnouncesOrLetsRun) {
    struct Case {
        const char* what;
        std::int32_t action;  // before
        std::int32_t frame;
        std::int32_t heading;
        std::int32_t variant;
        std::int32_t set;
        std::int32_t answer;
        std::int32_t frame_after;
        std::int32_t frame_count_after;
        std::vector<std::string> events;
    };
    // SetAction returns the frame count of the action it sets. It restarts from frame 0 and calls
    // the action hook unless that action is already running short of its last frame. One-shot 1 is
    // announced as 0, and standing is never announced. Walking in heading 5 returns 9 from the
    // override.
    const Case cases[] = {
        {"one-shot 0 from standing", 3, 1, 0, 0, 0, 4, 0, 4, {"action 0"}},
        {"one-shot 1 is announced as 0", 3, 1, 0, 0, 1, 5, 0, 5, {"action 0"}},
        {"one-shot 1 running goes on", 1, 2, 0, 0, 1, 4, 2, 5, {}},
        {"one-shot 1 on its last frame starts again", 1, 4, 0, 0, 1, 5, 0, 5, {"action 0"}},
        {"another one-shot starts", 0, 1, 0, 0, 1, 5, 0, 5, {"action 0"}},
        {"walking starts", 3, 0, 0, 0, 2, 6, 0, 6, {"action 2"}},
        {"walking goes on", 2, 3, 0, 0, 2, 5, 3, 6, {}},
        {"the walking cycle ends", 2, 5, 0, 0, 2, 6, 0, 6, {"action 2"}},
        {"walking in heading 5", 3, 0, 5, 0, 2, 9, 0, 9, {"action 2"}},
        {"standing goes on", 3, 1, 0, 0, 3, 2, 1, 3, {}},
        {"standing again on its last frame", 3, 2, 0, 0, 3, 3, 0, 3, {}},
        {"standing from walking, unannounced", 2, 3, 0, 0, 3, 3, 0, 3, {}},
        {"a variant without frames", 3, 0, 0, 1, 2, 0, 0, 0, {"action 2"}},
        {"a variant outside the table", 2, 0, 0, 2, 3, 0, 0, 0, {}},
        {"an action past the table's four", 3, 0, 7, 1, 9, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        hero_.heading = c.heading;
        hero_.variant = c.variant;
        hero_.action = c.action;
        // The count always comes from variant 0 and heading 0, whatever the case's own variant and
        // heading.
        hero_.frame_count = HeroFrameCount(hero_.animation_table, 0, c.action, 0);
        hero_.frame = c.frame;
        EXPECT_EQ(walker_.SetAction(c.set), c.answer);
        EXPECT_EQ(hero_.action, c.set);
        EXPECT_EQ(hero_.frame, c.frame_after);
        EXPECT_EQ(hero_.frame_count, c.frame_count_after);
        EXPECT_EQ(events_, c.events);
    }
}

TEST_F(HeroWalkerTest, OneShotPlaysItsFramesThenTheHeroStands) {
    walker_.SetAction(kHeroOneShot1);
    std::vector<std::int32_t> frames{hero_.frame};
    while (hero_.action == kHeroOneShot1 && frames.size() < 20) {
        walker_.Step(1);
        if (hero_.action == kHeroOneShot1) frames.push_back(hero_.frame);
    }
    // One-shot 1 has 5 frames, played 0 to 4 one per step, and then the hero stands.
    EXPECT_EQ(frames, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(hero_.action, kHeroStanding);
    // Standing loops over its three frames.
    std::vector<std::int32_t> standing{hero_.frame};
    for (int i = 0; i < 6; ++i) {
        walker_.Step(1);
        standing.push_back(hero_.frame);
    }
    // The standing action has 3 frames and wraps from 2 back to 0.
    EXPECT_EQ(standing, (std::vector<std::int32_t>{0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(hero_.action, kHeroStanding);
}

TEST_F(HeroWalkerTest, APauseOfTwoHoldsUntilTwoSixteenthTicksHavePassed) {
    PlaceAt({20, 20}, 4);
    hero_.target_column = 23;
    hero_.path = ended_walk_path({4, 4, 4});
    walker_.SetAction(kHeroWalking);
    hero_.pause = 2;
    const Hero before = hero_;
    std::int32_t tick = 5;
    // With a pause of 2 nothing moves through ticks 5 to 32; the pause counts down only on ticks
    // that are multiples of 16.
    for (; tick <= 32; ++tick) {
        walker_.Step(tick);
        ASSERT_EQ(hero_.cell_column, 20) << "tick " << tick;
        ASSERT_EQ(hero_.frame, before.frame) << "tick " << tick;
    }
    EXPECT_EQ(hero_.pause, 0) << "counted down at ticks 16 and 32";
    walker_.Step(tick);
    EXPECT_EQ(hero_.cell_column, 21);
    EXPECT_EQ(hero_.frame, 1);

    // A one-shot action holds likewise, and a negative pause (a damaged save) is none.
    walker_.SetAction(kHeroOneShot0);
    hero_.pause = 1;
    // Tick 17 is no multiple of 16, so pause 1 still holds. Tick 48 counts it down, and tick 49
    // advances the frame.
    walker_.Step(17);
    EXPECT_EQ(hero_.frame, 0);
    walker_.Step(48);
    EXPECT_EQ(hero_.pause, 0);
    walker_.Step(49);
    EXPECT_EQ(hero_.frame, 1);
    hero_.pause = -3;
    // The negative pause does not hold: the frame advances at once.
    walker_.Step(50);
    EXPECT_EQ(hero_.frame, 2);
}

TEST_F(HeroWalkerTest, AVariantWithoutFramesStandsAtOnceAndWalksOnFrameZero) {
    hero_.variant = 1;
    PlaceAt({20, 20}, 4);
    EXPECT_EQ(walker_.SetAction(kHeroOneShot0), 0);
    // With zero frames the one-shot ends on its first step and standing stays on frame 0.
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroStanding) << "the one-shot ends on the first step";
    EXPECT_EQ(hero_.frame, 0);
    walker_.Step(2);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.frame, 0);

    hero_.target_column = 24;
    hero_.path = ended_walk_path({4, 4, 4, 4});
    events_.clear();
    walker_.SetAction(kHeroWalking);
    for (int i = 0; i < 4; ++i) {
        walker_.Step(3 + i);
        EXPECT_EQ(hero_.frame, 0);
        // Each step moves one cell while the frame stays 0. The walking cycle never wraps, so the
        // action hook fires only once.
        EXPECT_EQ(hero_.cell_column, 21 + i);
    }
    EXPECT_EQ(events_, (std::vector<std::string>{"action 2"})) << "the cycle never restarts";
}

TEST_F(HeroWalkerTest, AMovePlacesTheSpriteFromThePerspectiveTable) {
    struct Case {
        GridCell from;
        std::uint8_t move;
        bool full_size_table;
    };
    // Case 4 builds the table with first argument 0 and puts the hero at row 1, where RowForCell
    // gives a negative top.
    const Case cases[] = {
        {{40, 50}, 4, false},  // feet at row 364: full size
        {{20, 50}, 5, false},  // feet near row 193: scaled
        {{10, 3}, 0, false},   // scale 0 rows above the near row
        {{1, 30}, 6, true},    // full size close under the top: the sprite's top lies above the frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.row << "," << c.from.column << " move " << int{c.move});
        perspective_.Build(c.full_size_table ? 0 : 300, 100, 2);
        PlaceAt(c.from, c.move);
        hero_.target_row = 60;
        hero_.path = ended_walk_path({c.move, 4});
        hero_.action = kHeroStanding;
        walker_.SetAction(kHeroWalking);
        walker_.Step(1);
        // kDirectionSteps gives the cell offset for each heading; heading 4 adds one column.
        const GridCell cell{c.from.row + kDirectionSteps[c.move].row,
                            c.from.column + kDirectionSteps[c.move].column};
        EXPECT_EQ(hero_.cell_row, cell.row);
        EXPECT_EQ(hero_.cell_column, cell.column);
        const std::int32_t top = perspective_.RowForCell(cell.row);
        EXPECT_EQ(hero_.top, top);
        // A negative top has no table entry, so the sprite gets zero width and height.
        if (top >= 0) {
            EXPECT_EQ(hero_.width, perspective_.Width()[static_cast<std::size_t>(top)]);
            EXPECT_EQ(hero_.drawn_height, perspective_.Height()[static_cast<std::size_t>(top)]);
        } else {
            EXPECT_EQ(hero_.width, 0);
            EXPECT_EQ(hero_.drawn_height, 0);
        }
        // Columns are 14 pixels wide and the sprite is centred on the cell's middle: column 51
        // puts it at 721 - width / 2.
        EXPECT_EQ(hero_.x, 14 * cell.column + 7 - hero_.width / 2);
        // One move is consumed from the path, and the step advances the walk to frame 1.
        EXPECT_EQ(hero_.path, ended_walk_path({4}));
        EXPECT_EQ(hero_.frame, 1);
    }
    EXPECT_LT(perspective_.RowForCell(1), 0) << "the last case had a top above the frame";
}

TEST_F(HeroWalkerTest, TurnsBeforeMovingAndOnArrivalThenAnnouncesOnce) {
    PlaceAt({10, 10}, 1);
    hero_.target_column = 12;
    hero_.path = ended_walk_path({4, 4});
    hero_.wanted_heading = 6;
    hero_.flags |= kHeroWalkingToTarget;
    hero_.target_id = 77;
    arrival_answer_ = 5;
    walker_.SetAction(kHeroWalking);
    events_.clear();

    struct Frame {
        std::int32_t column;
        std::int32_t heading;
        std::vector<std::string> events;
    };
    // Heading 1 turns one step per frame to 4, the first move's heading, before any move. The last
    // move and the turn at the path's end share a frame. The turn to the wanted heading takes one
    // more frame, and arrival comes in the frame after that.
    const std::vector<Frame> frames = {
        {10, 2, {}},
        {10, 3, {}},
        {10, 4, {}},  // turning from 1 to the first move
        {11, 4, {}},  // one cell
        {12, 5, {}},  // the last cell, and the path's end turns in the same frame
        {12, 6, {}},  // turned to the wanted heading
        {12, 6, {"arrival 77", "done"}},
        {12, 6, {}},  // stands
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        events_.clear();
        walker_.Step(static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(hero_.cell_column, frames[i].column);
        EXPECT_EQ(hero_.heading, frames[i].heading);
        EXPECT_EQ(events_, frames[i].events);
        // The hero is still walking after the arrival frame (index 6) and stands from frame 7.
        if (i < 7) {
            EXPECT_EQ(hero_.action, kHeroWalking);
        }
    }
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.target_id, 5) << "the arrival hook's answer";
    // Arrival clears the walking-to-target flag, so later steps call no hooks.
    EXPECT_EQ(hero_.flags & kHeroWalkingToTarget, 0u);
    events_.clear();
    for (int i = 0; i < 5; ++i)
        walker_.Step(20 + i);
    EXPECT_TRUE(events_.empty());
}

// Without kHeroWalkingToTarget, reaching the end calls neither the arrival hook nor the done hook.
TEST_F(HeroWalkerTest, AWalkWithoutTargetStandsAtTheEnd) {
    PlaceAt({30, 30}, 6);
    hero_.target_row = 32;
    hero_.path = ended_walk_path({6, 6});
    walker_.SetAction(kHeroWalking);
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroWalking);
    walker_.Step(2);
    EXPECT_EQ(hero_.cell_row, 32);
    EXPECT_EQ(hero_.action, kHeroStanding) << "in the frame of the last move";
    EXPECT_EQ(events_, (std::vector<std::string>{"action 2"}));
}

TEST_F(HeroWalkerTest, APathThatRunsOutReplansAndAFailedReplanStops) {
    PlaceAt({30, 30}, 4);
    hero_.target_column = 35;
    hero_.path = ended_walk_path({4, 4});
    hero_.flags |= kHeroWalkingToTarget;
    hero_.target_id = 9;
    walker_.SetAction(kHeroWalking);
    walker_.Step(1);
    walker_.Step(2);
    EXPECT_EQ(hero_.cell_column, 32);
    // The two-move path ends at column 32, short of 35, so the walker searches again in the same
    // frame and gets three more moves.
    EXPECT_EQ(hero_.path, ended_walk_path({4, 4, 4})) << "searched again in the frame the path ran out";
    EXPECT_EQ(hero_.frame, 2) << "one frame further per cell, the search included";

    // The floor ahead closes: the next search fails and the hero stops, its target dropped.
    hero_.path = ended_walk_path({});
    // Cells are indexed row * kGridColumns + column; writing 0 at (30, 35) closes the target cell.
    grid_.cells[30 * kGridColumns + 35] = 0;
    walker_.Step(3);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.target_id, -1);
    EXPECT_EQ(hero_.flags & kHeroWalkingToTarget, 0u);
    EXPECT_EQ(hero_.cell_column, 32);
    // A failed search drops the target without calling the arrival hook.
    EXPECT_TRUE(std::find(events_.begin(), events_.end(), "arrival 9") == events_.end());
}

TEST_F(HeroWalkerTest, OddHeroStatesNeitherLoopNorReadOutside) {
    // A path byte that is no heading ends the path.
    PlaceAt({30, 30}, 4);
    hero_.path = ended_walk_path({0x20, 4});
    walker_.SetAction(kHeroWalking);
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.cell_column, 30);

    // A cell outside the grid whose clamped cell is the target: no move is found, so the hero stops.
    PlaceAt({80, 10}, 4);
    hero_.target_row = 66;
    hero_.path = ended_walk_path({});
    walker_.SetAction(kHeroWalking);
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroStanding);

    // A target outside the grid has no route.
    PlaceAt({30, 30}, 4);
    // The target lies far outside the grid, so the search finds no route and the hero stands.
    hero_.target_row = 3640;
    hero_.target_column = 2340;
    walker_.SetAction(kHeroWalking);
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroStanding);

    // A saved game's negative frame count ends a one-shot action.
    walker_.SetAction(kHeroOneShot0);
    // Extreme values must not overflow: the one-shot ends and the frame returns to 0.
    hero_.frame_count = std::numeric_limits<std::int32_t>::min();
    hero_.frame = std::numeric_limits<std::int32_t>::max();
    walker_.Step(1);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.frame, 0);

    // Other actions do nothing.
    hero_.action = 9;
    hero_.frame = 4;
    // An unknown action makes Step return 0 and leaves the frame unchanged.
    EXPECT_EQ(walker_.Step(1), 0);
    EXPECT_EQ(hero_.frame, 4);
}

}  // namespace
}  // namespace vrlenk
