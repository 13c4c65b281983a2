/*
 * Runs the tamrel-probe executable against a temporary game folder of two RSS archives and checks
 * its exit codes, its printed listings and the PNGs it writes. The fixture builds the folder again
 * for every test. block0.rss holds a mult file with an animation, a link to it and a plain entry,
 * plus two TIFF pictures and a WAV. block1.rss holds one mult file whose frame has too few pixels.
 * Each test calls probe and inspects ProbeRun's exit_code and output, and PNG results are decoded
 * with stb_image through load_png.
 */
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "format_writers/mult_writer.h"
#include "format_writers/rss_archive_writer.h"
#include "format_writers/tiff_writer.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;
using velkoran::test::RssRecord;
using velkoran::test::TempDir;

using ProbeRun = velkoran::test::ToolRun;

// Starts the built probe at TAMREL_PROBE_PATH with args and returns its exit code together with
// its output.
ProbeRun probe(const std::vector<std::string>& args) {
    return velkoran::test::run_tool(TAMREL_PROBE_PATH, args);
}

// Copies the bytes one to one, because write_rss_archive takes record contents as strings; the
// iterator-range constructor keeps embedded zero bytes.
std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct Png {
    int width = 0, height = 0, channels = 0;
    std::vector<std::uint8_t> pixels;
};

// Forces channels components per pixel, so pixels is sized by the requested count while
// png.channels receives the file's own count. On a decode failure pixels stays empty and any pixel
// comparison fails.
Png load_png(const fs::path& path, int channels) {
    Png png;
    stbi_uc* data = stbi_load(path.c_str(), &png.width, &png.height, &png.channels, channels);
    if (data == nullptr) return png;
    // Multiplying in size_t keeps width * height * channels from overflowing int.
    png.pixels.assign(data, data + static_cast<std::size_t>(png.width) * png.height * channels);
    // stb allocates the decoded buffer, so it is freed once it has been copied into pixels.
    stbi_image_free(data);
    return png;
}

class TamrelProbe : public ::testing::Test {
  protected:
    void SetUp() override {
        MultFileWriter hero;
        hero.set_color(1, 10, 20, 30, 255);  // blue, green, red, alpha
        hero.set_color(2, 0, 0, 200, 128);
        const std::int32_t chunk = hero.add_chunk();
        // Six indices row by row for a 3x2 frame; index 0 gets no colour and comes out transparent
        // in the PNG.
        hero.add_entry(chunk, MultEntrySpec::anim_indices("Stand", 3, 2, {1, 1, 2, 0, 2, 1}));
        // Points at chunk 1 entry 0, which is Stand. In the tool's arguments chunks count from 1
        // and entries from 0, so "1 1" reaches Alias, "1 2" reaches the plain Name entry and chunk
        // 9 does not exist.
        hero.add_entry(chunk, MultEntrySpec::link("Alias", 1, 0));
        hero.add_entry(chunk, MultEntrySpec::plain("Name", {"Hero", "12"}));

        MultFileWriter broken;
        const std::int32_t broken_chunk = broken.add_chunk();
        // Declares 4x4 = 16 pixels but carries only 3 indices, which --check reports as an RLE
        // pixel count mismatch.
        broken.add_entry(broken_chunk, MultEntrySpec::anim_indices("Short", 4, 4, {1, 2, 3}));

        velkoran::test::write_rss_archive(
            dir / "block0.rss",
            {{"Anim\\hero.mult", as_string(hero.build())},
             {"Pics\\bg.tif",
              as_string(velkoran::test::make_rgba_tiff(2, 1, {10, 20, 30, 255, 1, 2, 3, 255}))},
             {"Masks\\room.tif", as_string(velkoran::test::make_gray_tiff(2, 2, {0, 100, 200, 255}))},
             {"Sound\\beep.wav", "RIFF...."}});
        // block1 holds only the broken file, so it is the only record --check should fail on.
        velkoran::test::write_rss_archive(dir / "block1.rss",
                                          {{"Anim\\broken.mult", as_string(broken.build()), 1}});
    }

    // Both folders are members, so they exist before SetUp runs; dir holds the archives and out
    // receives the PNGs.
    TempDir dir;
    TempDir out;
};

TEST_F(TamrelProbe, ListsTheArchives) {
    const ProbeRun run = probe({dir.path().string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // block0 has four records, and the total over both archives is five.
    EXPECT_NE(run.output.find("block 0: " + (dir / "block0.rss").string() + " (4 records)"),
              std::string::npos);
    EXPECT_NE(run.output.find("Anim\\hero.mult"), std::string::npos);
    EXPECT_NE(run.output.find("Sound\\beep.wav"), std::string::npos);
    EXPECT_NE(run.output.find("5 resources"), std::string::npos);
}

TEST_F(TamrelProbe, ListsAMultFile) {
    // A forward slash and a different case from the stored Anim\hero.mult still resolve to the
    // same record.
    const ProbeRun run = probe({dir.path().string(), "anim/HERO.mult"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("1 chunks"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Stand"), std::string::npos);
    EXPECT_NE(run.output.find("3x2"), std::string::npos);
    EXPECT_NE(run.output.find("-> chunk 1 entry 0"), std::string::npos);
    EXPECT_NE(run.output.find("\"Hero\" \"12\""), std::string::npos);
}

TEST_F(TamrelProbe, WritesAFrameThroughALink) {
    const fs::path png_path = out / "frame.png";
    // Entry 1 is the Alias link, so the written frame must be Stand's 3x2 pixels.
    const ProbeRun run = probe({dir.path().string(), "Anim\\hero.mult", "1", "1", "-o", png_path.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const Png png = load_png(png_path, 4);
    ASSERT_EQ(png.width, 3);
    ASSERT_EQ(png.height, 2);
    // RGBA: index 1 is red 30, green 20, blue 10; index 2 red 200 at alpha 128; index 0 transparent.
    const std::vector<std::uint8_t> expected = {30, 20, 10, 255, 30,  20, 10, 255, 200, 0,  0,  128,
                                                0,  0,  0,  0,   200, 0,  0,  128, 30,  20, 10, 255};
    EXPECT_EQ(png.pixels, expected);
}

TEST_F(TamrelProbe, WritesPicturesAndMasks) {
    const ProbeRun picture = probe({dir.path().string(), "Pics\\bg.tif", "-o", (out / "bg.png").string()});
    ASSERT_EQ(picture.exit_code, 0) << picture.output;
    const Png bg = load_png(out / "bg.png", 4);
    EXPECT_EQ(bg.pixels, (std::vector<std::uint8_t>{10, 20, 30, 255, 1, 2, 3, 255}));

    const ProbeRun mask =
        probe({dir.path().string(), "Masks\\room.tif", "--mask", "-o", (out / "room.png").string()});
    ASSERT_EQ(mask.exit_code, 0) << mask.output;
    // One forced channel: the grey TIFF's values come back unchanged.
    const Png room = load_png(out / "room.png", 1);
    EXPECT_EQ(room.pixels, (std::vector<std::uint8_t>{0, 100, 200, 255}));
}

TEST_F(TamrelProbe, CheckReportsBrokenFrames) {
    const ProbeRun run = probe({dir.path().string(), "--check"});
    // Exit 1 because one failure was found, and the summary sorts the five resources into 2 mult,
    // 2 TIFF and 1 other.
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find("FAIL Anim\\broken.mult: chunk 1 entry 0 (Short): RLE pixel count mismatch"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("5 resources: 2 mult, 2 TIFF, 1 other; 1 failure(s)"), std::string::npos)
        << run.output;
    // hero.mult must not be reported, so a failure is confined to its own file.
    EXPECT_EQ(run.output.find("FAIL Anim\\hero.mult"), std::string::npos);
}

TEST_F(TamrelProbe, RefusesWhatItCannotDo) {
    struct Case {
        std::vector<std::string> args;
        int exit_code;
    };
    const std::string game = dir.path().string();
    // Exit 2 for command lines that cannot be parsed: no folder, a chunk without its entry, a
    // non-number, or an unknown flag. Exit 1 when the arguments parse but name something missing
    // or unsuitable.
    const Case cases[] = {
        {{}, 2},
        {{game, "Anim\\hero.mult", "1"}, 2},
        {{game, "Anim\\hero.mult", "x", "0"}, 2},
        {{game, "--bogus"}, 2},
        {{(dir / "missing").string()}, 1},
        {{game, "Nothing\\here.tif"}, 1},
        {{game, "Pics\\bg.tif", "1", "0"}, 1},     // not a mult file
        {{game, "Anim\\hero.mult", "1", "2"}, 1},  // a plain entry is no frame
        {{game, "Anim\\hero.mult", "9", "0"}, 1},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& arg : c.args)
            label += arg + " ";
        // Adds the joined arguments to any failure reported in this iteration.
        SCOPED_TRACE(label);
        const ProbeRun run = probe(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    }
}

}  // namespace
