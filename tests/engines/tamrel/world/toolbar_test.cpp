// Toolbars: the grid's first cell from the picture's placement, scrolling and disabled tools, a full grid,
// show, hide and relayout, the tool under a canvas point on 800x600 and 1024x768 canvases, the accessors'
// answers out of range, and the 200 tool-flag bytes of a saved game.
#include "engines/tamrel/world/toolbar.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/save_field_writer.h"

namespace tamrel {
namespace {

using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::SaveFieldWriter;

// Gives a sprite a frame by hand: arranging and laying out read only its size and placement pair.
void give_frame(VisibleObject& sprite, std::int32_t width, std::int32_t height, float px = 0.0f,
                float py = 0.0f) {
    sprite.frame.width = width;
    sprite.frame.height = height;
    sprite.frame.offset_x = px;
    sprite.frame.offset_y = py;
    sprite.frame_has_placement = px != 0.0f || py != 0.0f;
    sprite.frame_ready = true;
}

class ToolbarTest : public ::testing::Test {
  protected:
    void TearDown() override { reset_profile_state_for_testing(); }

    // A toolbar of `columns` x `rows` cells of 40 x 30, the first cell 10 right and 5 down of the picture's
    // corner. Its 100 x 40 picture is placed at (25.5, -260), so the first cell's centre is (6, -260).
    CToolbar& make_bar(std::int32_t columns, std::int32_t rows) {
        bar_ = std::make_unique<CToolbar>("bar", columns, rows, 40, 30, 10, 5);
        give_frame(*bar_, 100, 40, 25.5f, -260.0f);
        return *bar_;
    }

    // Adds `count` tools with 32 x 32 frames, enabled.
    void add_tools(int count) {
        for (int i = 0; i < count; ++i) {
            tools_.push_back(
                std::make_unique<StableSpriteObject>("tool" + std::to_string(tools_.size()), 0, 2, false));
            give_frame(*tools_.back(), 32, 32);
            bar_->add_item(tools_.back().get());
            bar_->set_enabled(static_cast<std::int32_t>(bar_->item_count()) - 1, true);
        }
    }

    std::vector<bool> shown() const {
        std::vector<bool> out;
        for (const auto& tool : tools_)
            out.push_back(tool->visible);
        return out;
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> positions() const {
        std::vector<std::pair<std::int32_t, std::int32_t>> out;
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(tools_.size()); ++i)
            out.emplace_back(bar_->item_x_at(i), bar_->item_y_at(i));
        return out;
    }

    std::unique_ptr<CToolbar> bar_;
    std::vector<std::unique_ptr<StableSpriteObject>> tools_;
};

TEST_F(ToolbarTest, ANewToolbarIsAHiddenScreenFixedSpriteWithNoTools) {
    const CToolbar bar("bar", 2, 1, 40, 30, 10, 5);
    EXPECT_EQ(bar.kind(), 5);
    EXPECT_EQ(bar.z, 3);
    EXPECT_EQ(bar.cursor, 0);
    EXPECT_FALSE(bar.visible);
    EXPECT_TRUE(bar.screen_fixed);
    EXPECT_EQ(bar.scroll, 0);
    EXPECT_EQ(bar.item_count(), 0u);
    EXPECT_EQ(bar.saved_flags, (std::array<std::uint8_t, 200>{}));
    EXPECT_EQ(bar.find_item(""), -1);
}

TEST_F(ToolbarTest, IndicesOutOfRangeAnswerNothing) {
    make_bar(2, 1);
    add_tools(2);
    for (const std::int32_t i : {-1, 2, 1000}) {
        SCOPED_TRACE(i);
        bar_->set_enabled(i, false);  // ignored
        EXPECT_FALSE(bar_->enabled_at(i));
        EXPECT_EQ(bar_->item_at(i), nullptr);
        EXPECT_EQ(bar_->item_x_at(i), 0);
        EXPECT_EQ(bar_->item_y_at(i), 0);
    }
    EXPECT_TRUE(bar_->enabled_at(0));
    EXPECT_TRUE(bar_->enabled_at(1));
    EXPECT_EQ(bar_->item_at(1), tools_[1].get());
}

TEST_F(ToolbarTest, ANewToolIsDisabledHiddenAndUnplacedAndShowingTheBarLeavesItSo) {
    make_bar(4, 1);
    add_tools(1);
    tools_.push_back(std::make_unique<StableSpriteObject>("new", 0, 2, false));
    give_frame(*tools_.back(), 32, 32);
    bar_->add_item(tools_.back().get());
    EXPECT_FALSE(bar_->enabled_at(1));
    EXPECT_EQ(bar_->item_x_at(1), 0);

    bar_->show();
    EXPECT_TRUE(bar_->visible);
    EXPECT_EQ(shown(), (std::vector<bool>{true, false}));
    EXPECT_EQ(bar_->item_x_at(1), 0) << "a disabled tool takes no cell";

    bar_->hide();
    EXPECT_FALSE(bar_->visible);
    EXPECT_EQ(shown(), (std::vector<bool>{false, false}));
}

TEST_F(ToolbarTest, FindItemMatchesNamesExactly) {
    make_bar(2, 1);
    std::vector<std::unique_ptr<StableSpriteObject>> tools;
    for (const char* name : {"Key", "", "key", ""}) {
        tools.push_back(std::make_unique<StableSpriteObject>(name, 0, 2, false));
        bar_->add_item(tools.back().get());
    }
    EXPECT_EQ(bar_->find_item("Key"), 0);
    EXPECT_EQ(bar_->find_item("key"), 2);
    EXPECT_EQ(bar_->find_item("KEY"), -1);
    EXPECT_EQ(bar_->find_item(""), 1) << "the first tool without a name";
    EXPECT_EQ(bar_->find_item("Key "), -1);
}

TEST_F(ToolbarTest, ScrollNeverGoesBelowZero) {
    make_bar(2, 1);
    bar_->scroll_by(-5);
    EXPECT_EQ(bar_->scroll, 0);
    bar_->scroll_by(3);
    bar_->scroll_by(-1);
    EXPECT_EQ(bar_->scroll, 2);
    bar_->scroll_by(0x7fffffff);
    bar_->scroll_by(0x7fffffff);
    EXPECT_EQ(bar_->scroll, 0x7fffffff) << "saturated";
}

// A 2 x 1 grid with three tools: scrolling moves the window; the call answers false whenever the grid's
// last cell was filled, true when a cell stays free.
TEST_F(ToolbarTest, ArrangementOfATwoByOneGridUnderScrolling) {
    struct Row {
        std::int32_t scroll;
        std::vector<bool> enabled;
        std::vector<bool> shown;
        std::vector<std::pair<std::int32_t, std::int32_t>> positions;
        bool answer;
    };
    const Row rows[] = {
        {0, {true, true, true}, {true, true, false}, {{6, -260}, {46, -260}, {0, 0}}, false},
        {1, {true, true, true}, {false, true, true}, {{0, 0}, {6, -260}, {46, -260}}, false},
        {2, {true, true, true}, {false, false, true}, {{0, 0}, {0, 0}, {6, -260}}, true},
        {3, {true, true, true}, {false, false, false}, {{0, 0}, {0, 0}, {0, 0}}, true},
        {0, {true, false, true}, {true, false, true}, {{6, -260}, {0, 0}, {46, -260}}, false},
        {1, {false, true, true}, {false, false, true}, {{0, 0}, {0, 0}, {6, -260}}, true},
        {0, {false, false, false}, {false, false, false}, {{0, 0}, {0, 0}, {0, 0}}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "scroll " << row.scroll << ", enabled " << row.enabled[0]
                                        << row.enabled[1] << row.enabled[2]);
        tools_.clear();
        make_bar(2, 1);
        add_tools(3);
        for (std::int32_t i = 0; i < 3; ++i)
            bar_->set_enabled(i, row.enabled[static_cast<std::size_t>(i)]);
        bar_->scroll_by(row.scroll);
        EXPECT_EQ(bar_->arrange(), row.answer);
        EXPECT_EQ(shown(), row.shown);
        EXPECT_EQ(positions(), row.positions);
    }
}

TEST_F(ToolbarTest, RowsFillTopDownAndHiddenToolsKeepTheirLastCell) {
    make_bar(2, 2);
    add_tools(5);
    EXPECT_FALSE(bar_->arrange()) << "the fourth tool fills the last cell";
    EXPECT_EQ(positions(), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                               {6, -260}, {46, -260}, {6, -290}, {46, -290}, {0, 0}}));
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true, true, false}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(tools_[static_cast<std::size_t>(i)]->screen_anchored);
        EXPECT_FALSE(tools_[static_cast<std::size_t>(i)]->frame_placed);
    }
    EXPECT_EQ(tools_[3]->position, (VisibleObject::Position{46, -290}));

    bar_->scroll_by(4);
    EXPECT_TRUE(bar_->arrange());
    EXPECT_EQ(shown(), (std::vector<bool>{false, false, false, false, true}));
    EXPECT_EQ(bar_->item_x_at(0), 6) << "a hidden tool keeps where it was last placed";
    EXPECT_EQ(bar_->item_y_at(3), -290);
    EXPECT_EQ(bar_->item_x_at(4), 6);
}

// The first cell's centre lies origin + half a cell from the picture's top-left corner on the canvas,
// wherever the picture's placement pair puts it.
TEST_F(ToolbarTest, TheFirstCellSitsOnThePictureAsDrawn) {
    make_bar(2, 1);
    add_tools(1);
    bar_->visible = true;
    ASSERT_TRUE(bar_->relayout());
    const SceneView view{1600, 600, 800, 600, 0, 0};
    bar_->layout(view);
    tools_[0]->layout(view);
    ASSERT_TRUE(bar_->on_screen);
    ASSERT_TRUE(tools_[0]->on_screen);
    const std::int32_t centre_x = (tools_[0]->rect.left + tools_[0]->rect.right) / 2;
    const std::int32_t centre_y = (tools_[0]->rect.top + tools_[0]->rect.bottom) / 2;
    EXPECT_EQ(centre_x - bar_->rect.left, 20 + 10);
    EXPECT_EQ(centre_y - bar_->rect.top, 15 + 5);
}

TEST_F(ToolbarTest, RelayoutArrangesOnlyAVisibleToolbarWithAFrame) {
    make_bar(1, 1);
    add_tools(2);
    EXPECT_TRUE(bar_->relayout()) << "hidden";
    EXPECT_EQ(shown(), (std::vector<bool>{false, false}));

    bar_->visible = true;
    bar_->frame_ready = false;
    EXPECT_TRUE(bar_->relayout()) << "no frame";
    EXPECT_EQ(bar_->item_x_at(0), 0);

    bar_->frame_ready = true;
    EXPECT_FALSE(bar_->relayout()) << "one cell for two tools";
    EXPECT_EQ(shown(), (std::vector<bool>{true, false}));

    CToolbar empty("empty", 1, 1, 40, 30, 0, 0);
    give_frame(empty, 100, 40, 0.0f, -260.0f);
    empty.visible = true;
    EXPECT_TRUE(empty.relayout()) << "no tools";
}

TEST_F(ToolbarTest, ShowArrangesWhenTheFrameIsBoundAndHideHidesEveryTool) {
    make_bar(2, 1);
    add_tools(3);
    bar_->set_enabled(1, false);
    bar_->show();
    EXPECT_EQ(shown(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(bar_->item_x_at(2), 46);

    bar_->hide();
    EXPECT_EQ(shown(), (std::vector<bool>{false, false, false}));

    // Without a frame the enabled tools are shown where they were.
    bar_->frame_ready = false;
    bar_->set_enabled(1, true);
    bar_->show();
    EXPECT_EQ(shown(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(bar_->item_x_at(1), 0);
}

// The tool under a canvas point, measured from the centre of the game's canvas; a tool is found strictly
// within half a cell of its centre.
TEST_F(ToolbarTest, ToolAtFindsTheCellAroundACanvasPoint) {
    struct Row {
        CanvasSize canvas;
        std::int32_t x;
        std::int32_t y;
        const char* found;
    };
    // With the picture at (0, 0) and no origin the first cell's centre is (0, 0), the second's (40, 0).
    const Row rows[] = {
        {{800, 600}, 400, 300, "tool0"},  {{800, 600}, 380, 300, ""},       {{800, 600}, 381, 300, "tool0"},
        {{800, 600}, 419, 300, "tool0"},  {{800, 600}, 420, 300, ""},       {{800, 600}, 421, 300, "tool1"},
        {{800, 600}, 400, 315, ""},       {{800, 600}, 400, 286, "tool0"},  {{800, 600}, 459, 300, "tool1"},
        {{800, 600}, 460, 300, ""},       {{1024, 768}, 512, 384, "tool0"}, {{1024, 768}, 400, 300, ""},
        {{1024, 768}, 552, 384, "tool1"}, {{1024, 768}, 492, 384, ""},      {{1024, 768}, 493, 370, "tool0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.canvas.width << "x" << row.canvas.height << " at " << row.x << ", " << row.y);
        set_canvas_size(row.canvas);
        tools_.clear();
        bar_ = std::make_unique<CToolbar>("bar", 2, 1, 40, 30, 0, 0);
        give_frame(*bar_, 40, 30);
        add_tools(2);
        bar_->show();
        const SceneView view{row.canvas.width, row.canvas.height, row.canvas.width, row.canvas.height, 0, 0};
        for (auto& tool : tools_)
            tool->layout(view);
        EXPECT_EQ(bar_->tool_at(row.x, row.y), row.found);
    }
    // The tool is drawn around the same point the search measures from.
    EXPECT_EQ(tools_[0]->rect, (SceneRect{512 - 16, 384 - 16, 512 + 16, 384 + 16}));
}

TEST_F(ToolbarTest, ToolAtSkipsDisabledHiddenAndOffScreenTools) {
    bar_ = std::make_unique<CToolbar>("bar", 2, 1, 40, 30, 0, 0);
    give_frame(*bar_, 40, 30);
    add_tools(1);
    bar_->show();
    EXPECT_EQ(bar_->tool_at(400, 300), "") << "never laid out: not on screen";
    tools_[0]->layout({800, 600, 800, 600, 0, 0});
    EXPECT_EQ(bar_->tool_at(400, 300), "tool0");
    bar_->set_enabled(0, false);
    EXPECT_EQ(bar_->tool_at(400, 300), "");
    bar_->set_enabled(0, true);
    tools_[0]->visible = false;
    EXPECT_EQ(bar_->tool_at(400, 300), "");
}

// Saved body: base | visible | 200 flag bytes, the tools' flags first, then those the last load read.
TEST_F(ToolbarTest, SaveWritesTheFlagsOfTheToolsThenThoseOfTheLastLoad) {
    set_object_save_format({0, 0});
    make_bar(2, 1);
    add_tools(3);
    bar_->set_enabled(1, false);
    MemoryWriteStream out;
    bar_->save(out);

    SaveFieldWriter expected;
    expected.str("bar").i32(0).i32(0).i32(0).i32(0).i32(3).i32(0).raw({0}).str("").i32(1).i32(0).f32(1.0f);
    std::vector<std::uint8_t> flags(200, 0);
    flags[0] = 1;
    flags[2] = 1;
    expected.append(flags);
    EXPECT_EQ(out.bytes, expected.bytes);

    // A file whose flags name tools this game has not made yet: the first two apply (any non-zero byte
    // enables), the rest wait in saved_flags and are written back for the tools that still do not exist.
    SaveFieldWriter file;
    file.str("Bar")
        .i32(1)
        .i32(2)
        .i32(3)
        .i32(4)
        .i32(3)
        .i32(0)
        .raw({1})
        .str("Anim\\bar.mult")
        .i32(1)
        .i32(0)
        .f32(0.5f);
    std::vector<std::uint8_t> stored(200, 0);
    stored[0] = 2;
    stored[1] = 0;
    stored[2] = 1;
    stored[3] = 1;
    stored[150] = 7;
    stored[199] = 9;
    file.append(stored);

    tools_.clear();
    make_bar(2, 1);
    add_tools(2);
    bar_->set_enabled(1, true);
    MemoryReadStream in(file.bytes);
    bar_->load(in);
    EXPECT_EQ(bar_->name, "Bar");
    EXPECT_EQ(bar_->mult_path, "Anim\\bar.mult");
    EXPECT_EQ(bar_->scale, 0.5f);
    EXPECT_TRUE(bar_->enabled_at(0));
    EXPECT_FALSE(bar_->enabled_at(1));
    EXPECT_EQ(std::vector<std::uint8_t>(bar_->saved_flags.begin(), bar_->saved_flags.end()), stored);

    add_tools(1);  // tool 2, enabled after the load
    MemoryWriteStream again;
    bar_->save(again);
    ASSERT_EQ(again.bytes.size(), file.bytes.size());
    const std::vector<std::uint8_t> written(again.bytes.end() - 200, again.bytes.end());
    std::vector<std::uint8_t> want = stored;
    want[0] = 1;  // a tool's flag is written as 0 or 1
    want[2] = 1;
    EXPECT_EQ(written, want) << "byte 3 and the bytes from 150 on come from the load";
}

TEST_F(ToolbarTest, LoadingAFileThatEndsInTheFlagsReadsTheMissingOnesAsZero) {
    set_object_save_format({0, 0});
    make_bar(2, 1);
    add_tools(3);
    bar_->saved_flags.fill(5);
    SaveFieldWriter file;
    file.str("bar").i32(0).i32(0).i32(0).i32(0).i32(3).i32(0).raw({0}).str("").i32(1).i32(0).f32(1.0f).raw(
        {1, 0});
    MemoryReadStream in(file.bytes);
    bar_->load(in);
    EXPECT_TRUE(bar_->enabled_at(0));
    EXPECT_FALSE(bar_->enabled_at(1));
    EXPECT_FALSE(bar_->enabled_at(2));
    EXPECT_EQ(bar_->saved_flags[2], 0);
    EXPECT_EQ(bar_->saved_flags[199], 0);
}

TEST_F(ToolbarTest, MoreThanTwoHundredToolsKeepNoFlagPastTheBlock) {
    set_object_save_format({0, 0});
    make_bar(2, 1);
    add_tools(205);
    const std::size_t base = bar_->memory_estimate();
    MemoryWriteStream out;
    bar_->save(out);
    const std::vector<std::uint8_t> flags(out.bytes.end() - 200, out.bytes.end());
    EXPECT_EQ(flags, std::vector<std::uint8_t>(200, 1));

    for (std::int32_t i = 0; i < 205; ++i)
        bar_->set_enabled(i, false);
    MemoryReadStream in(out.bytes);
    bar_->load(in);
    EXPECT_TRUE(bar_->enabled_at(199));
    EXPECT_FALSE(bar_->enabled_at(200)) << "nothing in the file for it";
    EXPECT_GE(base, sizeof(VisibleObject) + 205 * (sizeof(void*) + 1 + 2 * sizeof(std::int32_t)));
}

}  // namespace
}  // namespace tamrel
