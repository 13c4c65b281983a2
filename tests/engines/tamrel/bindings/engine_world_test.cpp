// The world over the engine's own objects, as far as they exist: options, the game folder's files and
// the sound layer; everything else answers "not found".
#include "engines/tamrel/bindings/engine_world.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engines/tamrel/media/reverb.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/save_thumbnail.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/script_timers.h"
#include "engines/tamrel/world/visible_object.h"
#include "format_writers/game_folder_builder.h"
#include "support/fake_audio_backend.h"
#include "support/linked_game_folder.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::bindings {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::LogRecorder;
using velkoran::test::TempDir;

// Fixture for the world tests. Each test gets a fresh temporary game folder, a log recorder and a
// world built from refs that hold only the config and its options. Tests that need more owners
// fill further fields of refs_ and then call make_engine_world again.
class EngineWorldTest : public ::testing::Test {
  protected:
    // The game folder is set and both refs are filled before make_engine_world runs, so the world
    // is built with the config and options already in place.
    void SetUp() override {
        config_.game_dir = dir_.path();
        refs_.config = &config_;
        refs_.options = &config_.options;
        world_ = make_engine_world(refs_);
    }

    TempDir dir_;
    // Records the engine's log lines, so tests can check that a warning was written for a refused
    // call.
    LogRecorder log_;
    RuntimeConfig config_;
    // Fixture-level registry for the save tests. Tests that build a scene declare their own local
    // registry and point refs_ at it.
    SceneRegistry registry_;
    EngineWorldRefs refs_;
    // Replaced with a fresh make_engine_world whenever a test changes refs_.
    std::unique_ptr<EngineWorld> world_;
};

// Option indices map onto fields of config_.options. Index 2 reads music, indices 5 and 7 read 1
// on a fresh config, and a negative index reads 0 with a warning.
TEST_F(EngineWorldTest, OptionsAreReadAndWrittenThroughToOptionsCfg) {
    // Music is set on the config after the world was built, and the world still reads 77. So
    // get_option reads the options through the ref at call time.
    config_.options.music = 77;
    EXPECT_EQ(world_->get_option(2), 77);
    EXPECT_EQ(world_->get_option(7), 1);
    EXPECT_EQ(world_->get_option(5), 1);
    EXPECT_EQ(world_->get_option(-1), 0);
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "GetOption(-1): negative index, returning 0"));

    // Setting index 5 to 2 leaves subtitles false; the check only pins that outcome.
    world_->set_option(5, 2);
    EXPECT_FALSE(config_.options.subtitles);
    // Changes close together are written together: the last one at the game's end at the latest.
    config_.options.save_unsaved(config_.options_cfg_path());
    std::ifstream file(dir_.path() / "options.cfg", std::ios::binary);
    // Reads the whole file as raw bytes, so the size and the single bytes can be checked against
    // the fixed layout.
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    ASSERT_EQ(bytes.size(), GameOptions::kFileSizeBytes);
    // Byte 8 holds the music value 77 set above. Byte 20 reads 0 after index 5 was set.
    EXPECT_EQ(static_cast<unsigned char>(bytes[8]), 77u);
    EXPECT_EQ(bytes[20], 0);

    // A refused index still writes the (unchanged) file.
    fs::remove(dir_.path() / "options.cfg");
    world_->set_option(-3, 9);
    config_.options.save_unsaved(config_.options_cfg_path());
    EXPECT_TRUE(fs::exists(dir_.path() / "options.cfg"));
    EXPECT_TRUE(log_.contains(LogLevel::Warning, "SetOption(-3, 9): negative index ignored"));
}

// With a null options ref, reads give 0 and writes change nothing. No flush is called here, so a
// file could only come from set_option itself.
TEST_F(EngineWorldTest, WithoutOptionsNothingIsReadOrWritten) {
    refs_.options = nullptr;
    world_ = make_engine_world(refs_);
    EXPECT_EQ(world_->get_option(0), 0);
    world_->set_option(0, 5);
    EXPECT_FALSE(fs::exists(dir_.path() / "options.cfg"));
}

// Rows cover both separators, climbs, case, directories, missing names and each link shape. Only
// regular files reached by a path that stays inside the folder count.
TEST_F(EngineWorldTest, FileExistsOnlyForRegularFilesInsideTheGameFolder) {
    dir_.write("saves/slot1.sav", "data");
    dir_.write("outside.txt", "x");
    // A relative link to a file inside the folder, which is accepted below.
    fs::create_symlink("saves/slot1.sav", dir_.path() / "link.sav");
    // Links are judged as the program's writes judge them: one written as an absolute path leads out,
    // wherever it points.
    fs::create_symlink(dir_.path() / "saves" / "slot1.sav", dir_.path() / "absolute.sav");
    // "out" points at the folder's parent. "root_link" points at the filesystem root.
    fs::create_directory_symlink("..", dir_.path() / "out");
    fs::create_directory_symlink("/", dir_.path() / "root_link");
    const std::vector<std::pair<std::string, bool>> rows = {
        {"saves/slot1.sav", true},
        {"saves\\slot1.sav", true},
        {"saves\\..\\saves\\slot1.sav", false},
        {"SAVES/slot1.sav", false},
        {"saves", false},
        {"missing.sav", false},
        {"link.sav", true},
        {"absolute.sav", false},
        // Out of the folder and back into it: a file that is there, through a link that leads out.
        {"out/" + dir_.path().filename().string() + "/outside.txt", false},
        {"root_link/etc/passwd", false},
        {"../outside.txt", false},
        {"/etc/passwd", false},
        {"", false},
        // A climb is refused even where it would land on a file of the folder.
        {"saves/../saves/slot1.sav", false}};
    // The row's name is streamed into the failure message, so a failing row says which path it
    // was.
    for (const auto& [name, exists] : rows)
        EXPECT_EQ(world_->file_exists(name), exists) << name;
    // The climb row is refused with a logged warning, not silently. The dump prints everything
    // recorded if the line is missing.
    EXPECT_TRUE(log_.contains(
        LogLevel::Warning, "path_in_game_dir: refusing saves/../saves/slot1.sav (outside the game folder)"))
        << log_.dump();
    // Without a config there is no game folder, so even a file that exists is reported missing.
    refs_.config = nullptr;
    EXPECT_FALSE(make_engine_world(refs_)->file_exists("saves/slot1.sav"));
}

// Saving is tested with a registry, heroes and a scene host in the refs; the world is rebuilt
// after setting them.
TEST_F(EngineWorldTest, SaveWritesInsideTheGameFolderOnly) {
    HeroScene heroes;
    SceneHost scene_host;
    refs_.registry = &registry_;
    refs_.heroes = &heroes;
    refs_.scene_host = &scene_host;
    world_ = make_engine_world(refs_);

    using Outcome = EngineWorld::SaveOutcome;
    EXPECT_EQ(world_->save_game("slot1.sav"), Outcome::written);
    // A written save is larger than the thumbnail for the current canvas alone.
    EXPECT_GT(fs::file_size(dir_.path() / "slot1.sav"), thumbnail_size_bytes(canvas_size()));
    // "Refused" is for paths that climb or are absolute, even an absolute path inside the folder.
    // "Failed" is for a parent directory that doesn't exist; no directory is created for it.
    const std::vector<std::pair<std::string, Outcome>> rows = {
        {"../outside.sav", Outcome::refused},     {(dir_.path() / "abs.sav").string(), Outcome::refused},
        {"saves/../slot2.sav", Outcome::refused}, {"saves\\..\\slot2.sav", Outcome::refused},
        {"missing/slot.sav", Outcome::failed},    {"missing\\slot.sav", Outcome::failed}};
    for (const auto& [name, outcome] : rows) {
        EXPECT_EQ(world_->save_game(name), outcome) << name;
    }
    // Checks for each refused or failed row that nothing was written anywhere under its name.
    EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "outside.sav"));
    EXPECT_FALSE(fs::exists(dir_.path() / "abs.sav"));
    EXPECT_FALSE(fs::exists(dir_.path() / "slot2.sav"));
    EXPECT_FALSE(fs::exists(dir_.path() / "missing"));
    // Guards against the backslash being kept as a literal character of a file name.
    EXPECT_FALSE(fs::exists(dir_.path() / "missing\\slot.sav"));

    // As the games' scripts write it: into the folder the game ships, where IsFileExist finds it.
    fs::create_directory(dir_.path() / "Saves");
    // The backslash acts as a separator, so the save lands in the existing Saves directory.
    EXPECT_EQ(world_->save_game("Saves\\slot3.sav"), Outcome::written);
    EXPECT_TRUE(fs::is_regular_file(dir_.path() / "Saves/slot3.sav"));
    EXPECT_FALSE(fs::exists(dir_.path() / "Saves\\slot3.sav"));
    EXPECT_TRUE(world_->file_exists("Saves\\slot3.sav"));
}

// A game folder from anywhere may ship links where saves and options.cfg go: the game's ordinary
// Save and SetOption, and the defaults written at its start, never write through one out of the folder.
TEST_F(EngineWorldTest, SavesAndOptionsNeverLeaveTheFolderThroughItsLinks) {
    using velkoran::test::LinkedGameFolder;
    using velkoran::test::ShippedLink;
    HeroScene heroes;
    SceneHost scene_host;
    // One kind of write under test: a label for the trace, the name in the folder that
    // LinkedGameFolder is built around, and the call that performs the write.
    struct Write {
        const char* label;
        const char* written;
        std::function<void(EngineWorld&, RuntimeConfig&)> run;
    };
    const Write writes[] = {
        {"engine.Save", "slot", [](EngineWorld& w, RuntimeConfig&) { w.save_game("slot"); }},
        {"engine.Save into a folder", "outdir/x",
         [](EngineWorld& w, RuntimeConfig&) { w.save_game("outdir/x"); }},
        {"engine.SetOption", "options.cfg",
         [](EngineWorld& w, RuntimeConfig& config) {
             // set_option alone doesn't write the file. The flush that follows does, and that is
             // the step that must refuse the link.
             w.set_option(2, 99);
             config.options.save_unsaved(config.options_cfg_path());
         }},
        {"defaults at the start", "options.cfg",
         [](EngineWorld&, RuntimeConfig& config) {
             // The options are saved only when loading them fails, matching the defaults written
             // at the start.
             if (!config.options.load(config.options_cfg_path()))
                 config.options.save(config.options_cfg_path());
         }},
    };
    // Every write is tried against every shipped link shape.
    for (const Write& write : writes) {
        for (const velkoran::test::ShippedLinkCase& shape : velkoran::test::shipped_link_cases()) {
            SCOPED_TRACE(std::string(write.label) + ", " + shape.label);
            // The folder is built for this link kind and this write's target name. Its game
            // directory becomes the config's game folder.
            LinkedGameFolder folder(shape.kind, write.written);
            config_.game_dir = folder.game();
            refs_.registry = &registry_;
            refs_.heroes = &heroes;
            refs_.scene_host = &scene_host;
            world_ = make_engine_world(refs_);
            // The log is cleared so the warning count below belongs to this case alone.
            log_.clear();
            folder.exercise([&] { write.run(*world_, config_); });
            // An empty report from outside_changes means nothing outside the folder was touched.
            EXPECT_EQ(folder.outside_changes(), "");
            // Exactly one refusal warning per write.
            EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "GameFolder: refusing to write"), 1)
                << log_.dump();
        }
    }
}

// The sound singletons get a fake backend that lives on this test's stack. Each singleton's
// backend is reset to null before the test ends, so neither keeps a pointer to the destroyed fake.
TEST_F(EngineWorldTest, ReverbAndSoundsReachTheSoundLayer) {
    velkoran::test::FakeAudioBackend audio;
    Reverb::instance().set_backend(&audio);
    const std::vector<std::int32_t> delays{10, 20};
    const std::vector<std::int32_t> gains{200, 0};
    const std::vector<std::int32_t> pans{0, 0};
    // Taps are passed as three parallel arrays, one entry per tap. Two delays give two taps.
    world_->set_reverb_taps(delays, gains, pans);
    EXPECT_EQ(Reverb::instance().taps().size(), 2u);
    // Empty arrays clear all taps.
    world_->set_reverb_taps({}, {}, {});
    EXPECT_TRUE(Reverb::instance().taps().empty());
    Reverb::instance().set_backend(nullptr);

    SoundManager& sounds = SoundManager::instance();
    sounds.set_backend(&audio);
    // Every name loads as the same four bytes, so play_sound needs no file on disk.
    sounds.set_loader([](std::string_view) {
        return std::optional<std::vector<std::uint8_t>>({1, 2, 3, 4});
    });
    world_->play_sound("door.wav", false);
    world_->set_sound_volume("door.wav", 200);
    // One played sound makes one voice on the backend, and the later volume change reaches that
    // voice.
    ASSERT_EQ(audio.voices.size(), 1u);
    EXPECT_EQ(audio.voices.begin()->second.volume, 200);
    // Stops the voice before the backend is detached.
    sounds.stop_all();
    sounds.set_backend(nullptr);
}

// Each request becomes one string in the scene host. A level name stands alone, and the other
// kinds carry the prefixes "%", "$", "&", "*" and "@". Only level and return requests set a
// portal.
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
    // Each call replaces the previous request, so each row checks the host right after its own
    // call.
    for (const Row& row : rows) {
        row.call(*world_);
        EXPECT_EQ(scene_host.request(), row.request);
        EXPECT_EQ(scene_host.request_portal(), row.portal);
    }

    // A known request is set before the world loses its scene host. That way an exit call that
    // reached the host would show as a change.
    scene_host.request_level("level1", "");
    refs_.scene_host = nullptr;
    world_ = make_engine_world(refs_);
    world_->request_exit();  // nothing to reach, nothing happens
    EXPECT_EQ(scene_host.request(), "level1");
}

TEST_F(EngineWorldTest, SceneBuildingActsOnTheRegistryAndTheCurrentLevel) {
    // Builds archives holding a 16 x 8 picture, a mask of the same size and a mult file with one
    // sprite entry named "door".
    velkoran::test::GameFolderBuilder game(dir_.path() / "game");
    game.solid_picture("Pics\\back.tif", 16, 8, 1, 2, 3);
    game.mask("Masks\\room.tif", 16, 8, std::vector<std::uint8_t>(16 * 8, 0x80));
    velkoran::test::MultFileWriter mult;
    mult.add_entry(mult.add_chunk(), velkoran::test::MultEntrySpec::sprite("door", 10, 6));
    game.mult("Anim\\door.mult", mult);
    game.write_archives();
    ResourceManager resources;
    ASSERT_TRUE(resources.open(game.dir()));
    config_.game_dir = game.dir();
    SceneRegistry registry;
    HeroScene heroes;
    SceneHost scene_host;
    LevelRecord* level = scene_host.append_level(std::make_unique<LevelRecord>());
    // A current level is needed for set_level_back and set_level_mask to have a level to store
    // into.
    scene_host.set_current_level(level, nullptr, registry, heroes);
    refs_.resources = &resources;
    refs_.registry = &registry;
    refs_.heroes = &heroes;
    refs_.scene_host = &scene_host;
    world_ = make_engine_world(refs_);

    // Paths are given with forward slashes and stored on the level with backslashes.
    world_->set_level_back("Pics/back.tif");
    world_->load_back("Pics/back.tif");
    EXPECT_EQ(level->background, "Pics\\back.tif");
    EXPECT_EQ(registry.background.width, 16);
    EXPECT_TRUE(registry.background_loaded);
    world_->set_level_mask("Masks/room.tif");
    EXPECT_TRUE(world_->load_mask("Masks/room.tif"));
    world_->place_scene_heroes();
    EXPECT_EQ(level->mask, "Masks\\room.tif");
    EXPECT_EQ(registry.mask.full.width, 16);

    // One object of each kind is added; a blank name is refused. The four accepted objects land in
    // the registry in call order, so the indices below follow that order.
    EXPECT_TRUE(world_->add_visible("door", 1, 5, true));
    EXPECT_TRUE(world_->add_stable("lamp", 0, 2, false));
    EXPECT_TRUE(world_->add_active("spot", 0, 0, 4, 4, 2, 3, true));
    const std::vector<std::int32_t> points{0, 0, 4, 0, 4, 4};
    EXPECT_TRUE(world_->add_passive("rug", points, 0, 9, true));
    EXPECT_FALSE(world_->add_visible("", 1, 5, true));
    EXPECT_EQ(registry.objects.size(), 4u);
    EXPECT_EQ(registry.objects[0]->level, level);
    EXPECT_TRUE(registry.objects[1]->persistent);

    // "DOOR" finds "door", so object names match case-insensitively here. A mult frame is accepted
    // for the visible object and refused for the active one.
    EXPECT_TRUE(world_->set_object_mult_frame("DOOR", 1, "Anim/door.mult", 0));
    EXPECT_FALSE(world_->set_object_mult_frame("spot", 1, "Anim/door.mult", 0));
    EXPECT_TRUE(world_->hide("door"));
    EXPECT_FALSE(registry.objects[0]->visible);
    EXPECT_TRUE(world_->show("lamp"));
    EXPECT_TRUE(registry.objects[1]->visible);
    EXPECT_TRUE(world_->set_z("rug", 1));
    EXPECT_EQ(registry.objects[3]->z, 1);
    EXPECT_TRUE(world_->direct_setxy("door", 0, 0));
    // (0, 0) comes back as (-8, 4): -8 is minus half of the width 16 and 4 is half of the height
    // 8.
    EXPECT_EQ(world_->object_position("door"), (std::pair<std::int32_t, std::int32_t>{-8, 4}))
        << "the 16 x 8 background's top-left corner";
    // The active object has no position, just like an unknown name.
    EXPECT_FALSE(world_->object_position("spot"));
    EXPECT_FALSE(world_->object_position("nobody"));
    // Clearing the visible object empties the mult path set above.
    EXPECT_TRUE(world_->clear("door"));
    EXPECT_TRUE(static_cast<VisibleObject*>(registry.objects[0].get())->mult_path.empty());

    // Without a registry nothing is reached.
    refs_.registry = nullptr;
    world_ = make_engine_world(refs_);
    EXPECT_FALSE(world_->add_visible("other", 0, 0, true));
    EXPECT_FALSE(world_->show("door"));
    EXPECT_FALSE(world_->load_mask("Masks/room.tif"));
    world_->load_back("Pics/back.tif");
    world_->place_scene_heroes();
    EXPECT_EQ(registry.objects.size(), 4u);
}

TEST_F(EngineWorldTest, HeroesReachTheHeroScene) {
    SceneRegistry registry;
    HeroScene heroes;
    ResourceManager resources;
    refs_.registry = &registry;
    refs_.heroes = &heroes;
    refs_.resources = &resources;
    world_ = make_engine_world(refs_);
    // "Izba" is the current scene that get_heroes is checked against below.
    heroes.set_current_scene("Izba");

    // Delays 8 and 12 turn into 125 and 83 ms, which is 1000 divided by each with the fraction
    // dropped.
    const std::array<std::int32_t, 8> delays{0, 8, 12, 0, 0, 0, 0, 0};
    std::array<std::vector<std::int32_t>, 8> cues;
    cues[0] = {1, 2, 3};
    ASSERT_TRUE(world_->add_hero("Ivan", "Heroes/Ivan", 90, delays, cues));
    // A name differing only in case is refused as a duplicate.
    EXPECT_FALSE(world_->add_hero("IVAN", "Heroes/Ivan", 90, delays, cues));
    const Hero* ivan = heroes.find_hero("ivan");
    ASSERT_NE(ivan, nullptr);
    EXPECT_EQ(ivan->frame_delay_ms[1], 125);
    EXPECT_EQ(ivan->frame_delay_ms[2], 83);
    EXPECT_EQ(ivan->step_cue_count[0], 1);

    // A new hero reports (-1, -1) until it is placed.
    EXPECT_EQ(world_->hero_position("ivan"), (std::pair<std::int32_t, std::int32_t>{-1, -1}));
    EXPECT_FALSE(world_->hero_position("nobody"));
    world_->set_xy("ivan", 10, 20);
    EXPECT_EQ(world_->hero_position("IVAN"), (std::pair<std::int32_t, std::int32_t>{10, 20}))
        << "no mask: stored as given";
    // Ivan counts as 1 for the current scene. After set_link with "Les", a name other than "Izba",
    // he counts as 0.
    EXPECT_EQ(world_->get_heroes("ivan"), 1);
    EXPECT_FALSE(world_->has_primary_hero());
    EXPECT_TRUE(world_->set_primary("ivan"));
    EXPECT_TRUE(world_->has_primary_hero());
    // A radius of 0 is refused and 50 is accepted.
    EXPECT_FALSE(world_->set_radius("ivan", 0));
    EXPECT_TRUE(world_->set_radius("ivan", 50));
    EXPECT_TRUE(world_->change_hero_cursor("ivan", 2));
    world_->set_link("ivan", "Les");
    EXPECT_EQ(world_->get_heroes("ivan"), 0);
    EXPECT_FALSE(world_->any_hero_walking());
}

TEST_F(EngineWorldTest, ViewBlockAndWindowValuesWaitInTheirOwners) {
    SceneRegistry registry;
    HeroScene heroes;
    SceneHost scene_host;
    LevelRecord* level = scene_host.append_level(std::make_unique<LevelRecord>());
    scene_host.set_current_level(level, nullptr, registry, heroes);
    // A stable object named "Cursor" must exist for block() to hide and show it.
    ASSERT_TRUE(registry.add_stable("Cursor", 0, 0, true));
    refs_.registry = &registry;
    refs_.heroes = &heroes;
    refs_.scene_host = &scene_host;
    world_ = make_engine_world(refs_);

    world_->set_registry_focus(200.0f, 2.0f, 0.5f);
    world_->set_level_focus(150.0f, 1.5f, 0.75f);
    EXPECT_EQ(registry.perspective.focus, 200.0f);
    EXPECT_EQ(level->focus, (std::array<float, 3>{150.0f, 1.5f, 0.75f}));

    // set_shift_target writes camera_x, while shift() reads scroll_x. That is why shift() returns
    // 123 and not 300.
    world_->set_shift_target(300);
    EXPECT_EQ(registry.camera.camera_x, 300);
    registry.camera.scroll_x = 123;
    EXPECT_EQ(world_->shift(), 123);

    // With the clock at 40, a gamma step count of 7 gives a 70 ms duration. The camera's 4 gives
    // end_ms 80, which is 40 + 4 × 10.
    registry.clock_ms = 40;
    world_->anim_gamma(7, 0.25f);
    EXPECT_EQ(registry.camera.gamma_to, 0.25f);
    EXPECT_EQ(registry.camera.gamma_duration_ms, 70);
    world_->set_camera(1, 2, 3, 4);
    EXPECT_EQ(registry.camera.camera_pan.target, (std::array<std::int32_t, 3>{1, 2, 3}));
    EXPECT_EQ(registry.camera.camera_pan.end_ms, 80);

    // The window size waits in the scene host until taken. take_pending_window_size reports
    // whether one was pending.
    world_->set_window_size(1024, 768);
    std::int32_t width = 0;
    std::int32_t height = 0;
    ASSERT_TRUE(scene_host.take_pending_window_size(width, height));
    EXPECT_EQ(width, 1024);
    EXPECT_EQ(height, 768);

    // Block nests; the cursor hides on the first and shows on the last.
    SceneObjectBase& cursor = *registry.find("Cursor");
    // Two blocks and one unblock leave the count at 1 and the cursor hidden. The second unblock
    // shows it, and a third leaves the count at 0.
    world_->block(true);
    world_->block(true);
    world_->block(false);
    EXPECT_EQ(heroes.block_count(), 1);
    EXPECT_FALSE(cursor.visible);
    world_->block(false);
    EXPECT_TRUE(cursor.visible);
    world_->block(false);
    EXPECT_EQ(heroes.block_count(), 0) << "never below 0";
    EXPECT_TRUE(cursor.visible);

    // The surface index and the surface name lists are stored as given on the hero scene.
    world_->set_surface(3);
    world_->set_surfaces({{"grass"}, {}});
    EXPECT_EQ(heroes.current_surface(), 3);
    EXPECT_EQ(heroes.surfaces(), (std::vector<std::vector<std::string>>{{"grass"}, {}}));
}

TEST_F(EngineWorldTest, TimersPortalsMusicAndTheGameFlagsReachTheirOwners) {
    HeroScene heroes;
    SceneHost scene_host;
    ScriptTimers timers;
    refs_.heroes = &heroes;
    refs_.scene_host = &scene_host;
    refs_.timers = &timers;
    world_ = make_engine_world(refs_);

    // Both calls only queue a change. Killing a timer queues the value -1 under its name.
    world_->set_timer("T", 500);
    world_->kill_timer("U");
    ASSERT_EQ(timers.pending_count(), 2u);
    EXPECT_EQ(timers.queued_changes()[0].value, 500);
    EXPECT_EQ(timers.queued_changes()[1].name, "U");
    EXPECT_EQ(timers.queued_changes()[1].value, -1);

    world_->add_portal("door", 1, 2);  // no level: nowhere
    LevelRecord* level = scene_host.append_level(std::make_unique<LevelRecord>());
    scene_host.set_current_level(level, nullptr, registry_, heroes);
    // Once a current level exists, a duplicate portal name keeps the first entry, (3, 4). "Door"
    // isn't found, so portal names are case-sensitive.
    world_->add_portal("door", 3, 4);
    world_->add_portal("door", 5, 6);
    EXPECT_EQ(world_->find_portal("door"), (std::pair<std::int32_t, std::int32_t>{3, 4}));
    EXPECT_FALSE(world_->find_portal("Door"));

    world_->set_next_track("Music\\theme.ogg");
    EXPECT_EQ(heroes.music().next(), "Music\\theme.ogg");
    // The game flag comes back as 0 or 1 and follows the hero scene's own flag.
    EXPECT_EQ(world_->game_started(), 0);
    heroes.set_game_started(true);
    EXPECT_EQ(world_->game_started(), 1);
    world_->set_video_playing(true);
    EXPECT_TRUE(heroes.video_playing());
    EXPECT_TRUE(world_->video_playing());

    // Without the owners nothing is reached.
    world_ = make_engine_world(EngineWorldRefs{});
    world_->set_timer("V", 10);
    EXPECT_EQ(timers.pending_count(), 2u);
    EXPECT_FALSE(world_->find_portal("door"));
    EXPECT_EQ(world_->game_started(), 0);
}

// The base EngineWorld answers "not found" everywhere. That means -1 for numbers, an empty string,
// the none value, false, a failed save and 0 for a screenshot.
TEST(EngineWorldBase, AnswersNotFoundEverywhere) {
    EngineWorld world;
    EXPECT_EQ(world.a_stop("a"), -1);
    EXPECT_EQ(world.get_col_num("a", 1, 1), -1);
    EXPECT_EQ(world.get_tool(1, 2), "");
    EXPECT_EQ(world.get_list("a"), script::channel::ScriptValue::none());
    EXPECT_FALSE(world.hero_position("h"));
    EXPECT_FALSE(world.find_portal("p"));
    EXPECT_FALSE(world.any_hero_walking());
    EXPECT_FALSE(world.anim_running("a"));
    EXPECT_FALSE(world.start_avi("v", "s"));
    EXPECT_FALSE(world.has_active_toolbar());
    EXPECT_EQ(world.save_game("s"), EngineWorld::SaveOutcome::failed);
    EXPECT_EQ(world.do_screenshot("s", 0, 0), 0);
}

}  // namespace
}  // namespace tamrel::bindings
