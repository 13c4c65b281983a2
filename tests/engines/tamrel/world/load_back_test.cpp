// Backgrounds: names with either separator, the same name as a no-op, the old picture unloaded and evicted
// first, archives before loose files, the game folder's own file last, and the six log lines.
#include "engines/tamrel/world/load_back.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/scene_registry.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/rss_archive_writer.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::Stored;

class LoadBackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        game_.solid_picture("Pics\\back.tif", 16, 8, 200, 100, 50);
        game_.solid_picture("Pics\\other.tif", 4, 2, 1, 2, 3);
        const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 't', 'i', 'f', 'f'};
        game_.resource("Pics\\bad.tif", junk);
        game_.solid_picture("Loose/room.tif", 6, 3, 9, 9, 9, Stored::loose);
        game_.write_archives();
        ASSERT_TRUE(resources_.open(game_.dir()));
        config_.game_dir = game_.dir();
        velkoran::set_log_level(LogLevel::Debug);
        log_.clear();
    }

    bool load(std::string_view name) { return LoadBack(registry_, resources_, config_, name); }

    velkoran::test::TempDir dir_{"velkoran-loadback"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::LogRecorder log_;
    ResourceManager resources_;
    RuntimeConfig config_;
    SceneRegistry registry_;
};

TEST_F(LoadBackTest, AnArchivedPictureBecomesTheBackgroundAndItsNameTakesBackslashes) {
    ASSERT_TRUE(load("Pics/back.tif"));
    const BackgroundImage& back = registry_.background;
    EXPECT_EQ(back.name, "Pics\\back.tif");
    EXPECT_EQ(back.width, 16);
    EXPECT_EQ(back.height, 8);
    ASSERT_EQ(back.pixels.size(), 16u * 8u * 4u);
    EXPECT_EQ((std::vector<std::uint8_t>(back.pixels.begin(), back.pixels.begin() + 4)),
              (std::vector<std::uint8_t>{50, 100, 200, 255}))
        << "blue, green, red, alpha";
    EXPECT_TRUE(log_.contains(LogLevel::Info, "LoadBack: Pics\\back.tif (16x8)")) << log_.dump();

    // The same name with the other separator: nothing is loaded again, even a picture painted into.
    registry_.background.pixels[0] = 1;
    log_.clear();
    EXPECT_TRUE(load("Pics\\back.tif"));
    EXPECT_EQ(registry_.background.pixels[0], 1);
    EXPECT_TRUE(log_.contains(LogLevel::Debug, "LoadBack: same path Pics\\back.tif — no-op")) << log_.dump();

    // Another letter case is another name: loaded again.
    log_.clear();
    EXPECT_TRUE(load("PICS/Back.tif"));
    EXPECT_EQ(registry_.background.pixels[0], 50);
    EXPECT_EQ(registry_.background.name, "PICS\\Back.tif");
    EXPECT_TRUE(log_.contains(LogLevel::Info, "LoadBack: PICS\\Back.tif (16x8)"));
}

TEST_F(LoadBackTest, TheOldPictureIsUnloadedAndEvictedBeforeTheNewOne) {
    ASSERT_TRUE(load("Pics/back.tif"));
    EXPECT_EQ(resources_.cached_blob_count(), 1u);
    ASSERT_TRUE(load("Pics/other.tif"));
    EXPECT_EQ(resources_.cached_blob_count(), 1u) << "the old picture's bytes left the cache";
    EXPECT_EQ(registry_.background.width, 4);

    unload_background(registry_, resources_);
    EXPECT_EQ(resources_.cached_blob_count(), 0u);
    EXPECT_TRUE(registry_.background.name.empty());
    EXPECT_EQ(registry_.background.width, 0);
    EXPECT_TRUE(registry_.background.pixels.empty());
    EXPECT_FALSE(registry_.has_background());
}

TEST_F(LoadBackTest, LooseFilesAreFoundInAnyLetterCase) {
    ASSERT_TRUE(load("loose\\ROOM.tif"));
    EXPECT_EQ(registry_.background.width, 6);
    EXPECT_EQ(registry_.background.name, "loose\\ROOM.tif");
}

TEST_F(LoadBackTest, FailuresLeaveNoBackgroundWithTheirLine) {
    struct Row {
        const char* name;
        std::int32_t level;
        const char* line;
        bool old_picture_stays;
    };
    const Row rows[] = {
        {"", LogLevel::Error, "LoadBack: empty path", true},
        {"Pics/none.tif", LogLevel::Warning, "LoadBack: resource not found: Pics\\none.tif", false},
        {"Pics/bad.tif", LogLevel::Warning, "LoadBack: failed to decode TIFF: Pics\\bad.tif", false},
        {"../outside.tif", LogLevel::Warning, "LoadBack: resource not found: ..\\outside.tif", false},
        {"/etc/hostname", LogLevel::Warning, "LoadBack: resource not found: \\etc\\hostname", false},
        {"C:\\back.tif", LogLevel::Warning, "LoadBack: resource not found: C:\\back.tif", false},
    };
    dir_.write("outside.tif", "x");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(load("Pics/back.tif"));
        log_.clear();
        EXPECT_FALSE(load(row.name));
        EXPECT_TRUE(log_.contains(row.level, row.line)) << log_.dump();
        EXPECT_EQ(registry_.has_background(), row.old_picture_stays);
        EXPECT_EQ(registry_.background.name.empty(), !row.old_picture_stays);
        unload_background(registry_, resources_);
        // Bytes read that are no picture are not kept either.
        EXPECT_EQ(resources_.cached_blob_count(), 0u);
    }
}

// A background or a mask one byte past what a picture may hold, in an archive (its record over a hole at
// the end of the archive) or loose (a sparse file): nothing is read, the picture is not found, and the
// line says why. Neither costs memory or disk.
TEST(PictureBound, BackgroundsAndMasksPastItAreNotRead) {
    const velkoran::test::TempDir dir{"velkoran-picture-bound"};
    const std::uint64_t past = velkoran::kPictureReadLimit.max_bytes + 1;
    const std::filesystem::path archive = velkoran::test::write_rss_archive(
        dir / "block0.rss", {{"Pics\\huge.tif", "x", 0, std::nullopt, static_cast<std::uint32_t>(past)}});
    std::filesystem::resize_file(archive, std::filesystem::file_size(archive) + past);
    std::filesystem::resize_file(dir.write("Loose/huge.tif", "x"), past);
    ResourceManager resources;
    ASSERT_TRUE(resources.open(dir.path()));
    ASSERT_GE(resources.find("Pics\\huge.tif"), 0) << "the record lies inside its archive";
    RuntimeConfig config;
    config.game_dir = dir.path();
    for (const char* name : {"Pics\\huge.tif", "Loose\\huge.tif"}) {
        SCOPED_TRACE(name);
        velkoran::test::LogRecorder log;
        SceneRegistry registry;
        EXPECT_FALSE(LoadBack(registry, resources, config, name));
        EXPECT_FALSE(registry.has_background());
        EXPECT_TRUE(log.contains(LogLevel::Warning, "LoadBack: resource not found: " + std::string(name)));
        EXPECT_GE(log.find(LogLevel::Warning, "more than a picture may (268435456): not read"), 0)
            << log.dump();
        SceneMask mask;
        EXPECT_FALSE(mask.LoadMask(resources, config, name));
        EXPECT_FALSE(mask.valid());
        EXPECT_EQ(resources.cached_blob_count(), 0u);
    }
}

TEST_F(LoadBackTest, TheSameNameWithoutAPictureLoadsNothing) {
    registry_.background.name = "Pics\\back.tif";
    EXPECT_FALSE(load("Pics/back.tif"));
    EXPECT_FALSE(registry_.has_background());
    EXPECT_EQ(resources_.cached_blob_count(), 0u);
}

TEST_F(LoadBackTest, TheRegistryRaisesItsFlagOnlyForALoadedPicture) {
    registry_.load_back(resources_, config_, "Pics/none.tif");
    EXPECT_FALSE(registry_.background_loaded);
    registry_.load_back(resources_, config_, "Pics/back.tif");
    EXPECT_TRUE(registry_.background_loaded);
    registry_.background_loaded = false;
    registry_.load_back(resources_, config_, "Pics/back.tif");
    EXPECT_TRUE(registry_.background_loaded) << "the same name: still a picture to show";
}

// Two scenes in turn: each picture is decoded once; after that it comes from the kept pictures, its bytes
// not read (nothing of it in the blob cache) and its line as a load's.
TEST_F(LoadBackTest, APictureAskedForAgainIsNotReadOrDecodedAgain) {
    ASSERT_TRUE(load("Pics/back.tif"));
    ASSERT_TRUE(load("Pics/other.tif"));
    EXPECT_EQ(resources_.kept_pictures().size(), 1u);
    for (int turn = 0; turn < 3; ++turn) {
        SCOPED_TRACE(turn);
        log_.clear();
        ASSERT_TRUE(load("Pics/back.tif"));
        EXPECT_EQ(resources_.cached_blob_count(), 0u) << "no bytes read";
        EXPECT_TRUE(log_.contains(LogLevel::Info, "LoadBack: Pics\\back.tif (16x8)")) << log_.dump();
        ASSERT_EQ(registry_.background.pixels.size(), 16u * 8u * 4u);
        EXPECT_EQ(registry_.background.pixels[2], 200);
        ASSERT_TRUE(load("Pics/other.tif"));
        EXPECT_EQ(resources_.cached_blob_count(), 0u);
        EXPECT_EQ(registry_.background.width, 4);
        EXPECT_EQ(registry_.background.pixels[0], 3);
        // The picture shown is held once: by the scene, not kept besides.
        EXPECT_EQ(resources_.kept_pictures().size(), 1u);
    }
}

// A picture a save's thumbnail was drawn into is no longer the file's: the next LoadBack of its name
// decodes the file again.
TEST_F(LoadBackTest, APaintedPictureIsNotKept) {
    ASSERT_TRUE(load("Pics/back.tif"));
    registry_.background.pixels[0] = 1;
    registry_.background.painted = true;
    ASSERT_TRUE(load("Pics/other.tif"));
    EXPECT_EQ(resources_.kept_pictures().size(), 0u);
    ASSERT_TRUE(load("Pics/back.tif"));
    EXPECT_EQ(registry_.background.pixels[0], 50);
    EXPECT_FALSE(registry_.background.painted);
    EXPECT_EQ(resources_.cached_blob_count(), 1u) << "read again";
}

// A script naming picture after picture: what is kept stays within its capacity, the latest kept.
TEST_F(LoadBackTest, PictureAfterPictureKeepsNoMoreThanTheCapacity) {
    for (int i = 0; i < 40; ++i)
        game_.solid_picture("Pics\\p" + std::to_string(i) + ".tif", 64, 64, 1, 2,
                            static_cast<std::uint8_t>(i));
    game_.write_archives();
    ASSERT_TRUE(resources_.open(game_.dir()));
    // Room for about three of them.
    resources_.kept_pictures().set_capacity_bytes(3 * (64 * 64 * 4 + 512));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(load("Pics\\p" + std::to_string(i) + ".tif"));
            EXPECT_LE(resources_.kept_pictures().held_bytes(), resources_.kept_pictures().capacity_bytes());
        }
    }
    EXPECT_EQ(resources_.kept_pictures().size(), 3u);
    log_.clear();
    ASSERT_TRUE(load("Pics\\p38.tif"));
    EXPECT_EQ(resources_.cached_blob_count(), 0u) << "one of the latest, still kept";
    EXPECT_EQ(registry_.background.pixels[0], 38) << "its blue";
    ASSERT_TRUE(load("Pics\\p0.tif"));
    EXPECT_EQ(resources_.cached_blob_count(), 1u) << "long gone: read again";
}

}  // namespace
}  // namespace tamrel
