// A click in a written scene of the second family, from the pointer to the arrival: the pointer target
// from the zone map, the dispatch through the rule the target hook gives, the hero turning and walking
// cell by cell through a floor opening that only walk level 2 opens, searching again when its 31 stored
// moves are used, turning to the rule's heading and handing the rule's target on once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/render/interface_panel.h"
#include "engines/vrlenk/world/hero_walker.h"
#include "engines/vrlenk/world/pointer_resolver.h"
#include "engines/vrlenk/world/route_resolver.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_walk_grid_writer.h"
#include "support/memory_file_system.h"
#include "support/memory_read_stream.h"
#include "support/png_file.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kWellKey = 12;
constexpr std::int32_t kWellTarget = 900;
constexpr std::int16_t kWellRule = 3;
constexpr GridCell kHeroStart{44, 15};
constexpr GridCell kWellCell{62, 55};
constexpr std::int32_t kWellHeading = 6;
constexpr std::int32_t kWalkFrames = 6;
// The zone of the well on the screen: rows 400-439, x 700-759.
constexpr std::int32_t kClickX = 730;
constexpr std::int32_t kClickY = 420;

// The room: rows 38-64 by columns 8-80 of floor, split by a wall at column 45 whose opening at rows 48-58
// is floor of level 2.
Bytes RoomGrid() {
    velkoran::test::WalkGridWriter grid(0);
    grid.Fill(38, 8, 64, 80, 1);
    grid.Fill(38, 45, 64, 45, 0);
    grid.Fill(48, 45, 58, 45, 2);
    return grid.bytes();
}

// The top-left corner of a hero sprite whose feet stand in `cell`, as a rule names it.
QuestRule RuleForCell(const PerspectiveTable& perspective, GridCell cell, std::int32_t target,
                      std::int8_t heading) {
    for (std::int32_t y = 0; y < kPerspectiveRows; ++y) {
        const std::int32_t feet = y + perspective.Height()[static_cast<std::size_t>(y)];
        if (feet / kCellHeightPx != cell.row) continue;
        const std::int32_t x =
            kCellWidthPx * cell.column + 7 - perspective.Width()[static_cast<std::size_t>(y)] / 2;
        return QuestRule{target, 0x7FFFFFFF, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                         heading};
    }
    ADD_FAILURE() << "no row puts the feet on row " << cell.row;
    return {};
}

// Where the hero's sprite stood after a move: its box and its feet.
struct SpriteBox {
    std::int32_t x, top, width, height;
    GridCell cell;
};

// A picture of the room for a look: closed cells dark, floor grey, the level-2 opening blue, the cells
// walked green, and the sprite boxes of every fifth move in red with their feet's cell outlined in yellow.
void ShootRoute(const WalkCells& grid, const std::vector<SpriteBox>& boxes, const char* name) {
    velkoran::test::RgbaImage image{800, 600, std::vector<std::uint8_t>(800 * 600 * 4, 255)};
    const auto put = [&](std::int32_t x, std::int32_t y, std::uint32_t rgb) {
        if (x < 0 || x >= 800 || y < 0 || y >= 600) return;
        std::uint8_t* p = &image.rgba[static_cast<std::size_t>(y * 800 + x) * 4];
        p[0] = static_cast<std::uint8_t>(rgb >> 16);
        p[1] = static_cast<std::uint8_t>(rgb >> 8);
        p[2] = static_cast<std::uint8_t>(rgb);
    };
    const auto outline = [&](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                             std::uint32_t rgb) {
        for (std::int32_t x = x0; x <= x1; ++x) {
            put(x, y0, rgb);
            put(x, y1, rgb);
        }
        for (std::int32_t y = y0; y <= y1; ++y) {
            put(x0, y, rgb);
            put(x1, y, rgb);
        }
    };
    for (std::int32_t y = 0; y < 600; ++y) {
        for (std::int32_t x = 0; x < 800; ++x) {
            const std::int8_t v = grid.cells[static_cast<std::size_t>(y / 9 * kGridColumns + x / 14)];
            put(x, y, v == 0 ? 0x303030 : v == 2 ? 0x4060C0 : 0xB0B0B0);
        }
    }
    for (const SpriteBox& box : boxes)
        for (std::int32_t y = 0; y < 9; ++y)
            for (std::int32_t x = 0; x < 14; ++x)
                put(14 * box.cell.column + x, 9 * box.cell.row + y, 0x40A040);
    for (std::size_t i = 0; i < boxes.size(); i += 5) {
        const SpriteBox& box = boxes[i];
        outline(box.x, box.top, box.x + box.width - 1, box.top + box.height - 1, 0xE02020);
        outline(14 * box.cell.column, 9 * box.cell.row, 14 * box.cell.column + 13, 9 * box.cell.row + 8,
                0xF0E000);
    }
    EXPECT_TRUE(
        velkoran::test::write_review_shot(std::filesystem::path(VRLENK_SCENE_SHOT_DIR) / name, image));
}

class WalkSceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The hero: 6 walking frames in every heading.
        velkoran::test::GraphResSpec graph;
        graph.interface_blobs.assign(15, Bytes(4, 0));
        graph.hero0 = velkoran::test::write_hero_blob(velkoran::test::sample_hero({4, 5, kWalkFrames, 3}));
        graph.hero1 = velkoran::test::write_hero_blob(velkoran::test::sample_hero({1, 1, 1, 1}));
        const Bytes graph_file = velkoran::test::write_graph_res(graph);
        velkoran::test::MemoryFileSystem files;
        files.write_all("/game/GRAPH.RES", graph_file.data(), graph_file.size());
        ASSERT_TRUE(LoadHeroModel(files, "/game/GRAPH.RES", 16, model_, 15));

        // The quest file: the room, a perspective shrinking the hero above row 500, the well's zone, its
        // interaction and the rule of its place (found through the same perspective).
        velkoran::test::QuestSpec quest;
        quest.grid_params = {500, 100, 4};
        quest.walk_grid = RoomGrid();
        quest.zone_rows.assign(600, -1);
        for (int y = 400; y < 440; ++y)
            quest.zone_rows[static_cast<std::size_t>(y)] = 0;
        quest.zone_map = {0, 250, 0, 250, 0, 200, kWellKey, 60, 13, 0};  // zone 13 has no interaction
        quest.interactions = {{kWellKey, kWellRule, -1}};
        PerspectiveTable perspective;
        perspective.Build(quest.grid_params[0], quest.grid_params[1], quest.grid_params[2]);
        const QuestRule well = RuleForCell(perspective, kWellCell, kWellTarget, kWellHeading);
        quest.rules.resize(kWellRule + 1);
        quest.rules[kWellRule] = {well.target, 0x7FFFFFFF, well.x, well.y, well.heading};

        // Read and built as a scene load does, then the scene entry's part that walking needs.
        velkoran::test::MemoryReadStream stream(velkoran::test::write_quest_file(quest));
        ASSERT_TRUE(ReadQuestFile(stream, record_));
        BuildScene(record_, scene_, layers_);
        ASSERT_TRUE(grid_.Load(record_.walk_grid));
        scene_.scene_state = 1;
        grid_.level = scene_.scene_state;
        scene_.perspective.Build(record_.grid_params[0], record_.grid_params[1], record_.grid_params[2]);
        scene_.zone_rows = record_.zone_rows;
        scene_.zone_map = record_.zone_map;
        finder_.Reset();

        hero_.animation_table = model_.Table();
        hero_.cell_row = kHeroStart.row;
        hero_.cell_column = kHeroStart.column;
        hero_.target_row = kHeroStart.row;
        hero_.target_column = kHeroStart.column;
        hero_.heading = 1;
        walker_.SetAction(kHeroStanding);

        // The gameplay's bindings.
        walker_.SetHooks({
            [this](std::int32_t id) {
                events_.push_back("arrival " + std::to_string(id));
                return -1;
            },
            [this](std::int32_t action) { events_.push_back("action " + std::to_string(action)); },
            [this] { events_.push_back("done"); },
        });
        resolver_.SetHooks({
            {},
            [this](std::int32_t rule) -> const QuestRule* {
                return rule >= 0 && static_cast<std::size_t>(rule) < scene_.rules.size()
                           ? &scene_.rules[static_cast<std::size_t>(rule)]
                           : nullptr;
            },
            {},
            [this](const QuestRule& target) {
                events_.push_back("pre-walk " + std::to_string(target.target));
            },
            [this](std::int32_t code, std::int32_t key) { panel_.Act(code, key); },
        });
        pointer_.SetHooks({
            [this] { return pointer_x_; },
            [this] { return pointer_y_; },
            {},
            {},
            [this](std::int32_t x, std::int32_t y) { return panel_.HitTest(x, y, areas_); },
        });
    }

    // The gameplay's click dispatch: walk level and pointer target first.
    void Click(std::int32_t x, std::int32_t y) {
        pointer_x_ = x;
        pointer_y_ = y;
        const std::int32_t target = pointer_.Target();
        grid_.level = scene_.scene_state;
        scene_.focus_index = target;
        resolver_.Dispatch(kActionButton, target >> 16, target & 0xFFFF, x, y);
    }

    GridCell HeroCell() const { return {hero_.cell_row, hero_.cell_column}; }
    int PathMoves() const {
        int moves = 0;
        while (moves < static_cast<int>(kWalkPathBytes) &&
               hero_.path[static_cast<std::size_t>(moves)] != kPathEnd)
            ++moves;
        return moves;
    }

    HeroModel model_;
    SceneRecord record_;
    Scene scene_;
    SceneLayers layers_;
    Hero hero_;
    WalkCells grid_;
    PathFinder finder_{grid_};
    HeroWalker walker_{hero_, finder_, scene_.perspective};
    RouteResolver resolver_{scene_, hero_, walker_, finder_, grid_, scene_.perspective};
    PointerResolver pointer_{scene_, hero_};
    InterfacePanel panel_;
    const PanelHitAreas areas_ = PanelHitAreasFrom(MakeGameProfile(1).ui_layout);
    std::int32_t pointer_x_ = 0;
    std::int32_t pointer_y_ = 0;
    std::vector<std::string> events_;
};

TEST_F(WalkSceneTest, AClickOnTheWellWalksThroughTheOpeningAndArrivesOnce) {
    // Only the well's zone has an interaction.
    pointer_x_ = kClickX;
    pointer_y_ = kClickY;
    EXPECT_EQ(pointer_.Target(), kWellKey);
    pointer_x_ = 770;
    EXPECT_EQ(pointer_.Target(), 0) << "zone 13";
    pointer_y_ = 500;
    EXPECT_EQ(pointer_.Target(), -1) << "the panel";

    // At walk level 1 the wall is closed: the nearest open cell, from the hero's side, becomes the target;
    // the hero turns to the rule's heading, finds no route of its own and stands where it is.
    Click(kClickX, kClickY);
    EXPECT_EQ(scene_.focus_index, -1) << "a walk request under way";
    EXPECT_EQ((GridCell{hero_.target_row, hero_.target_column}),
              (GridCell{kWellCell.row - 1, kWellCell.column - 1}));
    EXPECT_EQ(PathMoves(), 0);
    for (std::int32_t tick = 1; tick < 10 && hero_.action == kHeroWalking; ++tick)
        walker_.Step(tick);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(HeroCell(), kHeroStart);
    EXPECT_EQ(hero_.target_id, -1);
    hero_.heading = 1;

    // Level 2 opens the floor in the wall.
    scene_.scene_state = 2;
    events_.clear();
    Click(kClickX, kClickY);
    EXPECT_EQ(events_, (std::vector<std::string>{"pre-walk 900", "action 2"}));
    EXPECT_EQ(hero_.target_id, kWellTarget);
    EXPECT_EQ(hero_.wanted_heading, kWellHeading);
    EXPECT_EQ(PathMoves(), 31) << "the first 31 of the route's moves";
    EXPECT_EQ(pointer_.Target(), -1) << "busy while walking to the well";

    struct Seen {
        GridCell cell;
        std::int32_t heading;
        int path_moves;
    };
    std::vector<Seen> frames;
    std::vector<std::int32_t> directions;  // of the moves
    std::vector<SpriteBox> boxes;
    events_.clear();
    Hero before = hero_;
    bool through_opening = false;
    for (std::int32_t tick = 20; tick < 200 && hero_.action == kHeroWalking; ++tick) {
        walker_.Step(tick);
        frames.push_back({HeroCell(), hero_.heading, PathMoves()});
        SCOPED_TRACE(testing::Message() << "frame " << frames.size() << " at " << hero_.cell_row << ","
                                        << hero_.cell_column << " heading " << hero_.heading);
        const GridCell from{before.cell_row, before.cell_column};
        if (HeroCell() != from) {
            // One cell in the direction the hero faced, on open floor, the sprite placed by the table.
            directions.push_back(before.heading);
            boxes.push_back({hero_.x, hero_.top, hero_.width, hero_.drawn_height, HeroCell()});
            const auto step = kDirectionSteps[static_cast<std::size_t>(before.heading)];
            EXPECT_EQ(HeroCell(), (GridCell{from.row + step.row, from.column + step.column}));
            EXPECT_TRUE(grid_.IsOpen(HeroCell()));
            through_opening = through_opening || hero_.cell_column == 45;
            const std::int32_t top = scene_.perspective.RowForCell(hero_.cell_row);
            ASSERT_GE(top, 0);
            EXPECT_EQ(hero_.top, top);
            EXPECT_EQ(hero_.drawn_height, scene_.perspective.Height()[static_cast<std::size_t>(top)]);
            EXPECT_EQ(hero_.width, scene_.perspective.Width()[static_cast<std::size_t>(top)]);
            EXPECT_EQ(hero_.x, 14 * hero_.cell_column + 7 - hero_.width / 2);
            if (PathMoves() > 0) {
                EXPECT_EQ(hero_.frame, (before.frame + 1) % kWalkFrames) << "one walking frame per cell";
                EXPECT_EQ(hero_.heading, before.heading);
            } else {
                // The last cell: no further frame, and the turn to the rule's heading begins.
                EXPECT_EQ(hero_.frame, before.frame);
                EXPECT_EQ(hero_.heading, TurnTowards(before.heading, kWellHeading));
            }
        } else if (hero_.heading != before.heading) {
            const std::int32_t towards = before.path[0] != kPathEnd ? before.path[0] : kWellHeading;
            EXPECT_EQ(hero_.heading, TurnTowards(before.heading, towards)) << "one heading step";
            EXPECT_EQ(hero_.frame, before.frame);
        }
        before = hero_;
    }
    ShootRoute(grid_, boxes, "vrlenk-walk-route.png");
    EXPECT_TRUE(through_opening);
    EXPECT_EQ(HeroCell(), kWellCell);
    EXPECT_EQ(hero_.heading, kWellHeading);
    EXPECT_EQ(hero_.action, kHeroStanding);
    EXPECT_EQ(hero_.target_id, -1) << "the arrival hook's answer";

    // The frames: turns towards the first move, 40 cells, turns to the rule's heading, the arrival, standing.
    std::vector<std::size_t> moves;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const GridCell from = i == 0 ? kHeroStart : frames[i - 1].cell;
        if (frames[i].cell != from) moves.push_back(i);
    }
    ASSERT_EQ(moves.size(), 40u) << "a route of 40 moves";
    EXPECT_EQ(frames[moves[29]].path_moves, 1);
    EXPECT_EQ(frames[moves[30]].path_moves, 9) << "searched again when the 31st move emptied the path";
    EXPECT_EQ(frames[moves[39]].path_moves, 0);
    const auto turns = [](std::int32_t from, std::int32_t to) {
        std::size_t n = 0;
        for (; from != to && n < 8; ++n)
            from = TurnTowards(from, to);
        return n;
    };
    EXPECT_EQ(moves.front(), turns(1, directions.front()));
    EXPECT_GE(moves.front(), 3u) << "from north-west to east or south-east";
    std::size_t way_turns = 0;
    for (std::size_t i = 1; i < directions.size(); ++i)
        way_turns += turns(directions[i - 1], directions[i]);
    EXPECT_GE(way_turns, 1u) << "the route bends";
    EXPECT_EQ(moves.back() - moves.front(), 39u + way_turns) << "a frame per cell and per heading step";
    const std::size_t end_turns = turns(directions.back(), kWellHeading);
    ASSERT_GE(end_turns, 1u);
    // The first turn shares the last move's frame; then the arrival's frame and the standing one.
    EXPECT_EQ(frames.size() - 1 - moves.back(), end_turns - 1 + 2);

    // The rule's target handed on exactly once; walking notices only as the walking cycle restarts: 39
    // cells advance the frame (the last one arrives), the cycle is 6 frames.
    std::vector<std::string> arrivals;
    for (const std::string& event : events_)
        if (event.rfind("action", 0) != 0) arrivals.push_back(event);
    EXPECT_EQ(arrivals, (std::vector<std::string>{"arrival 900", "done"}));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "action 2"), 39 / kWalkFrames);

    for (std::int32_t tick = 300; tick < 320; ++tick)
        walker_.Step(tick);
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "arrival 900"), 1);
    EXPECT_EQ(pointer_.Target(), kWellKey) << "no longer busy";
}

}  // namespace
}  // namespace vrlenk
