/*
 * Checks the vrlenk-demo tool and the demo game it writes, both from outside and by playing it.
 * The first test runs the tool and checks its usage text, the files it writes and the cover
 * picture. It also checks that vrlenk-probe finds nothing to report, that a rerun rewrites
 * identical bytes, and that the tool refuses folders it cannot make or did not make. The detection
 * test writes the game in-process and asks the engine plugin to recognise it. VrlenkDemoPlayTest
 * loads scene 1_1 through the engine's own loaders, enters it, and drives Gameplay one engine step
 * per Step call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/engine/game_rules.h"
#include "engines/vrlenk/engine/gameplay.h"
#include "engines/vrlenk/gorvath_engine_plugin.h"
#include "engines/vrlenk/media/platform_audio_backend.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "format_writers/vrlenk_demo_game.h"
#include "platform/file_system.h"
#include "support/fake_audio_backend.h"
#include "support/folder_bytes.h"
#include "support/png_file.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace {

namespace fs = std::filesystem;
namespace demo = velkoran::test::vrlenk_demo;
using velkoran::test::TempDir;

TEST(VrlenkDemoToolTest, WritesTheGameThatTheProbeReadsCleanly) {
    const auto help = velkoran::test::run_tool(VRLENK_DEMO_PATH, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output.find("usage: vrlenk-demo OUT_DIR"), std::string::npos);
    // Without arguments the tool must fail; only a nonzero exit code is required.
    EXPECT_NE(velkoran::test::run_tool(VRLENK_DEMO_PATH, {}).exit_code, 0);

    TempDir dir;
    const fs::path game = dir.path() / "demo";
    const auto run = velkoran::test::run_tool(VRLENK_DEMO_PATH, {game.string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const char* name : {demo::kMarkerFile, "vrlenk.exe", "GRAPH.RES", "EXIT.RES", "SAVE.RES", "LOAD.RES",
                             "SOUNDS.RES", "SC1_.RES", "SC1_1.QST", "AVI/INTRO.AVI"})
        EXPECT_TRUE(velkoran::disk::is_nonempty_file(game / name)) << name;
    // The cover the launcher shows on its tile: a picture of the cover's proportions, not of one colour.
    const std::optional<velkoran::test::RgbaImage> cover = velkoran::test::read_png(game / demo::kCoverFile);
    ASSERT_TRUE(cover.has_value());
    // width * 4 == height * 3 is a 3:4 width-to-height proportion, for example 300 by 400.
    EXPECT_EQ(cover->width * 4, cover->height * 3);
    // More than one distinct byte value in the RGBA data rules out a single-colour fill.
    EXPECT_NE(std::set<std::uint8_t>(cover->rgba.begin(), cover->rgba.end()).size(), 1u);

    const auto check = velkoran::test::run_tool(VRLENK_PROBE_PATH, {game.string(), "--check"});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(check.output, "");
    const auto listing = velkoran::test::run_tool(VRLENK_PROBE_PATH, {game.string()});
    EXPECT_NE(listing.output.find(std::string("1_1 ") + demo::kSceneName), std::string::npos)
        << listing.output;
    EXPECT_NE(listing.output.find("1 frame of 1400x600"), std::string::npos) << listing.output;

    // Its own folder, saves and all, is written again with the same bytes.
    ASSERT_TRUE(velkoran::disk::write_all(game / "VRLENK.SA0", "save", 4));
    // The snapshot is taken after the save is added, so an equal snapshot after the rerun shows
    // that the tool neither removed nor changed files it did not write.
    const auto written = velkoran::test::folder_bytes(game);
    const auto again = velkoran::test::run_tool(VRLENK_DEMO_PATH, {game.string()});
    ASSERT_EQ(again.exit_code, 0) << again.output;
    EXPECT_TRUE(velkoran::test::folder_bytes(game) == written) << "a second run writes the same bytes";

    // A folder that cannot be made, or one that holds what the tool did not make (an installed game's
    // files, say), is an error that writes nothing, not a crash.
    EXPECT_EQ(
        velkoran::test::run_tool(VRLENK_DEMO_PATH, {(game / "vrlenk.exe" / "below").string()}).exit_code, 1);
    // This folder holds one file the tool did not make, so the tool must refuse and leave it with
    // its original bytes.
    const fs::path installed = dir.path() / "installed";
    ASSERT_TRUE(velkoran::disk::write_all(installed / "GRAPH.RES", "original", 8));
    const auto refused = velkoran::test::run_tool(VRLENK_DEMO_PATH, {installed.string()});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.output.find("is not empty and was not made by vrlenk-demo; nothing written"),
              std::string::npos)
        << refused.output;
    // folder_bytes maps each file name to its contents; exactly one file with its eight original
    // bytes must remain.
    EXPECT_EQ(velkoran::test::folder_bytes(installed),
              (std::map<std::string, std::string>{{"GRAPH.RES", "original"}}));
}

TEST(VrlenkDemoGameTest, IsDetectedAsTheFirstGame) {
    TempDir dir;
    // The game is written by calling write_demo_game directly, without running the tool.
    ASSERT_TRUE(demo::write_demo_game(dir.path()));
    velkoran::StdFileSystem files;
    gorvath::GorvathEnginePlugin plugin("auto");
    const std::vector<velkoran::GameCandidate> found = plugin.detect(dir.path(), files);
    // Exactly one candidate, the first game, at confidence 100.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].game_id, "vorlenk1");
    EXPECT_EQ(found[0].confidence, 100);
}

// The yard played through the gameplay as the engine's steps drive it: the scene's files, its entry, and
// a click on the bell.
class VrlenkDemoPlayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(demo::write_demo_game(dir.path()));
        const vrlenk::GamePaths paths = vrlenk::GamePaths::FromFolder(dir.path());
        // LoadSceneFiles fills record for scene 1_1, and BuildScene then turns record into scene
        // and layers, so the load has to come first.
        ASSERT_TRUE(
            vrlenk::LoadSceneFiles(files, paths.game_dir, rules.SceneCatalog(paths, 1, 1), 1, 1, 16, record));
        vrlenk::BuildScene(record, scene, layers);
        // Sounds, hero entries and the hero model are attached before enterScene, so the entry
        // into 1_1 runs with all of them in place.
        gameplay.sounds = &sounds;
        gameplay.hero_entries = vrlenk::MakeGameProfile(1).hero_entries;
        ASSERT_TRUE(vrlenk::LoadHeroModel(files, paths.GraphRes(), 16, model, 15));
        gameplay.hero_models = &model;
        gameplay.enterScene(record, 1, 1);
    }

    // One engine step of play.
    void Step() {
        // Reads the pointer with the current buttons and then clears them, so a click counts for a
        // single step. The hero then moves, its state is published and sync is polled.
        gameplay.updatePointer();
        input.buttons = 0;
        gameplay.tickHero(step_count);
        gameplay.publishHeroState();
        gameplay.sync->Poll();
        // step_count is the tick passed to tickHero, counting up from 0.
        ++step_count;
    }

    TempDir dir;
    velkoran::StdFileSystem files;
    vrlenk::Vorlenk1Rules rules;
    vrlenk::SceneRecord record;
    vrlenk::Scene scene;
    vrlenk::SceneLayers layers;
    vrlenk::InputState input;
    vrlenk::HeroModel model;
    velkoran::test::FakeAudioBackend platform_audio;
    // Members are built in declaration order, and each one here takes a pointer or reference to a
    // member declared above it: audio to platform_audio, sounds to audio and files, and gameplay
    // to scene, input and rules.
    vrlenk::PlatformAudioBackend audio{&platform_audio};
    vrlenk::SoundService sounds{&audio, nullptr, files};
    vrlenk::Gameplay gameplay{scene, input, &rules};
    std::int32_t step_count = 0;
};

TEST_F(VrlenkDemoPlayTest, TheYardIsWiderThanTheScreenAndShowsTheBell) {
    EXPECT_EQ(layers[vrlenk::kWalkingLayer].width, demo::kSceneWidth);
    // Layer 0 is wider than an 800-pixel screen yet moves by a smaller factor than the walking
    // layer.
    EXPECT_GT(layers[0].width, 800);
    EXPECT_LT(layers[0].factor, layers[vrlenk::kWalkingLayer].factor);
    ASSERT_EQ(scene.objects.size(), 1u);
    EXPECT_TRUE(scene.objects[demo::kBellObject].Active());
    EXPECT_TRUE(scene.objects[demo::kBellObject].frame.Drawable());
    // The hero entered on the open floor, standing.
    EXPECT_GE(gameplay.hero.cell_row, demo::kFloorFirstRow);
    EXPECT_LE(gameplay.hero.cell_row, demo::kFloorLastRow);
    EXPECT_TRUE(gameplay.hero_frame.frame.Drawable());
    EXPECT_EQ(scene.script_flags[demo::kRungFlag], 0);
}

TEST_F(VrlenkDemoPlayTest, AClickOnTheBellWalksTheHeroThereCellByCellAndRingsIt) {
    scene.view_offset = 800 - demo::kSceneWidth;  // scrolled to the right edge, as the pointer does
    // The bell's centre in scene coordinates, shifted by the negative view_offset into screen
    // coordinates; a scene 1400 wide, for example, gives an offset of 800 - 1400 = -600.
    input.cursor_x = demo::kBellX + demo::kBellWidth / 2 + scene.view_offset;
    input.cursor_y = demo::kBellY + demo::kBellHeight / 2;
    // The pointer must already resolve to the bell before the click is set.
    ASSERT_EQ(gameplay.pointer->Target(), demo::kBellKey);
    input.buttons = 1;

    std::pair<int, int> cell{gameplay.hero.cell_row, gameplay.hero.cell_column};
    int cells_walked = 0;
    // Runs until the rung flag is set, at most 3000 steps. Each step may move the hero by at most
    // one row and one column, so the walk goes cell by cell.
    for (int i = 0; i < 3000 && scene.script_flags[demo::kRungFlag] == 0; ++i) {
        Step();
        const std::pair<int, int> now{gameplay.hero.cell_row, gameplay.hero.cell_column};
        EXPECT_LE(std::abs(now.first - cell.first), 1) << "step " << i;
        EXPECT_LE(std::abs(now.second - cell.second), 1) << "step " << i;
        if (now != cell) ++cells_walked;
        cell = now;
    }
    ASSERT_EQ(scene.script_flags[demo::kRungFlag], 1);
    // More than 20 cell changes show the hero walked there rather than jumped.
    EXPECT_GT(cells_walked, 20);
    // The walk ends on the bell's place cell, facing the bell's heading.
    EXPECT_EQ(cell, std::make_pair(demo::kBellPlaceRow, demo::kBellPlaceColumn));
    EXPECT_EQ(gameplay.hero.heading, demo::kBellHeading);

    // The bell swings, and once it hangs still again it rings.
    const vrlenk::Object& bell = scene.objects[demo::kBellObject];
    EXPECT_EQ(bell.resource, demo::kBellSwingResource);
    std::vector<int> frames;
    // Frames are recorded until the fake backend opens a sound, for at most 200 steps.
    for (int i = 0; i < 200 && platform_audio.opened.empty(); ++i) {
        frames.push_back(bell.current_frame);
        Step();
    }
    ASSERT_EQ(platform_audio.opened.size(), 1u);
    EXPECT_EQ(platform_audio.opened[0].bytes.size(), 44u + 52920u);  // the bell's 1.2 s behind a WAV header
    // The last frame recorded before the sound lies within the final two frames of the swing, so
    // the sound starts only near the end of the animation.
    EXPECT_GE(frames.back(), demo::kBellFrames - 2);

    // Once the sound has played out the rule has ended: nothing waits, so the menus may open.
    for (auto& [id, voice] : platform_audio.voices)
        voice.playing = false;
    for (int i = 0; i < 5; ++i)
        Step();
    // The script VM waits on nothing, and the hero is no longer walking to a target.
    EXPECT_EQ(gameplay.vm->status, vrlenk::kWaitNone);
    EXPECT_FALSE(gameplay.hero.target_id != -1 && (gameplay.hero.flags & vrlenk::kHeroWalkingToTarget) != 0);
}

}  // namespace
