/*
 * Tests scene masks, which are greyscale TIFFs whose bytes read back inverted as depth, with 0 for
 * any point outside the image or past the stored values. LoadMask takes a name, turns forward
 * slashes into backslashes and fetches both the mask and its companion in a small folder. It finds
 * them either in the RSS archives a ResourceManager opened or as loose files under
 * config.game_dir. The fixture builds one archive in a temp folder. The tests follow what the
 * resource manager caches and keeps across loads, failures, unloads and reopening the folder.
 */
#include "engines/tamrel/resources/scene_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "format_writers/rss_archive_writer.h"
#include "format_writers/tiff_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::make_gray_tiff;
using velkoran::test::RssRecord;
using velkoran::test::TempDir;
using velkoran::test::write_rss_archive;

// Turns the writer's bytes into a string, the form write_rss_archive records and TempDir::write
// take for contents.
std::string as_string(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A grey mask whose every byte is `value`.
std::string mask_bytes(std::uint32_t width, std::uint32_t height, std::uint8_t value) {
    // Builds one byte per pixel, width x height of them; std::size_t keeps the product from being
    // computed in 32 bits.
    return as_string(
        make_gray_tiff(width, height, std::vector<std::uint8_t>(std::size_t{width} * height, value)));
}

TEST(SceneMask, SmallMaskName) {
    // The small folder goes before the last backslash-separated part, or in front when there is
    // none, and a trailing backslash leaves an empty last part.
    EXPECT_EQ(small_mask_name("Masks\\room.tif"), "Masks\\small\\room.tif");
    EXPECT_EQ(small_mask_name("A\\B\\room.tif"), "A\\B\\small\\room.tif");
    EXPECT_EQ(small_mask_name("room.tif"), "small\\room.tif");
    EXPECT_EQ(small_mask_name("Masks\\"), "Masks\\small\\");
}

TEST(SceneMask, DepthIsInvertedAndZeroOutside) {
    SceneMask mask;
    // Values are row-major and 3 wide, so (x, y) is values[y * 3 + x]. Depth is 255 minus the
    // byte: 155 gives 100, and (0,1), the byte 1, gives 254.
    mask.full = MaskImage{3, 2, {255, 0, 155, 1, 2, 3}};
    struct Case {
        std::int64_t x, y;
        int depth;
    };
    const Case cases[] = {{0, 0, 0},  {1, 0, 255}, {2, 0, 100}, {0, 1, 254}, {2, 1, 252},
                          {-1, 0, 0}, {0, -1, 0},  {3, 0, 0},   {0, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(mask.depth_at(c.x, c.y), c.depth);
        EXPECT_EQ(mask.small_depth_at(c.x, c.y), 0);  // no companion
    }
    // A record whose values are shorter than its size reads as not walkable past its end.
    mask.full = MaskImage{4, 4, {0}};
    // The single value 0 at (0,0) gives 255, while (3,3) would be index 15 of a one-value vector,
    // so it reads as 0.
    EXPECT_EQ(mask.depth_at(0, 0), 255);
    EXPECT_EQ(mask.depth_at(3, 3), 0);
}

class SceneMaskLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        // The room's mask is 4x3 of 155 with a 2x2 companion of 0; the lonely mask has no
        // companion, and the broken one is not a TIFF.
        write_rss_archive(dir / "block0.rss", {{"Masks\\room.tif", mask_bytes(4, 3, 155)},
                                               {"Masks\\small\\room.tif", mask_bytes(2, 2, 0)},
                                               {"Masks\\lonely.tif", mask_bytes(5, 5, 10)},
                                               {"Masks\\broken.tif", "not a tiff at all"}});
        // Opens the archives of the temp folder, and game_dir points at the same folder for loose
        // files.
        ASSERT_TRUE(resources.open(dir.path()));
        config.game_dir = dir.path();
    }

    TempDir dir;
    ResourceManager resources;
    RuntimeConfig config;
    SceneMask mask;
};

TEST_F(SceneMaskLoad, LoadsTheMaskAndItsCompanion) {
    LogCapture log;
    // A forward slash is taken as a backslash: the stored path uses backslashes, and the companion
    // name is built from it.
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks/room.tif"));
    EXPECT_EQ(mask.path, "Masks\\room.tif");
    EXPECT_EQ(mask.small_path, "Masks\\small\\room.tif");
    EXPECT_EQ(mask.full.width, 4);
    EXPECT_EQ(mask.full.height, 3);
    // The full mask gives 255 - 155 = 100, and the companion gives 255 - 0 = 255.
    EXPECT_EQ(mask.depth_at(3, 2), 100);
    EXPECT_EQ(mask.small_depth_at(1, 1), 255);
    EXPECT_TRUE(
        log.contains(LogLevel::Info, "LoadMask: Masks\\room.tif (4x3), small=Masks\\small\\room.tif (2x2)"));
    // Both blobs, the mask's and the companion's, stay in the resource cache while the mask is
    // loaded.
    EXPECT_EQ(resources.cached_blob_count(), 2u);

    // The same name again reads nothing.
    log.clear();
    EXPECT_TRUE(mask.LoadMask(resources, config, "Masks\\room.tif"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "LoadMask: same path Masks\\room.tif — no-op"));
    EXPECT_FALSE(log.contains("LoadResource"));

    // Another letter case loads again.
    log.clear();
    // The same-path check compares letter case, yet the archive lookup still finds the record
    // under the upper-case name.
    EXPECT_TRUE(mask.LoadMask(resources, config, "MASKS\\ROOM.TIF"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "LoadResource RSS: MASKS\\ROOM.TIF"));
    EXPECT_EQ(mask.path, "MASKS\\ROOM.TIF");
}

TEST_F(SceneMaskLoad, MissingCompanionIsOnlyAWarning) {
    LogCapture log;
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\lonely.tif"));
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "LoadMask: small mask missing Masks\\small\\lonely.tif — using full only"));
    EXPECT_TRUE(log.contains(LogLevel::Info,
                             "LoadMask: Masks\\lonely.tif (5x5), small=Masks\\small\\lonely.tif (0x0)"));
    EXPECT_EQ(mask.small_path, "Masks\\small\\lonely.tif");
    EXPECT_EQ(mask.small_depth_at(0, 0), 0);
    // 255 - 10 = 245, and the missing companion leaves small at 0x0, so its lookups give 0.
    EXPECT_EQ(mask.depth_at(0, 0), 245);
}

TEST_F(SceneMaskLoad, FailuresLeaveTheRightState) {
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\room.tif"));
    {
        LogCapture log;
        EXPECT_FALSE(mask.LoadMask(resources, config, ""));
        EXPECT_TRUE(log.contains(LogLevel::Error, "LoadMask: empty path"));
        EXPECT_TRUE(mask.valid());  // an empty name changes nothing
    }
    for (const char* name : {"Masks\\broken.tif", "Masks\\missing.tif"}) {
        SCOPED_TRACE(name);
        // Each case starts by loading the room's mask again, so the failure is seen clearing a
        // loaded mask.
        ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\room.tif"));
        LogCapture log;
        EXPECT_FALSE(mask.LoadMask(resources, config, name));
        EXPECT_TRUE(log.contains(LogLevel::Warning, std::string("LoadMask: failed to load ") + name));
        // The previous masks are gone, and so are their cached bytes.
        EXPECT_FALSE(mask.valid());
        EXPECT_TRUE(mask.path.empty());
        EXPECT_TRUE(mask.small_path.empty());
        EXPECT_EQ(mask.small.width, 0);
        // No bytes stay cached: not the old masks', nor the broken mask's, read but no mask.
        EXPECT_EQ(resources.cached_blob_count(), 0u);
    }
}

TEST_F(SceneMaskLoad, LooseMasksInTheHoldersFolder) {
    TempDir other;
    // The loose files differ from the asked name in letter case and sit in forward-slash folders,
    // yet LoadMask still finds them.
    other.write("Scenes/Masks/Yard.TIF", mask_bytes(2, 2, 100));
    other.write("Scenes/Masks/small/yard.tif", mask_bytes(1, 1, 200));
    config.game_dir = other.path();
    LogCapture log;
    ASSERT_TRUE(mask.LoadMask(resources, config, "scenes\\masks\\yard.tif"));
    // 255 - 100 = 155 and 255 - 200 = 55 show both loose files were read.
    EXPECT_EQ(mask.depth_at(1, 1), 155);
    EXPECT_EQ(mask.small_depth_at(0, 0), 55);

    // Names that climb out of the game folder are refused.
    other.write("outside.tif", mask_bytes(1, 1, 0));
    // With the game folder one level down, ..\outside.tif would reach the file just written, and
    // it is refused.
    config.game_dir = other.path() / "Scenes";
    EXPECT_FALSE(mask.LoadMask(resources, config, "..\\outside.tif"));
}

TEST_F(SceneMaskLoad, UnloadForgetsAndEvicts) {
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\room.tif"));
    ASSERT_EQ(resources.cached_blob_count(), 2u);
    // Unload takes the resource manager, so the two cached blobs are dropped together with the
    // mask.
    mask.unload(resources);
    EXPECT_EQ(resources.cached_blob_count(), 0u);
    EXPECT_TRUE(mask.path.empty());
    EXPECT_FALSE(mask.valid());
    EXPECT_TRUE(mask.full.values.empty());
    EXPECT_EQ(mask.depth_at(0, 0), 0);
}

// A scene the game goes back to: its masks come from the kept pictures, neither read nor decoded again, with
// the lines a load gives; the companion's absence is told again.
TEST_F(SceneMaskLoad, MasksAskedForAgainAreTakenFromTheKeptPictures) {
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\room.tif"));
    // Loading the lonely mask over the room's keeps the room's decoded pictures.
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\lonely.tif"));
    EXPECT_EQ(resources.kept_pictures().size(), 1u) << "the room's masks, the lonely one in use";

    LogCapture log;
    // The room's masks come back from the kept pictures. No LoadResource line appears and no bytes
    // are cached, yet the Info line matches a first load.
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\room.tif"));
    EXPECT_FALSE(log.contains("LoadResource"));
    EXPECT_EQ(resources.cached_blob_count(), 0u) << "no bytes were read for it";
    EXPECT_TRUE(
        log.contains(LogLevel::Info, "LoadMask: Masks\\room.tif (4x3), small=Masks\\small\\room.tif (2x2)"));
    EXPECT_EQ(mask.depth_at(3, 2), 100);
    EXPECT_EQ(mask.small_depth_at(1, 1), 255);

    log.clear();
    // The lonely mask, kept when the room's came back, also returns without reading bytes, and its
    // missing companion is warned about again.
    ASSERT_TRUE(mask.LoadMask(resources, config, "Masks\\lonely.tif"));
    EXPECT_EQ(resources.cached_blob_count(), 0u);
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "LoadMask: small mask missing Masks\\small\\lonely.tif — using full only"));
    EXPECT_EQ(mask.depth_at(0, 0), 245);
    EXPECT_EQ(mask.small.width, 0);

    // A folder opened again is another game's: nothing kept stays.
    ASSERT_TRUE(resources.open(dir.path()));
    EXPECT_EQ(resources.kept_pictures().size(), 0u);
}

}  // namespace
}  // namespace tamrel
