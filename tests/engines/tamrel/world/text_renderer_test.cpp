// Text boxes: the font's bounding box from the TrueType header table, the box geometry over a rasterizer
// of plain w x 25 lines, the integer blend, highlighting without rendering again, the measuring renderer,
// and the real rasterizer with DejaVu Sans standing in for the game's "arial.ttf" (a picture of the boxes
// lands in build/shots for a look).
#include "engines/tamrel/world/text_renderer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "support/fake_text_rasterizer.h"
#include "support/log_capture.h"
#include "support/png_file.h"
#include "support/temp_dir.h"
#include "support/truetype_writer.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::test::FakeTextRasterizer;
using velkoran::test::TempDir;
using velkoran::test::truetype_bytes;
using velkoran::test::truetype_head_table;
using velkoran::test::TrueTypeSpec;
using Bytes = std::vector<std::uint8_t>;

const char* const kDejaVuSansPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TrueTypeSpec::Table table(std::string tag, Bytes body, std::optional<std::uint32_t> offset = std::nullopt) {
    return {std::move(tag), std::move(body), offset};
}

Bytes font_file(std::vector<TrueTypeSpec::Table> tables, std::optional<std::uint16_t> count = std::nullopt) {
    return truetype_bytes({std::move(tables), count});
}

Bytes head_font(std::uint16_t units_per_em, std::int16_t y_min, std::int16_t y_max) {
    return font_file({table("head", truetype_head_table(units_per_em, y_min, y_max))});
}

std::uint32_t pixel(const TextImage& image, int x, int y) {
    return image.pixels[static_cast<std::size_t>(y) * image.width + x];
}

TEST(FontBoxMetrics, ScaledFromTheHeaderTableAndRoundedUp) {
    struct Case {
        const char* what;
        int point_size;
        std::uint16_t units_per_em;
        std::int16_t y_min, y_max;
        FontBoxMetrics expected;
    };
    // Worked by hand: scale = (pt * 64 * 65536 + em / 2) / em; pixels(v) = (round(v * scale / 65536) + 63)
    // >> 6.
    const Case cases[] = {
        {"16 pt, 2048 units", 16, 2048, -500, 1900, {15, 19}},  // 950 -> 15, -250 -> -3
        {"18 pt, 1000 units", 18, 1000, -200, 800, {15, 19}},   // scale 75497: 922 -> 15, -230 -> -3
        {"12 pt, 1000 units", 12, 1000, -250, 750, {9, 13}},
        {"a box above the baseline", 16, 2048, 100, 200, {2, 2}},  // y_min rounds up to 1 pixel too
        {"a box of one row", 16, 2048, 0, -1, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(font_box_metrics_of(head_font(c.units_per_em, c.y_min, c.y_max), c.point_size), c.expected);
    }

    // The header table found after another one.
    const Bytes two =
        font_file({table("cmap", Bytes(30, 7)), table("head", truetype_head_table(2048, -500, 1900))});
    EXPECT_EQ(font_box_metrics_of(two, 16), (FontBoxMetrics{15, 19}));
}

TEST(FontBoxMetrics, FilesWithoutAUsableHeaderGiveNone) {
    const Bytes good = head_font(2048, -500, 1900);
    const Bytes head = truetype_head_table(2048, -500, 1900);
    const Bytes no_head = font_file({table("cmap", Bytes(60, 1))});
    const Bytes zero_count = font_file({table("head", head)}, 0);
    // Three records promised, the file ends inside the second: the head record is never reached.
    const Bytes lying_count = font_file({table("cmap", Bytes(4, 1))}, 3);
    const Bytes offset_zero = font_file({table("head", head, 0)});
    const Bytes offset_past_end = font_file({table("head", head, 60)});
    Bytes header_only = good;
    header_only.resize(12);
    Bytes short_directory = good;
    short_directory.resize(27);
    Bytes head_cut = good;
    head_cut.resize(28 + 43);  // the table's last field needs 28 + 44 bytes
    const struct {
        const char* what;
        Bytes file;
        int point_size;
    } cases[] = {
        {"empty file", {}, 16},
        {"11 bytes", Bytes(good.begin(), good.begin() + 11), 16},
        {"only the offset table", header_only, 16},
        {"27 bytes", short_directory, 16},
        {"table count 0", zero_count, 16},
        {"no head table", no_head, 16},
        {"count past the directory", lying_count, 16},
        {"head at offset 0", offset_zero, 16},
        {"head past the end", offset_past_end, 16},
        {"head cut short", head_cut, 16},
        {"0 units per em", head_font(0, -500, 1900), 16},
        {"box upside down", head_font(2048, 0, -1000), 16},
        {"point size 0", good, 0},
        {"point size -3", good, -3},
    };
    // The same files on disk, where only the directory and the head table are read.
    TempDir dir("velkoran-font-box");
    const std::filesystem::path path = dir.path() / "arial.ttf";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(font_box_metrics_of(c.file, c.point_size), std::nullopt);
        ASSERT_TRUE(velkoran::disk::write_all(path, c.file.data(), c.file.size()));
        EXPECT_EQ(font_box_metrics(path, c.point_size), std::nullopt);
    }
    ASSERT_TRUE(velkoran::disk::write_all(path, good.data(), good.size()));
    EXPECT_EQ(font_box_metrics(path, 16), font_box_metrics_of(good, 16));
    EXPECT_NE(font_box_metrics(path, 16), std::nullopt);

    // A missing file, and a box thousands of pixels high that would make every line image that tall.
    EXPECT_EQ(font_box_metrics("/nonexistent/arial.ttf", 16), std::nullopt);
    velkoran::test::LogCapture log;
    EXPECT_EQ(font_box_metrics_of(head_font(1, -32768, 32767), 18), std::nullopt);
    EXPECT_TRUE(log.contains(velkoran::LogLevel::Warning, "font_box_metrics: bounding box of"));
    EXPECT_EQ(font_box_metrics_of(head_font(1, -32768, 32767), 0x7FFFFFFF), std::nullopt) << "no overflow";
}

TEST(BlendLine, IntegerBlendOfEachPixel) {
    const struct {
        std::uint32_t source, below, expected;
    } cases[] = {
        {0x80FFFFFF, 0x80000000, 0xC07F7F7F},  // half white over the box: alpha 128 + 128 - 64
        {0x80000000, 0xFFFFFFFF, 0xFF7F7F7F},  // the differences wrap around below 0
        {0x40336699, 0x80102030, 0xA018314A},
        {0x02FFFFFF, 0x80000000, 0x80000000},  // alpha 2 leaves the picture alone
        {0x03FFFFFF, 0x80000000, 0x82020202},
        {0xFDFFFFFF, 0x80000000, 0xFDFFFFFF},  // alpha 253 replaces it outright
        {0xFC123456, 0x00000000, 0xFC113354},
    };
    for (const auto& c : cases) {
        TextImage line{{c.source}, 1, 1};
        TextImage picture{{c.below}, 1, 1};
        blend_line(line, 0, 1, 1, picture, 0);
        EXPECT_EQ(picture.pixels[0], c.expected) << std::hex << c.source << " over " << c.below;
    }
}

TEST(BlendLine, TheBandIsClippedToBothImages) {
    TextImage line{std::vector<std::uint32_t>(4 * 6, 0xFF0000FF), 4, 6};
    TextImage picture{std::vector<std::uint32_t>(3 * 5, kTextBoxBackground), 3, 5};
    blend_line(line, 2, 10, 10, picture, 1);  // 4 source rows left, 4 picture rows left, 3 columns
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(pixel(picture, x, y), y == 0 ? kTextBoxBackground : 0xFF0000FF) << x << "," << y;
    const TextImage before = picture;
    blend_line(line, 6, 4, 1, picture, 0);   // no source rows left
    blend_line(line, 0, 0, 6, picture, 0);   // no columns
    blend_line(line, 0, 4, 6, picture, 5);   // no picture rows left
    blend_line(line, -1, 4, 6, picture, 0);  // before the image
    EXPECT_EQ(picture.pixels, before.pixels);
}

// A renderer over the fake rasterizer; its fonts have no box metrics unless opened from a TrueType file.
class ComposeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        rasterizer_.code_rows = true;
        font_ = renderer_.open_font((dir_ / "none.ttf").string(), 16);
        ASSERT_NE(font_, nullptr);
    }

    TextLayout layout(std::u16string_view text, int min_width = 0, int min_height = 0,
                      std::uint64_t colour = 0xFFFFFF) {
        return renderer_.layout_text(text, font_, colour, min_width, min_height);
    }

    TempDir dir_;
    FakeTextRasterizer rasterizer_;
    ComposeTextRenderer renderer_{&rasterizer_, {}};
    const FontRecord* font_ = nullptr;
};

TEST_F(ComposeFixture, TwoLinesStackTheMiddleBandsOfTheirImages) {
    EXPECT_EQ(font_->ascent, 20);
    EXPECT_EQ(font_->box_height, 0) << "no file, no box metrics";
    const TextLayout box = layout(u"A\nBC");
    ASSERT_EQ(box.lines.size(), 2u);
    EXPECT_EQ(box.lines[0].width, 10);
    EXPECT_EQ(box.lines[1].width, 20);
    EXPECT_EQ(box.lines[1].height, 25);
    EXPECT_EQ(box.width, 400);
    EXPECT_EQ(box.height, 40);
    ASSERT_EQ(box.picture.width, 400);
    ASSERT_EQ(box.picture.height, 40);
    // Step 20: each line shows rows 2 to 21 of its image (the row number is in the red byte).
    for (int y = 0; y < 40; ++y) {
        const std::uint32_t source_row = static_cast<std::uint32_t>(y % 20 + 2);
        EXPECT_EQ(pixel(box.picture, 0, y), 0xFF00FFFF | source_row << 16) << y;
        EXPECT_EQ(pixel(box.picture, 15, y), y < 20 ? kTextBoxBackground : (0xFF00FFFF | source_row << 16))
            << y;
        EXPECT_EQ(pixel(box.picture, 399, y), kTextBoxBackground);
    }
}

TEST_F(ComposeFixture, BoxSizes) {
    const struct {
        const char16_t* text;
        int min_width, min_height;
        std::int32_t width, height;
    } cases[] = {
        {u"A", 0, 0, 400, 40},                // at least 400 x 2 steps
        {u"A\nB\nC\nD\nE", 0, 50, 400, 100},  // five steps beat the minimum height
        {u"A\nB", 0, 150, 400, 150},
        {u"A", 100, 10, 100, 20},  // minimums replace the defaults
        {u"A", 500, 0, 500, 40},
        {u"0123456789012345678901234567890123456789012345", 0, 0, 460, 40},  // a long line widens the box
        {u"A\n", 0, 0, 400, 40},
        {u"A\r\nB", 0, 0, 400, 40},  // a carriage return is just a unit of the line
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
        const TextLayout box = layout(c.text, c.min_width, c.min_height);
        EXPECT_EQ(box.width, c.width);
        EXPECT_EQ(box.height, c.height);
        EXPECT_EQ(box.picture.width, c.width);
        EXPECT_EQ(box.picture.height, c.height);
        EXPECT_EQ(box.picture.pixels.size(), static_cast<std::size_t>(c.width) * c.height);
    }
}

TEST_F(ComposeFixture, ColourBytesAndLinesRenderedAsAsked) {
    rasterizer_.code_rows = false;
    rasterizer_.renders.clear();
    const TextLayout box = layout(u"A\n", 0, 0, 0xABCD0000123456ull);  // higher bytes ignored
    EXPECT_EQ(rasterizer_.renders, (std::vector<std::u16string>{u"A", u""})) << "the empty line as a space";
    ASSERT_EQ(box.lines.size(), 2u);
    EXPECT_EQ(box.lines[1].width, 10);
    EXPECT_EQ(pixel(box.picture, 0, 0), 0xFF563412u) << "red from the lowest byte, blue from the third";
}

TEST_F(ComposeFixture, TextsThatDoNotRender) {
    EXPECT_TRUE(layout(u"").lines.empty());
    EXPECT_EQ(renderer_.layout_text(u"A", nullptr, 0xFFFFFF, 0, 0).width, 0) << "no font";

    rasterizer_.refused_texts = {u"bad"};
    const TextLayout first_refused = layout(u"bad\nB");
    EXPECT_TRUE(first_refused.lines.empty());
    EXPECT_TRUE(first_refused.picture.pixels.empty());
    EXPECT_EQ(first_refused.width, 0);
    EXPECT_EQ(first_refused.height, 0);

    // A later line that fails leaves its band of background.
    const TextLayout second_refused = layout(u"A\nbad\nC");
    ASSERT_EQ(second_refused.lines.size(), 3u);
    EXPECT_TRUE(second_refused.lines[1].pixels.empty());
    EXPECT_EQ(second_refused.height, 60);
    for (int y = 20; y < 40; ++y)
        EXPECT_EQ(pixel(second_refused.picture, 0, y), kTextBoxBackground);
    EXPECT_NE(pixel(second_refused.picture, 0, 40), kTextBoxBackground);

    // A first line of zero height is no line.
    rasterizer_.refused_texts.clear();
    rasterizer_.line_heights = {{u"flat", 0}};
    EXPECT_EQ(layout(u"flat\nB").width, 0);
}

TEST_F(ComposeFixture, LinesOfUnequalHeightStayInsideTheirImages) {
    rasterizer_.line_heights = {{u"low", 3}};
    const TextLayout box = layout(u"A\nlow\nC");
    ASSERT_EQ(box.lines.size(), 3u);
    // Row 2 of the 3-row line is its last: rows 21 to 39 keep the background.
    EXPECT_EQ(pixel(box.picture, 0, 20), 0xFF02FFFFu);
    EXPECT_EQ(pixel(box.picture, 0, 21), kTextBoxBackground);
    EXPECT_EQ(pixel(box.picture, 0, 39), kTextBoxBackground);
}

TEST_F(ComposeFixture, TextsBeyondAnyScreenAreRefused) {
    velkoran::test::LogCapture log;
    std::u16string tall(500, u'\n');  // 501 lines of 20 rows
    rasterizer_.renders.clear();
    EXPECT_EQ(layout(tall).height, 0);
    EXPECT_EQ(rasterizer_.renders.size(), 1u) << "refused after the first line";
    EXPECT_TRUE(log.contains(velkoran::LogLevel::Warning, "ComposeTextRenderer:"));
    EXPECT_EQ(layout(std::u16string(9000, u'x')).width, 0) << "a line wider than any box";
    EXPECT_EQ(layout(u"A", 9000).width, 0);
}

TEST_F(ComposeFixture, FontBoxPutsEveryBaselineAtTheBoxAscent) {
    const fs::path font_file = dir_ / "box.ttf";
    const Bytes blob = head_font(2048, -500, 1900);  // 16 pt: box ascent 15, height 19
    ASSERT_TRUE(velkoran::disk::write_all(font_file, blob.data(), blob.size()));
    const FontRecord* boxed = renderer_.open_font(font_file.string(), 16);
    ASSERT_NE(boxed, nullptr);
    EXPECT_EQ(boxed->box_ascent, 15);
    EXPECT_EQ(boxed->box_height, 19);
    EXPECT_EQ(renderer_.font_count(), 2u);

    const TextLayout box = renderer_.layout_text(u"A\nB", boxed, 0xFFFFFF, 0, 0);
    ASSERT_EQ(box.lines.size(), 2u);
    // Rendered row k moved to k + 15 - 20: rows 0 to 4 dropped, row 23 is the image's last.
    EXPECT_EQ(box.lines[0].height, 19);
    EXPECT_EQ(pixel(box.lines[0], 0, 0), 0xFF05FFFFu);
    EXPECT_EQ(pixel(box.lines[0], 0, 18), 0xFF17FFFFu);
    // Step 15, band from row 2: the picture's first row is rendered row 7.
    EXPECT_EQ(box.height, 30);
    EXPECT_EQ(pixel(box.picture, 0, 0), 0xFF07FFFFu);
    EXPECT_EQ(pixel(box.picture, 0, 15), 0xFF07FFFFu);

    rasterizer_.refused_paths = {"/nowhere.ttf"};
    EXPECT_EQ(renderer_.open_font("/nowhere.ttf", 16), nullptr);
    EXPECT_EQ(renderer_.font_count(), 2u);
}

// A font that cannot be drawn with is stood in for by the first fallback that can, with one line for the
// file however many sizes are asked of it; a FIFO in its place is never opened.
TEST_F(ComposeFixture, AFontThatCannotBeDrawnWithFallsBack) {
    const fs::path fifo = dir_ / "fifo.ttf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    rasterizer_.refused_paths = {"/refused.ttf", "/first.ttf"};
    ComposeTextRenderer renderer(&rasterizer_, {"/first.ttf", "/second.ttf"});
    velkoran::test::LogCapture log;
    for (const int points : {16, 18}) {
        const FontRecord* refused = renderer.open_font("/refused.ttf", points);
        ASSERT_NE(refused, nullptr);
        EXPECT_EQ(refused->path, "/second.ttf");
        EXPECT_GT(renderer.layout_text(u"Да", refused, 0xFFFFFF, 0, 0).width, 0);
        const FontRecord* from_fifo = renderer.open_font(fifo.string(), points);
        ASSERT_NE(from_fifo, nullptr);
        EXPECT_EQ(from_fifo->path, "/second.ttf");
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second,
              "ComposeTextRenderer: the font /refused.ttf is missing: texts are drawn in /second.ttf");
    EXPECT_EQ(lines[1].second, "ComposeTextRenderer: the font " + fifo.string() +
                                   " is a FIFO, not a regular file: texts are drawn in /second.ttf");
    for (const auto& opened : rasterizer_.opened)
        EXPECT_NE(opened.path, fifo.string()) << "the FIFO is never opened";

    // A font that opens but draws no ink is no font either; without a fallback, texts stay empty.
    rasterizer_.alpha = 0;
    ComposeTextRenderer bare(&rasterizer_, {});
    EXPECT_EQ(bare.open_font("/inkless.ttf", 16), nullptr);
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(
        log.lines().back().second,
        "ComposeTextRenderer: the font /inkless.ttf is missing, and no other font can be drawn with: texts "
        "stay empty");
}

// Fonts opened ahead are given by open_font at their size without opening them again; one that cannot be
// drawn with is named, and stood in for, only when open_font asks for it.
TEST_F(ComposeFixture, FontsOpenedAheadAreGivenWithoutOpeningAgain) {
    rasterizer_.refused_paths = {"/refused.ttf"};
    ComposeTextRenderer renderer(&rasterizer_, {"/fallback.ttf"});
    velkoran::test::LogCapture log;
    renderer.open_ahead("/game.ttf", 16);
    renderer.open_ahead("/game.ttf", 18);
    renderer.open_ahead("/refused.ttf", 16);
    EXPECT_TRUE(log.lines().empty());
    const std::size_t opened = rasterizer_.opened.size();
    EXPECT_EQ(renderer.font_count(), 2u);

    const FontRecord* at18 = renderer.open_font("/game.ttf", 18);
    const FontRecord* at16 = renderer.open_font("/game.ttf", 16);
    ASSERT_NE(at16, nullptr);
    ASSERT_NE(at18, nullptr);
    EXPECT_NE(at16, at18);
    EXPECT_EQ(rasterizer_.opened.size(), opened) << "nothing opened again";
    // A size not opened ahead, or one asked for again, is opened as ever.
    EXPECT_NE(renderer.open_font("/game.ttf", 20), nullptr);
    EXPECT_NE(renderer.open_font("/game.ttf", 16), at16);
    EXPECT_EQ(renderer.font_count(), 4u);

    const FontRecord* refused = renderer.open_font("/refused.ttf", 16);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->path, "/fallback.ttf");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second,
              "ComposeTextRenderer: the font /refused.ttf is missing: texts are drawn in /fallback.ttf");
}

TEST_F(ComposeFixture, HighlightTintsOneLineAndRestoresTheOtherWithoutRendering) {
    TextLayout box = layout(u"A\nB\nC");
    ASSERT_EQ(box.height, 60);
    const TextImage plain = box.picture;
    rasterizer_.renders.clear();

    const auto expect_rows = [&](int tinted) {
        for (int y = 0; y < 60; ++y) {
            for (int x : {0, 5, 399}) {
                const std::uint32_t original = pixel(plain, x, y);
                const bool in_tint = tinted >= 0 && y / 20 == tinted;
                ASSERT_EQ(pixel(box.picture, x, y), in_tint ? original & 0xFF00FF00u : original)
                    << "tinted " << tinted << " at " << x << "," << y;
            }
        }
    };
    renderer_.highlight(box, -1, 1, 3);
    expect_rows(1);
    renderer_.highlight(box, 1, 2, 3);
    expect_rows(2);
    renderer_.highlight(box, 2, 2, 3);  // the same line: only the tint again
    expect_rows(2);
    renderer_.highlight(box, 2, -1, 3);
    expect_rows(-1);
    EXPECT_EQ(box.picture.pixels, plain.pixels);
    EXPECT_TRUE(rasterizer_.renders.empty());

    // Bands follow the box height, not the drawn lines: in a box 100 high, line 0's band is rows 0 to 49
    // and takes in the drawn line 1; restoring line 0 redraws its own 20 rows.
    TextLayout tall = layout(u"A\nB", 0, 100);
    const TextImage tall_plain = tall.picture;
    renderer_.highlight(tall, -1, 0, 2);
    for (int y : {0, 30, 49})
        EXPECT_EQ(pixel(tall.picture, 0, y), pixel(tall_plain, 0, y) & 0xFF00FF00u) << y;
    EXPECT_EQ(pixel(tall.picture, 0, 50), pixel(tall_plain, 0, 50));
    renderer_.highlight(tall, 0, 1, 2);
    EXPECT_EQ(pixel(tall.picture, 0, 10), pixel(tall_plain, 0, 10));

    // Nothing to do for an empty layout, no lines or lines past the box.
    TextLayout empty;
    renderer_.highlight(empty, 0, 1, 2);
    const TextImage before = box.picture;
    renderer_.highlight(box, -1, 1, 0);
    renderer_.highlight(box, 7, 9, 3);
    EXPECT_EQ(box.picture.pixels, before.pixels);
}

TEST_F(ComposeFixture, ReleaseEmptiesTheLayout) {
    TextLayout box = layout(u"A\nB");
    renderer_.release(box);
    EXPECT_TRUE(box.lines.empty());
    EXPECT_TRUE(box.picture.pixels.empty());
    EXPECT_EQ(box.picture.width, 0);
    EXPECT_EQ(box.picture.height, 0);
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, 0);
}

TEST(NullTextRenderer, MeasuresWithoutDrawing) {
    NullTextRenderer renderer;
    EXPECT_EQ(renderer.open_font(kDejaVuSansPath, 16), nullptr);
    const struct {
        const char16_t* text;
        int min_width, min_height;
        std::size_t lines;
        std::int32_t width, height;
    } cases[] = {
        {u"", 0, 0, 0, 0, 0},           {u"one", 0, 0, 1, 400, 40},  {u"a\nb\nc", 0, 0, 3, 400, 60},
        {u"a\nb", 500, 90, 2, 500, 90}, {u"a", 100, 10, 1, 400, 40},
    };
    for (const auto& c : cases) {
        TextLayout box = renderer.layout_text(c.text, nullptr, 0xFFFFFF, c.min_width, c.min_height);
        EXPECT_EQ(box.lines.size(), c.lines);
        EXPECT_EQ(box.width, c.width);
        EXPECT_EQ(box.height, c.height);
        EXPECT_TRUE(box.picture.pixels.empty());
        renderer.highlight(box, -1, 0, 1);
        renderer.release(box);
        EXPECT_EQ(box.width, 0);
    }
}

// The real rasterizer over DejaVu Sans, copied into a game folder under the game's font name.
class RealFontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(kDejaVuSansPath))
            GTEST_SKIP() << kDejaVuSansPath << " is missing (fonts-dejavu-core)";
        font_path_ = text_font_path(dir_.path());
        fs::copy_file(kDejaVuSansPath, font_path_);
        rasterizer_ = velkoran::create_text_rasterizer();
        renderer_ = std::make_unique<ComposeTextRenderer>(rasterizer_.get());
    }

    TempDir dir_;
    fs::path font_path_;
    velkoran::PluginPtr<velkoran::TextRasterizer> rasterizer_;
    std::unique_ptr<ComposeTextRenderer> renderer_;
};

// Alpha-blends the box onto a picture of the scene at (x, y) as the frame would show it.
void paint(velkoran::test::RgbaImage& scene, const TextImage& box, int x0, int y0) {
    for (int y = 0; y < box.height; ++y) {
        for (int x = 0; x < box.width; ++x) {
            const std::uint32_t p = pixel(box, x, y);
            const std::uint32_t a = p >> 24;
            std::uint8_t* d = &scene.rgba[(static_cast<std::size_t>(y0 + y) * scene.width + x0 + x) * 4];
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t s = (p >> (16 - 8 * c)) & 0xFF;
                d[c] = static_cast<std::uint8_t>((s * a + d[c] * (255 - a)) / 255);
            }
        }
    }
}

TEST_F(RealFontTest, SubtitleAndDialogBoxesInDejaVuSans) {
    EXPECT_EQ(font_path_, dir_.path() / "arial.ttf");
    const FontRecord* titres = renderer_->open_font(font_path_.string(), 16);
    const FontRecord* dialog = renderer_->open_font(font_path_.string(), 18);
    ASSERT_NE(titres, nullptr);
    ASSERT_NE(dialog, nullptr);
    EXPECT_GT(titres->ascent, 10);
    ASSERT_EQ(font_box_metrics(font_path_, 18), (FontBoxMetrics{dialog->box_ascent, dialog->box_height}));
    EXPECT_GE(dialog->box_ascent, dialog->ascent);
    EXPECT_GT(dialog->box_height, 18);
    EXPECT_LT(dialog->box_height, 3 * 18);

    const TextLayout subtitle = renderer_->layout_text(
        u"Привет! Это субтитр.\nВторая строка — длиннее первой, "
        u"и она шире четырёхсот пикселей.",
        titres, 0xFFFFFF, 400, 0);
    TextLayout answers =
        renderer_->layout_text(u"Да, конечно.\nНет, спасибо.\nМожет быть…", dialog, 0xFFFFFF, 400, 0);
    ASSERT_EQ(subtitle.lines.size(), 2u);
    ASSERT_EQ(answers.lines.size(), 3u);
    for (const TextImage& line : answers.lines)
        EXPECT_EQ(line.height, dialog->box_height);
    EXPECT_GT(subtitle.width, 400) << "the long line widens the box";
    const int step = static_cast<int>(dialog->box_height * 0.8);
    EXPECT_EQ(answers.height, 3 * step);
    EXPECT_EQ(answers.width, 400);

    // Every pixel is at least the box's half-opaque black; the text is white and opaque somewhere in each
    // line's band; the right of the box is background.
    for (int line = 0; line < 3; ++line) {
        bool opaque_white = false;
        for (int y = line * step; y < (line + 1) * step; ++y)
            for (int x = 0; x < answers.width; ++x) {
                const std::uint32_t p = pixel(answers.picture, x, y);
                ASSERT_GE(p >> 24, 0x80u);
                opaque_white |= p == 0xFFFFFFFF;
            }
        EXPECT_TRUE(opaque_white) << "line " << line;
    }
    EXPECT_EQ(pixel(answers.picture, 399, 0), kTextBoxBackground);

    velkoran::test::RgbaImage scene{800, 600, {}};
    scene.rgba.resize(800 * 600 * 4);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) {
            std::uint8_t* d = &scene.rgba[(static_cast<std::size_t>(y) * 800 + x) * 4];
            d[0] = static_cast<std::uint8_t>(60 + x / 8);
            d[1] = static_cast<std::uint8_t>(120 + y / 6);
            d[2] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 200 : 90);
            d[3] = 255;
        }
    paint(scene, subtitle.picture, 115, 20);  // the subtitle box's place
    renderer_->highlight(answers, -1, 1, 3);
    bool green_only = true;
    for (int y = step; y < 2 * step; ++y)
        for (int x = 0; x < answers.width; ++x)
            green_only &= (pixel(answers.picture, x, y) & 0x00FF00FF) == 0;
    EXPECT_TRUE(green_only);
    paint(scene, answers.picture, 40, 580 - answers.height);  // the dialog box, grown upward from y 580

    EXPECT_TRUE(
        velkoran::test::write_review_shot(fs::path(TAMREL_TEXT_SHOT_DIR) / "tamrel-text-boxes.png", scene));
}

// A damaged "arial.ttf" never leaves the game's texts invisible: each gives one line naming what is wrong
// with it, and the texts are drawn in a readable font.
TEST_F(RealFontTest, ADamagedFontFallsBackToAReadableOneWithOneLine) {
    const Bytes dejavu = velkoran::disk::read_all(kDejaVuSansPath).value_or(Bytes{});
    ASSERT_GT(dejavu.size(), 100000u);
    Bytes wrong_magic = dejavu;
    wrong_magic[0] = 'X';
    const Bytes header_only = head_font(2048, -500, 1900);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* fault;
    } cases[] = {
        {"missing", [](const fs::path&) {}, "is missing"},
        {"empty", [](const fs::path& p) { velkoran::disk::write_all(p, "", 0); }, "is empty"},
        {"cut to its tables", [&](const fs::path& p) { velkoran::disk::write_all(p, dejavu.data(), 300); },
         "is no font that can be drawn with (damaged)"},
        {"cut in half",
         [&](const fs::path& p) { velkoran::disk::write_all(p, dejavu.data(), dejavu.size() / 2); },
         "is no font that can be drawn with (damaged)"},
        {"wrong magic",
         [&](const fs::path& p) { velkoran::disk::write_all(p, wrong_magic.data(), wrong_magic.size()); },
         "is no font that can be drawn with (damaged)"},
        {"a header table alone",
         [&](const fs::path& p) { velkoran::disk::write_all(p, header_only.data(), header_only.size()); },
         "is no font that can be drawn with (damaged)"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); },
         "is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path game = dir_ / c.name;
        fs::create_directories(game);
        const fs::path font_path = text_font_path(game);
        c.make(font_path);
        velkoran::test::LogCapture log;
        ComposeTextRenderer renderer(rasterizer_.get(), {kDejaVuSansPath});
        const FontRecord* titres = renderer.open_font(font_path.string(), 16);
        const FontRecord* dialog = renderer.open_font(font_path.string(), 18);
        ASSERT_NE(titres, nullptr);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->path, kDejaVuSansPath);
        const TextLayout answer = renderer.layout_text(u"Да, конечно.", dialog, 0xFFFFFF, 0, 0);
        ASSERT_GT(answer.width, 0);
        EXPECT_TRUE(std::any_of(answer.picture.pixels.begin(), answer.picture.pixels.end(),
                                [](std::uint32_t p) { return p == 0xFFFFFFFF; }))
            << "white letters on the box";
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].second, "ComposeTextRenderer: the font " + font_path.string() + " " + c.fault +
                                       ": texts are drawn in " + kDejaVuSansPath);

        ComposeTextRenderer bare(rasterizer_.get(), {});
        EXPECT_EQ(bare.open_font(font_path.string(), 16), nullptr) << "no font without a fallback";
    }
}

TEST_F(RealFontTest, TextsThatDoNotRender) {
    const FontRecord* font = renderer_->open_font(font_path_.string(), 16);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->path, font_path_.string());
    // The rasterizer stops at a 0 unit: a first line starting with one renders nothing.
    const std::u16string nul_first{u'\0', u'x', u'\n', u'y'};
    EXPECT_EQ(renderer_->layout_text(nul_first, font, 0xFFFFFF, 0, 0).width, 0);
    EXPECT_GT(renderer_->layout_text(u"x\n", font, 0xFFFFFF, 0, 0).width, 0);
}

}  // namespace
}  // namespace tamrel
