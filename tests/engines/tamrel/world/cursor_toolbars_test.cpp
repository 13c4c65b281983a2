// The scene registry's cursor and toolbars: the "Cursor" object, the cursor animation chosen by the
// hovered cursor number, a tool's picture shown as a named cursor, toolbars and tools with their
// animations, enabling, scrolling and the bound answers, and tool sprites that never outlive a toolbar
// listing them. Every mult gives its frames distinct sizes, so a frame's width tells which animation
// and which chunk a sprite shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/toolbar.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/mult_writer.h"
#include "platform/log.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

// Two chunks of one entry: `width` x `height` in chunk 1, one pixel wider in chunk 2.
MultFileWriter two_frames(const std::string& entry, std::int32_t width, std::int32_t height = 8,
                          float px = 0.0f, float py = 0.0f) {
    MultFileWriter mult;
    mult.set_color(1, 0, 0, 255, 255);
    // Each pass adds one chunk, and its frame is width + k wide, so chunk 1 is `width` and chunk 2
    // is one pixel wider. For key (40) a shown width of 40 means its first chunk and 41 its
    // second.
    for (std::int32_t k = 0; k < 2; ++k) {
        const std::int32_t chunk = mult.add_chunk();
        mult.add_entry(chunk, MultEntrySpec::sprite(entry, width + k, height, px, py));
    }
    return mult;
}

// Builds a game folder of cursor, toolbar and tool mults and opens it into resources_. The helpers
// then drive registry_.cursor_toolbars and read back which frame each sprite shows.
class CursorToolbarsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Debug level is needed because the SetCursor tests count Debug lines recorded by log_.
        velkoran::set_log_level(LogLevel::Debug);
        // Cursor n shows 10 (n + 1) pixels wide in its first chunk.
        for (int n = 0; n < 3; ++n)
            game_.mult("Anim\\cur" + std::to_string(n) + ".mult", two_frames("Cursor", 10 * (n + 1)));
        // The 100 x 40 toolbar picture is placed so that its first cell's centre is at (6, -260).
        game_.mult("Anim\\bar.mult", two_frames("bar", 100, 40, 25.5f, -260.0f));
        // The tool widths 40, 50 and 60 differ from the cursor widths 10, 20 and 30, so any shown
        // width names exactly one animation.
        game_.mult("Anim\\key.mult", two_frames("key", 40));
        game_.mult("Anim\\rope.mult", two_frames("rope", 50));
        game_.mult("Anim\\lamp.mult", two_frames("lamp", 60));
        // The archives are written before resources_ opens the folder; an ASSERT failure in SetUp
        // ends the test before any body runs.
        game_.write_archives();
        ASSERT_TRUE(resources_.open(game_.dir()));
    }
    // Resets the process-wide profile state after each test, so a canvas size set by one test does
    // not reach the next.
    void TearDown() override { reset_profile_state_for_testing(); }

    // Registers cur0, cur1 and cur2 in that order, each with interval 10; the hover tests show
    // that hovered number n selects curn.
    void add_cursors() {
        for (int n = 0; n < 3; ++n)
            registry_.cursor_toolbars.add_cursor("cur" + std::to_string(n),
                                                 "Anim\\cur" + std::to_string(n) + ".mult", 10, resources_);
    }
    // A 2 x 1 toolbar of 40 x 30 cells, 10 and 5 in from its picture's corner, with its picture bound.
    CToolbar& add_bar(const std::string& name = "bar") {
        // The 2 and 1 make two visible cells in one row. The test
        // AToolNeedsAToolbarAndJoinsEveryToolbar shows that the newest toolbar becomes
        // active_toolbar, which the return below relies on.
        registry_.cursor_toolbars.add_toolbar(name, 2, 1, 40, 30, 10, 5, "Anim\\bar.mult", 10, resources_);
        EXPECT_TRUE(registry_.SetObjectMultFrame(resources_, nullptr, name, 1, "Anim\\bar.mult", 0));
        // Dereferences active_toolbar without a check, so add_toolbar must have made the named
        // toolbar active; with an empty name it would not.
        return *registry_.cursor_toolbars.active_toolbar;
    }
    // The three tools, each with its first frame bound.
    void add_tools() {
        // add_tool only makes a tool while a toolbar is active, so add_bar must run first. The
        // bound frame is chunk 1, which is 40, 50 or 60 wide.
        for (const char* name : {"key", "rope", "lamp"}) {
            const std::string path = std::string("Anim\\") + name + ".mult";
            registry_.cursor_toolbars.add_tool(name, path, 10, resources_);
            registry_.SetObjectMultFrame(resources_, nullptr, name, 1, path, 0);
        }
    }
    VisibleObject* sprite(std::string_view name) {
        // Null both when no object has the name and when the object is not a VisibleObject.
        return dynamic_cast<VisibleObject*>(registry_.find(name));
    }
    // The width of the frame a sprite shows; 0 for none.
    std::int32_t width_of(std::string_view name) {
        VisibleObject* found = sprite(name);
        // A sprite without a ready frame counts as 0, the same as a missing one, so "nothing shown
        // yet" reads as 0.
        return found != nullptr && found->frame_ready ? found->frame.width : 0;
    }
    std::int32_t cursor_width() { return width_of("Cursor"); }
    // A number chooses that cursor directly. With std::nullopt the registry picks the object under
    // (x, y) and uses its number.
    void hover(std::int32_t x, std::int32_t y, std::optional<std::int32_t> number) {
        registry_.cursor_toolbars.update_cursor(x, y, resources_, nullptr, number);
    }
    // Steps the toolbar and tool animations as at clock_ms; they must be ticked before a named
    // cursor shows a tool's frame.
    void tick_perm(std::int32_t clock_ms) {
        registry_.cursor_toolbars.tick_perm_anims(
            AnimTickContext{nullptr, &registry_, &resources_, nullptr, clock_ms});
    }
    // Reported in key, rope, lamp order; a missing sprite counts as hidden.
    std::vector<bool> tools_shown() {
        std::vector<bool> shown;
        for (const char* name : {"key", "rope", "lamp"})
            shown.push_back(sprite(name) != nullptr && sprite(name)->visible);
        return shown;
    }

    // Members are built in declaration order. game_ reads dir_.path(), so dir_ must stay first,
    // and registry_ is destroyed before resources_.
    velkoran::test::TempDir dir_{"velkoran-cursor-toolbars"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::LogRecorder log_;
    ResourceManager resources_;
    SceneRegistry registry_;
};

TEST_F(CursorToolbarsTest, TheCursorObjectIsMadeOnceAsAKeptFixedSpriteAroundTheViewsCentre) {
    // No cursor object exists until the first add_cursor or hover.
    EXPECT_EQ(registry_.cursor_toolbars.cursor_object, nullptr);
    add_cursors();
    SceneObjectBase* cursor = registry_.cursor_toolbars.cursor_object;
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor, registry_.find("Cursor"));
    // The three add_cursor calls share the single "Cursor" object, and no others are made.
    EXPECT_EQ(registry_.object_count(), 1u) << "one object for three cursors";
    EXPECT_EQ(cursor->kind(), object_kind::kFixedSprite);
    EXPECT_EQ(cursor->z, 0);
    EXPECT_TRUE(cursor->visible);
    EXPECT_TRUE(cursor->persistent);
    EXPECT_TRUE(cursor->keep_on_new_game);
    EXPECT_TRUE(sprite("Cursor")->screen_anchored);
    // One animation is kept per add_cursor call, in call order.
    EXPECT_EQ(registry_.cursor_toolbars.cursor_anims.size(), 3u);

    // The pointer's canvas point in centre coordinates, y up, with integer halves of the canvas.
    struct Case {
        CanvasSize canvas;
        std::int32_t x, y, want_x, want_y;
    };
    // The x value is x minus half the width, and the y value is half the height minus y. For
    // example, 800 x 600 at (0, 0) gives (-400, 300). The odd canvas 1023 x 767 has halves 511 and
    // 383, so (0, 767) gives (-511, 383 - 767 = -384).
    for (const Case& row : {Case{{800, 600}, 0, 0, -400, 300}, Case{{800, 600}, 400, 300, 0, 0},
                            Case{{1024, 768}, 512, 384, 0, 0}, Case{{1023, 767}, 0, 767, -511, -384}}) {
        set_canvas_size(row.canvas);
        // Hovering number 0 keeps cursor_index at 0 (it starts at 0), so only the position is
        // under test here.
        hover(row.x, row.y, 0);
        EXPECT_EQ(sprite("Cursor")->position, (VisibleObject::Position{row.want_x, row.want_y}))
            << row.canvas.width << "x" << row.canvas.height << " at " << row.x << "," << row.y;
    }
}

TEST_F(CursorToolbarsTest, AnObjectTheScriptsNamedCursorIsTakenAsItIs) {
    ASSERT_TRUE(registry_.add_visible("cursor", 0, 9, true));
    // The name is found with letters folded, so the script's "cursor" object is reused with its z
    // of 9 instead of a new one being made.
    add_cursors();
    EXPECT_EQ(registry_.object_count(), 1u);
    EXPECT_EQ(registry_.cursor_toolbars.cursor_object->z, 9);
    EXPECT_FALSE(registry_.cursor_toolbars.cursor_object->keep_on_new_game)
        << "only a cursor made here is kept";
}

// Traces the table: a change of index steps the new cursor's animation once, and the same index
// again does not. Out-of-range numbers such as 7, 3 and -1 fall back to cursor 0. So {2} shows
// cur2 at 30, {7} steps cur0 to 10, {-1} stays at 10 because the index is unchanged, and a later
// {2} steps cur2 on to its second chunk at 31.
TEST_F(CursorToolbarsTest, TheHoveredNumberChoosesTheCursorAndOnlyAChangeStepsIt) {
    add_cursors();
    ASSERT_TRUE(registry_.add_active("chest", 100, 100, 200, 200, 2, 5, true));
    struct Step {
        std::optional<std::int32_t> number;
        std::int32_t index;
        std::int32_t width;
    };
    // The first update steps cursor 0 only when the index changes: it starts at 0, so nothing is shown.
    const Step steps[] = {
        {0, 0, 0},
        {2, 2, 30},
        {2, 2, 30},
        {7, 0, 10},
        {-1, 0, 10},
        {1, 1, 20},
        {2, 2, 31},
        {3, 0, 11},
        {0, 0, 11},
        // The chest's number, picked under the pointer; cursor 2 has run out and loops to its first chunk.
        {std::nullopt, 2, 30},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        // With a number the pointer stays at x 10, outside the chest's 100..200 box. With
        // std::nullopt it is at (150, 150) inside the box, so the pick finds the chest and its
        // cursor number 2.
        const std::int32_t x = steps[i].number ? 10 : 150;
        hover(x, 150, steps[i].number);
        EXPECT_EQ(registry_.cursor_toolbars.cursor_index, steps[i].index) << "step " << i;
        EXPECT_EQ(cursor_width(), steps[i].width) << "step " << i;
    }
    // The pointer-driven step also leaves the picked object in last_pick.
    ASSERT_TRUE(registry_.last_pick.has_value());
    EXPECT_EQ(registry_.last_pick->name, "chest");

    // The engine's tick steps the chosen cursor's animation when its interval has passed.
    registry_.cursor_toolbars.tick_cursor_anim(
        AnimTickContext{nullptr, &registry_, &resources_, nullptr, 5000});
    // cur2 showed chunk 1 (30) after the wrap; one tick past its interval moves it to chunk 2
    // (31).
    EXPECT_EQ(cursor_width(), 31);
}

TEST_F(CursorToolbarsTest, WithoutCursorAnimationsTheCursorOnlyFollowsThePointer) {
    // On the default 800 x 600 canvas, (500, 100) maps to (500 - 400, 300 - 100) = (100, 200).
    hover(500, 100, 3);
    ASSERT_NE(registry_.cursor_toolbars.cursor_object, nullptr) << "the first hover makes it";
    // With no animations the number 3 selects nothing, so the index stays 0 and no frame is ever
    // bound (width 0).
    EXPECT_EQ(registry_.cursor_toolbars.cursor_index, 0);
    EXPECT_EQ(sprite("Cursor")->position, (VisibleObject::Position{100, 200}));
    EXPECT_EQ(cursor_width(), 0);
}

TEST_F(CursorToolbarsTest, ANamedCursorShowsTheToolsFramesUntilAnEmptyNameReturnsToCursorZero) {
    add_cursors();
    // cur1 is stepped to its first chunk, width 20, which is the picture the named cursor starts
    // from.
    hover(0, 0, 1);
    ASSERT_EQ(cursor_width(), 20);
    add_bar();
    add_tools();

    registry_.cursor_toolbars.SetCursor("key", resources_, nullptr);
    // An index of -1 marks a named cursor; from here on the tool's animation, not a cursor
    // animation, feeds the "Cursor" sprite.
    EXPECT_EQ(registry_.cursor_toolbars.cursor_index, -1);
    EXPECT_EQ(registry_.cursor_toolbars.cursor_name, "key");
    EXPECT_EQ(log_.count_starting_with(LogLevel::Debug, "SetCursor('key'): anim=found paused=0"), 1)
        << log_.dump();
    EXPECT_EQ(cursor_width(), 20) << "the picture changes at the tool animation's next step";
    tick_perm(0);
    EXPECT_EQ(cursor_width(), 40) << "the key's first frame on the cursor";
    EXPECT_EQ(width_of("key"), 40) << "and on the tool itself";

    // While the index is -1, hovering and tick_cursor_anim leave both the index and the picture
    // alone. Only the key's own tick at 5000 moves both sprites to 41.
    hover(0, 0, 2);
    registry_.cursor_toolbars.tick_cursor_anim(
        AnimTickContext{nullptr, &registry_, &resources_, nullptr, 5000});
    EXPECT_EQ(registry_.cursor_toolbars.cursor_index, -1) << "hovering chooses nothing now";
    EXPECT_EQ(cursor_width(), 40);
    tick_perm(5000);
    EXPECT_EQ(cursor_width(), 41);

    // An empty name goes back to cursor 0 and steps it at once. cur0 was never stepped before, so
    // it shows chunk 1 at 10. The key's mirror_entry is also cleared, which cuts it off from the
    // cursor.
    registry_.cursor_toolbars.SetCursor("", resources_, nullptr);
    EXPECT_EQ(registry_.cursor_toolbars.cursor_index, 0);
    EXPECT_EQ(cursor_width(), 10) << "cursor 0 stepped at once";
    EXPECT_TRUE(registry_.cursor_toolbars.find_perm_anim("key")->mirror_entry.empty());
    EXPECT_EQ(registry_.cursor_toolbars.cursor_name, "key") << "the last name is kept";
    tick_perm(10000);
    EXPECT_EQ(cursor_width(), 10) << "the key no longer reaches the cursor";

    // A second empty name, with the index already 0, changes nothing.
    registry_.cursor_toolbars.SetCursor("", resources_, nullptr);
    EXPECT_EQ(cursor_width(), 10) << "an empty name while numbered does nothing";
}

TEST_F(CursorToolbarsTest, ANameWithoutAnAnimationIsMissingAndStillNamed) {
    add_cursors();
    hover(0, 0, 2);
    add_bar();
    add_tools();
    // "Key" differs from the tool "key" only in case, so no animation is found. The cursor is
    // still switched to the named mode with index -1.
    registry_.cursor_toolbars.SetCursor("Key", resources_, nullptr);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Debug, "SetCursor('Key'): anim=MISSING paused=0"), 1)
        << "tool names match exactly";
    EXPECT_EQ(registry_.cursor_toolbars.cursor_index, -1);
    tick_perm(0);
    // No tool feeds the cursor, so it keeps cur2's first chunk, width 30, from the hover above.
    EXPECT_EQ(cursor_width(), 30) << "the cursor keeps its last frame";

    // Pausing the rope's animation shows up as paused=1 in SetCursor's debug line.
    registry_.cursor_toolbars.find_perm_anim("rope")->set_paused(true);
    registry_.cursor_toolbars.SetCursor("rope", resources_, nullptr);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Debug, "SetCursor('rope'): anim=found paused=1"), 1);
}

TEST_F(CursorToolbarsTest, AToolNeedsAToolbarAndJoinsEveryToolbar) {
    // With no toolbar at all, add_tool makes neither an object nor an animation.
    registry_.cursor_toolbars.add_tool("key", "Anim\\key.mult", 10, resources_);
    EXPECT_EQ(registry_.object_count(), 0u);
    EXPECT_TRUE(registry_.cursor_toolbars.perm_anims.empty());

    CToolbar& first = add_bar("bar1");
    CToolbar& second = add_bar("bar2");
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, &second);
    // toolbars keeps the order of addition, and only the last one is active.
    EXPECT_EQ(registry_.cursor_toolbars.toolbars, (std::vector<CToolbar*>{&first, &second}));
    EXPECT_TRUE(first.persistent);
    EXPECT_FALSE(first.visible);
    add_tools();
    // Each tool joins every listed toolbar, in add order, and starts disabled.
    for (CToolbar* bar : {&first, &second}) {
        ASSERT_EQ(bar->item_count(), 3u);
        EXPECT_EQ(bar->item_at(2), sprite("lamp"));
        EXPECT_FALSE(bar->enabled_at(0));
    }
    EXPECT_EQ(sprite("key")->z, 2);
    EXPECT_FALSE(sprite("key")->visible);
    // Each toolbar and each tool gets one permanent animation: 2 + 3 = 5.
    EXPECT_EQ(registry_.cursor_toolbars.perm_anims.size(), 5u) << "two toolbars and three tools";
    EXPECT_GT(registry_.cursor_toolbars.perm_anims_memory(), 0u);
    EXPECT_EQ(registry_.cursor_toolbars.find_perm_anim(""), nullptr);
    EXPECT_EQ(registry_.cursor_toolbars.find_perm_anim("bar1")->name, "bar1");

    registry_.cursor_toolbars.set_toolbar("BAR1");
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, &first) << "objects are found with letters folded";
    // A name that finds a non-toolbar object clears active_toolbar instead of keeping the old one.
    registry_.cursor_toolbars.set_toolbar("key");
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, nullptr) << "a tool is no toolbar";
    // With toolbars listed but none active, add_tool makes nothing, and both bound and pick answer
    // empty.
    registry_.cursor_toolbars.add_tool("late", "Anim\\key.mult", 10, resources_);
    EXPECT_EQ(registry_.find("late"), nullptr);
    EXPECT_EQ(registry_.cursor_toolbars.get_tool_bound(1), 0);
    EXPECT_EQ(registry_.cursor_toolbars.get_tool(400, 300), "");

    // A toolbar without a name is dropped; its animation stays.
    registry_.cursor_toolbars.add_toolbar("", 1, 1, 10, 10, 0, 0, "Anim\\bar.mult", 10, resources_);
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, nullptr);
    EXPECT_EQ(registry_.cursor_toolbars.toolbars.size(), 2u);
    EXPECT_EQ(registry_.cursor_toolbars.perm_anims.size(), 6u);
}

TEST_F(CursorToolbarsTest, EnablingShowsAToolOnlyOnAShownToolbarAndDisablingHidesItAtOnce) {
    CToolbar& bar = add_bar();
    add_tools();
    // Enabling marks the cell even on a hidden toolbar, but no tool is shown until the toolbar is.
    registry_.cursor_toolbars.set_tool_enabled("key", true);
    EXPECT_TRUE(bar.enabled_at(0));
    EXPECT_EQ(tools_shown(), (std::vector<bool>{false, false, false})) << "the toolbar is hidden";

    bar.show();
    EXPECT_EQ(tools_shown(), (std::vector<bool>{true, false, false}));
    registry_.cursor_toolbars.set_tool_enabled("lamp", true);
    EXPECT_EQ(tools_shown(), (std::vector<bool>{true, false, true}));
    // Only enabled tools take cells: the lamp sits one 40-pixel cell after the key, because the
    // disabled rope is skipped.
    EXPECT_EQ(bar.item_x_at(2), bar.item_x_at(0) + 40) << "the disabled rope takes no cell";
    registry_.cursor_toolbars.set_tool_enabled("key", false);
    EXPECT_EQ(tools_shown(), (std::vector<bool>{false, false, true}));
    // Disabling lays the row out again, and the lamp moves to the first cell's centre x of 6.
    EXPECT_EQ(bar.item_x_at(2), 6) << "laid out again: the lamp moved to the first cell";
    registry_.cursor_toolbars.set_tool_enabled("Rope", true);
    EXPECT_FALSE(bar.enabled_at(1)) << "tool names match exactly";
}

// With all three tools enabled on a two-cell toolbar, scroll is the first tool shown. The table
// gives the tools shown and both bound answers at each scroll.
TEST_F(CursorToolbarsTest, TheBoundAnswersFollowTheGridAndTheScroll) {
    CToolbar& bar = add_bar();
    add_tools();
    for (const char* name : {"key", "rope", "lamp"})
        registry_.cursor_toolbars.set_tool_enabled(name, true);
    EXPECT_EQ(registry_.cursor_toolbars.get_tool_bound(1), 0) << "a hidden toolbar places nothing";
    bar.show();
    struct Step {
        std::int32_t inc;
        std::int32_t scroll, bound_forward, bound_back;
        std::vector<bool> shown;
    };
    // inc_tool adds to scroll. A total below 0 becomes 0 (the -5 row), but nothing caps it above:
    // scroll 7 shows no tool, with bound_forward 0 and bound_back 1.
    const Step steps[] = {
        {0, 0, 1, 0, {true, true, false}},   {1, 1, 1, 1, {false, true, true}},
        {1, 2, 0, 1, {false, false, true}},  {-5, 0, 1, 0, {true, true, false}},
        {7, 7, 0, 1, {false, false, false}},
    };
    for (const Step& step : steps) {
        registry_.cursor_toolbars.inc_tool(step.inc);
        EXPECT_EQ(bar.scroll, step.scroll) << step.inc;
        EXPECT_EQ(registry_.cursor_toolbars.get_tool_bound(0), step.bound_forward) << step.scroll;
        EXPECT_EQ(registry_.cursor_toolbars.get_tool_bound(-1), step.bound_back) << step.scroll;
        EXPECT_EQ(tools_shown(), step.shown) << step.scroll;
    }
    registry_.cursor_toolbars.inc_tool(-100);
    // The bound query is made only for what it does, not its answer. Per the comment at the
    // hidden-toolbar check, it is what places tools in their cells, and layout below depends on
    // that.
    registry_.cursor_toolbars.get_tool_bound(0);
    // The first cell's centre is (6, -260): canvas point (406, 560) on 800 x 600.
    for (VisibleObject* tool : {sprite("key"), sprite("rope")})
        tool->layout(registry_.scene_view());
    // The canvas point (406, 560) on 800 x 600 is (406 - 400, 300 - 560) = (6, -260), the key's
    // cell. 446 is 40 further right, in the rope's cell. y 500 is -200, outside the 30-high row.
    EXPECT_EQ(registry_.cursor_toolbars.get_tool(406, 560), "key");
    EXPECT_EQ(registry_.cursor_toolbars.get_tool(446, 560), "rope");
    EXPECT_EQ(registry_.cursor_toolbars.get_tool(406, 500), "");
}

TEST_F(CursorToolbarsTest, ChangeCursorSetsAnObjectsNumberAndWideFlag) {
    ASSERT_TRUE(registry_.add_active("door", 0, 0, 10, 10, 1, 5, true));
    // The name is matched with letters folded. Number 6 turns wide_cursor on, 4 turns it off, and
    // a name that finds nothing returns false.
    EXPECT_TRUE(registry_.cursor_toolbars.change_cursor("DOOR", 6));
    EXPECT_EQ(registry_.find("door")->cursor, 6);
    EXPECT_TRUE(registry_.find("door")->wide_cursor);
    EXPECT_TRUE(registry_.cursor_toolbars.change_cursor("door", 4));
    EXPECT_FALSE(registry_.find("door")->wide_cursor);
    EXPECT_FALSE(registry_.cursor_toolbars.change_cursor("nobody", 6));
}

TEST_F(CursorToolbarsTest, ANewGameDropsToolbarsToolsAndTheirAnimationsAndKeepsTheCursor) {
    add_cursors();
    hover(0, 0, 2);
    CToolbar& bar = add_bar();
    add_tools();
    registry_.cursor_toolbars.set_tool_enabled("key", true);
    registry_.cursor_toolbars.SetCursor("key", resources_, nullptr);

    // A load keeps the persistent toolbar and its tools, with the tool list intact.
    registry_.clear_for_load();
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, &bar)
        << "a load keeps the persistent toolbars and tools";
    EXPECT_EQ(bar.item_at(0), sprite("key"));

    SceneObjectBase* cursor = registry_.cursor_toolbars.cursor_object;
    // A new game drops toolbars, tools and both animation lists. The kept cursor object is found
    // again, and cursor_index and cursor_name are left as SetCursor set them.
    registry_.clear_for_new_game();
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, nullptr);
    EXPECT_TRUE(registry_.cursor_toolbars.toolbars.empty());
    EXPECT_TRUE(registry_.cursor_toolbars.perm_anims.empty());
    EXPECT_TRUE(registry_.cursor_toolbars.cursor_anims.empty());
    EXPECT_EQ(registry_.find("key"), nullptr);
    EXPECT_EQ(registry_.cursor_toolbars.cursor_object, cursor) << "found again";
    EXPECT_EQ(registry_.object_count(), 1u);
    EXPECT_EQ(registry_.cursor_toolbars.cursor_index, -1);
    EXPECT_EQ(registry_.cursor_toolbars.cursor_name, "key");
    // The calls after the clear must run with no cursor or permanent animations left and touch
    // nothing missing.
    hover(10, 10, 1);
    tick_perm(0);
    registry_.cursor_toolbars.tick_cursor_anim(AnimTickContext{nullptr, &registry_, &resources_, nullptr, 0});
}

// Toolbars point at their tools without owning them: whatever the registry destroys, a tool stays as long
// as a toolbar that stays lists it (the sanitizer build reads the toolbar's pointers afterwards).
TEST_F(CursorToolbarsTest, AToolSpriteOutlivesNoToolbarThatListsIt) {
    CToolbar& bar = add_bar();
    add_tools();
    // Keeping the toolbar over a new game must also keep every tool it lists, so the pointers
    // checked below stay valid.
    bar.keep_on_new_game = true;
    registry_.clear_for_new_game();
    ASSERT_EQ(registry_.find("bar"), &bar);
    ASSERT_EQ(bar.item_count(), 3u);
    for (std::int32_t i = 0; i < 3; ++i) {
        ASSERT_NE(registry_.find(bar.item_at(i)->name), nullptr) << i;
        EXPECT_EQ(registry_.find(bar.item_at(i)->name), bar.item_at(i));
    }
    bar.show();
    for (std::int32_t i = 0; i < 3; ++i)
        bar.set_enabled(i, true);
    // The tools are laid out again after the clear; with all three enabled, the second tool is
    // shown.
    EXPECT_FALSE(bar.arrange());
    EXPECT_TRUE(bar.item_at(1)->visible);

    // Once the toolbar goes, its tools may go with it, and nothing points at them any more.
    bar.keep_on_new_game = false;
    // The toolbar is set back as the active and only listed one, so this clear drops it. Its tools
    // go with it, and the registry is left empty.
    registry_.cursor_toolbars.active_toolbar = &bar;
    registry_.cursor_toolbars.toolbars = {&bar};
    registry_.clear_for_new_game();
    EXPECT_EQ(registry_.object_count(), 0u);
    EXPECT_EQ(registry_.cursor_toolbars.active_toolbar, nullptr);
    EXPECT_TRUE(registry_.cursor_toolbars.toolbars.empty());
}

TEST_F(CursorToolbarsTest, MissingFilesAndAbsurdGridsChangeNothingAndNeverHang) {
    // The cursor and toolbar mults do not exist, the grid is 0 x 0 with negative cells and huge
    // offsets, and the key's interval is -5.
    registry_.cursor_toolbars.add_cursor("gone", "Anim\\none.mult", 10, resources_);
    registry_.cursor_toolbars.add_toolbar("bar", 0, 0, -40, -30, -1000000, 2000000000, "Anim\\none.mult", 0,
                                          resources_);
    registry_.cursor_toolbars.add_tool("key", "Anim\\none.mult", -5, resources_);
    registry_.cursor_toolbars.add_tool("rope", "Anim\\rope.mult", 10, resources_);
    registry_.cursor_toolbars.set_tool_enabled("key", true);
    registry_.cursor_toolbars.set_tool_enabled("rope", true);
    registry_.SetObjectMultFrame(resources_, nullptr, "bar", 1, "Anim\\bar.mult", 0);
    // The toolbar object is made even though its mult is missing, so active_toolbar can be
    // dereferenced here.
    registry_.cursor_toolbars.active_toolbar->show();
    for (int frame = 0; frame < 3; ++frame) {
        hover(frame, frame, 0);
        registry_.cursor_toolbars.tick_cursor_anim(
            AnimTickContext{nullptr, &registry_, &resources_, nullptr, frame * 1000});
        tick_perm(frame * 1000);
        // Frame 1 adds INT32_MAX to a scroll already at 1, which tests that the sum does not hang
        // or wrap the scroll.
        registry_.cursor_toolbars.inc_tool(frame == 1 ? INT32_MAX : 1);
    }
    // The missing cursor mult never binds a frame, and a 0 x 0 grid has no bound.
    EXPECT_EQ(cursor_width(), 0);
    EXPECT_EQ(registry_.cursor_toolbars.get_tool_bound(1), 0);
    EXPECT_EQ(registry_.cursor_toolbars.get_tool(INT32_MIN, INT32_MAX), "");
    // The pending position is stored exactly as given.
    registry_.cursor_toolbars.set_cursor_pos(INT32_MIN, INT32_MAX);
    EXPECT_EQ(registry_.cursor_toolbars.pending_cursor_pos,
              (std::array<std::int32_t, 2>{INT32_MIN, INT32_MAX}));
    hover(INT32_MIN, INT32_MAX, INT32_MAX);
    // x stays at INT32_MIN instead of wrapping when the half width of 400 is taken off; y is 300 -
    // INT32_MAX.
    EXPECT_EQ(sprite("Cursor")->position, (VisibleObject::Position{INT32_MIN, -INT32_MAX + 300}));
}

}  // namespace
}  // namespace tamrel
