/*
 * Tests the font atlas that is built ahead and kept in a folder. A later start takes it instead of
 * building it, as long as its key matches. The fixture's start() gives each start a KeptFontAtlas
 * for a builder string, builds ahead, then writes whatever release_kept hands back.
 * expect_same_atlas checks that a taken atlas matches a built one in every part ImGui draws from.
 * The tests cover key changes, damaged or hostile atlas and display-size files, and a folder that
 * cannot be written. Each refusal must cost one log line and still leave an atlas identical to one
 * built without a folder.
 */
#include "gui/kept_fonts.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gui/embedded_file_interface.h"
#include "gui/gui_fonts.h"
#include "platform/log.h"
#include "support/hostile_file.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file gives an empty string, because the stream yields no characters.
std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    // Whatever stands at the path (a folder, FIFO or link) is removed first, so the ofstream
    // creates a regular file rather than writing through a link.
    fs::remove_all(file);
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t inode_of(const fs::path& file) {
    struct stat status {};
    // lstat reports a link's own inode rather than its target's, and a missing path gives 0. The
    // tests read an unchanged inode as "not written again" and a changed one as "written anew".
    return ::lstat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Every part of two atlases ImGui draws from: the pixels, the white pixel's and lines' coordinates, and
// each font's metrics, glyphs and lookup tables.
void expect_same_atlas(ImFontAtlas& want, ImFontAtlas& got) {
    unsigned char* want_pixels = nullptr;
    unsigned char* got_pixels = nullptr;
    int want_w = 0, want_h = 0, got_w = 0, got_h = 0;
    // Alpha8 is one byte per pixel, which is why the pixel memcmp below covers want_w * want_h
    // bytes.
    want.GetTexDataAsAlpha8(&want_pixels, &want_w, &want_h);
    got.GetTexDataAsAlpha8(&got_pixels, &got_w, &got_h);
    ASSERT_EQ(got_w, want_w);
    ASSERT_EQ(got_h, want_h);
    EXPECT_EQ(std::memcmp(got_pixels, want_pixels, static_cast<std::size_t>(want_w) * want_h), 0) << "pixels";
    EXPECT_EQ(got.TexUvScale.x, want.TexUvScale.x);
    EXPECT_EQ(got.TexUvScale.y, want.TexUvScale.y);
    EXPECT_EQ(got.TexUvWhitePixel.x, want.TexUvWhitePixel.x);
    EXPECT_EQ(got.TexUvWhitePixel.y, want.TexUvWhitePixel.y);
    EXPECT_EQ(std::memcmp(got.TexUvLines, want.TexUvLines, sizeof want.TexUvLines), 0) << "lines";
    EXPECT_TRUE(got.IsBuilt());
    ASSERT_EQ(got.Fonts.Size, want.Fonts.Size);
    for (int i = 0; i < want.Fonts.Size; ++i) {
        const ImFont& w = *want.Fonts[i];
        const ImFont& g = *got.Fonts[i];
        SCOPED_TRACE(w.GetDebugName());
        EXPECT_EQ(g.FontSize, w.FontSize);
        EXPECT_EQ(g.Ascent, w.Ascent);
        EXPECT_EQ(g.Descent, w.Descent);
        EXPECT_EQ(g.MetricsTotalSurface, w.MetricsTotalSurface);
        EXPECT_EQ(g.ConfigDataCount, w.ConfigDataCount);
        // Pointers cannot be compared across atlases. Instead, each font must point at its own
        // atlas's config i and at its own atlas, so a taken atlas has rebuilt these links rather
        // than keeping foreign ones.
        EXPECT_EQ(g.ConfigData, &got.ConfigData[i]);
        EXPECT_EQ(g.ContainerAtlas, &got);
        EXPECT_EQ(g.FallbackChar, w.FallbackChar);
        EXPECT_EQ(g.EllipsisChar, w.EllipsisChar);
#if IMGUI_VERSION_NUM < 18900
        EXPECT_EQ(g.DotChar, w.DotChar);
#endif
#if IMGUI_VERSION_NUM >= 19000
        EXPECT_EQ(g.EllipsisCharCount, w.EllipsisCharCount);
        EXPECT_EQ(g.EllipsisWidth, w.EllipsisWidth);
        EXPECT_EQ(g.EllipsisCharStep, w.EllipsisCharStep);
#endif
        EXPECT_EQ(g.FallbackAdvanceX, w.FallbackAdvanceX);
        ASSERT_NE(g.FallbackGlyph, nullptr);
        // The fallback glyph is compared by codepoint, since its pointer lies in each atlas's own
        // glyph array.
        EXPECT_EQ(g.FallbackGlyph->Codepoint, w.FallbackGlyph->Codepoint);
        EXPECT_EQ(std::memcmp(g.Used4kPagesMap, w.Used4kPagesMap, sizeof w.Used4kPagesMap), 0);
        ASSERT_EQ(g.Glyphs.Size, w.Glyphs.Size);
        for (int k = 0; k < w.Glyphs.Size; ++k) {
            const ImFontGlyph& a = w.Glyphs[k];
            const ImFontGlyph& b = g.Glyphs[k];
            // Fields are compared one by one, so padding and bit-field layout inside ImFontGlyph
            // do not affect the result.
            EXPECT_TRUE(a.Codepoint == b.Codepoint && a.Visible == b.Visible && a.Colored == b.Colored &&
                        a.AdvanceX == b.AdvanceX && a.X0 == b.X0 && a.Y0 == b.Y0 && a.X1 == b.X1 &&
                        a.Y1 == b.Y1 && a.U0 == b.U0 && a.V0 == b.V0 && a.U1 == b.U1 && a.V1 == b.V1)
                << "glyph " << k << " U+" << std::hex << a.Codepoint;
        }
        // The four-iterator std::equal also fails when the two tables differ in length.
        EXPECT_TRUE(std::equal(g.IndexAdvanceX.begin(), g.IndexAdvanceX.end(), w.IndexAdvanceX.begin(),
                               w.IndexAdvanceX.end()));
        EXPECT_TRUE(std::equal(g.IndexLookup.begin(), g.IndexLookup.end(), w.IndexLookup.begin(),
                               w.IndexLookup.end()));
    }
}

class KeptFontsTest : public ::testing::Test {
  protected:
    // A start's fonts: built ahead at `ratio`, the atlas kept in the folder (written once built, when
    // it was built). Without `builder`, nothing is kept.
    std::unique_ptr<GuiFonts> start(float ratio, const char* builder = "builder 1",
                                    const std::vector<DisplaySize>& display = {}) {
        auto fonts = std::make_unique<GuiFonts>(files_);
        // Every start loads the same nonexistent path, so all starts within a test see the same
        // font sources.
        fonts->load({"/nonexistent/font.ttf"});
        fonts->pin_ratio(ratio);
        fonts->expect_display(display);
        // The builder string is part of the key. A file kept under "builder 1" is refused by a
        // start that uses "builder 2".
        if (builder != nullptr) fonts->keep_ahead_in(std::make_unique<KeptFontAtlas>(folder_, builder));
        fonts->build_ahead();
        // Writing happens only for what release_kept returns. After a take, the file keeps its
        // inode, so a taken atlas is not written back.
        if (std::unique_ptr<KeptFontAtlas> kept = fonts->release_kept()) kept->write();
        return fonts;
    }
    fs::path file() const { return folder_ / KeptFontAtlas::kFileName; }
    // A refused file is expected to cost exactly one line, at either Warning or Info, so both
    // levels are counted.
    int refusals() const {
        return log_.count_starting_with(LogLevel::Warning, "gui-host: the kept font atlas") +
               log_.count_starting_with(LogLevel::Info, "gui-host: the kept font atlas");
    }

    velkoran::test::LogRecorder log_;
    velkoran::test::TempDir dir_;
    // This folder is two levels below the temp dir and does not exist before the first start,
    // which must create it to keep the file.
    fs::path folder_ = dir_ / "cache" / "fonts";
    EmbeddedFileInterface files_;
};

// A start takes the atlas an earlier start kept, the same in every part ImGui draws from, and writes
// nothing; a start whose atlas would be another (other sizes, another build of the program or its
// libraries) builds it anew, with one line, and keeps that one in its place.
TEST_F(KeptFontsTest, TheKeptAtlasIsTheBuiltOneAndATakeNeedsTheSameKey) {
    const std::unique_ptr<GuiFonts> built = start(1.0f);
    ASSERT_TRUE(fs::is_regular_file(file())) << log_.dump();
    const std::uint64_t kept = inode_of(file());

    const std::unique_ptr<GuiFonts> taken = start(1.0f);
    EXPECT_EQ(inode_of(file()), kept) << "taken, not built and written again";
    EXPECT_EQ(refusals(), 0) << log_.dump();
    ASSERT_NO_FATAL_FAILURE(expect_same_atlas(built->atlas(), taken->atlas()));
    // What follows the first frame builds as before: the whole atlas.
    EXPECT_TRUE(taken->pending());
    // At most three build calls are allowed, so a build that never finishes fails the check below
    // rather than looping.
    for (int i = 0; i < 3 && taken->pending(); ++i)
        taken->build();
    EXPECT_FALSE(taken->pending());
    const FontRef whole = taken->get(FontFace::inter_regular, 14.0f);
    ASSERT_TRUE(whole.exact);
    EXPECT_NE(whole.font->FindGlyphNoFallback(0x00E9), nullptr) << "the whole ranges";

    struct Case {
        float ratio;
        const char* builder;
    };
    // Each case differs in one part of the key from the file kept just before it. The first
    // changes the ratio from 1 to 2; the second keeps ratio 2 but changes the builder.
    for (const Case& c : {Case{2.0f, "builder 1"}, Case{2.0f, "builder 2"}}) {
        SCOPED_TRACE(std::to_string(c.ratio) + " " + c.builder);
        log_.clear();
        const std::uint64_t before = inode_of(file());
        const std::unique_ptr<GuiFonts> anew = start(c.ratio, c.builder);
        EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "gui-host: the kept font atlas"), 1)
            << log_.dump();
        EXPECT_NE(inode_of(file()), before) << "built and kept anew";
        // A start with no builder keeps nothing, so its atlas is the plain built one that the kept
        // atlas must equal.
        const std::unique_ptr<GuiFonts> reference = start(c.ratio, nullptr);
        ASSERT_NO_FATAL_FAILURE(expect_same_atlas(reference->atlas(), anew->atlas()));
        log_.clear();
        // A third start with the same key must take what "anew" kept, with no refusal line.
        const std::unique_ptr<GuiFonts> again = start(c.ratio, c.builder);
        EXPECT_EQ(refusals(), 0) << log_.dump();
        ASSERT_NO_FATAL_FAILURE(expect_same_atlas(reference->atlas(), again->atlas()));
    }
}

// The file is outside input: one cut short, damaged, forged with a good check but numbers out of bounds,
// of another kind than a regular file, or huge, is not taken and costs at most one line; the atlas is
// built as without it, and a good file takes its place.
TEST_F(KeptFontsTest, DamagedOrHostileFilesAreRefusedAndTheAtlasBuilt) {
    const std::unique_ptr<GuiFonts> reference = start(1.0f, nullptr);
    // This start keeps the good file whose bytes every case below starts from; its own return
    // value is not needed.
    start(1.0f);
    const std::string good = read_bytes(file());
    ASSERT_GT(good.size(), KeptFontAtlas::kHeaderBytes);
    const std::size_t head = KeptFontAtlas::kHeaderBytes;

    // Offsets into what follows the header: the texture's size, the line count, 4 + 4 * lines floats of
    // coordinates, the font count, then the first font: 8 numbers and its glyphs of 11.
    constexpr std::size_t kLines = IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1;
    // Width, height and line count take 12 bytes, followed by 4 + 4 * kLines floats of 4 bytes
    // each. If kLines were 64, that would be 12 + 4 * 260 = 1052 bytes.
    constexpr std::size_t kFontCount = 12 + 4 * (4 + 4 * kLines);
    constexpr std::size_t kFont = kFontCount + 4;
    // The glyph count is the last of the font's 8 numbers, at kFont + 28. Glyphs start right after
    // it, at 44 bytes each (11 numbers).
    constexpr std::size_t kGlyph = kFont + 8 * 4;
    // A forged file: one 32-bit number of the rest changed and the check made again.
    const auto forged = [&](std::size_t offset, std::uint32_t value) {
        std::string rest = good.substr(head);
        std::memcpy(rest.data() + offset, &value, 4);
        // The first 72 header bytes are kept as they were, and check_of of the changed rest is
        // placed between them and the rest. The only fault left is therefore the forged number,
        // not the check.
        return good.substr(0, 8 + 64) + KeptFontAtlas::check_of(rest) + rest;
    };
    // The float's bits are passed unchanged, so forged can place a float into a 32-bit slot.
    const auto f32 = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    // The first font's glyphs left out, its count 0, the check made again.
    const auto without_glyphs = [&] {
        std::string rest = good.substr(head);
        std::uint32_t count = 0;
        // The glyph count is read, that many 44-byte glyphs are cut from kGlyph on, and the count
        // is zeroed. The check is then recomputed, so the file stays self-consistent.
        std::memcpy(&count, rest.data() + kFont + 28, 4);
        rest.erase(kGlyph, std::size_t{count} * 44);
        std::memset(rest.data() + kFont + 28, 0, 4);
        return good.substr(0, 8 + 64) + KeptFontAtlas::check_of(rest) + rest;
    };

    struct Case {
        const char* name;
        std::function<bool()> put;
    };
    const auto bytes = [&](std::string text) {
        // The comma operator writes the bytes and then yields true, so text setups pass the ASSERT
        // on put().
        return [&, text] { return write_bytes(file(), text), true; };
    };
    const auto hostile = [&](velkoran::test::HostileFile kind) {
        // The helper's result is returned, so a hostile file that could not be made fails the case
        // at once.
        return [&, kind] { return velkoran::test::put_hostile_file(file(), kind); };
    };
    std::string flipped_pixel = good;
    // One byte near the end of the file is flipped while the check is left as it was.
    flipped_pixel[good.size() - 100] ^= 0x55;
    std::string other_magic = good;
    other_magic[0] = 'X';
    const Case cases[] = {
        {"empty", bytes("")},
        {"header only", bytes(good.substr(0, head))},
        {"cut short by a byte", bytes(good.substr(0, good.size() - 1))},
        {"a byte more", bytes(good + '\0')},
        {"a pixel changed", bytes(flipped_pixel)},
        {"another magic", bytes(other_magic)},
        {"width 0", bytes(forged(0, 0))},
        {"width doubled", bytes(forged(0, 2 * static_cast<std::uint32_t>(reference->atlas().TexWidth)))},
        {"height past the bound", bytes(forged(4, 16385))},
        {"another line count", bytes(forged(8, 1))},
        {"a white pixel off the texture", bytes(forged(20, f32(1.5f)))},
        {"a line's coordinate not a number", bytes(forged(28, f32(std::nanf(""))))},
        {"a font more", bytes(forged(kFontCount, static_cast<std::uint32_t>(reference->atlas().Fonts.Size + 1)))},
        {"another size", bytes(forged(kFont, f32(99.0f)))},
        {"an ascent past the bound", bytes(forged(kFont + 4, f32(1e30f)))},
        {"sources", bytes(forged(kFont + 16, 7))},
        {"a fallback that is no glyph", bytes(forged(kFont + 20, 0x4E00))},
        {"a fallback of none", bytes(forged(kFont + 20, 0xFFFF))},
        {"an ellipsis of 0", bytes(forged(kFont + 24, 0))},
        {"a font without glyphs", bytes(without_glyphs())},
        {"glyphs past the file", bytes(forged(kFont + 28, 0xFFFFFFFFu))},
        {"a glyph past 16 bits", bytes(forged(kGlyph, 0x110000))},
        {"a glyph's flags", bytes(forged(kGlyph + 4, 8))},
        {"a glyph's corner infinite", bytes(forged(kGlyph + 12, f32(INFINITY)))},
        {"a glyph's texture coordinate past 1", bytes(forged(kGlyph + 36, f32(2.0f)))},
        {"FIFO", hostile(velkoran::test::HostileFile::fifo)},
        {"link to a device", hostile(velkoran::test::HostileFile::device)},
        {"folder", hostile(velkoran::test::HostileFile::folder)},
        {"huge sparse file", hostile(velkoran::test::HostileFile::sparse_4gib)},
        {"link to a good file",
         [&] {
             write_bytes(dir_ / "elsewhere.atlas", good);
             fs::remove_all(file());
             fs::create_symlink(dir_ / "elsewhere.atlas", file());
             return true;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.put());
        log_.clear();
        const std::unique_ptr<GuiFonts> fonts = start(1.0f);
        // Each case must cost exactly one line, whether the refusal is logged as a warning or as
        // information.
        EXPECT_EQ(refusals(), 1) << log_.dump();
        // Refused or not, the atlas must equal one built without keeping.
        ASSERT_NO_FATAL_FAILURE(expect_same_atlas(reference->atlas(), fonts->atlas()));
        // A folder in the file's place cannot be replaced; anything else is, by a good file.
        if (std::string(c.name) != "folder") {
            // The good bytes stand at the path again. In the link case this means a regular file
            // now replaces the link.
            EXPECT_EQ(read_bytes(file()), good);
        }
    }
    // Replacing the link must not have written through it to the file it pointed at.
    EXPECT_EQ(read_bytes(dir_ / "elsewhere.atlas"), good) << "a link's target is never written";
}

// A folder that cannot be written costs one line a run; the fonts are built as without it.
TEST_F(KeptFontsTest, AFolderThatCannotBeWrittenCostsOneLine) {
    // folder_ now names a regular file, so nothing can be created below it.
    folder_ = dir_ / "a file";
    write_bytes(folder_, "not a folder");
    const std::unique_ptr<GuiFonts> reference = start(1.0f, nullptr);
    for (int run = 0; run < 2; ++run) {
        const std::unique_ptr<GuiFonts> fonts = start(1.0f);
        ASSERT_NO_FATAL_FAILURE(expect_same_atlas(reference->atlas(), fonts->atlas()));
    }
    // Each of the two runs warns once, and the reference start, which keeps nothing, adds none.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "gui-host: the font atlas cannot be kept in '"), 2)
        << "one for each run: " << log_.dump();
    // With nothing readable in the folder, there is no kept file to refuse.
    EXPECT_EQ(refusals(), 0) << log_.dump();
}

// The display sizes a first frame drew are kept for the next start, whose atlas built ahead then holds
// them and is kept and taken under its own key like any other.
TEST_F(KeptFontsTest, TheFirstFrameDisplaySizesAreKeptAndTakenWithTheAtlas) {
    // Each entry is a face, a pixel size and the characters drawn at that size.
    const std::vector<DisplaySize> drawn = {{FontFace::inter_extrabold, 150, {'4', 0x0412, 0x0422}},
                                            {FontFace::inter_extrabold, 160, {0x0416}}};
    EXPECT_TRUE(read_kept_display(folder_).empty()) << "none kept yet";
    ASSERT_TRUE(write_kept_display(folder_, drawn));
    EXPECT_EQ(read_kept_display(folder_), drawn);
    // A successful write and read log nothing under this prefix; only a refused display file does.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "gui-host: the kept display sizes"), 0) << log_.dump();

    const std::unique_ptr<GuiFonts> built = start(1.0f, "builder 1", read_kept_display(folder_));
    ASSERT_TRUE(built->get(FontFace::inter_extrabold, 150.0f).exact);
    log_.clear();
    // The same display sizes give the same key, so the atlas kept by "built" is taken.
    const std::unique_ptr<GuiFonts> taken = start(1.0f, "builder 1", read_kept_display(folder_));
    EXPECT_EQ(refusals(), 0) << "the atlas with the display sizes is taken as kept: " << log_.dump();
    const FontRef letter = taken->get(FontFace::inter_extrabold, 150.0f);
    ASSERT_TRUE(letter.exact);
    EXPECT_NE(letter.font->FindGlyphNoFallback(0x0412), nullptr);
    ASSERT_NO_FATAL_FAILURE(expect_same_atlas(built->atlas(), taken->atlas()));

    // Other letters make another atlas, built and kept in its place.
    log_.clear();
    // Different characters at the same size change the key, so the kept file is refused once and
    // an atlas holding Q is built.
    const std::unique_ptr<GuiFonts> other =
        start(1.0f, "builder 1", {{FontFace::inter_extrabold, 150, {'Q'}}});
    EXPECT_EQ(refusals(), 1) << log_.dump();
    EXPECT_NE(other->get(FontFace::inter_extrabold, 150.0f).font->FindGlyphNoFallback('Q'), nullptr);
}

// Each case must be read as no display sizes, with exactly one Info line. The cases show the
// accepted format: a magic line, then lines of face, size and lower-case hex characters.
TEST_F(KeptFontsTest, DamagedOrHostileDisplayFilesCountAsNone) {
    const fs::path display = folder_ / "first-frame.display";
    const std::string magic = "velkoran-display 1\n";
    struct Case {
        const char* name;
        std::string text;
    };
    std::string nine_sizes = magic;
    // Nine lines with sizes 100 to 108 each name one character. The file must be refused for its
    // count of sizes.
    for (int i = 0; i < 9; ++i)
        nine_sizes += "3 " + std::to_string(100 + i) + " 41\n";
    std::string many_glyphs = magic + "3 150";
    // The loop runs from 0 to kMaxExpectedGlyphs inclusive, which gives one character more than
    // the limit.
    for (std::size_t i = 0; i <= GuiFonts::kMaxExpectedGlyphs; ++i)
        many_glyphs += " 41";
    many_glyphs += "\n";
    const Case cases[] = {
        {"empty", ""},
        {"another magic", "velkoran-display 2\n3 150 41\n"},
        {"cut short", magic + "3 150 4"},
        {"no characters", magic + "3 150\n"},
        {"a text size", magic + "3 64 41\n"},
        {"past the builder's size", magic + "3 161 41\n"},
        {"a face past the last", magic + "5 150 41\n"},
        {"a control character", magic + "3 150 1f\n"},
        {"past 16 bits", magic + "3 150 10000\n"},
        {"not a number", magic + "3 150 zz\n"},
        {"a sign", magic + "3 -150 41\n"},
        {"upper case digits", magic + "3 150 4A\n"},
        {"a size of many digits", magic + "3 0000000150 41\n"},
        {"nine sizes", nine_sizes},
        {"too many characters", many_glyphs},
        {"too large", magic + std::string(20000, ' ') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder may be missing on the first pass, and write_bytes does not create it.
        fs::create_directories(folder_);
        write_bytes(display, c.text);
        log_.clear();
        EXPECT_TRUE(read_kept_display(folder_).empty());
        EXPECT_EQ(log_.count_starting_with(LogLevel::Info, "gui-host: the kept display sizes"), 1)
            << log_.dump();
    }
    for (const auto kind : {velkoran::test::HostileFile::fifo, velkoran::test::HostileFile::device,
                            velkoran::test::HostileFile::folder, velkoran::test::HostileFile::sparse_4gib}) {
        ASSERT_TRUE(velkoran::test::put_hostile_file(display, kind));
        // Hostile files must also read as empty; their log lines are not counted here.
        EXPECT_TRUE(read_kept_display(folder_).empty());
    }
    // An empty folder path reads as none, and writing to it reports failure.
    EXPECT_TRUE(read_kept_display({}).empty());
    EXPECT_FALSE(write_kept_display({}, {{FontFace::inter_extrabold, 150, {'A'}}}));
}

}  // namespace
}  // namespace velkoran::gui
