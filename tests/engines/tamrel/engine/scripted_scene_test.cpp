// Scenes built by a game's own Python 1.5 "init.py", translated and run by the real engine and CPython:
// the background and mask it loads, the sprites, hotspots and fixed sprites it adds, and what Show, Hide,
// Clear, ObjZ and DirectSetxy do to them, laid out with the numbers the games rely on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/interfaces/cli_options.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/python_host.h"
#include "engines/tamrel/world/scene_object.h"
#include "engines/tamrel/world/visible_object.h"
#include "support/fake_backend_bundle.h"
#include "support/game_folder_builder.h"
#include "support/log_recorder.h"
#include "support/mult_writer.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::MultEntrySpec;

constexpr const char* kInitPy = R"PY(import engine

def Init():
	engine.LoadBack("Pics/back.tif")
	engine.LoadMask("Masks\\room.tif")
	engine.AddVisible("door", 1, 10, 1)
	engine.SetStable("door", "Anim/door.mult", 1, 0)
	engine.AddVisible("chest", 2, 5, 0)
	engine.SetStable("Chest", "Anim\\door.mult", 1, 1)
	engine.DirectSetxy("CHEST", 400, 300)
	engine.AddVisible("ghost", 0, 5, 1)
	engine.SetStable("ghost", "Anim/door.mult", 1, 1)
	engine.DirectSetxy("ghost", -1, 77)
	engine.AddActive("exit", 700, 100, 780, 400, 3, 4, 1)
	engine.AddPassive("rug", [100, 500, 300, 500, 300, 580, 100, 580], 1, 6, 1)
	engine.AddPassive("five", [10, 10, 50, 10, 30], 0, 6, 1)
	engine.AddStable("Cursor", 0, 0, 1)
	engine.SetStable("cursor", "Anim/door.mult", 1, 2)
	engine.AddStable("lamp", 0, 3, 1)
	engine.Hide("lamp")
	engine.AddVisible("note", 0, 1, 1)
	engine.SetStable("note", "Anim/door.mult", 1, 0)
	engine.Clear("note")
	engine.ObjZ("exit", 2)
	engine.Hide("rug")
	engine.Show("rug")
	engine.Hide("rug")
	engine.AddVisible("", 0, 0, 1)
	engine.Show("nobody")
	engine.SetStable("exit", "Anim/door.mult", 1, 0)
	engine.SetStable("nobody", "Anim/door.mult", 1, 0)
	engine.AddVisible("blank", 0, 0, 1)
	engine.SetStable("blank", "Anim/door.mult", 1, 3)
	engine.AddVisible("lost", 0, 0, 1)
	engine.SetStable("lost", "Anim/none.mult", 1, 0)
	engine.DirectSetxy("exit", 1, 1)

def Depth():
	engine.ObjZ("door", 11)

def Visibility():
	engine.Show("door")
)PY";

class ScriptedSceneTest : public ::testing::TestWithParam<std::int32_t> {
  protected:
    void SetUp() override {
        velkoran::set_log_level(LogLevel::Debug);
        game_.init_script(kInitPy);
        game_.solid_picture("Pics\\back.tif", static_cast<std::uint32_t>(GetParam()), 600, 30, 60, 90);
        game_.mask("Masks\\room.tif", 160, 60, std::vector<std::uint8_t>(160 * 60, 0x40));
        game_.mask("Masks\\small\\room.tif", 16, 6, std::vector<std::uint8_t>(16 * 6, 0x40));
        velkoran::test::MultFileWriter mult;
        mult.set_color(1, 0, 0, 255, 255);
        const std::int32_t chunk = mult.add_chunk();
        mult.add_entry(chunk, MultEntrySpec::sprite("placed", 40, 20, 100.0f, 50.0f));
        mult.add_entry(chunk, MultEntrySpec::sprite("centred", 41, 21));
        mult.add_entry(chunk, MultEntrySpec::sprite("cursor", 32, 32));
        mult.add_entry(chunk, MultEntrySpec::sprite("blank", 0, 0));
        game_.mult("Anim\\door.mult", mult);
        game_.write_archives();
        ASSERT_TRUE(config_.configure(game_.dir(), {}));
        engine_ = std::make_unique<Engine>(config_, bundle_.backend);
        ASSERT_TRUE(engine_->init());
        ASSERT_NE(engine_->script_host(), nullptr);
    }

    SceneRegistry& registry() { return engine_->scene_registry(); }
    SceneObjectBase& object(std::string_view name) {
        SceneObjectBase* found = registry().find(name);
        EXPECT_NE(found, nullptr) << name;
        static ActiveObject none("none", 0, 0, 0, 0, 0, 0, false);
        return found != nullptr ? *found : none;
    }
    VisibleObject& sprite(std::string_view name) { return dynamic_cast<VisibleObject&>(object(name)); }
    SceneRect laid_out(std::string_view name) {
        SceneObjectBase& found = object(name);
        found.layout(registry().scene_view());
        return found.rect;
    }

    velkoran::test::TempDir dir_{"velkoran-scripted-scene"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    RuntimeConfig config_;
    std::unique_ptr<Engine> engine_;
};

TEST_P(ScriptedSceneTest, InitBuildsTheSceneWithItsLayoutNumbers) {
    const std::int32_t width = GetParam();
    SceneRegistry& scene = registry();
    EXPECT_EQ(scene.background.width, width);
    EXPECT_EQ(scene.background.name, "Pics\\back.tif");
    EXPECT_TRUE(scene.background_loaded);
    EXPECT_TRUE(scene.mask_changed);
    EXPECT_EQ(scene.mask.full.width, 160);
    EXPECT_EQ(scene.mask.small.width, 16);

    std::vector<std::string> names;
    for (const auto& each : scene.objects)
        names.push_back(each->name);
    EXPECT_EQ(names, (std::vector<std::string>{"door", "chest", "ghost", "exit", "rug", "five", "Cursor",
                                               "lamp", "note", "blank", "lost"}))
        << "the nameless sprite was dropped";

    // A sprite placed by its frame's pair (100, 50): 40 x 20 around the scene's centre.
    EXPECT_EQ(laid_out("door"), (SceneRect{width / 2 + 80, 240, width / 2 + 120, 260}));
    // DirectSetxy(400, 300) puts the centre of a 41 x 21 frame at scene (400, 300), shown.
    EXPECT_EQ(sprite("chest").position, (VisibleObject::Position{400 - width / 2, 0}));
    EXPECT_TRUE(sprite("chest").visible);
    EXPECT_EQ(laid_out("chest"), (SceneRect{380, 290, 421, 311}));
    // x = -1 hides and keeps the position.
    EXPECT_FALSE(sprite("ghost").visible);
    EXPECT_EQ(sprite("ghost").position, (VisibleObject::Position{0, 0}));

    EXPECT_EQ(object("exit").kind(), 7);
    EXPECT_EQ(object("exit").z, 2);
    EXPECT_EQ(object("exit").rect, (SceneRect{700, 100, 780, 400}));
    EXPECT_EQ(object("rug").kind(), 8);
    EXPECT_FALSE(object("rug").visible);
    EXPECT_EQ(dynamic_cast<PassiveObject&>(object("rug")).polygon,
              (std::vector<std::int32_t>{100, 500, 300, 500, 300, 580, 100, 580}));
    EXPECT_FALSE(object("five").hit_test(30, 12, 0, 0)) << "five ints are never hit";
    EXPECT_TRUE(object("lamp").persistent);
    EXPECT_FALSE(object("lamp").visible);
    EXPECT_EQ(object("Cursor").kind(), 2);
    EXPECT_TRUE(sprite("note").mult_path.empty()) << "cleared";
    EXPECT_FALSE(sprite("note").frame_ready);
    EXPECT_FALSE(sprite("blank").frame_ready) << "an entry of size 0";
    EXPECT_FALSE(sprite("lost").frame_ready) << "a missing mult file";

    // The cursor at canvas (10, 10) with the camera at (50, 0): centred on the pointer.
    VisibleObject& cursor = sprite("Cursor");
    cursor.set_screen_anchored(true);
    cursor.set_position(10 - 400, 300 - 10);
    scene.scroll_x = 50;
    EXPECT_EQ(laid_out("Cursor"), (SceneRect{44, -6, 76, 26}));

    EXPECT_TRUE(log_.contains(LogLevel::Debug,
                              "SetObjectMultFrame: frame miss exit mult=Anim/door.mult chunk=1 entry=0"))
        << log_.dump();
    EXPECT_TRUE(log_.contains(LogLevel::Debug, "SetObjectMultFrame: object not found 'nobody'"));
    EXPECT_TRUE(log_.contains(LogLevel::Debug,
                              "SetObjectMultFrame: frame miss lost mult=Anim/none.mult chunk=1 entry=0"));
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, ""), 0) << log_.dump();
}

TEST_P(ScriptedSceneTest, ObjZIsNotCountedAndShowIs) {
    script::IScriptHost& host = *engine_->script_host();
    const std::int32_t before = host.api_calls;
    host.call_python("Depth");
    EXPECT_EQ(host.api_calls, before);
    EXPECT_EQ(object("door").z, 11);
    host.call_python("Visibility");
    EXPECT_EQ(host.api_calls, before + 1);
}

INSTANTIATE_TEST_SUITE_P(Backgrounds, ScriptedSceneTest, ::testing::Values(800, 1600),
                         [](const auto& info) { return std::to_string(info.param) + "x600"; });

}  // namespace
}  // namespace tamrel
