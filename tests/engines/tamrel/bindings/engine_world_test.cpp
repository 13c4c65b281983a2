// The world over the engine's own objects, as far as they exist: options, the game folder's files and
// the sound layer; everything else answers "not found".
#include "engines/tamrel/bindings/engine_world.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "engines/tamrel/media/reverb.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/scene_host.h"
#include "support/fake_audio_backend.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::bindings {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::TempDir;

class EngineWorldTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_.game_dir = dir_.path();
        refs_.config = &config_;
        refs_.options = &config_.options;
        world_ = make_engine_world(refs_);
    }

    TempDir dir_;
    LogRecorder log_;
    RuntimeConfig config_;
    EngineWorldRefs refs_;
    std::unique_ptr<EngineWorld> world_;
};

TEST_F(EngineWorldTest, OptionsAreReadAndWrittenThroughToOptionsCfg) {
    config_.options.music = 77;
    EXPECT_EQ(world_->get_option(2), 77);
    EXPECT_EQ(world_->get_option(7), 1);
    EXPECT_EQ(world_->get_option(5), 1);
    EXPECT_EQ(world_->get_option(-1), 0);
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "GetOption(-1): negative index, returning 0"));

    world_->set_option(5, 2);
    EXPECT_FALSE(config_.options.subtitles);
    std::ifstream file(dir_.path() / "options.cfg", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(bytes.size(), GameOptions::kFileSizeBytes);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 77u);
    EXPECT_EQ(bytes[20], 0);

    // A refused index still writes the (unchanged) file.
    fs::remove(dir_.path() / "options.cfg");
    world_->set_option(-3, 9);
    EXPECT_TRUE(fs::exists(dir_.path() / "options.cfg"));
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "SetOption(-3, 9): negative index ignored"));
}

TEST_F(EngineWorldTest, WithoutOptionsNothingIsReadOrWritten) {
    refs_.options = nullptr;
    world_ = make_engine_world(refs_);
    EXPECT_EQ(world_->get_option(0), 0);
    world_->set_option(0, 5);
    EXPECT_FALSE(fs::exists(dir_.path() / "options.cfg"));
}

TEST_F(EngineWorldTest, FileExistsOnlyForRegularFilesInsideTheGameFolder) {
    dir_.write("saves/slot1.sav", "data");
    dir_.write("outside.txt", "x");
    fs::create_symlink(dir_.path() / "saves" / "slot1.sav", dir_.path() / "link.sav");
    const std::vector<std::pair<std::string, bool>> rows = {
        {"saves/slot1.sav", true}, {"saves\\slot1.sav", false}, {"SAVES/slot1.sav", false},
        {"saves", false},          {"missing.sav", false},      {"link.sav", true},
        {"../outside.txt", false}, {"/etc/passwd", false},      {"", false}};
    for (const auto& [name, exists] : rows)
        EXPECT_EQ(world_->file_exists(name), exists) << name;
    refs_.config = nullptr;
    EXPECT_FALSE(make_engine_world(refs_)->file_exists("saves/slot1.sav"));
}

TEST_F(EngineWorldTest, ReverbAndSoundsReachTheSoundLayer) {
    velkoran::test::FakeAudioBackend audio;
    Reverb::instance().set_backend(&audio);
    const std::vector<std::int32_t> delays{10, 20};
    const std::vector<std::int32_t> gains{200, 0};
    const std::vector<std::int32_t> pans{0, 0};
    world_->set_reverb_taps(delays, gains, pans);
    EXPECT_EQ(Reverb::instance().taps().size(), 2u);
    world_->set_reverb_taps({}, {}, {});
    EXPECT_TRUE(Reverb::instance().taps().empty());
    Reverb::instance().set_backend(nullptr);

    SoundManager& sounds = SoundManager::instance();
    sounds.set_backend(&audio);
    sounds.set_loader([](std::string_view) {
        return std::optional<std::vector<std::uint8_t>>({1, 2, 3, 4});
    });
    world_->play_sound("door.wav", false);
    world_->set_sound_volume("door.wav", 200);
    ASSERT_EQ(audio.voices.size(), 1u);
    EXPECT_EQ(audio.voices.begin()->second.volume, 200);
    sounds.stop_all();
    sounds.set_backend(nullptr);
}

TEST_F(EngineWorldTest, SceneChangesWaitInTheSceneHost) {
    SceneHost scene_host;
    refs_.scene_host = &scene_host;
    world_ = make_engine_world(refs_);
    struct Row {
        std::function<void(EngineWorld&)> call;
        std::string request;
        std::string portal;
    };
    const Row rows[] = {
        {[](EngineWorld& w) { w.request_level("level3", "door"); }, "level3", "door"},
        {[](EngineWorld& w) { w.request_return("level1", "gate"); }, "%level1", "gate"},
        {[](EngineWorld& w) { w.request_load("slot2.sav"); }, "$slot2.sav", ""},
        {[](EngineWorld& w) { w.request_new_game(); }, "&", ""},
        {[](EngineWorld& w) { w.request_menu(); }, "*", ""},
        {[](EngineWorld& w) { w.request_exit(); }, "@", ""},
    };
    for (const Row& row : rows) {
        row.call(*world_);
        EXPECT_EQ(scene_host.request(), row.request);
        EXPECT_EQ(scene_host.request_portal(), row.portal);
    }

    scene_host.request_level("level1", "");
    refs_.scene_host = nullptr;
    world_ = make_engine_world(refs_);
    world_->request_exit();  // nothing to reach, nothing happens
    EXPECT_EQ(scene_host.request(), "level1");
}

TEST(EngineWorldBase, AnswersNotFoundEverywhere) {
    EngineWorld world;
    EXPECT_EQ(world.a_stop("a"), -1);
    EXPECT_EQ(world.get_col_num("a", 1, 1), -1);
    EXPECT_EQ(world.get_tool(1, 2), "");
    EXPECT_FALSE(world.get_list("a"));
    EXPECT_FALSE(world.hero_position("h"));
    EXPECT_FALSE(world.find_portal("p"));
    EXPECT_FALSE(world.any_hero_walking());
    EXPECT_FALSE(world.anim_running("a"));
    EXPECT_FALSE(world.start_avi("v", "s"));
    EXPECT_FALSE(world.has_active_toolbar());
    EXPECT_FALSE(world.save_game("s"));
    EXPECT_EQ(world.do_screenshot("s", 0, 0), 0);
}

}  // namespace
}  // namespace tamrel::bindings
