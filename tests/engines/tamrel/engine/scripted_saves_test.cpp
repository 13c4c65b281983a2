// Saved games made and read by a game's own Python 1.5 scripts through the engine, under the layouts of
// the profiles a game folder's marker files pick: a world of persistent sprites, a toolbar, chained
// heroes, two levels with their objects, animations and portals, and the scripts' globals is saved,
// changed, loaded (with "OnLoad") to the saved world, and saved again to the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/anim_world.h"
#include "engines/tamrel/world/hero.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/save_thumbnail.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/toolbar.h"
#include "platform/file_system.h"
#include "support/scripted_engine_test.h"

namespace tamrel::scripted_saves {
namespace {

using velkoran::LogLevel;
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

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

def Place():
	engine.Setxy("Ivan", 320, 410)
	engine.Setxy("Masha", 280, 405)

def Mess():
	engine.Setxy("Ivan", 11, 22)
	engine.Setxy("Masha", 33, 44)
	engine.Remtol("key")
	engine.Addtol("rope")
	engine.Hide("Logo")
	engine.Unlink("Ivan")
	names.append("third")
	Count()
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
opened = 0

def Init():
	engine.AddPortal("door", 300, 400)
	engine.AddPortal("gate", 10, 20)
	engine.AddVisible("left", 0, 10, 1)
	engine.AddVisible("right", 0, 20, 1)
	engine.AddActive("exit", 0, 0, 50, 50, 7, 1, 0)
	engine.AddAnim("talk", "", 0, cues)
	engine.AddAnim("fire", "Anim/walk.mult", 10)

def Start():
	pass

def Open():
	global opened
	opened = opened + 1

def Light():
	engine.AStart(2, "fire", 1)

def Douse():
	engine.AStop("fire")

def Cues():
	print "opened", opened, engine.GetList("talk")

def OnLoad():
	print "level2.OnLoad"
)PY";

// What Show and Cues print in the saved game: the globals of init and level2, and the dialog's cue list.
Lines saved_globals() {
    return {"visits 1 ['first', 'second']",
            "opened 1 [[3, 0, '', 'Sound/ef_knock.wav'], [10, 12, 'left', 'Sound/hello.wav']]"};
}

// What the saved game must bring back, as text so that a failure shows the difference.
std::string describe_world(Engine& engine) {
    std::ostringstream out;
    out << "level " << engine.scene_host().current_level_name() << ", " << engine.scene_host().level_count()
        << " levels\n";
    HeroScene& heroes = engine.hero_scene();
    out << "primary " << (heroes.primary() ? heroes.primary()->name : "-") << "\n";
    for (const char* name : {"Ivan", "Masha"}) {
        const Hero* hero = heroes.find_hero(name);
        if (!hero) {
            out << name << " missing\n";
            continue;
        }
        out << hero->name << " at " << hero->x << "," << hero->y << " in " << hero->scene << " leader "
            << (hero->leader ? hero->leader->name : "-") << " follower "
            << (hero->follower ? hero->follower->name : "-") << (hero->present ? "" : " absent") << "\n";
    }
    SceneRegistry& registry = engine.scene_registry();
    for (const CToolbar* bar : registry.cursor_toolbars.toolbars) {
        out << "toolbar " << bar->name << (bar == registry.cursor_toolbars.active_toolbar ? " active" : "")
            << ":";
        for (std::size_t i = 0; i < bar->item_count(); ++i)
            out << " " << bar->item_at(static_cast<std::int32_t>(i))->name
                << (bar->enabled_at(static_cast<std::int32_t>(i)) ? "+" : "-");
        out << "\n";
    }
    if (const SceneObjectBase* logo = registry.find("Logo"))
        out << "Logo " << (logo->visible ? "visible" : "hidden") << "\n";
    for (const auto& level : engine.scene_host().levels()) {
        out << "level record " << level->name << ":";
        for (const Portal& portal : level->portals)
            out << " portal " << portal.name << " " << portal.x << "," << portal.y;
        for (const auto& anim : level->anims) {
            out << " anim " << anim->name << " frame " << anim->frame << (anim->running ? " running" : "")
                << (anim->loop ? " loop" : "") << (anim->script ? " scripted" : "");
        }
        out << "\n";
    }
    return out.str();
}

// A profile as a game folder's marker file picks it.
struct SaveProfile {
    const char* name;
    const char* marker;  // none for the default profile
    CanvasSize canvas;
    std::uint8_t object_format_1;  // one of the format bytes that differ between the three
};

void PrintTo(const SaveProfile& profile, std::ostream* out) {
    *out << profile.name;
}

class ScriptedSavesTest : public velkoran::test::ScriptedEngineTest,
                          public ::testing::WithParamInterface<SaveProfile> {
  protected:
    ScriptedSavesTest() : ScriptedEngineTest("velkoran-saves") {}

    void SetUp() override {
        game_.init_script(kInitPy);
        game_.module("level1.py", kLevel1Py);
        game_.module("level2.py", kLevel2Py);
        test::add_anim_files(game_);
        if (GetParam().marker) game_.file(GetParam().marker);
        game_.write_archives();
        ASSERT_NO_FATAL_FAILURE(start_engine());
    }
    ~ScriptedSavesTest() override { reset_profile_state_for_testing(); }

    Bytes file(std::string_view name) {
        return velkoran::disk::read_all(game_.dir() / name).value_or(Bytes{});
    }
    // Level 2 with the party placed, the fire put out a few frames in and the globals moved on. (A running
    // animation would not stay put: the tick that carries a load out steps the animations once, as after
    // every scene change.)
    void play_to_level2() {
        call("Go", "level1");
        frame();
        call("Go", "level2");
        frame();
        ASSERT_EQ(engine_->scene_host().current_level_name(), "level2");
        call("Place");
        call("Light");
        for (int i = 0; i < 25; ++i)  // ten frames a second
            frame();
        call("Douse");
        call("Count");
        call("Open");
    }
};

TEST_P(ScriptedSavesTest, ALoadBringsBackTheSavedWorldAndSavesToTheSameBytes) {
    const SaveProfile& profile = GetParam();
    ASSERT_EQ(canvas_size().width, profile.canvas.width) << "the marker picks the profile";
    ASSERT_EQ(object_save_format()[1], profile.object_format_1);

    ASSERT_NO_FATAL_FAILURE(play_to_level2());
    const std::string saved_world = describe_world(*engine_);
    ASSERT_NE(saved_world.find("anim fire frame 4 loop"), std::string::npos) << saved_world;
    call("SaveAs", "slot1.sav");
    const Bytes first = file("slot1.sav");
    const std::size_t thumbnail_bytes = thumbnail_size_bytes(profile.canvas);
    ASSERT_GT(first.size(), thumbnail_bytes) << log_.dump();
    EXPECT_EQ(std::count(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(thumbnail_bytes), 0),
              static_cast<std::ptrdiff_t>(thumbnail_bytes))
        << "no frame was captured, so the thumbnail is all zero";

    // Another world: the party moved and unlinked, the toolbar and the sprite changed, the fire burning,
    // other globals, another level.
    call("Mess");
    call("Light");
    for (int i = 0; i < 12; ++i)
        frame();
    call("Open");
    call("Go", "level1");
    frame();
    ASSERT_NE(describe_world(*engine_), saved_world);
    printed();
    log_.clear();

    call("LoadFrom", "slot1.sav");
    frame();
    EXPECT_EQ(printed(), Lines{"level2.OnLoad"}) << log_.dump();
    EXPECT_EQ(describe_world(*engine_), saved_world);
    call("Show");
    call("Cues");
    EXPECT_EQ(printed(), saved_globals());
    EXPECT_EQ(log_.find(LogLevel::Error, ""), -1) << log_.dump();

    call("SaveAs", "slot2.sav");
    EXPECT_EQ(file("slot2.sav"), first) << "a load and a save change nothing";
}

// A game saved in one session and loaded in the next, after the scripts changed so that a module the
// save names no longer imports: that module's globals are skipped with one line, the rest loads.
TEST_P(ScriptedSavesTest, AModuleThatNoLongerImportsIsSkippedAndTheRestLoads) {
    game_.module("levelnotes.py", "pages = 3\n");
    game_.module("level2.py", std::string(kLevel2Py) + "\nimport levelnotes\n");
    ASSERT_NO_FATAL_FAILURE(start_engine());
    ASSERT_NO_FATAL_FAILURE(play_to_level2());
    const std::string saved_world = describe_world(*engine_);
    call("SaveAs", "slot1.sav");
    ASSERT_FALSE(file("slot1.sav").empty()) << log_.dump();

    game_.module("levelnotes.py", "pages = undefined_name\n");
    game_.module("level2.py", kLevel2Py);
    ASSERT_NO_FATAL_FAILURE(start_engine());
    frame();
    printed();
    call("LoadFrom", "slot1.sav");
    frame();
    EXPECT_GE(log_.find(LogLevel::Error, "PythonScriptHost::load_modules: import 'levelnotes' failed: "), 0)
        << log_.dump();
    EXPECT_EQ(printed(), Lines{"level2.OnLoad"}) << log_.dump();
    EXPECT_EQ(describe_world(*engine_), saved_world);
    call("Show");
    call("Cues");
    EXPECT_EQ(printed(), saved_globals());
}

INSTANTIATE_TEST_SUITE_P(Profiles, ScriptedSavesTest,
                         ::testing::Values(SaveProfile{"default", nullptr, {800, 600}, 0},
                                           SaveProfile{"brenko3", "brenko3.exe", {800, 600}, 0},
                                           SaveProfile{"dremlin", "dremlin.exe", {1024, 768}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tamrel::scripted_saves
