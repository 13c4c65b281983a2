// The scene host's requests and pending window size: what the scripts leave for the engine's tick.
#include "engines/tamrel/world/scene_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_registry.h"
#include "support/fake_script_host.h"
#include "support/log_recorder.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;

class SceneHostTest : public ::testing::Test {
  protected:
    SceneRequestResult process(script::IScriptHost* host) {
        return scene_host_.process_request(host, resources_, config_, registry_, heroes_, config_.options);
    }

    SceneHost scene_host_;
    ResourceManager resources_;
    RuntimeConfig config_;
    SceneRegistry registry_;
    HeroScene heroes_;
    velkoran::test::FakeScriptHost host_;
};

TEST_F(SceneHostTest, EachRequestIsAStringAndAPortal) {
    struct Row {
        const char* what;
        std::function<void(SceneHost&)> make;
        std::string request;
        std::string portal;
    };
    const Row rows[] = {
        {"LoadLevel", [](SceneHost& h) { h.request_level("level2", "door"); }, "level2", "door"},
        {"RetGame with a level", [](SceneHost& h) { h.request_return("level1", "gate"); }, "%level1", "gate"},
        {"RetGame()", [](SceneHost& h) { h.request_return("", ""); }, "%", ""},
        {"Load", [](SceneHost& h) { h.request_load("slot1.sav"); }, "$slot1.sav", ""},
        {"NewGame", [](SceneHost& h) { h.request_new_game(); }, "&", ""},
        {"CallMenu", [](SceneHost& h) { h.request_menu(); }, "*", ""},
        {"Exit", [](SceneHost& h) { h.request_exit(); }, "@", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SceneHost host;
        host.request_level("earlier", "old portal");
        row.make(host);
        EXPECT_EQ(host.request(), row.request);
        EXPECT_EQ(host.request_portal(), row.portal) << "the last request counts, with its own portal";
    }
}

TEST_F(SceneHostTest, ExitIsCarriedOutAndEmptiesTheRequest) {
    EXPECT_EQ(process(&host_), SceneRequestResult::none) << "no request";
    scene_host_.request_level("level1", "door");
    scene_host_.request_exit();
    EXPECT_EQ(process(&host_), SceneRequestResult::exit);
    EXPECT_EQ(scene_host_.request(), "");
    EXPECT_EQ(scene_host_.request_portal(), "");
    EXPECT_EQ(process(&host_), SceneRequestResult::none);
    EXPECT_TRUE(host_.calls.empty()) << "leaving runs no script";
}

TEST_F(SceneHostTest, WithoutScriptingOnlyTheExitIsCarriedOut) {
    velkoran::test::LogRecorder log;
    const std::string dropped[] = {"level1", "%level1", "%", "$slot1.sav", "&", "*"};
    for (const std::string& request : dropped) {
        SCOPED_TRACE(request);
        log.clear();
        scene_host_.request_level(request, "door");
        EXPECT_EQ(process(nullptr), SceneRequestResult::none);
        EXPECT_EQ(scene_host_.request(), "") << "dropped, not kept for later";
        EXPECT_EQ(log.entries().size(), 1u) << log.dump();
        EXPECT_TRUE(log.contains(LogLevel::Warning,
                                 "SceneHost: scripting is off — request '" + request + "' dropped"))
            << log.dump();
    }
    scene_host_.request_exit();
    EXPECT_EQ(process(nullptr), SceneRequestResult::exit);
}

TEST_F(SceneHostTest, ThePendingWindowSizeIsTakenOnce) {
    std::int32_t width = 7;
    std::int32_t height = 8;
    EXPECT_FALSE(scene_host_.take_pending_window_size(width, height));
    EXPECT_EQ(width, 7);
    scene_host_.set_window_size(640, 480);
    scene_host_.set_window_size(1024, 768);
    ASSERT_TRUE(scene_host_.take_pending_window_size(width, height));
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);
    EXPECT_FALSE(scene_host_.take_pending_window_size(width, height));

    // Sizes the application will refuse are still handed over (and so forgotten).
    scene_host_.set_window_size(0, -5);
    ASSERT_TRUE(scene_host_.take_pending_window_size(width, height));
    EXPECT_EQ(height, -5);
}

TEST_F(SceneHostTest, BeforeTheFirstLevelThereIsNoCurrentLevel) {
    EXPECT_EQ(scene_host_.current_level_name(), "");
    EXPECT_EQ(scene_host_.level_count(), 0u);
    EXPECT_EQ(scene_host_.level_anims_memory(), 0u);
}

TEST_F(SceneHostTest, TheScriptsLevelSettingsGoIntoTheCurrentLevel) {
    // Without a level they go nowhere.
    scene_host_.set_level_back("a/b.tif");
    scene_host_.set_level_mask("a/m.tif");
    scene_host_.set_focus(1.0f, 2.0f, 3.0f);

    const auto record = [](const char* name) {
        auto level = std::make_unique<LevelRecord>();
        level->name = name;
        return level;
    };
    LevelRecord* one = scene_host_.append_level(record("one"));
    LevelRecord* two = scene_host_.append_level(record("two"));
    EXPECT_EQ(scene_host_.level_count(), 2u);
    EXPECT_EQ(scene_host_.find_level("two"), two);
    EXPECT_EQ(scene_host_.find_level("Two"), nullptr) << "level names are exact";
    EXPECT_EQ(one->background, "");
    EXPECT_EQ(one->focus, (std::array<float, 3>{120.0f, 1.1f, 1.0f}));

    scene_host_.set_current_level(two, &host_, registry_, heroes_);
    EXPECT_EQ(scene_host_.current_level_name(), "two");
    EXPECT_EQ(registry_.current_level, two);
    EXPECT_EQ(&heroes_.anims().current(), &two->anims);
    EXPECT_TRUE(host_.calls.empty()) << "a level without a module leaves the scripts' module alone";

    scene_host_.set_level_back("Pics/room/back.tif");
    scene_host_.set_level_mask("Pics\\room/mask.tif");
    scene_host_.set_focus(200.0f, 2.0f, 0.5f);
    EXPECT_EQ(two->background, "Pics\\room\\back.tif");
    EXPECT_EQ(two->mask, "Pics\\room\\mask.tif");
    EXPECT_EQ(two->focus, (std::array<float, 3>{200.0f, 2.0f, 0.5f}));
    EXPECT_EQ(one->background, "");

    scene_host_.set_current_level(nullptr, &host_, registry_, heroes_);
    EXPECT_EQ(registry_.current_level, nullptr);
    EXPECT_EQ(&heroes_.anims().current(), &heroes_.anims().own());
}

}  // namespace
}  // namespace tamrel
