/*
 * Tests the table of built-in assets and the file interface over it. Asset names are matched after
 * their spelling is normalised and are served straight from the table. Anything else is read from
 * disk into a buffer that the handle owns, and special or huge files are refused. seek, tell, read
 * and length keep the position inside the file.
 */
#include "gui/embedded_file_interface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gui/embedded_assets.h"
#include "support/hostile_file.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

// The play icon, used as the known table entry throughout.
constexpr const char* kPlay = "launcher/icons/play.svg";

TEST(EmbeddedAssets, HoldTheIconsTheFramesAndTheFontsUnderTheirNames) {
    const char* names[] = {
        "launcher/tile-add-frame.svg", "launcher/icons/back.svg",   "launcher/icons/calendar.svg",
        "launcher/icons/check.svg",    "launcher/icons/clock.svg",  "launcher/icons/close.svg",
        "launcher/icons/display.svg",  "launcher/icons/file.svg",   "launcher/icons/folder.svg",
        "launcher/icons/gamepad.svg",  "launcher/icons/info.svg",   "launcher/icons/interface.svg",
        "launcher/icons/logo.svg",     "launcher/icons/moon.svg",   "launcher/icons/paths.svg",
        "launcher/icons/play.svg",     "launcher/icons/plus.svg",   "launcher/icons/resume.svg",
        "launcher/icons/save.svg",     "launcher/icons/search.svg", "launcher/icons/settings.svg",
        "launcher/icons/sound.svg",    "launcher/icons/sun.svg",    "launcher/icons/trash.svg",
        "launcher/icons/up.svg",       "fonts/Inter-Regular.ttf",   "fonts/Inter-SemiBold.ttf",
        "fonts/Inter-Bold.ttf",        "fonts/Inter-ExtraBold.ttf", "fonts/JetBrainsMono-Regular.ttf",
    };
    // Every listed name must be present and non-empty, with a zero byte just past its end, so
    // data[size] can be read.
    for (const char* name : names) {
        const EmbeddedAsset* asset = find_embedded_asset(name);
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_GT(asset->size, 0u) << name;
        EXPECT_EQ(asset->data[asset->size], 0) << name << ": a zero byte follows every asset";
    }
    // SVGs are the documents themselves, fonts their files (OpenType "OTTO" or TrueType 00 01 00 00).
    const EmbeddedAsset* play = find_embedded_asset(kPlay);
    // The first four bytes show that an icon is stored as SVG text and that the bold font is
    // stored as its OpenType file.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(play->data), 4), "<svg");
    const EmbeddedAsset* inter = find_embedded_asset("fonts/Inter-Bold.ttf");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(inter->data), 4), "OTTO");
    // The count function and the table span must agree.
    EXPECT_EQ(embedded_asset_count(), embedded_assets().size());
}

TEST(EmbeddedFileInterface, OpensEmbeddedAssetsUnderEverySpellingOfTheirName) {
    EmbeddedFileInterface files;
    const EmbeddedAsset* play = find_embedded_asset(kPlay);
    ASSERT_NE(play, nullptr);
    // Leading "./" (repeated), leading slashes and backslashes all reach the same entry. The same
    // data pointer and an empty owned buffer mean no copy was made.
    for (const char* path :
         {"launcher/icons/play.svg", "./launcher/icons/play.svg", "././launcher/icons/play.svg",
          "/launcher/icons/play.svg", "//launcher/icons/play.svg", "launcher\\icons\\play.svg",
          ".\\launcher\\icons\\play.svg"}) {
        const auto file = files.open(path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->data, play->data) << path << ": served from the table without a copy";
        EXPECT_EQ(file->size, play->size) << path;
        EXPECT_EQ(file->position, 0u) << path;
        EXPECT_TRUE(file->owned.empty()) << path;
    }
}

TEST(EmbeddedFileInterface, EverythingElseGoesToTheDisk) {
    EmbeddedFileInterface files;
    const velkoran::test::TempDir dir;
    // One ordinary file and one empty file, beside three hostile ones that open must refuse
    // without hanging or reading their whole length.
    const std::string cover = dir.write("cover.png", "picture bytes").string();
    dir.write("empty.bin", "");
    // What a hostile copy of the covers folder could hold: refused without blocking or reading gigabytes.
    for (const auto kind : {velkoran::test::HostileFile::fifo, velkoran::test::HostileFile::device,
                            velkoran::test::HostileFile::sparse_4gib})
        ASSERT_TRUE(velkoran::test::put_hostile_file(
            dir / (std::string(velkoran::test::name_of(kind)) + ".png"), kind));

    struct Case {
        std::string path;
        bool found;
        std::string contents;
    };
    // Matching is case-sensitive. A query suffix sends even a table name to the disk, where it is
    // not found. On disk the query is dropped, so cover.png?v=3 and cover.png? both read the file.
    // The empty path and a folder fail, and an empty file opens with size 0.
    const Case cases[] = {
        {"Launcher/icons/play.svg", false, ""},  // other letter case: not in the table, not on the disk
        {"launcher/icons/PLAY.svg", false, ""},
        {"launcher/icons/play.svg?v=1", false, ""},  // a query sends even an asset name to the disk
        {"launcher/icons/nothing.svg", false, ""},
        {"", false, ""},
        {dir.path().string(), false, ""},  // a folder
        {cover, true, "picture bytes"},
        {cover + "?v=3", true, "picture bytes"},
        {cover + "?", true, "picture bytes"},
        {(dir / "empty.bin").string(), true, ""},
        {(dir / "FIFO.png").string(), false, ""},
        {(dir / "device.png").string(), false, ""},
        {(dir / "4 GiB sparse file.png").string(), false, ""},
    };
    for (const Case& c : cases) {
        const auto file = files.open(c.path);
        ASSERT_EQ(file != nullptr, c.found) << c.path;
        if (!file) continue;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->data), file->size), c.contents) << c.path;
        // A file read from disk has its data pointing into its own buffer, unlike a table entry.
        EXPECT_EQ(file->data, file->owned.data()) << c.path;
    }
    // load_file also drops the query and returns the bytes; a missing table name gives an empty
    // result.
    const auto loaded = files.load_file(cover + "?v=9");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(std::string(loaded->begin(), loaded->end()), "picture bytes");
    EXPECT_FALSE(files.load_file("launcher/icons/missing.svg"));
}

TEST(EmbeddedFileInterface, SeekStaysInsideTheFileAndReadStopsAtItsEnd) {
    EmbeddedFileInterface files;
    auto file = files.open(kPlay);
    ASSERT_NE(file, nullptr);
    const auto size = static_cast<std::int64_t>(file->size);
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Each case starts from position 3, so a failed seek must leave the position at 3.
    constexpr int kFrom = 3;  // position before each seek

    struct Case {
        std::int64_t offset;
        int origin;
        bool ok;
        std::int64_t position;  // afterwards
    };
    // A seek must land within 0 to size. seek_cur by −3 reaches 0 and by −4 fails; kMax fails
    // rather than wrapping. seek_end accepts −1 but not +1 or −size − 1. Origins other than the
    // three constants, here 3 and −1, fail.
    const Case cases[] = {
        {0, EmbeddedFileInterface::seek_set, true, 0},
        {size, EmbeddedFileInterface::seek_set, true, size},
        {size + 1, EmbeddedFileInterface::seek_set, false, kFrom},
        {-1, EmbeddedFileInterface::seek_set, false, kFrom},
        {2, EmbeddedFileInterface::seek_cur, true, kFrom + 2},
        {-kFrom, EmbeddedFileInterface::seek_cur, true, 0},
        {-kFrom - 1, EmbeddedFileInterface::seek_cur, false, kFrom},
        {kMax, EmbeddedFileInterface::seek_cur, false, kFrom},
        {0, EmbeddedFileInterface::seek_end, true, size},
        {-1, EmbeddedFileInterface::seek_end, true, size - 1},
        {1, EmbeddedFileInterface::seek_end, false, kFrom},
        {-size - 1, EmbeddedFileInterface::seek_end, false, kFrom},
        {0, 3, false, kFrom},
        {0, -1, false, kFrom},
    };
    for (const Case& c : cases) {
        // The position is set directly before each seek so that every case starts from the same
        // place.
        file->position = kFrom;
        EXPECT_EQ(files.seek(*file, c.offset, c.origin), c.ok) << c.offset << " from " << c.origin;
        EXPECT_EQ(files.tell(*file), static_cast<std::uint64_t>(c.position))
            << c.offset << " from " << c.origin;
    }

    // Reads take what is left and then nothing.
    std::vector<char> buffer(64, '#');
    // From 5 before the end, a 64-byte read returns the last 5 bytes; the next read returns 0, as
    // does one made from exactly the end.
    ASSERT_TRUE(files.seek(*file, -5, EmbeddedFileInterface::seek_end));
    EXPECT_EQ(files.read(buffer.data(), buffer.size(), *file), 5u);
    EXPECT_EQ(std::string(buffer.data(), 5),
              std::string(reinterpret_cast<const char*>(file->data) + size - 5, 5));
    EXPECT_EQ(files.read(buffer.data(), buffer.size(), *file), 0u);
    ASSERT_TRUE(files.seek(*file, size, EmbeddedFileInterface::seek_set));
    EXPECT_EQ(files.read(buffer.data(), buffer.size(), *file), 0u);

    // The length comes from seeking to the end; the position stays.
    file->position = 7;
    EXPECT_EQ(files.length(*file), file->size);
    EXPECT_EQ(files.tell(*file), 7u);
}

}  // namespace
}  // namespace velkoran::gui
