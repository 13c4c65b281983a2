/*
 * Tests the reader of the games' 32-bit PE executables. Test files come from the PE writer and are
 * then cut or patched byte by byte; each header breakage must fail ParseExecutableImage and
 * ReadExecutable with the same problem text. ImageOffset turns virtual addresses into file offsets
 * through the section table, ReadExecutableFont follows a font's 4-byte glyph entries and copies
 * each glyph that is whole in the file into one packed buffer up to a byte limit, and SceneName
 * slices the 4480-byte name block into 32-byte slots. ReadExecutable ties these together and fails
 * when either font has no glyphs or the names are not in the file.
 */
#include "engines/vrlenk/data/game_executable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "support/temp_dir.h"

namespace vrlenk {
namespace {

using velkoran::test::PeBuilder;
using velkoran::test::PeFont;
using velkoran::test::PeLayout;
using velkoran::test::PeSection;
using velkoran::test::random_pe_font;
using velkoran::test::write_pe32;
using Bytes = std::vector<std::uint8_t>;

// Image base of files from the test PE writer when a layout does not set its own.
constexpr std::uint32_t kBase = velkoran::test::kPeDefaultImageBase;

// The first game's font and scene-name addresses, the set most reads below use.
const MenuAddresses kGame1{kVorlenk1Record.font1_va, kVorlenk1Record.font2_va,
                           kVorlenk1Record.scene_names_va};

// Writes the low 16 bits of value little-endian; higher bits are dropped.
void Set16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Two Set16 calls, low half first, give a little-endian 32-bit store.
void Set32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    Set16(bytes, at, value);
    Set16(bytes, at + 2, value >> 16);
}

// Two sections, so a cut through the section table can leave one header whole.
Bytes TwoSectionExecutable() {
    PeLayout layout;
    // Each section is filled with its own byte, 0xCC and 0x11, so a raw offset can be checked by
    // the byte it points at.
    layout.sections.push_back(PeSection{".text", 0x1000, 0x10, Bytes(0x10, 0xCC), {}, {}});
    layout.sections.push_back(PeSection{".data", 0x2000, 0x20, Bytes(0x20, 0x11), {}, {}});
    return write_pe32(layout);
}

TEST(GameExecutableTest, ReadsTheHeadersOfAWellFormedFile) {
    const Bytes file = TwoSectionExecutable();
    const std::optional<ExecutableImage> image = ParseExecutableImage(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->image_base, kBase);
    ASSERT_EQ(image->sections.size(), 2u);
    EXPECT_EQ(image->sections[1].virtual_address, 0x2000u);
    EXPECT_EQ(image->sections[1].virtual_size, 0x20u);
    EXPECT_EQ(image->sections[1].raw_size, 0x20u);
    EXPECT_EQ(file[image->sections[1].raw_offset], 0x11);
    EXPECT_EQ(file[image->sections[0].raw_offset], 0xCC);
}

TEST(GameExecutableTest, HeaderRejections) {
    constexpr std::size_t e = 0x80;  // the writer's e_lfanew
    // The section table follows the 4-byte PE signature, the 20-byte file header and the 224-byte
    // PE32 optional header: 0x80 + 248 = 0x178.
    constexpr std::size_t table = e + 24 + 224;
    struct Case {
        const char* name;
        // Damages a fresh copy of the two-section file in place.
        std::function<void(Bytes&)> Break;
        std::string_view problem;
    };
    // Each case breaks one header field: e_lfanew at 0x3C, the section count at e + 6, the
    // optional header's size at e + 20 and its magic at e + 24. The check on e_lfanew needs the
    // 4-byte signature and 20-byte file header, 24 bytes, to fit, so size - 23 fails by one byte,
    // and table + 79 leaves the second section header one byte short.
    const Case cases[] = {
        {"63 bytes", [](Bytes& b) { b.resize(63); }, "no DOS header (\"MZ\")"},
        {"ZM", [](Bytes& b) { std::swap(b[0], b[1]); }, "no DOS header (\"MZ\")"},
        {"e_lfanew past the end", [](Bytes& b) { Set32(b, 0x3C, static_cast<std::uint32_t>(b.size() + 8)); },
         "no PE header where the DOS header points"},
        // In 32 bits e + 24 wraps to 8 and passes the size check.
        {"e_lfanew near 2^32", [](Bytes& b) { Set32(b, 0x3C, 0xFFFFFFF0); },
         "no PE header where the DOS header points"},
        {"e_lfanew 24 bytes short of the end",
         [](Bytes& b) { Set32(b, 0x3C, static_cast<std::uint32_t>(b.size() - 23)); },
         "no PE header where the DOS header points"},
        {"PE\\0\\1", [](Bytes& b) { b[e + 3] = 1; }, "no PE header where the DOS header points"},
        {"file ends in the file header", [](Bytes& b) { b.resize(e + 23); },
         "no PE header where the DOS header points"},
        {"optional header past the end", [](Bytes& b) { Set16(b, e + 20, 0xFFFF); },
         "the optional header runs past the end of the file"},
        {"64-bit optional header", [](Bytes& b) { Set16(b, e + 24, 0x20B); }, "not a 32-bit PE file"},
        {"no optional header, nothing after the file header",
         [](Bytes& b) {
             // A zero-size optional header with nothing after it leaves no magic to read, which is
             // reported as not a 32-bit file.
             Set16(b, e + 20, 0);
             b.resize(e + 24);
         },
         "not a 32-bit PE file"},
        {"image base past the end",
         [](Bytes& b) {
             // The two bytes of magic fit, but the image base, 28 bytes into the optional header
             // at e + 52, lies past the cut at e + 40.
             Set16(b, e + 20, 2);
             b.resize(e + 40);
         },
         "the image base lies past the end of the file"},
        {"second section header cut", [](Bytes& b) { b.resize(table + 79); },
         "the section headers run past the end of the file"},
        {"section count past the headers", [](Bytes& b) { Set16(b, e + 6, 0xFFFF); },
         "the section headers run past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = TwoSectionExecutable();
        c.Break(file);
        std::string_view problem;
        EXPECT_FALSE(ParseExecutableImage(file, &problem));
        EXPECT_EQ(problem, c.problem);
        // ReadExecutable must report the same problem text that ParseExecutableImage gives.
        ExecutableResources resources;
        EXPECT_FALSE(ReadExecutable(file, kGame1, resources));
        EXPECT_EQ(resources.problem, c.problem);
    }
    // Section headers that end exactly at the end of the file are still read.
    Bytes file = TwoSectionExecutable();
    // Exactly two 40-byte headers; everything after them is cut off.
    file.resize(table + 80);
    const std::optional<ExecutableImage> image = ParseExecutableImage(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->sections.size(), 2u);
}

TEST(GameExecutableTest, ImageOffsetTable) {
    const Bytes file(0x3000, 0);
    ExecutableImage image;
    image.bytes = file;
    image.image_base = kBase;
    // Each section lists virtual address, virtual size, raw offset and raw size, in that order, as
    // the case comments bear out.
    image.sections = {
        {0x1000, 0x800, 0x400, 0x200},         // A: the first 0x200 bytes in the file, the rest not
        {0x1000, 0x2000, 0x1000, 0x2000},      // B: covers all of A, comes second
        {0x5000, 0, 0x2000, 0x100},            // C: no virtual size, the raw size counts
        {0x8000, 0x1000, 0xFFFFFFF0, 0x1000},  // D: in 32 bits its raw offset + 0x20 wraps to 0x10
    };
    struct Case {
        std::uint64_t va;
        std::uint64_t length;
        std::optional<std::uint64_t> offset;
    };
    // ImageOffset takes the first section in table order whose virtual range holds the address,
    // using the raw size when the virtual size is 0, and maps through its raw data or gives
    // nothing, never asking a later section. The length is checked only against the file's end,
    // with no 32-bit wrap: 0x5080 in C is file offset 0x2080, and 0x2080 + 0xF80 = 0x3000, the
    // file's size.
    const Case cases[] = {
        {kBase - 1, 1, std::nullopt},
        {kBase, 1, std::nullopt},  // before every section
        {kBase + 0x1000, 4, 0x400},
        {kBase + 0x11FF, 1, 0x5FF},
        {kBase + 0x11FF, 2, 0x5FF},         // only the file's end limits the length
        {kBase + 0x1200, 1, std::nullopt},  // A covers it, but past A's raw size: B is not asked
        {kBase + 0x17FF, 1, std::nullopt},
        {kBase + 0x1800, 4, 0x1800},  // past A's virtual size: B
        {kBase + 0x2FFF, 1, 0x2FFF},
        {kBase + 0x3000, 1, std::nullopt},
        {kBase + 0x5080, 4, 0x2080},
        {kBase + 0x5080, 0xF80, 0x2080},  // ends exactly at the end of the file
        {kBase + 0x5080, 0xF81, std::nullopt},
        {kBase + 0x5100, 1, std::nullopt},
        {kBase + 0x8020, 4, std::nullopt},
        {kBase + 0x1000, std::numeric_limits<std::uint64_t>::max(), std::nullopt},
        {kBase + 0x1000, 0x3001, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "va " << c.va << " length " << c.length);
        EXPECT_EQ(ImageOffset(image, c.va, c.length), c.offset);
    }
}

TEST(GameExecutableTest, SectionsAtTheTopOfTheAddressSpace) {
    const Bytes file(0x2000, 0);
    ExecutableImage image;
    image.bytes = file;
    image.image_base = 0;
    // In 32 bits its end wraps to 0x1000 and no address of it would be found.
    image.sections = {{0xFFFFF000, 0x2000, 0x1000, 0x100}};
    // With image base 0 the address is relative to the section start: 0xFFFFF080 is 0x80 in, at
    // file offset 0x1000 + 0x80.
    EXPECT_EQ(ImageOffset(image, 0xFFFFF080, 4), 0x1080u);
    // 0x100 in is past the section's raw size, so nothing.
    EXPECT_EQ(ImageOffset(image, 0xFFFFF100, 4), std::nullopt);
    EXPECT_EQ(ImageOffset(image, 0xFFFFF000 - 1, 1), std::nullopt);
}

TEST(GameExecutableTest, AGlyphTableAtTheTopOfTheAddressSpaceNeverWrapsToAddressZero) {
    // The font's second table entry lies at 2^32: in 32 bits it would be read at address 0, where a
    // section holds a perfectly good glyph address.
    const Bytes glyph = velkoran::test::write_direct_rle_sprite({1, 1, {0x7FFF}});
    PeLayout layout;
    layout.image_base = 0;
    Bytes low(0x100, 0);
    // Address 0 holds 0x40, a glyph's address in .low; a second entry read at a wrapped address
    // would find it.
    Set32(low, 0, 0x40);
    std::copy(glyph.begin(), glyph.end(), low.begin() + 0x40);
    Bytes top(0x1000, 0);
    const std::size_t font = 0xFF8;  // at 0xFFFFFFF8: header, then entries at 0xFFFFFFFC and 2^32
    // The font header: first character, then a count byte of 3, meaning two glyph entries from
    // offset 4.
    top[font] = 'A';
    top[font + 1] = 3;
    // Entry 0, at 0xFFFFFFFC, names the glyph at 0x40.
    Set32(top, font + 4, 0x40);
    layout.sections.push_back(PeSection{".low", 0, 0x100, low, {}, {}});
    layout.sections.push_back(PeSection{".top", 0xFFFFF000, 0x1000, top, {}, {}});
    const Bytes file = write_pe32(layout);
    const std::optional<ExecutableImage> image = ParseExecutableImage(file);
    ASSERT_TRUE(image);
    const ExecutableFont parsed = ReadExecutableFont(*image, 0xFFFFFFF8);
    ASSERT_EQ(parsed.glyph_count, 2);
    // Offsets index into glyph_data, into which only the first glyph was copied.
    EXPECT_EQ(parsed.glyph_offsets[0], 0u);
    EXPECT_EQ(parsed.glyph_offsets[1], kMissingGlyph);
    EXPECT_EQ(parsed.glyph_data, glyph);
}

TEST(GameExecutableTest, FontHeaders) {
    struct Case {
        std::uint8_t count_byte;
        std::uint16_t glyph_count;
    };
    // The count byte is one more than the number of glyph entries, with 0 and 1 both giving none.
    for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 2}}) {
        SCOPED_TRACE(static_cast<int>(c.count_byte));
        PeFont font = random_pe_font('0', 2, 5, 7);
        font.first = '0';
        font.missing_advance = 0x1234;
        font.count_byte = c.count_byte;
        const Bytes file = PeBuilder().put_font(kBase + 0x1000, font).bytes();
        const ExecutableFont parsed = ReadExecutableFont(*ParseExecutableImage(file), kBase + 0x1000);
        EXPECT_EQ(parsed.first, '0');
        EXPECT_EQ(parsed.missing_advance, 0x1234);
        EXPECT_EQ(parsed.glyph_count, c.glyph_count);
        EXPECT_EQ(parsed.glyph_offsets.size(), c.glyph_count);
    }
    // A header that is not in the file gives an empty font.
    const Bytes file = PeBuilder().put_font(kBase + 0x1000, random_pe_font('0', 2, 5, 7)).bytes();
    // An address outside every section gives an empty font rather than a failure.
    const ExecutableFont outside = ReadExecutableFont(*ParseExecutableImage(file), kBase + 0x9000);
    EXPECT_EQ(outside.glyph_count, 0);
    EXPECT_TRUE(outside.glyph_data.empty());
}

TEST(GameExecutableTest, GlyphsPresentAndMissing) {
    const Bytes normal = velkoran::test::write_direct_rle_sprite({2, 2, {0x001F, -1, 0x7C00, 0x03E0}});
    const Bytes flat = velkoran::test::write_raw_rle_sprite(6, 0, {}, {});      // height 0: 4 bytes
    const Bytes tall = velkoran::test::write_raw_rle_sprite(1, 30000, {}, {});  // its row table is not there
    const Bytes long_rows =
        velkoran::test::write_raw_rle_sprite(1, 2, std::vector<std::uint16_t>{0xFFFF, 0xFFFF}, {});
    constexpr std::uint32_t kFont = kBase + 0x1000;
    PeFont font;
    // Nine entries: an empty glyph, one 0 rows high, one too tall for its bytes, one with two
    // 65535-byte rows, and normal glyphs, three of which are repointed below.
    font.glyphs = {normal, {}, flat, normal, normal, normal, tall, long_rows, normal};
    PeBuilder builder;
    builder.put_font(kFont, font);
    builder.put_u32(kFont + 4 + 4 * 3, kBase - 0x10);                     // below the image base
    builder.put_u32(kFont + 4 + 4 * 4, kBase + 0x7000);                   // in no section
    builder.put_u32(kFont + 4 + 4 * 5, builder.glyph_address(kFont, 0));  // the first glyph again
    PeLayout layout = builder.layout();
    ASSERT_EQ(layout.sections.size(), 1u);
    const Bytes file = write_pe32(layout);
    const ExecutableFont parsed = ReadExecutableFont(*ParseExecutableImage(file), kFont);
    ASSERT_EQ(parsed.glyph_count, 9);
    const std::uint32_t n = static_cast<std::uint32_t>(normal.size());
    // Present glyphs are packed into glyph_data in table order: normal at 0, flat at n, the
    // repeated first glyph copied again at n + 4 since flat is 4 bytes, and the last at 2n + 4. A
    // glyph named twice is stored twice.
    const std::vector<std::uint32_t> expected = {
        0, kMissingGlyph, n, kMissingGlyph, kMissingGlyph, n + 4, kMissingGlyph, kMissingGlyph, 2 * n + 4};
    EXPECT_EQ(parsed.glyph_offsets, expected);
    Bytes data = normal;
    data.insert(data.end(), flat.begin(), flat.end());
    data.insert(data.end(), normal.begin(), normal.end());
    data.insert(data.end(), normal.begin(), normal.end());
    EXPECT_EQ(parsed.glyph_data, data);
}

TEST(GameExecutableTest, GlyphsInASectionsUninitialisedPartAreMissing) {
    constexpr std::uint32_t kFont = kBase + 0x1000;
    PeBuilder builder;
    builder.put_font(kFont, random_pe_font('a', 3, 6, 1));
    PeLayout layout = builder.layout();
    ASSERT_EQ(layout.sections.size(), 1u);
    // The file holds the table and the first glyph only; the section's virtual size still covers the rest.
    const std::uint32_t cut = builder.glyph_address(kFont, 1) - kBase - layout.sections[0].virtual_address;
    // Keeping raw bytes only up to glyph 1 leaves glyphs 1 and 2 in the virtual range but outside
    // the file, which ImageOffset treats as absent.
    layout.sections[0].raw_size = cut;
    const ExecutableFont parsed = ReadExecutableFont(*ParseExecutableImage(write_pe32(layout)), kFont);
    ASSERT_EQ(parsed.glyph_count, 3);
    EXPECT_EQ(parsed.glyph_offsets[0], 0u);
    EXPECT_EQ(parsed.glyph_offsets[1], kMissingGlyph);
    EXPECT_EQ(parsed.glyph_offsets[2], kMissingGlyph);
}

TEST(GameExecutableTest, ATableOfOneLargeGlyphStopsAtTheFontLimit) {
    // 254 entries all naming one glyph of two 65535-byte rows: copied whole, that would be 33 MB.
    const Bytes big = velkoran::test::write_raw_rle_sprite(1, 2, std::vector<std::uint16_t>{0xFFFF, 0xFFFF},
                                                           Bytes(2 * 0xFFFF, 0x80));
    constexpr std::uint32_t kFont = kBase + 0x1000;
    constexpr std::uint32_t kGlyph = kFont + 0x800;  // past the 1020-byte table
    PeFont font;
    // 254 empty glyphs make a table of 4 + 254 × 4 = 1020 bytes; the loop then points every entry
    // at the one big glyph.
    font.glyphs.assign(254, Bytes{});
    PeBuilder builder;
    builder.put_font(kFont, font).put(kGlyph, big);
    for (std::uint32_t i = 0; i < 254; ++i)
        builder.put_u32(kFont + 4 + 4 * i, kGlyph);
    const ExecutableFont parsed = ReadExecutableFont(*ParseExecutableImage(builder.bytes()), kFont);
    ASSERT_EQ(parsed.glyph_count, 254);
    // Whole copies are kept while the total stays within kMaxFontGlyphBytes: entry fits - 1 is the
    // last one stored, and from entry fits on the checked ones are missing.
    const std::size_t fits = kMaxFontGlyphBytes / big.size();
    ASSERT_LT(fits, 254u);
    EXPECT_EQ(parsed.glyph_data.size(), fits * big.size());
    EXPECT_EQ(parsed.glyph_offsets[fits - 1], (fits - 1) * big.size());
    EXPECT_EQ(parsed.glyph_offsets[fits], kMissingGlyph);
    EXPECT_EQ(parsed.glyph_offsets[253], kMissingGlyph);
}

TEST(GameExecutableTest, ReadsBothFontsAndTheSceneNames) {
    const velkoran::test::PeSceneNames names = {{{1, 1}, "one"}, {{2, 3}, "two-three"}, {{7, 20}, "last"}};
    const Bytes file = velkoran::test::write_menu_executable(kGame1.font1_va, random_pe_font(0x20, 10, 8, 1),
                                                             kGame1.font2_va, random_pe_font(0x80, 5, 12, 2),
                                                             kGame1.scene_names_va, names);
    velkoran::test::TempDir dir;
    // Unlike the other tests, this one reads from a file on disk.
    const std::filesystem::path path = dir.write("vrlenk.exe", std::string(file.begin(), file.end()));
    ExecutableResources resources;
    ASSERT_TRUE(ReadExecutable(path, kGame1, resources)) << resources.problem;
    EXPECT_EQ(resources.fonts[0].first, 0x20);
    EXPECT_EQ(resources.fonts[0].glyph_count, 10);
    EXPECT_EQ(resources.fonts[1].first, 0x80);
    EXPECT_EQ(resources.fonts[1].glyph_count, 5);
    // The block is 7 chapters of 20 scenes, 32 bytes each: 4480 bytes.
    ASSERT_EQ(resources.scene_names.size(), kSceneNameBlockBytes);
    EXPECT_EQ(SceneName(resources.scene_names, 2, 3), "two-three");
    EXPECT_EQ(SceneName(resources.scene_names, 7, 20), "last");
}

TEST(GameExecutableTest, WhatFailsTheRead) {
    struct Case {
        const char* name;
        PeFont font1;
        PeFont font2;
        std::uint32_t names_va;
        std::string_view problem;
    };
    PeFont one_in_header = random_pe_font('a', 3, 4, 3);
    one_in_header.count_byte = 1;
    PeFont all_missing;
    // A font whose every entry is empty counts as having no glyphs.
    all_missing.glyphs = {{}, {}};
    const Case cases[] = {
        {"font 1 with byte 1 = 1", one_in_header, random_pe_font('a', 3, 4, 4), kGame1.scene_names_va,
         "font 1 has no glyphs"},
        {"font 2 without a glyph in the file", random_pe_font('a', 3, 4, 5), all_missing,
         kGame1.scene_names_va, "font 2 has no glyphs"},
        {"scene names elsewhere", random_pe_font('a', 3, 4, 6), random_pe_font('a', 3, 4, 7), kBase + 0x90000,
         "the scene names are not in the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = PeBuilder()
                               .put_font(kGame1.font1_va, c.font1)
                               .put_font(kGame1.font2_va, c.font2)
                               .put_scene_names(c.names_va, {})
                               .bytes();
        ExecutableResources resources;
        EXPECT_FALSE(ReadExecutable(file, kGame1, resources));
        EXPECT_EQ(resources.problem, c.problem);
    }
    // A scene-name block cut by the end of the file is not read.
    PeLayout layout = PeBuilder()
                          .put_font(kGame1.font1_va, random_pe_font('a', 3, 4, 8))
                          .put_font(kGame1.font2_va, random_pe_font('a', 3, 4, 9))
                          .put_scene_names(kGame1.scene_names_va, {})
                          .layout();
    ASSERT_EQ(layout.sections.size(), 2u);
    std::swap(layout.sections[0], layout.sections[1]);  // the names' section last in the file
    Bytes file = write_pe32(layout);
    // 4480 bytes, the whole name block, from where the names start in the file.
    const std::uint64_t names_end =
        *ImageOffset(*ParseExecutableImage(file), kGame1.scene_names_va, 1) + 4480;
    ExecutableResources resources;
    // Ending exactly at the block's end still reads; one byte less fails.
    file.resize(names_end);
    EXPECT_TRUE(ReadExecutable(file, kGame1, resources)) << resources.problem;
    file.resize(names_end - 1);
    EXPECT_FALSE(ReadExecutable(file, kGame1, resources));
    EXPECT_EQ(resources.problem, "the scene names are not in the file");

    velkoran::test::TempDir dir;
    // A missing file and an empty one give the same problem.
    EXPECT_FALSE(ReadExecutable(dir / "missing.exe", kGame1, resources));
    EXPECT_EQ(resources.problem, "missing, unreadable or empty");
    EXPECT_FALSE(ReadExecutable(dir.write("empty.exe", ""), kGame1, resources));
    EXPECT_EQ(resources.problem, "missing, unreadable or empty");
}

TEST(GameExecutableTest, SceneNameSlots) {
    Bytes block(kSceneNameBlockBytes, 0);
    const auto put = [&](std::size_t at, std::string_view text) {
        std::copy(text.begin(), text.end(), block.begin() + at);
    };
    put(0, "first");
    // The slot for chapter c, scene s starts at ((c - 1) × 20 + (s - 1)) × 32: chapter 2, scene 3
    // is (20 + 2) × 32 = 704.
    put(704, "chapter 2, scene 3");
    put(32, std::string(32, 'x'));  // fills its slot: no NUL
    put(64, "y");
    put(kSceneNameBlockBytes - 32, "last");
    EXPECT_EQ(SceneName(block, 1, 1), "first");
    EXPECT_EQ(SceneName(block, 2, 3), "chapter 2, scene 3");
    EXPECT_EQ(SceneName(block, 1, 2), std::string(32, 'x'));
    EXPECT_EQ(SceneName(block, 7, 20), "last");
    // An unset slot, chapter 8, a chapter or scene of 0 and an empty block all give an empty name.
    EXPECT_EQ(SceneName(block, 1, 4), "");
    EXPECT_EQ(SceneName(block, 8, 1), "");
    EXPECT_EQ(SceneName(block, 0, 1), "");
    EXPECT_EQ(SceneName(block, 1, 0), "");
    EXPECT_EQ(SceneName({}, 1, 1), "");
    // A block cut short cuts the name at its end.
    EXPECT_EQ(SceneName(std::span<const std::uint8_t>(block).first(40), 1, 2), std::string(8, 'x'));
}

}  // namespace
}  // namespace vrlenk
