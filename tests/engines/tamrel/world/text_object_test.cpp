// The text box object: its text and pending lines, relayout only on a change, the hovered line in
// proportional bands (also with the scene scrolled), the box where the compositor paints it, its hit test,
// and the base record it saves.
#include "engines/tamrel/world/text_object.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "support/fake_text_rasterizer.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace tamrel {
namespace {

using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;

// Measures like the null renderer and records what it is asked.
class RecordingRenderer final : public ITextRenderer {
  public:
    // Gives no font; the object passes this null pointer on to layout_text, and the null renderer
    // it delegates to measures without one.
    const FontRecord* open_font(const std::string&, int) override { return nullptr; }
    TextLayout layout_text(std::u16string_view text, const FontRecord* font, std::uint64_t colour,
                           int min_width, int min_height) override {
        // Each call is recorded before it is measured, so a test can count relayouts and check the
        // colour and minimums that configure handed on.
        layouts.push_back({std::u16string(text), colour, min_width, min_height});
        // The sizes come from the measuring renderer: 400 wide and 20 rows per line with at least
        // two steps, so "Yes\nNo" is 400 x 40 and three lines are 60 high.
        return null_.layout_text(text, font, colour, min_width, min_height);
    }
    void release(TextLayout& layout) override {
        // Counted first, then left to the base class, so the layout ends as it would with any
        // renderer that has no release of its own.
        ++releases;
        ITextRenderer::release(layout);
    }
    void highlight(TextLayout&, int restore_line, int tint_line, int line_count) override {
        // Only the (restore, tint, line count) triple is kept; nothing is drawn, so the tests
        // check which highlight calls are made and in what order.
        highlights.emplace_back(restore_line, tint_line, line_count);
    }

    // One entry per layout_text call, holding the text copied out of the view it arrived in.
    struct Layout {
        std::u16string text;
        std::uint64_t colour;
        int min_width, min_height;
    };
    std::vector<Layout> layouts;
    std::vector<std::tuple<int, int, int>> highlights;
    int releases = 0;

  private:
    // The measuring renderer every layout is handed on to.
    NullTextRenderer null_;
};

// The dialog box as the registry sets it up: kind 4 at (40, 580), growing upward, 400 wide.
StableObject& dialog_box(StableObject& box, ITextRenderer& renderer) {
    // All four edges sit on the anchor point; the laid-out size fills the rect in, so two lines
    // give rows 540 to 580.
    box.rect = {40, 580, 40, 580};
    // The true flag keeps the bottom at 580 as lines are added; 400 is the minimum width passed to
    // every layout, and 0 the minimum height.
    box.configure(&renderer, nullptr, 0xFFFFFF, true, 400, 0);
    return box;
}

TEST(StableObject, KindFollowsTheDialogFlag) {
    // The kind is chosen by the last constructor argument alone.
    EXPECT_EQ(StableObject("Titres", 0, 4, true, false).kind(), object_kind::kTitresText);
    EXPECT_EQ(StableObject("Dialog", 0, 4, true, true).kind(), object_kind::kDialogText);
}

TEST(StableObject, TheSameTextIsLaidOutOnce) {
    RecordingRenderer renderer;
    StableObject titres("Titres", 0, 4, true, false);
    titres.configure(&renderer, nullptr, 0x00FFFFFF, false, 400, 0);
    EXPECT_TRUE(renderer.layouts.empty()) << "nothing to lay out yet";
    for (int frame = 0; frame < 5; ++frame)
        titres.set_text(u"Привет");
    ASSERT_EQ(renderer.layouts.size(), 1u);
    // The top byte of 0x00FFFFFF is clear, so the colour reaches the renderer as 0xFFFFFF.
    EXPECT_EQ(renderer.layouts[0].colour, 0xFFFFFFu);
    EXPECT_EQ(renderer.layouts[0].min_width, 400);
    EXPECT_EQ(titres.line_count, 1);
    titres.set_text(u"Привет\nмир");
    EXPECT_EQ(renderer.layouts.size(), 2u);
    EXPECT_EQ(titres.line_count, 2);
    titres.set_text(u"");
    EXPECT_EQ(renderer.layouts.size(), 2u) << "an empty text is not laid out";
    EXPECT_EQ(titres.line_count, 0);
    EXPECT_EQ(titres.text_layout.width, 0);
    titres.set_text(u"");
    // The count shows how many layouts went back to the renderer over these text changes, so an
    // extra or missing release shows up.
    EXPECT_EQ(renderer.releases, 3);
}

TEST(StableObject, PendingLinesAreShownOnCommit) {
    RecordingRenderer renderer;
    StableObject dialog("Dialog", 0, 4, true, true);
    dialog_box(dialog, renderer);
    // Committing with nothing pending leaves the shown text as it was.
    dialog.commit_pending();
    EXPECT_TRUE(dialog.text.empty()) << "nothing pending, nothing shown";
    dialog.append_line(u"Yes");
    dialog.append_line(u"No");
    EXPECT_TRUE(dialog.text.empty());
    dialog.commit_pending();
    // Pending lines are joined with '\n' on commit.
    EXPECT_EQ(dialog.text, u"Yes\nNo");
    EXPECT_EQ(dialog.line_count, 2);
    dialog.append_line(u"Maybe");
    dialog.commit_pending();
    EXPECT_EQ(dialog.text, u"Yes\nNo\nMaybe");
    EXPECT_EQ(dialog.line_count, 3);
    // Three lines at 20 rows each.
    EXPECT_EQ(dialog.text_layout.height, 60);
    dialog.commit_pending();
    // The last commit found nothing pending, so the text did not change and no layout was made.
    EXPECT_EQ(renderer.layouts.size(), 2u) << "committing the same lines again lays out nothing";

    dialog.update_hover(100, 570, 0, 0);
    EXPECT_EQ(dialog.hovered_line, 2);
    // Clearing drops the pending lines as well as the shown text and the hover state.
    dialog.clear_text();
    EXPECT_TRUE(dialog.text.empty());
    EXPECT_TRUE(dialog.pending_text.empty());
    EXPECT_EQ(dialog.hovered_line, -1);
    EXPECT_EQ(dialog.line_count, 0);
}

TEST(StableObject, HoverBandsWithTheSceneScrolled) {
    // Canvas points over a two-line box at (40, 580), 400 x 40, grown upward: rows 540 to 580.
    const struct {
        int x, y;
        // -1 where no line is hovered; every edge of the box counts as outside.
        int line;
    } points[] = {
        {100, 545, 0},  {100, 565, 1},  {100, 559, 0}, {100, 560, 1},  // the band edge at row 560
        {100, 580, -1},                                                // the bottom edge is outside
        {100, 540, -1},                                                // so is the top edge
        {40, 560, -1},                                                 // and the left edge
        {439, 560, 1},  {440, 560, -1},                                // the right edge at 40 + 400
        {100, 541, 0},  {100, 579, 1},
    };
    for (const int camera_x : {0, 100}) {
        for (const int camera_y : {0, 30}) {
            RecordingRenderer renderer;
            StableObject dialog("Dialog", 0, 4, true, true);
            dialog_box(dialog, renderer);
            dialog.set_text(u"Yes\nNo");
            ASSERT_EQ(dialog.text_layout.height, 40);
            for (const auto& p : points) {
                SCOPED_TRACE(testing::Message()
                             << "camera " << camera_x << "," << camera_y << " at " << p.x << "," << p.y);
                // The registry hands over scene coordinates: the canvas point plus the camera.
                EXPECT_EQ(dialog.update_hover(p.x + camera_x, p.y + camera_y, camera_x, camera_y),
                          p.line >= 0);
                EXPECT_EQ(dialog.hovered_line, p.line);
                EXPECT_EQ(dialog.hit_test(p.x, p.y, camera_x, camera_y), p.line >= 0);
            }
            // draw_rect adds the camera to the box, and the compositor takes it off again, so the
            // box stays at the same place on screen.
            const StableObject::DrawRect drawn = dialog.draw_rect(camera_x, camera_y);
            EXPECT_EQ(drawn.rect, (SceneRect{40 + camera_x, 540 + camera_y, 440 + camera_x, 580 + camera_y}));
            // The object hands out its layout's own picture, not a copy.
            EXPECT_EQ(drawn.picture, &dialog.text_layout.picture);
        }
    }
}

TEST(StableObject, HighlightOnlyWhenTheHoveredLineChanges) {
    RecordingRenderer renderer;
    StableObject dialog("Dialog", 0, 4, true, true);
    dialog_box(dialog, renderer);
    dialog.set_text(u"Yes\nNo");
    dialog.update_hover(100, 545, 0, 0);
    dialog.update_hover(100, 565, 0, 0);
    // Moving within the hovered line makes no renderer call.
    dialog.update_hover(120, 570, 0, 0);  // still line 1
    dialog.update_hover(100, 600, 0, 0);
    // Still outside, so no call: only the three changes reach the renderer.
    dialog.update_hover(100, 700, 0, 0);
    using H = std::tuple<int, int, int>;
    EXPECT_EQ(renderer.highlights, (std::vector<H>{{-1, 0, 2}, {0, 1, 2}, {1, -1, 2}}));

    // Without lines nothing is hovered and nothing is asked of the renderer.
    dialog.clear_text();
    // With no lines, no band can match, so the call reports false and asks nothing of the
    // renderer.
    EXPECT_FALSE(dialog.update_hover(100, 545, 0, 0));
    EXPECT_EQ(dialog.hovered_line, -1);
    EXPECT_EQ(renderer.highlights.size(), 3u);
}

TEST(StableObject, TheSubtitleBoxIsFixedToTheScreenAndNeverHit) {
    RecordingRenderer renderer;
    StableObject titres("Titres", 0, 4, true, false);
    titres.rect = {115, 20, 115, 20};
    // With the flag false the box grows downward from (115, 20): three lines give rows 20 to 80.
    titres.configure(&renderer, nullptr, 0xFFFFFF, false, 400, 0);
    titres.set_text(u"One\nTwo\nThree");
    EXPECT_EQ(titres.draw_rect(0, 0).rect, (SceneRect{115, 20, 515, 80}));
    EXPECT_EQ(titres.draw_rect(100, 0).rect, (SceneRect{215, 20, 615, 80})) << "the compositor takes 100 off";
    for (const auto& [x, y] : {std::pair{200, 40}, std::pair{115, 20}, std::pair{300, 70}})
        EXPECT_FALSE(titres.hit_test(x, y, 0, 0)) << x << "," << y;
    EXPECT_TRUE(titres.update_hover(200, 40, 0, 0)) << "it still knows its lines";
    EXPECT_EQ(titres.hovered_line, 1);

    // A hidden dialog box is not hit either.
    StableObject dialog("Dialog", 0, 4, false, true);
    dialog_box(dialog, renderer);
    dialog.set_text(u"Yes");
    EXPECT_FALSE(dialog.hit_test(100, 560, 0, 0));
    // The fourth constructor argument hid the box; show() makes it hittable.
    dialog.show();
    EXPECT_TRUE(dialog.hit_test(100, 560, 0, 0));
}

TEST(StableObject, ConfiguringLaysTheTextOutAgain) {
    StableObject dialog("Dialog", 0, 4, true, true);
    dialog.rect = {40, 580, 40, 580};
    dialog.set_text(u"Yes\nNo");
    // Lines are counted from the text even with no renderer to lay it out.
    EXPECT_EQ(dialog.line_count, 2) << "counted without a renderer";
    EXPECT_EQ(dialog.text_layout.height, 0);
    EXPECT_FALSE(dialog.hit_test(100, 560, 0, 0)) << "no box without a renderer";
    EXPECT_FALSE(dialog.update_hover(100, 560, 0, 0));

    RecordingRenderer first;
    // Configuring lays out the text that is already set.
    dialog.configure(&first, nullptr, 0x0000FF, true, 400, 0);
    ASSERT_EQ(first.layouts.size(), 1u);
    // The colour's lowest byte becomes the first of the three channels.
    EXPECT_EQ(dialog.colour, (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(dialog.text_layout.height, 40);

    RecordingRenderer second;
    dialog.configure(&second, nullptr, 0xFFFFFF, false, 500, 100);
    // Reconfiguring gives the old layout back to the first renderer before the second makes a new
    // one.
    EXPECT_EQ(first.releases, 1) << "the old layout goes back to the renderer that made it";
    ASSERT_EQ(second.layouts.size(), 1u);
    EXPECT_EQ(dialog.text_layout.width, 500);
    // The minimums 500 and 100 are larger than the defaults, so they set the size.
    EXPECT_EQ(dialog.text_layout.height, 100);
    // With the flag false the box hangs down from 580 instead of growing up to it.
    EXPECT_EQ(dialog.draw_rect(0, 0).rect, (SceneRect{40, 580, 540, 680}))
        << "no longer anchored at the bottom";
}

TEST(StableObject, TheRealRendererDrawsTheBoxTheObjectReports) {
    velkoran::test::FakeTextRasterizer rasterizer;
    ComposeTextRenderer renderer(&rasterizer);
    const FontRecord* font = renderer.open_font("/none/arial.ttf", 18);
    StableObject dialog("Dialog", 0, 4, true, true);
    dialog.rect = {40, 580, 40, 580};
    dialog.configure(&renderer, font, 0xFFFFFF, true, 400, 0);
    dialog.set_text(u"Yes\nNo");
    ASSERT_EQ(dialog.text_layout.picture.height, 40);
    EXPECT_TRUE(dialog.update_hover(45, 565, 0, 0));
    // Line 1 is tinted: its text keeps only alpha and green.
    EXPECT_EQ(dialog.text_layout.picture.pixels[25 * 400 + 5], 0xFF00FF00u);
    EXPECT_EQ(dialog.text_layout.picture.pixels[5 * 400 + 5], 0xFFFFFFFFu);
    // Text capacities count char16_t units, hence the factor 2 to get bytes.
    EXPECT_EQ(dialog.memory_estimate(), sizeof(StableObject) + dialog.name.capacity() +
                                            2 * (dialog.text.capacity() + dialog.pending_text.capacity()));
}

TEST(StableObject, SavesTheBaseRecordOnly) {
    set_object_save_format({1, 0});
    // Cursor 7, z 4, hidden: values that differ from those of the object it is loaded into.
    StableObject box("Dialog", 7, 4, false, true);
    box.rect = {40, 580, 40, 580};
    box.set_text(u"Yes\nNo");
    box.append_line(u"pending");
    MemoryWriteStream out;
    box.save(out);

    // Starts visible and empty, so each checked field must come from the stream.
    StableObject back("", 0, 0, true, true);
    MemoryReadStream in(out.bytes);
    back.load(in);
    EXPECT_EQ(back.name, "Dialog");
    EXPECT_EQ(back.rect, box.rect);
    EXPECT_EQ(back.z, 4);
    EXPECT_EQ(back.cursor, 7);
    EXPECT_FALSE(back.visible);
    // Neither shown nor pending text is stored, so both come back empty and no lines are counted.
    EXPECT_TRUE(back.text.empty());
    EXPECT_TRUE(back.pending_text.empty());
    EXPECT_EQ(back.line_count, 0);
    MemoryWriteStream again;
    back.save(again);
    // Saving the loaded object gives the same bytes, so the record round-trips.
    EXPECT_EQ(again.bytes, out.bytes);
    reset_profile_state_for_testing();
}

}  // namespace
}  // namespace tamrel
