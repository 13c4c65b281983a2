/*
 * Runs the vrlenk-probe tool against a sample game folder and checks its listing, its --check
 * report and the pictures it writes. The fixture writes the sample game through write_vrlenk_game
 * and then replaces VRLENK.EXE with the build from MenuExecutable, which carries two menu fonts
 * and three scene names. Tests then overwrite or remove single files to damage them. The probe
 * exits 0 on success, 1 when it finds problems or cannot produce what is asked, and 2 on a
 * malformed command line. --check prints one line per problem and nothing on a good folder. PNGs
 * are decoded into RGBA by LoadPng.
 */
#include <gtest/gtest.h>
#include <stb_image.h>

#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_executable.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_menu_screen_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "platform/file_system.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"
#include "support/vrlenk_game_folder.h"
#include "support/vrlenk_save_slot_writer.h"

namespace {

namespace fs = std::filesystem;
using velkoran::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

using ProbeRun = velkoran::test::ToolRun;

// Starts the built probe at VRLENK_PROBE_PATH with args and returns its exit code and output.
ProbeRun Probe(const std::vector<std::string>& args) {
    return velkoran::test::run_tool(VRLENK_PROBE_PATH, args);
}

void Write(const fs::path& path, const Bytes& bytes) {
    // An ASSERT inside a void helper returns only from Write, so the calling test carries on after
    // a failed write.
    ASSERT_TRUE(velkoran::disk::write_all(path, bytes.data(), bytes.size()));
}

// The first game's executable with two fonts (font 1: 3 x 5 glyphs from 'A', the second one missing; font
// 2: one 6 x 2 glyph) and three scene names, one in Russian.
Bytes MenuExecutable() {
    velkoran::test::PeFont one;
    one.first = 'A';
    // Glyph 1 is left empty; glyph 0 is 0x7FFF and the others are 0x001F.
    for (int i = 0; i < 40; ++i)
        one.glyphs.push_back(i == 1 ? Bytes{}
                                    : velkoran::test::write_direct_rle_sprite(
                                          {3, 5, std::vector<std::int32_t>(15, i == 0 ? 0x7FFF : 0x001F)}));
    velkoran::test::PeFont two;
    // The listing reports font 2 as starting at code 32 with a missing advance of 7.
    two.first = 0x20;
    two.missing_advance = 7;
    two.glyphs = {velkoran::test::write_direct_rle_sprite({6, 2, std::vector<std::int32_t>(12, 0x7C00)})};
    // The addresses come from the first game's profile record, so the probe reads the fonts where
    // it looks for them.
    const vrlenk::GameProfileRecord& game = vrlenk::kVorlenk1Record;
    return velkoran::test::write_menu_executable(
        game.font1_va, one, game.font2_va, two, game.scene_names_va,
        {{{1, 1}, "\x8f\xe0\xa8\xe1\xe2\xa0\xad\xec"}, {{1, 20}, "Dock"}, {{7, 1}, "End"}});
}

class VrlenkProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        velkoran::test::write_vrlenk_game(dir.path(), game);
        // Written after the sample folder, so this executable replaces the sample's own.
        Write(dir / "VRLENK.EXE", MenuExecutable());
    }

    TempDir dir{"velkoran-vrlenk-probe"};
    // Kept as a member so tests can rewrite a single file from its spec with one change.
    velkoran::test::VrlenkSampleGame game = velkoran::test::vrlenk_sample_game();
};

TEST_F(VrlenkProbe, HelpExitsZero) {
    const ProbeRun run = Probe({"--help"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.output.find("usage: vrlenk-probe"), std::string::npos);
    // No arguments, or --png with only a chapter, are usage errors (2); a folder that does not
    // exist is a failure (1).
    EXPECT_EQ(Probe({}).exit_code, 2);
    EXPECT_EQ(Probe({dir.path().string(), "--png", "1"}).exit_code, 2);
    EXPECT_EQ(Probe({(dir / "missing").string()}).exit_code, 1);
}

TEST_F(VrlenkProbe, CheckReportsNothingOnAGoodFolder) {
    const ProbeRun run = Probe({dir.path().string(), "--check"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "");
}

TEST_F(VrlenkProbe, ListsScenesResourcesSoundsAndQuests) {
    const ProbeRun run = Probe({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Each string only has to occur somewhere in the output; their order is not checked.
    for (const char* expected : {
             ": 3 scenes",
             "SOUNDS.RES: 24 sounds in 2000 entries; groups: 600 800 0 1200 bytes",
             "GRAPH.RES: interface count 10",
             "scene 1_2\n",
             "  ambient sounds: 7 of 8 (entries 108-115)",
             "  SC1_.RES @8000: 2 resources",
             "    0: animation, ",
             "3 frames of 12x10, 1 sound cues",
             "    4: sound (streamed), 2000 bytes",
             "  SC1_1.QST: entry rule 0, 3 objects, 3 interactions, zone map of 40 bytes",
             "  SC7_1.RES @0: 2 resources",
             "GRAPH.RES interface: count 10, 2 items (2 with pictures)\n",
             "  interface picture 0 (panel background): 6x3\n",
             "  interface picture 14 (action panel, second picture): 18x3\n",
             "  item 1 (id 2): 25x3\n",
             "EXIT.RES: 34x3 picture\n",
             "LOAD.RES: 36x3 picture\n",
             "VRLENK.EXE: font 1: 40 glyphs from code 65 (39 drawn), missing advance 4; font 2: 1 glyphs "
             "from code "
             "32 (1 drawn), missing advance 7; 3 scene names\n"
             "  1_1 Пристань\n  1_20 Dock\n  7_1 End\n",
         })
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
}

// Each broken file is named with what cannot be read; the others stay quiet.
TEST_F(VrlenkProbe, CheckNamesEachBrokenFile) {
    std::vector<velkoran::test::ResEntry> broken = game.scene7_1;
    // 0x7FFFFFFF is 2147483647, so this resource's end lies far past the file.
    broken[1].size = 0x7FFFFFFF;
    broken.push_back(velkoran::test::res_entry(Bytes(100, 0), 1));  // an animation without its palette
    Write(dir / "SC7_1.RES", velkoran::test::write_scene_res(broken));
    Bytes quest = velkoran::test::write_quest_file(game.quest1_2);
    // Cut to 1000 bytes; the probe measures it against its layout's 38486.
    quest.resize(1000);
    Write(dir / "SC1_2.QST", quest);
    velkoran::test::GraphResSpec graph = game.graph;
    // Three items, one default-constructed. item_data_for rebuilds the data for the new list, and
    // the check then expects the hero reader and the interface reader to disagree on its size, 30
    // bytes against 20.
    graph.items = {velkoran::test::GraphItem{10, 10, 1}, velkoran::test::GraphItem{},
                   velkoran::test::GraphItem{5, 5, 2}};
    graph.item_data = velkoran::test::item_data_for(graph.items);
    Write(dir / "GRAPH.RES", velkoran::test::write_graph_res(graph));
    // SC9_1.QST has no SC9_1.RES beside it, which the check reports as a missing RES file.
    Write(dir / "SC9_1.QST", velkoran::test::write_quest_file({}));

    const ProbeRun run = Probe({dir.path().string(), "--check"});
    EXPECT_EQ(run.exit_code, 1);
    for (const char* expected : {
             "SC7_1.RES: scene 7_1: resource 1 (offset ",
             ", size 2147483647) runs past the end of the file\n",
             "SC7_1.RES: scene 7_1: resource 2: too short for its palette (100 bytes)\n",
             "SC1_2.QST: scene 1_2: shorter than its layout (1000 of 38486 bytes)\n",
             "GRAPH.RES: the item data is 30 bytes for the hero reader but 20 for the interface reader",
             "SC9_1.RES: scene 9_1: no RES file for the scene\n",
         })
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    // SC1_1 is untouched, so no line may name it.
    EXPECT_EQ(run.output.find("SC1_1"), std::string::npos) << run.output;
}

TEST_F(VrlenkProbe, ListsTheSaveSlotsAndChecksThem) {
    ProbeRun run = Probe({dir.path().string()});
    // Before any slot file exists, the listing says none.
    EXPECT_NE(run.output.find("save slots (VRLENK.SA0): none\n"), std::string::npos) << run.output;

    velkoran::test::SaveSlotSpec spec;
    spec.name = "\x8C\xAE\xE1\xE2";  // "Мост" in code page 866
    spec.chapter = 1;
    spec.scene = 2;
    Write(dir / "VRLENK.SA2", velkoran::test::write_save_slot(spec));
    spec.name = std::string(70, 'n');
    spec.chapter = 7;
    // spec is reused, so slot 6 keeps scene 2 from slot 2. Its lower-case file name is still
    // found, and its 70-character name is listed cut to 63 characters.
    Write(dir / "vrlenk.sa6", velkoran::test::write_save_slot(spec));
    // 100 bytes is below the 22771 a saved game needs, so slot 5 is listed as too short.
    Write(dir / "VRLENK.SA5", Bytes(100, 1));
    run = Probe({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const std::string& expected : {
             std::string("save slots (VRLENK.SA0):\n"),
             std::string("  slot 2 VRLENK.SA2: \"Мост\", chapter 1, scene 2\n"),
             std::string("  slot 5 VRLENK.SA5: 100 bytes, too short for a saved game (22771)\n"),
             "  slot 6 vrlenk.sa6: \"" + std::string(63, 'n') + "\", chapter 7, scene 2\n",
         })
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;

    run = Probe({dir.path().string(), "--check"});
    EXPECT_EQ(run.exit_code, 1);
    // With --check only the short slot is reported, and that alone makes the exit code 1.
    EXPECT_EQ(run.output, "VRLENK.SA5: 100 bytes, too short for a saved game (22771)\n");
}

// The interface part and the menu screens: a blob that runs past the file, an item picture whose rows run
// past its data, a missing menu screen and one whose length says 512.
TEST_F(VrlenkProbe, CheckNamesBrokenInterfacePictures) {
    velkoran::test::GraphResSpec graph = game.graph;
    graph.items.clear();
    graph.item_data.clear();
    // Two rows of 40 bytes, 40 + 40 = 80 in all, against 5 bytes of data.
    const Bytes lying_rows =
        velkoran::test::write_raw_rle_sprite(5, 2, std::vector<std::uint16_t>{40, 40}, Bytes{3, 1, 1, 1, 0});
    // Id 7 becomes item 0, the only item after the list was cleared.
    velkoran::test::add_graph_item(
        graph, 7, Bytes(4, 0),
        velkoran::test::paletted_resource(velkoran::test::test_palette_555(), lying_rows));
    Write(dir / "GRAPH.RES", velkoran::test::write_graph_res(graph));
    fs::remove(dir / "LOAD.RES");
    // SAVE.RES is left untouched and must not be named.
    Write(dir / "EXIT.RES", velkoran::test::write_menu_screen(Bytes(512, 3)));

    ProbeRun run = Probe({dir.path().string(), "--check"});
    EXPECT_EQ(run.exit_code, 1);
    for (const char* expected : {
             "GRAPH.RES: item 0 (id 7): rows of 80 bytes in 5 bytes of data\n",
             "EXIT.RES: missing, or not one whole picture after its length\n",
             "LOAD.RES: missing, or not one whole picture after its length\n",
         })
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    EXPECT_EQ(run.output.find("SAVE.RES"), std::string::npos) << run.output;

    Bytes cut = velkoran::test::write_graph_res(graph);
    // The valid file cut to 200 bytes leaves the interface part unreadable while its count of 10
    // is still reported.
    cut.resize(200);
    Write(dir / "GRAPH.RES", cut);
    run = Probe({dir.path().string(), "--check"});
    EXPECT_NE(run.output.find("GRAPH.RES: the interface part cannot be read (interface count 10)\n"),
              std::string::npos)
        << run.output;
}

// What a bit flipped here and there does: a glyph address outside the file, a glyph hundreds of pixels
// wide, a run longer than its row, a quest file of noise, a picture whose row is wider than the picture.
// Each is a line, and the check fails.
TEST_F(VrlenkProbe, CheckNamesDamagedFontsQuestsAndPictures) {
    Bytes exe = MenuExecutable();
    const std::optional<vrlenk::ExecutableImage> image = vrlenk::ParseExecutableImage(exe);
    ASSERT_TRUE(image);
    // The glyph table starts four bytes after font1_va, and each entry is a 32-bit little-endian
    // address; glyph_at reads entry glyph and maps that address to a file offset.
    const std::uint32_t table = vrlenk::kVorlenk1Record.font1_va + 4;
    const auto file_offset = [&](std::uint64_t va) {
        // Maps a virtual address to a file offset with 4 bytes available there; a failed mapping
        // fails the EXPECT and gives offset 0.
        const std::optional<std::uint64_t> offset = vrlenk::ImageOffset(*image, va, 4);
        EXPECT_TRUE(offset);
        return static_cast<std::size_t>(offset.value_or(0));
    };
    const auto glyph_at = [&](int glyph) {
        const std::size_t entry = file_offset(table + 4 * glyph);
        return file_offset(exe[entry] | exe[entry + 1] << 8 | exe[entry + 2] << 16 |
                           std::uint32_t{exe[entry + 3]} << 24);
    };
    const std::size_t wide = glyph_at(5);                  // 'F': its width 3 becomes 259
    const std::size_t long_run = glyph_at(7) + 4 + 2 * 5;  // 'H': its first run of 3 pixels becomes 7
    // Byte 2 of the entry holds bits 16 to 23 of the address, so XOR 0x10 changes the address by
    // 0x100000.
    exe[file_offset(table + 4 * 3) + 2] ^= 0x10;           // 'D': its address moves out of the file
    // The byte after the glyph's start is the high byte of its width, so XOR 0x01 adds 256 to it.
    exe[wide + 1] ^= 0x01;
    // Guards the offset arithmetic: the byte must be the run length 3 before XOR 0x04 turns it
    // into 7.
    ASSERT_EQ(exe[long_run], 3);
    exe[long_run] ^= 0x04;
    Write(dir / "VRLENK.EXE", exe);

    Bytes noise(vrlenk::kQuestFixedBytes, 0);
    // A linear congruential generator with a fixed seed, so the noise is the same on every run.
    // Each byte takes the state's top eight bits, and the loop leaves the last four bytes zero.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i + 4 < noise.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        noise[i] = static_cast<std::uint8_t>(state >> 24);
    }
    Write(dir / "SC1_2.QST", noise);  // its zone map: none

    std::vector<velkoran::test::ResEntry> scene = game.scene7_1;
    // A sprite one row high and 4 pixels wide whose row data asks for a run of 6 pixels.
    scene.push_back(velkoran::test::res_entry(
        velkoran::test::paletted_resource(
            velkoran::test::test_palette_555(),
            velkoran::test::write_raw_rle_sprite(4, 1, std::vector<std::uint16_t>{7},
                                                 std::vector<std::uint8_t>{6, 1, 1, 1, 1, 1, 1})),
        3));
    Write(dir / "SC7_1.RES", velkoran::test::write_scene_res(scene));

    const ProbeRun run = Probe({dir.path().string(), "--check"});
    EXPECT_EQ(run.exit_code, 1);
    for (const char* expected : {
             "VRLENK.EXE: menu font 1: glyph of code 68 (0x44): its address 0x",
             " is not in the file\n",
             "VRLENK.EXE: menu font 1: glyph of code 70 (0x46): 259 pixels wide in a font 5 pixels tall\n",
             "VRLENK.EXE: menu font 1: glyph of code 72 (0x48): row 0: a run of 7 pixels runs past the "
             "row's ",
             "SC1_2.QST: scene 1_2: ",
             "SC7_1.RES: scene 7_1: resource 2: frame 0: row 0 covers 6 pixels of a 4-pixel width\n",
         })
        EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    std::size_t quest_lines = 0;
    // Each search starts one past the previous hit, so every occurrence is counted once.
    for (std::size_t at = run.output.find("SC1_2.QST: "); at != std::string::npos;
         at = run.output.find("SC1_2.QST: ", at + 1))
        ++quest_lines;
    EXPECT_GE(quest_lines, 5u) << run.output;
    EXPECT_LE(quest_lines, 21u) << "at most 20 problems and how many more, per file";
    EXPECT_EQ(run.output.find("SC1_1"), std::string::npos) << "the whole scene stays quiet\n" << run.output;
}

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

// Forces four channels; on a decode failure rgba stays empty.
Png LoadPng(const fs::path& path) {
    Png png;
    int channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &png.width, &png.height, &channels, 4);
    if (data == nullptr) return png;
    png.rgba.assign(data, data + static_cast<std::size_t>(png.width) * png.height * 4);
    stbi_image_free(data);
    return png;
}

TEST_F(VrlenkProbe, WritesSceneAndHeroFramesAsPng) {
    // A 3x2 direct-colour picture in the archives' RGB555 with one transparent pixel.
    const velkoran::test::RlePicture picture{
        3, 2, {0x7C00, velkoran::test::kRleClear, 0x001F, 0x03E0, 0x7FFF, 0}};
    std::vector<velkoran::test::ResEntry> scene = game.scene7_1;
    // scene7_1 already has resources 0 and 1, so this one is resource 2, which --png 7 1 2 asks
    // for.
    scene.push_back(velkoran::test::res_entry(velkoran::test::write_direct_rle_sprite(picture), 4));
    Write(dir / "SC7_1.RES", velkoran::test::write_scene_res(scene));

    const fs::path png_path = dir / "frame.png";
    ProbeRun run = Probe({dir.path().string(), "--png", "7", "1", "2", "-o", png_path.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Png png = LoadPng(png_path);
    ASSERT_EQ(png.width, 3);
    ASSERT_EQ(png.height, 2);
    // Green keeps five bits, as the frame shows it: 62 of 63.
    const std::array<std::uint8_t, 4> expected[] = {{255, 0, 0, 255}, {0, 0, 0, 0},         {0, 0, 255, 255},
                                                    {0, 250, 0, 255}, {255, 250, 255, 255}, {0, 0, 0, 255}};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::array<std::uint8_t, 4> got = {png.rgba[4 * i], png.rgba[4 * i + 1], png.rgba[4 * i + 2],
                                                 png.rgba[4 * i + 3]};
        EXPECT_EQ(got, expected[i]) << "pixel " << i;
    }

    const fs::path hero_path = dir / "hero.png";
    run = Probe({dir.path().string(), "--hero", "0", "2", "5", "3", "-o", hero_path.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Png hero = LoadPng(hero_path);
    EXPECT_EQ(hero.width, 6 + 3);
    EXPECT_EQ(hero.height, 9);
    // The expected colour is palette entry 1 + 2 * 8 + 5 = 22, derived from the hero arguments 2
    // and 5.
    const std::uint16_t colour = vrlenk::Rgb555To565(velkoran::test::test_palette_555()[1 + 2 * 8 + 5]);
    EXPECT_EQ(hero.rgba[3], 0) << "the first pixel is transparent";
    // Red is the 565 value's top five bits and blue its low five, each scaled to 0 to 255 by * 255
    // / 31.
    EXPECT_EQ(hero.rgba[4], ((colour >> 11) & 31) * 255 / 31);
    EXPECT_EQ(hero.rgba[6], (colour & 31) * 255 / 31);
    EXPECT_EQ(hero.rgba[7], 255);

    // Resource 9 of scene 7_1 and hero argument 8 are both refused with exit 1.
    EXPECT_EQ(Probe({dir.path().string(), "--png", "7", "1", "9", "-o", png_path.string()}).exit_code, 1);
    EXPECT_EQ(Probe({dir.path().string(), "--hero", "0", "2", "8", "0"}).exit_code, 1);
}

TEST_F(VrlenkProbe, WritesInterfacePicturesAndMenuScreensAsPng) {
    // Interface blob k, item picture i and the menu screens are one-colour pictures of (4 + n) x 3 with
    // colour index n (blob k: n = k; items: n = 20 + i; EXIT, SAVE, LOAD: n = 30, 31, 32).
    struct Case {
        std::vector<std::string> args;
        int n;
    };
    // Traced: --item 1 gives n = 20 + 1 = 21 and a 25x3 picture, --menu save gives n = 31 and
    // 35x3, and --ui 14 gives 18x3.
    const Case cases[] = {
        {{"--ui", "0"}, 2},    {{"--ui", "11"}, 0},      {{"--ui", "14"}, 14},
        {{"--item", "1"}, 21}, {{"--menu", "save"}, 31},
    };
    for (const Case& c : cases) {
        const fs::path path = dir / "picture.png";
        std::vector<std::string> args = {dir.path().string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Appends -o and the path after the case's own arguments.
        args.insert(args.end(), {"-o", path.string()});
        const ProbeRun run = Probe(args);
        ASSERT_EQ(run.exit_code, 0) << c.args[0] << " " << c.args[1] << "\n" << run.output;
        const Png png = LoadPng(path);
        EXPECT_EQ(png.width, 4 + c.n) << c.args[1];
        EXPECT_EQ(png.height, 3) << c.args[1];
        const std::uint16_t colour =
            vrlenk::Rgb555To565(velkoran::test::test_palette_555()[std::size_t(c.n)]);
        ASSERT_GE(png.rgba.size(), 4u);
        EXPECT_EQ(png.rgba[0], ((colour >> 11) & 31) * 255 / 31) << c.args[1];
        EXPECT_EQ(png.rgba[3], 255) << c.args[1];
    }
    // --ui 15 and --item 2 name nothing (exit 1); an unknown menu name and a --ui without a number
    // are usage errors (2). EXIT in capitals is still accepted as a menu name, so the missing file
    // yields 1, not 2.
    EXPECT_EQ(Probe({dir.path().string(), "--ui", "15"}).exit_code, 1);
    EXPECT_EQ(Probe({dir.path().string(), "--item", "2"}).exit_code, 1);
    EXPECT_EQ(Probe({dir.path().string(), "--menu", "pause"}).exit_code, 2);
    EXPECT_EQ(Probe({dir.path().string(), "--ui"}).exit_code, 2);
    fs::remove(dir / "EXIT.RES");
    EXPECT_EQ(Probe({dir.path().string(), "--menu", "EXIT"}).exit_code, 1);
}

// The fonts as a PNG strip: font 1 in two lines of 32 cells of 5 x 7, font 2 below in cells of 8 x 4; a
// folder whose executable is not one, or without one, gives none and a reason.
TEST_F(VrlenkProbe, WritesTheMenuFontsAsPngAndChecksTheExecutable) {
    const fs::path path = dir / "fonts.png";
    const ProbeRun run = Probe({dir.path().string(), "--fonts", "-o", path.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Png png = LoadPng(path);
    EXPECT_EQ(png.width, 32 * 8);
    EXPECT_EQ(png.height, 2 * 7 + 4);
    ASSERT_GE(png.rgba.size(), 4u * 256 * 2);
    // The row stride is 256 pixels, so pixel (1, 1) is index 256 + 1, times four bytes.
    const std::size_t glyph0 = 4 * (256 + 1);  // (1, 1): glyph 0's top-left pixel, white
    EXPECT_EQ(png.rgba[glyph0], 255);
    EXPECT_EQ(png.rgba[glyph0 + 2], 255);

    // A four-byte file holding the MZ signature and nothing more.
    Write(dir / "VRLENK.EXE", Bytes{'M', 'Z', 0, 0});
    const ProbeRun check = Probe({dir.path().string(), "--check"});
    EXPECT_EQ(check.exit_code, 1);
    // The whole check output is exactly this one line.
    EXPECT_EQ(check.output,
              "VRLENK.EXE: menu fonts and scene names cannot be read: no DOS header (\"MZ\")\n");
    const ProbeRun fonts = Probe({dir.path().string(), "--fonts", "-o", path.string()});
    EXPECT_EQ(fonts.exit_code, 1);
    EXPECT_NE(fonts.output.find("VRLENK.EXE holds no menu fonts"), std::string::npos) << fonts.output;

    fs::remove(dir / "VRLENK.EXE");
    // With no executable at all, --fonts fails and the plain listing says so.
    EXPECT_EQ(Probe({dir.path().string(), "--fonts"}).exit_code, 1);
    EXPECT_NE(Probe({dir.path().string()}).output.find("no game executable found"), std::string::npos);
}

}  // namespace
