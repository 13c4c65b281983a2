// Saved games made and read by a game's own Python 1.5 scripts through the engine: a world of persistent
// sprites, a toolbar, chained heroes, two levels with their objects, animations and portals, and the
// scripts' globals is saved, loaded (with "OnLoad") and saved again to the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/interfaces/cli_options.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/python_host.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "platform/file_system.h"
#include "support/fake_backend_bundle.h"
#include "support/game_folder_builder.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kInitPy = R"PY(import engine

visits = 0
names = ["first", "second"]

def Init():
	engine.AddStable("Logo", 5, 3, 1)
	engine.AddToolbar("bar", 2, 1, 80, 50, 20, 5, "Anim/bar.mult", 10)
	engine.AddTool("key", "Anim/key.mult", 10)
	engine.AddTool("rope", "Anim/rope.mult", 10)
	engine.Addtol("key")
	engine.AddHero("Ivan", "Heroes\\Ivan", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.AddHero("Masha", "Heroes\\Masha", 40, 10, 10, 10, 10, 10, 10, 10, 10)
	engine.Primary("Ivan")
	engine.Link("Ivan", "Masha")

def Start():
	pass

def Go(level):
	engine.LoadLevel(level, "door")

def Count():
	global visits
	visits = visits + 1

def SaveAs(name):
	engine.Save(name)

def LoadFrom(name):
	engine.Load(name)

def Show():
	print "visits", visits, names
)PY";

constexpr const char* kLevel1Py = R"PY(import engine

level_flag = 7

def Init():
	engine.AddPortal("door", 100, 200)
	engine.AddVisible("lamp", 0, 5, 1)
	engine.AddActive("chest", 100, 100, 200, 200, 2, 5, 1)
	engine.AddPassive("rug", [100, 500, 300, 500, 300, 580, 100, 580], 1, 6, 1)

def Start():
	pass
)PY";

constexpr const char* kLevel2Py = R"PY(import engine

cues = [[3, 0, "", "Sound/ef_knock.wav"], [10, 12, "left", "Sound/hello.wav"]]

def Init():
	engine.AddPortal("door", 300, 400)
	engine.AddPortal("gate", 10, 20)
	engine.AddActive("exit", 0, 0, 50, 50, 7, 1, 0)
	engine.AddAnim("talk", "", 0, cues)

def Start():
	pass

def OnLoad():
	print "level2.OnLoad"
)PY";

class ScriptedSavesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        game_.init_script(kInitPy);
        game_.module("level1.py", kLevel1Py);
        game_.module("level2.py", kLevel2Py);
        game_.write_archives();
        ASSERT_TRUE(config_.configure(game_.dir(), {}));
        engine_ = std::make_unique<Engine>(config_, bundle_.backend);
        script::PythonHost::clear_output();
        ASSERT_TRUE(engine_->init());
        ASSERT_NE(engine_->script_host(), nullptr);
    }

    std::vector<std::string> printed() {
        std::vector<std::string> lines;
        std::istringstream text(script::PythonHost::output());
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        script::PythonHost::clear_output();
        return lines;
    }
    void frame() {
        engine_->tick(now_ms_);
        now_ms_ += 10;
    }
    void call(std::string_view function, std::string_view text) {
        engine_->script_host()->call_python(function, text);
    }
    Bytes file(std::string_view name) {
        return velkoran::disk::read_all(game_.dir() / name).value_or(Bytes{});
    }

    velkoran::test::TempDir dir_{"velkoran-saves"};
    velkoran::test::GameFolderBuilder game_{dir_.path() / "game"};
    velkoran::test::FakeBackendBundle bundle_;
    velkoran::test::LogRecorder log_;
    RuntimeConfig config_;
    std::unique_ptr<Engine> engine_;
    std::uint64_t now_ms_ = 1000;
};

TEST_F(ScriptedSavesTest, AGameSavedByItsScriptsLoadsAndSavesToTheSameBytes) {
    call("Go", "level1");
    frame();
    call("Go", "level2");
    frame();
    ASSERT_EQ(engine_->scene_host().current_level_name(), "level2");
    engine_->script_host()->call_python("Count");
    call("SaveAs", "slot1.sav");
    const Bytes first = file("slot1.sav");
    ASSERT_FALSE(first.empty()) << log_.dump();

    // Elsewhere, with other globals: the load brings the saved game back.
    call("Go", "level1");
    frame();
    engine_->script_host()->call_python("Count");
    printed();
    call("LoadFrom", "slot1.sav");
    frame();
    EXPECT_EQ(printed(), (std::vector<std::string>{"level2.OnLoad"})) << log_.dump();
    EXPECT_EQ(engine_->scene_host().current_level_name(), "level2");
    EXPECT_EQ(engine_->scene_host().level_count(), 2u);
    ASSERT_NE(engine_->hero_scene().primary(), nullptr);
    EXPECT_EQ(engine_->hero_scene().primary()->name, "Ivan");
    engine_->script_host()->call_python("Show");
    EXPECT_EQ(printed(), (std::vector<std::string>{"visits 1 ['first', 'second']"}));

    call("SaveAs", "slot2.sav");
    EXPECT_EQ(file("slot2.sav"), first) << "a load and a save change nothing";
}

}  // namespace
}  // namespace tamrel
