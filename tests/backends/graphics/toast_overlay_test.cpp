#include "backends/graphics/toast_overlay.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "backends/graphics/bitmap_font_8x8.h"

namespace velkoran {
namespace {

constexpr std::uint64_t kShownAt = 10'000;

std::vector<Primitive> draw_at(const ToastOverlay& toast, int width, int height, std::uint64_t now_ms) {
    std::vector<Primitive> queue;
    toast.draw(width, height, now_ms, queue);
    return queue;
}

int alpha_of(const Primitive& primitive) {
    return static_cast<int>(primitive.color >> 24);
}

// Lit glyph pixels of the character that starts at cell_x, as 8 rows of '#' and '.'.
std::vector<std::string> glyph_picture(const std::vector<Primitive>& queue, int cell_x, int text_y) {
    std::vector<std::string> rows(8, std::string(8, '.'));
    for (std::size_t i = 1; i < queue.size(); ++i) {
        const int column = (queue[i].a - cell_x) / 2;
        const int row = (queue[i].b - text_y) / 2;
        if (column >= 0 && column < 8 && row >= 0 && row < 8) rows[row][column] = '#';
    }
    return rows;
}

// A short notice stays whole for 2.6 s, as the launcher's toasts do, and then fades over 350 ms.
TEST(ToastOverlay, AlphaFollowsTheFadeOverTheLast350Ms) {
    ToastOverlay toast;
    toast.show("Windowed", kShownAt);
    struct Case {
        std::uint64_t after_ms;
        int box_alpha;  // -1: nothing drawn
        int text_alpha;
    };
    const Case cases[] = {
        {0, 200, 255}, {2600, 200, 255}, {2601, 199, 254}, {2775, 100, 128},
        {2949, 1, 1},  {2950, -1, -1},   {5000, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_ms);
        const auto queue = draw_at(toast, 800, 600, kShownAt + c.after_ms);
        if (c.box_alpha < 0) {
            EXPECT_TRUE(queue.empty());
            continue;
        }
        ASSERT_GT(queue.size(), 1u);
        EXPECT_EQ(alpha_of(queue[0]), c.box_alpha);
        for (std::size_t i = 1; i < queue.size(); ++i)
            ASSERT_EQ(alpha_of(queue[i]), c.text_alpha);
    }
}

TEST(ToastOverlay, OneCharacterGeometryAndColours) {
    ToastOverlay toast;
    toast.show("A", kShownAt);
    const int width = 801;  // odd, so the centring division truncates
    const int height = 600;
    const auto queue = draw_at(toast, width, height, kShownAt);
    ASSERT_FALSE(queue.empty());

    const Primitive& box = queue[0];
    const int box_x = (width - 32) / 2;
    EXPECT_EQ(box.kind, PrimitiveKind::FillRect);
    EXPECT_EQ(box.a, box_x);
    EXPECT_EQ(box.b, height - 68);
    EXPECT_EQ(box.c, 32);
    EXPECT_EQ(box.d, 28);
    EXPECT_EQ(box.color, 0xc8282828u);  // red, green, blue 40, alpha 200
    EXPECT_EQ(box.blend, BlendMode::Blend);

    for (std::size_t i = 1; i < queue.size(); ++i) {
        const Primitive& pixel = queue[i];
        EXPECT_EQ(pixel.kind, PrimitiveKind::FillRect);
        EXPECT_EQ(pixel.c, 2);
        EXPECT_EQ(pixel.d, 2);
        EXPECT_EQ(pixel.color, 0xffebebebu);
        EXPECT_EQ(pixel.blend, BlendMode::Blend);
        EXPECT_GE(pixel.a, box_x + 8);
        EXPECT_LE(pixel.a + pixel.c - 1, box_x + 23);
        EXPECT_GE(pixel.b, box.b + 6);
        EXPECT_LE(pixel.b + pixel.d - 1, box.b + 21);
        EXPECT_EQ(pixel.pixels, nullptr);
    }

    // Bit 0 is the leftmost pixel, byte 0 the top row.
    const std::vector<std::string> expected_a = {
        "..##....", ".####...", "##..##..", "##..##..", "######..", "##..##..", "##..##..", "........",
    };
    EXPECT_EQ(glyph_picture(queue, box_x + 8, height - 62), expected_a);
}

TEST(ToastOverlay, PixelsAreQueuedByteByByteRowByRowLeftToRight) {
    ToastOverlay toast;
    toast.show("T!", kShownAt);
    const auto queue = draw_at(toast, 400, 300, kShownAt);
    ASSERT_GT(queue.size(), 2u);
    // 'T' is 3f 2d 0c 0c 0c 0c 1e 00: its first lit pixels are row 0, columns 0 to 5.
    const int cell_x = queue[0].a + 8;
    const int text_y = 300 - 62;
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(queue[1 + column].a, cell_x + 2 * column);
        EXPECT_EQ(queue[1 + column].b, text_y);
    }
    int last_x = -1;
    int last_y = -1;
    bool in_second_cell = false;
    for (std::size_t i = 1; i < queue.size(); ++i) {
        const bool second = queue[i].a >= cell_x + 18;
        ASSERT_FALSE(in_second_cell && !second) << "a pixel of 'T' after one of '!'";
        if (second != in_second_cell) {
            in_second_cell = true;
            last_x = -1;
            last_y = -1;
        }
        ASSERT_TRUE(queue[i].b > last_y || (queue[i].b == last_y && queue[i].a > last_x)) << i;
        last_x = queue[i].a;
        last_y = queue[i].b;
    }
    EXPECT_TRUE(in_second_cell);
}

TEST(ToastOverlay, TextIsCutTo48Characters) {
    ToastOverlay toast;
    toast.show(std::string(60, 'x'), kShownAt);
    EXPECT_EQ(toast.text(), std::string(48, 'x'));
    // A Russian text is cut between its two-byte letters.
    std::string russian;
    for (int i = 0; i < 60; ++i)
        russian += "ж";
    toast.show(russian, kShownAt);
    EXPECT_EQ(toast.text(), russian.substr(0, 96));
    toast.show(std::string(48, 'y'), kShownAt);
    EXPECT_EQ(toast.text(), std::string(48, 'y'));

    // A box of 48 characters is wider than a 200-pixel frame and starts left of it.
    const auto queue = draw_at(toast, 200, 300, kShownAt);
    ASSERT_FALSE(queue.empty());
    EXPECT_EQ(queue[0].c, 878);
    EXPECT_EQ(queue[0].a, -339);
}

// A game's notice is on screen as long as it takes to read, by the rule of the launcher's toasts: a glance
// and 60 ms a character, 2.6 s at the least and 10 s at the most, before its fade. The time counts the
// characters shown: the first 48.
TEST(ToastOverlay, ANoticeStaysAsLongAsItTakesToRead) {
    const struct {
        std::string text;
        std::uint64_t whole_ms;  // shown without fading
    } cases[] = {
        {"Игра сохранена", 2600},
        {"Игру сохранить не удалось.", 2600},
        {"Сохранение не удалось: на диске нет места", 1000 + 41 * 60},
        {std::string(60, 'x'), 1000 + 48 * 60},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ToastOverlay toast;
        toast.show(c.text, kShownAt);
        EXPECT_EQ(toast.expires_ms(), kShownAt + c.whole_ms + ToastOverlay::kFadeMs);
        const auto whole = draw_at(toast, 800, 600, kShownAt + c.whole_ms);
        ASSERT_FALSE(whole.empty());
        EXPECT_EQ(alpha_of(whole[0]), 200) << "not faded yet";
        const auto fading = draw_at(toast, 800, 600, kShownAt + c.whole_ms + 1);
        ASSERT_FALSE(fading.empty());
        EXPECT_LT(alpha_of(fading[0]), 200);
    }
}

TEST(ToastOverlay, EmptyTextHidesAndNewTextRestartsTheTimer) {
    ToastOverlay toast;
    EXPECT_TRUE(draw_at(toast, 800, 600, 0).empty());

    toast.show("one", kShownAt);
    toast.show("", kShownAt + 100);
    EXPECT_EQ(toast.expires_ms(), 0u);
    EXPECT_TRUE(draw_at(toast, 800, 600, kShownAt + 100).empty());

    toast.show("one", kShownAt);
    toast.show("two", kShownAt + 1000);
    EXPECT_EQ(toast.expires_ms(), kShownAt + 3950);
    const auto queue = draw_at(toast, 800, 600, kShownAt + 3000);
    ASSERT_FALSE(queue.empty());
    EXPECT_EQ(alpha_of(queue[0]), 200);
    // After expiry the text stays stored but is no longer drawn.
    EXPECT_TRUE(draw_at(toast, 800, 600, kShownAt + 3950).empty());
    EXPECT_EQ(toast.text(), "two");
}

// A frame that takes long after the toast was asked for (the first with a filter the driver has just
// built) still shows the whole toast: its time runs from the first frame that draws it. Later frames do not
// start it again.
TEST(ToastOverlay, ItsTimeRunsFromTheFirstFrameThatShowsIt) {
    ToastOverlay toast;
    toast.show("Scale: Anime4K", kShownAt);
    constexpr std::uint64_t kLateFrame = kShownAt + 4000;
    constexpr std::uint64_t kWhole = 2600 + ToastOverlay::kFadeMs;
    toast.start_on_frame(kLateFrame);
    EXPECT_EQ(toast.expires_ms(), kLateFrame + kWhole);
    auto queue = draw_at(toast, 800, 600, kLateFrame);
    ASSERT_FALSE(queue.empty());
    EXPECT_EQ(alpha_of(queue[0]), 200) << "not faded";
    toast.start_on_frame(kLateFrame + 1000);
    EXPECT_EQ(toast.expires_ms(), kLateFrame + kWhole);
    EXPECT_TRUE(draw_at(toast, 800, 600, kLateFrame + kWhole).empty());

    // In time, the frame changes nothing; a new text waits for its own first frame.
    toast.show("Windowed", kShownAt);
    toast.start_on_frame(kShownAt);
    EXPECT_EQ(toast.expires_ms(), kShownAt + kWhole);
    toast.show("", kShownAt + 10);
    toast.start_on_frame(kShownAt + 5000);
    EXPECT_TRUE(draw_at(toast, 800, 600, kShownAt + 5000).empty()) << "nothing to show";
}

TEST(ToastOverlay, NothingForAnEmptyFrame) {
    ToastOverlay toast;
    toast.show("x", kShownAt);
    EXPECT_TRUE(draw_at(toast, 0, 600, kShownAt).empty());
    EXPECT_TRUE(draw_at(toast, 800, -1, kShownAt).empty());
}

TEST(ToastOverlay, CharactersWithoutGlyphDrawAsQuestionMarkAndBlanksStillAdvance) {
    auto pixel_count = [](std::string_view text) {
        ToastOverlay toast;
        toast.show(text, kShownAt);
        return draw_at(toast, 800, 600, kShownAt).size() - 1;
    };
    const std::size_t question = pixel_count("?");
    ASSERT_GT(question, 0u);
    EXPECT_EQ(pixel_count("\t"), question);
    EXPECT_EQ(pixel_count("\x7f"), 0u);
    EXPECT_EQ(pixel_count(" "), 0u);
    // A byte that is no UTF-8 is one '?', and so is a character the font lacks ("€").
    EXPECT_EQ(pixel_count("\xff"), question);
    EXPECT_EQ(pixel_count("\xe2\x82\xac"), question);
    // "Я" is one character of its own glyph.
    std::size_t lit = 0;
    for (const std::uint8_t row : bitmap_font_glyph_for(U'Я'))
        lit += static_cast<std::size_t>(std::popcount(row));
    EXPECT_EQ(pixel_count("\xd0\xaf"), lit);
    EXPECT_NE(lit, question);

    // The space and DEL take their 18-pixel cell: the 'x' after them starts two cells later.
    ToastOverlay toast;
    toast.show(" \x7fx", kShownAt);
    const auto queue = draw_at(toast, 800, 600, kShownAt);
    ASSERT_GT(queue.size(), 1u);
    EXPECT_EQ(queue[0].c, 18 * 3 + 14);
    for (std::size_t i = 1; i < queue.size(); ++i)
        EXPECT_GE(queue[i].a, queue[0].a + 8 + 36);
}

}  // namespace
}  // namespace velkoran
