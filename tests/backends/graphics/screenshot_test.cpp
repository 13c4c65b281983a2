/*
 * Tests save_screenshot_bmp, which writes width × height 32-bit pixels read with a given byte
 * pitch to a BMP file. Read back through SDL, the file holds only the visible columns of each row.
 * A null picture, a pitch shorter than a row, or a missing folder returns false and logs an error,
 * and no file is left. A write also sweeps an old leftover temporary copy from the folder and
 * leaves other files alone.
 */
#include "backends/graphics/screenshot.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "support/folder_bytes.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

TEST(SaveScreenshotBmp, WritesThePixelsOfEachRow) {
    const test::TempDir dir;
    // 3 x 2 pixels with a pitch of 4 pixels; the fourth column must not reach the file.
    const std::vector<std::uint32_t> pixels = {0xffff0000u, 0xff00ff00u, 0xff0000ffu, 0xdeadbeefu,
                                               0xffffffffu, 0xff000000u, 0xff808080u, 0xdeadbeefu};
    const auto path = dir / "shot.bmp";
    // A pitch of 16 bytes is 4 pixels per row, with 3 of them visible.
    ASSERT_TRUE(save_screenshot_bmp(path, pixels.data(), 3, 2, 16));
    // Exactly one file remains, so no temporary copy is left beside it.
    EXPECT_EQ(test::folder_listing(dir.path()), std::set<std::string>{"shot.bmp"});

    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    ASSERT_NE(loaded, nullptr) << SDL_GetError();
    // Converting to ARGB8888 lets the rows be compared as words, whatever format the BMP loads in.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(argb, nullptr);
    ASSERT_EQ(argb->w, 3);
    ASSERT_EQ(argb->h, 2);
    for (int y = 0; y < 2; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(row[x] & 0x00ffffffu, pixels[y * 4 + x] & 0x00ffffffu) << x << "," << y;
    }
    SDL_FreeSurface(argb);
}

TEST(SaveScreenshotBmp, RefusesMissingPicturesAndUnwritableFolders) {
    const test::TempDir dir;
    test::LogRecorder log;
    const std::uint32_t pixel = 0;
    EXPECT_FALSE(save_screenshot_bmp(dir / "a.bmp", nullptr, 1, 1, 4));
    // A pitch of 2 bytes is shorter than one 4-byte pixel.
    EXPECT_FALSE(save_screenshot_bmp(dir / "a.bmp", &pixel, 1, 1, 2));
    EXPECT_FALSE(save_screenshot_bmp(dir / "no" / "such" / "folder.bmp", &pixel, 1, 1, 4));
    EXPECT_TRUE(log.find(LogLevel::Error, "Screenshot: ") >= 0) << log.dump();
    // None of the failed calls leaves a.bmp behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.bmp"));
}

// A writer killed mid-write leaves its copy beside the picture; the next picture written into that folder
// takes it away (once it is old enough not to be another writer's at work), and nothing else.
TEST(SaveScreenshotBmp, SweepsTheCopyAKilledWriterLeft) {
    const test::TempDir dir;
    const std::string killed = "shot.bmp.tmp-0123456789abcdef";
    // Only the first name is removed. These differ from it by another suffix, by four hex digits
    // instead of sixteen, or by upper-case digits under another name.
    const std::vector<std::string> kept = {"shot.bmp.part", "shot.bmp.tmp-0123",
                                           "notes.tmp-0123456789ABCDEF"};
    dir.write(killed, "half a picture");
    for (const std::string& name : kept)
        dir.write(name, "kept");
    // The access and modification times are set an hour back, so the leftover counts as old.
    const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const std::string& name : test::folder_listing(dir.path()))
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir / name).c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0);

    test::LogRecorder log;
    const std::uint32_t pixel = 0xff336699u;
    // Writing other.bmp still takes away shot.bmp's leftover, so the sweep covers the whole
    // folder, not only the name being written.
    ASSERT_TRUE(save_screenshot_bmp(dir / "other.bmp", &pixel, 1, 1, 4));
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("other.bmp");
    EXPECT_EQ(test::folder_listing(dir.path()), expected);
    EXPECT_TRUE(log.find(LogLevel::Info, "files: removed 1 unfinished copy left by an interrupted write") >=
                0)
        << log.dump();
}

}  // namespace
}  // namespace velkoran
