// Backgrounds: names with either separator, the same name as a no-op, the old picture unloaded and evicted
// first, archives before loose files, the game folder's own file last, and the six log lines.
#include "engines/tamrel/world/load_back.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/resources/runtime_config.h"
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
        EXPECT_GE(log.find(LogLevel::Warning, "more than a picture may (268435456): not read"), 0) << log.dump();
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

}  // namespace
}  // namespace tamrel
