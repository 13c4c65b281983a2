/*
 * Drives the Vrlenk engine end to end on a fake platform. A Harness writes a sample game folder to
 * a temporary directory, puts a file system that counts opens into a fake backend bundle and
 * builds the Engine. Initialize and Step then move the engine from the intro videos through
 * chapter start and scene entry to play. Tests poke engine fields or hooks and check modes, log
 * lines, opened files and drawn pixels, covering scene loading, scrolling, item tables, save
 * records, damaged or unwritable slots, skipped frames, cursors and error notices. The last test
 * repeats a play, save and load round on SDL, and can write screenshots for a person to look at.
 */
#include "engines/vrlenk/engine/engine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backends/backend.h"
#include "backends/graphics/bitmap_font_8x8.h"
#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/input_backend.h"
#include "engines/vrlenk/data/cp866.h"
#include "engines/vrlenk/engine/input_dispatch.h"
#include "format_writers/avi_writer.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "platform/file_system.h"
#include "platform/system_backend.h"
#include "support/counting_file_system.h"
#include "support/env_guard.h"
#include "support/fake_avi_backend.h"
#include "support/fake_backend_bundle.h"
#include "support/fake_frame_hook.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/temp_dir.h"
#include "support/vrlenk_game_folder.h"
#include "support/vrlenk_log_capture.h"
#include "support/vrlenk_save_slot_writer.h"
#include "support/vrlenk_slot_game.h"

namespace vrlenk {
namespace {

using velkoran::test::CountingFileSystem;
using velkoran::test::FakeBackendBundle;
using velkoran::test::TempDir;
using velkoran::test::VrlenkLogCapture;
using velkoran::test::VrlenkSampleGame;

// An engine over a game folder on a fake platform (memory graphics, fake audio, a file system that counts
// what it opens).
struct Harness {
    // The sample game, if any, is written before the engine exists. The counting file system's raw
    // pointer is taken before ownership moves into the bundle, and stays valid while the bundle
    // holds it.
    explicit Harness(int game = 1, const VrlenkSampleGame* sample = nullptr) {
        if (sample != nullptr) velkoran::test::write_vrlenk_game(dir.path(), *sample);
        auto counting = std::make_unique<CountingFileSystem>();
        files = counting.get();
        bundle.backend.fs = std::move(counting);
        engine = std::make_unique<Engine>(GamePaths::FromFolder(dir.path()), MakeGameProfile(game));
    }

    // Title and renderer name go to the graphics backend. False means the window or the presenter
    // could not be set up.
    bool Start() { return engine->Initialize(bundle.backend, "Vorlenk", "software"); }

    // Initialize, then the steps from the (missing) videos to the first scene.
    void Play() {
        ASSERT_TRUE(Start());
        // At most four steps. With no video backend each video is skipped, so the modes pass from
        // the intro through chapter start and scene entry to Play. A folder that cannot load stops
        // elsewhere, and the assertion prints the log.
        for (int i = 0; i < 4 && engine->state.mode != GameMode::Play; ++i)
            engine->Step();
        ASSERT_EQ(engine->state.mode, GameMode::Play) << log.text();
        ASSERT_TRUE(engine->scene_loaded);
    }

    // Members are destroyed in reverse order: the engine goes first, then the bundle and the
    // folder. The log capture, built first, sees everything logged from the engine's construction
    // on.
    VrlenkLogCapture log;
    TempDir dir{"vrlenk-engine"};
    FakeBackendBundle bundle;
    CountingFileSystem* files = nullptr;
    std::unique_ptr<Engine> engine;
};

// The sample folder with a quiet first scene (its entry rule finds no rule, so no script runs), a walk
// grid open everywhere and a walking layer `walking_width` pixels wide (none for 0).
VrlenkSampleGame QuietSample(std::int32_t walking_width = 0) {
    VrlenkSampleGame sample = velkoran::test::vrlenk_sample_game();
    for (velkoran::test::QuestSpec* quest : {&sample.quest1_1, &sample.quest1_2}) {
        quest->entry_word = 299;  // an empty rule
        // Every walk cell is set to 1, and layer 2 is emptied, so no walking layer exists unless
        // one is added below.
        quest->walk_grid.assign(14338, 1);
        quest->layers[2] = {};
    }
    if (walking_width > 0) {
        // The walking layer is a random indexed picture, walking_width by 20, appended as the
        // scene's last resource; layer 2 is pointed at that index.
        sample.scene1_1.push_back(
            velkoran::test::res_entry(velkoran::test::paletted_resource(
                                          velkoran::test::test_palette_555(),
                                          velkoran::test::write_indexed_rle_sprite(
                                              velkoran::test::random_rle_picture(walking_width, 20, 5, 256))),
                                      3, 0, 0, 0));
        sample.quest1_1.layers[2] =
            velkoran::test::QuestLayerSpec{0, 40, static_cast<std::int16_t>(sample.scene1_1.size() - 1), 3};
    }
    return sample;
}

// An engine playing the quiet sample's first scene.
struct Playing : Harness {
    Playing() : Harness(1, &Quiet()) { Play(); }

    // Built once per process and shared by every Playing fixture, which only reads it.
    static const VrlenkSampleGame& Quiet() {
        static const VrlenkSampleGame sample = QuietSample();
        return sample;
    }
};

TEST(EngineTest, AnEmptyFolderWarnsFiveTimesThenEndsInTheMenu) {
    Harness h;
    ASSERT_TRUE(h.Start());
    const std::vector<std::string> warnings = {
        "[warn] SOUNDS.RES not opened (no ambient / system sounds)\n",
        "[warn] hero model not loaded from GRAPH.RES (hero will not render)\n",
        "[warn] UI assets not loaded from GRAPH.RES (no cursor/HUD sprites)\n",
        "[warn] menu fonts/scene names not read from vrlenk.exe (menu text hidden)\n",
        "[warn] EXIT.RES not loaded (exit screen panel will not render)\n",
    };
    std::vector<std::string> logged;
    // Only warning lines are compared, in logged order, so other info lines may change without
    // breaking this test.
    for (const std::string& message : h.log.messages())
        if (message.rfind("[warn]", 0) == 0) logged.push_back(message);
    EXPECT_EQ(logged, warnings);
    EXPECT_EQ(h.log.messages().front(), "[info] engine game profile: Ворленк: Дело о ветре (id=vorlenk1)\n");
    EXPECT_TRUE(h.log.contains("[video] skip INTRO.AVI (backend idle; mode -> 6)\n"));
    EXPECT_TRUE(h.engine->state.running);
    EXPECT_TRUE(h.engine->state.stepping);
    EXPECT_EQ(h.engine->state.mode, GameMode::ChapterStart);
    EXPECT_EQ(h.bundle.graphics->window_title, "Vorlenk");
    EXPECT_FALSE(h.bundle.graphics->cursor_visible());
    EXPECT_TRUE(h.bundle.audio->initialized);
    EXPECT_EQ(h.bundle.audio->last_init_rate, 22050);
    EXPECT_EQ(h.bundle.audio->last_init_voices, 45);
    ASSERT_TRUE(h.engine->gameplay.has_value());
    EXPECT_TRUE(h.engine->special.has_value()) << "game 1 has the catch scene";

    // Each step moves one mode on. The chapter's video is skipped to EnterScene, then the scene
    // load fails on the empty folder and the engine falls back to the main menu while still
    // running.
    h.engine->Step();
    EXPECT_TRUE(h.log.contains("[video] skip LEVEL1.AVI (backend idle; mode -> 7)\n"));
    EXPECT_EQ(h.engine->state.mode, GameMode::EnterScene);
    h.engine->Step();
    EXPECT_TRUE(h.log.contains("[info] scene 1_1: RES catalog <SC1_.RES> @offset 0\n"));
    EXPECT_TRUE(h.log.contains(
        "[error] show_error: Scene not found! (scene 1_1: ambient sounds not read from SOUNDS.RES)\n"));
    EXPECT_EQ(h.engine->state.mode, GameMode::MainMenu);
    EXPECT_FALSE(h.engine->scene_loaded);
    EXPECT_TRUE(h.engine->state.running);
}

TEST(EngineTest, OnlyTheWindowAndThePresenterStopTheStart) {
    struct Case {
        const char* name;
        bool refuse_window;
        bool ready;
        bool window_line;
    };
    // A refused window logs its own line. A graphics backend that is not ready fails later, in the
    // presenter, with no window line. In both cases nothing of the game is read.
    const Case cases[] = {
        {"window refused", true, true, true},
        {"presenter without a ready backend", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.bundle.graphics->refuse_window = c.refuse_window;
        h.bundle.graphics->ready = c.ready;
        EXPECT_FALSE(h.Start());
        EXPECT_EQ(h.log.contains("[error] create_window failed\n"), c.window_line);
        EXPECT_FALSE(h.engine->state.running);
        EXPECT_FALSE(h.log.contains("[warn]")) << "nothing is read after a failed start";
    }
}

TEST(EngineTest, ItemTableHas200RecordsWhateverTheInterfaceHolds) {
    // Key counts of 0, 2 and 250 cover none, fewer than 200 and more than 200, where only 200
    // records are made. The three stale records set before the call show the table is rebuilt, not
    // appended to.
    for (const std::size_t keys : {std::size_t{0}, std::size_t{2}, std::size_t{250}}) {
        SCOPED_TRACE(keys);
        Harness h;
        for (std::size_t i = 0; i < keys; ++i)
            h.engine->ui_assets.item_ids.push_back(static_cast<std::int16_t>(1000 + i));
        h.engine->items.assign(3, SceneItem{9, 9, 9});
        h.engine->BuildItemTable();
        ASSERT_EQ(h.engine->items.size(), 200u);
        EXPECT_TRUE(h.engine->items_ready);
        for (std::size_t i = 0; i < 200; ++i) {
            // Record i takes number i+1 and item id 1000+i when the interface has a key for it,
            // else zeros. Record 0 alone has state 0x40 either way. With 2 keys: {1,1000,0x40},
            // {2,1001,0}, then {0,0,0} to the end.
            const SceneItem want =
                i < keys ? SceneItem{static_cast<std::uint32_t>(i + 1), static_cast<std::int16_t>(1000 + i),
                                     static_cast<std::uint8_t>(i == 0 ? 0x40 : 0)}
                         : SceneItem{0, 0, static_cast<std::uint8_t>(i == 0 ? 0x40 : 0)};
            ASSERT_EQ(h.engine->items[i], want) << i;
        }
    }
}

TEST(EngineTest, HooksMoveBetweenScenesChaptersAndVideos) {
    struct Case {
        const char* name;
        std::function<void(Engine&)> act;
        std::int32_t chapter;
        std::int32_t scene;
        std::int32_t mode;
        std::string line;  // a line the hook logs, or empty
    };
    // Each case starts from chapter 3, scene 4 in Play. Scene 0 and negative scenes keep scene 4
    // but still enter it again. A level past the profile's list, or one with an empty name, falls
    // back to the LEVELn.AVI name. The game-over video is asked as END.AVI, yet the skip line
    // names GAMEOVER.AVI.
    const Case cases[] = {
        {"scene 0 keeps the scene", [](Engine& e) { e.gameplay->engine.gotoScene(0); }, 3, 4,
         GameMode::EnterScene, ""},
        {"a negative scene keeps it", [](Engine& e) { e.gameplay->engine.gotoScene(-2); }, 3, 4,
         GameMode::EnterScene, ""},
        {"scene 2", [](Engine& e) { e.gameplay->engine.gotoScene(2); }, 3, 2, GameMode::EnterScene, ""},
        {"next chapter", [](Engine& e) { e.gameplay->engine.nextChapter(); }, 4, 1, GameMode::ChapterStart,
         ""},
        {"new game", [](Engine& e) { e.menu.hooks.newGame(); }, 1, 1, GameMode::ChapterStart, ""},
        {"level beyond the list", [](Engine& e) { e.menu.hooks.startChapter(9); }, 3, 4, GameMode::EnterScene,
         "[video] skip LEVEL9.AVI (backend idle; mode -> 7)\n"},
        {"level whose name is empty",
         [](Engine& e) {
             e.profile.level_videos = {"", "SECOND.AVI"};
             e.menu.hooks.startChapter(1);
         },
         3, 4, GameMode::EnterScene, "[video] skip LEVEL1.AVI (backend idle; mode -> 7)\n"},
        {"level with a name",
         [](Engine& e) {
             e.profile.level_videos = {"", "SECOND.AVI"};
             e.menu.hooks.startChapter(2);
         },
         3, 4, GameMode::EnterScene, "[video] skip SECOND.AVI (backend idle; mode -> 7)\n"},
        {"game-over video", [](Engine& e) { e.gameplay->engine.playVideo("END.AVI"); }, 3, 4,
         GameMode::GameOver, "[video] skip GAMEOVER.AVI (backend idle; mode -> 2)\n"},
        {"main menu", [](Engine& e) { e.gameplay->engine.openMainMenu(); }, 3, 4, GameMode::MainMenu, ""},
        {"error text", [](Engine& e) { e.menu.hooks.showError("oops"); }, 3, 4, GameMode::Play,
         "[error] show_error: oops\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_TRUE(h.Start());
        Engine& e = *h.engine;
        e.state.chapter = 3;
        e.state.scene = 4;
        e.state.mode = GameMode::Play;
        e.input.panel_flag = true;
        e.items.assign(5, SceneItem{7, 7, 7});
        e.flags.assign(12, 3);
        c.act(e);
        EXPECT_EQ(e.state.chapter, c.chapter);
        EXPECT_EQ(e.state.scene, c.scene);
        EXPECT_EQ(e.state.mode, c.mode);
        if (!c.line.empty()) {
            EXPECT_TRUE(h.log.contains(c.line)) << h.log.text();
        }
        // A new game resets the item table to 200 records and the 1000 flags to zero, and the
        // scene's items equal the engine's.
        if (std::string(c.name) == "new game") {
            ASSERT_EQ(e.items.size(), 200u);
            EXPECT_EQ(e.items[0].state, 0x40);
            EXPECT_EQ(e.flags, std::vector<std::uint8_t>(1000, 0));
            EXPECT_EQ(e.scene.items, e.items);
        }
        if (std::string(c.name) == "main menu") {
            EXPECT_FALSE(e.input.panel_flag);
        }
    }
}

TEST(EngineTest, HooksWithoutAGameplayDoNothing) {
    Playing h;
    Engine& e = *h.engine;
    // With the gameplay object gone, the hooks are installed again so they see its absence. Each
    // must then return its neutral value instead of reaching a hero.
    e.gameplay.reset();
    e.InstallHooks();
    e.input.panel_flag = true;
    e.input.cursor_x = 300;
    e.input.cursor_y = 500;

    ModeHooks& hooks = e.menu.hooks;
    hooks.updateGameplay();
    hooks.refreshGameplay();
    hooks.pollSync();
    hooks.tickLayers();
    hooks.updateScroll();
    EXPECT_EQ(hooks.resolvePointer(), 0);
    EXPECT_EQ(e.input.pointer_hook(), 0);
    EXPECT_FALSE(hooks.idleCondition());
    EXPECT_FALSE(hooks.idleSuppressed());
    DrawList overlay;
    e.draw_list.overlay_hook(overlay);
    EXPECT_TRUE(overlay.Empty()) << "no panel without a hero";

    // A play step, a frame and the slot menus still run.
    const std::int32_t steps = e.state.step_count;
    // A play step, the save menu and a scene reload still go through with no gameplay object.
    e.Step();
    EXPECT_EQ(e.state.step_count, steps + 1);
    hooks.openSaveMenu();
    EXPECT_EQ(e.state.mode, GameMode::SaveMenu);
    e.Step();
    EXPECT_TRUE(e.LoadScene(true));
}

TEST(EngineTest, PlayStepsDriftLayersOncePerPeriod) {
    Playing h;
    Engine& e = *h.engine;
    // Enabled value 3 with a period of 3 moves the layer one pixel right on every third tick. So x
    // is -10 on ticks 1-2, -9 on ticks 3-5 and -8 on tick 6.
    SceneLayer& clouds = e.layers[0];
    clouds.enabled = 3;
    clouds.drift_period = 3;
    clouds.drift_counter = 0;
    clouds.width = 800;
    clouds.x = -10;
    for (int tick = 1; tick <= 6; ++tick) {
        e.menu.hooks.updateScroll();
        e.menu.hooks.tickLayers();
        EXPECT_EQ(clouds.x, -10 + tick / 3) << "tick " << tick;
    }
}

TEST(EngineTest, SceneLoadNamesItsCatalogue) {
    struct Case {
        int game;
        int chapter;
        int scene;
        const char* line;
    };
    // In game 1, chapter 2's scenes share SC2_.RES, and scene 3 starts 16000 bytes in. Chapter 7,
    // and every game-2 scene, has a file per scene at offset 0.
    const Case cases[] = {
        {1, 2, 3, "[info] scene 2_3: RES catalog <SC2_.RES> @offset 16000\n"},
        {1, 7, 2, "[info] scene 7_2: RES catalog <SC7_2.RES> @offset 0\n"},
        {2, 2, 3, "[info] scene 2_3: RES catalog <SC2_3.RES> @offset 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Playing h;
        Engine& e = *h.engine;
        // The asked game's rules are swapped in and the gameplay object is pointed at them, so the
        // catalogue name follows that game.
        e.rules = MakeGameRules(c.game);
        e.gameplay->rules = e.rules.get();
        const std::size_t objects = e.scene.objects.size();
        const std::vector<std::uint8_t> walk = e.scene_data.walk_grid;
        e.state.chapter = c.chapter;
        e.state.scene = c.scene;
        // The sample has none of these files, so the load fails after logging the catalogue line,
        // and the running scene must be left as it was.
        EXPECT_FALSE(e.LoadScene(true)) << "the sample has no such scene";
        EXPECT_TRUE(h.log.contains(c.line)) << h.log.text();
        // The running scene stays whole.
        EXPECT_EQ(e.scene.objects.size(), objects);
        EXPECT_EQ(e.scene_data.walk_grid, walk);
        EXPECT_EQ(e.state.mode, GameMode::Play);
        EXPECT_TRUE(e.scene_loaded);
    }
}

TEST(EngineTest, SceneOpensScrolledTowardsTheHero) {
    struct Case {
        std::int32_t walking_width;
        std::int32_t hero_x;
        std::int32_t offset;
    };
    // With a walking layer 1200 wide, the minimum offset is 800 - 1200 = -400, and the offset is
    // 318 - hero_x clamped to [-400, 0]. So hero 500 gives -182, hero 900 gives -582 clamped to
    // -400, and hero 100 gives 218 clamped to 0.
    const Case cases[] = {
        {1200, 100, 0},     // max(min(0, 218), -400)
        {1200, 900, -400},  // max(-582, -400)
        {1200, 500, -182},
        {0, 900, 0},  // no walking layer: no scrolling
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.walking_width << " wide, hero at " << c.hero_x);
        const VrlenkSampleGame sample = QuietSample(c.walking_width);
        Harness h(1, &sample);
        // The hero's entry is set on the profile before Play, so it is used when the first scene
        // is entered.
        h.engine->profile.hero_entries = {4, c.hero_x, 200};
        h.Play();
        Engine& e = *h.engine;
        ASSERT_EQ(e.gameplay->hero.x, c.hero_x);
        EXPECT_EQ(e.scroll.minimum_offset, c.walking_width > 0 ? 800 - c.walking_width : 0);
        EXPECT_EQ(e.scroll.offset, c.offset);
        EXPECT_EQ(e.scene.view_offset, c.offset);
        if (c.walking_width > 0) {
            EXPECT_EQ(e.layers[2].x, c.offset) << "the walking layer follows one to one";
        }
    }
}

// Distinct values in every field the saved game holds.
void FillRunningGame(Engine& e) {
    // Each value is distinct, so every saved field can be told apart. With no gameplay object, the
    // hero fields are left alone.
    e.state.step_count = 1234;
    e.ui_sounds->SetLevel(3);
    e.scene.scene_state = 6;
    e.scene.panel_variant = 2;
    e.scene.reg_heading = 5;
    e.scene.reg_layer = 6;
    e.scene.exit_target = 7;
    e.scene.reg_x = 8;
    e.scene.reg_y = 9;
    for (std::size_t i = 0; i < e.scene.script_flags.size(); ++i)
        e.scene.script_flags[i] = static_cast<std::uint8_t>(i * 7);
    for (std::size_t i = 0; i < e.scene.items.size(); ++i)
        e.scene.items[i].state = static_cast<std::uint8_t>(i);
    if (!e.gameplay) return;
    Hero& hero = e.gameplay->hero;
    hero.x = 101;
    hero.drawn_height = 102;
    hero.top = 103;
    hero.flags = 0x12345678;
    hero.heading = 3;
    hero.variant = 1;
    hero.action = 2;
    hero.frame_count = 4;
    hero.frame = 5;
    hero.cell_row = 6;
    hero.cell_column = 7;
    hero.target_row = 8;
    hero.target_column = 9;
    hero.wanted_heading = 6;
    hero.width = 50;
    hero.pause = 11;
    hero.target_id = 0x1ABCD;
    // The path is reset from EmptyHeroPath and only its first two entries are set, so the save
    // shows 2, 4, then 0xFF.
    hero.path = EmptyHeroPath();
    hero.path[0] = 2;
    hero.path[1] = 4;
}

TEST(EngineTest, SavedGameHoldsEveryFieldAtItsOffset) {
    Playing h;
    Engine& e = *h.engine;
    // Scene 5 is captured with state 3 first, so the store holds a scene other than the current
    // one.
    e.gameplay->world.Capture(5, e.scene.objects, e.scene.interactions, 3);  // a scene left earlier
    FillRunningGame(e);
    SaveState save;
    e.FillSaveState(save);

    // Pairs of byte offset and 32-bit value. For example, 0 holds the step count 1234, 4 the sound
    // level 3, 76 the hero's drawn height 102, 104 its x 101 and 108 its top 103.
    const std::pair<std::size_t, std::int32_t> words[] = {
        {0, 1234}, {4, 3},    {8, 2},     {12, 1},    {16, 1},  {20, 1},  {24, 5},    {28, 6},
        {32, 7},   {36, 8},   {40, 9},    {44, 2},    {48, 3},  {52, 0},  {56, 6},    {60, 6},
        {64, 7},   {68, 8},   {72, 9},    {76, 102},  {80, 0},  {84, 1},  {88, 4},    {92, 11},
        {96, 5},   {100, 50}, {104, 101}, {108, 103}, {112, 0}, {116, 0}, {120, 126}, {124, 205},
    };
    for (const auto& [offset, value] : words)
        EXPECT_EQ(save.I32(offset), value) << "offset " << offset;
    // Past the 32-bit words, offset 128 holds the low 16 bits of target_id 0x1ABCD.
    EXPECT_EQ(save.U16(128), 0xABCD);
    EXPECT_EQ(save.U8(130), 0x34);
    // The hero model table starts at 131 as pairs of 16-bit halves, 3328 bytes, so the path starts
    // at 131 + 3328 = 3459.
    const std::span<const std::uint32_t> table = e.hero_model.Table();
    ASSERT_EQ(table.size() * 4, 3328u);
    for (std::size_t i = 0; i < table.size(); ++i)
        ASSERT_EQ(static_cast<std::uint32_t>(save.U16(131 + 4 * i) | save.U16(133 + 4 * i) << 16), table[i])
            << i;
    EXPECT_EQ(save.U8(3459), 2);
    EXPECT_EQ(save.U8(3460), 4);
    EXPECT_EQ(save.U8(3461), 0xFF);

    // The store holds the scene left earlier and, captured by the save, the current one.
    SceneStore expected = e.gameplay->world;
    // The expected store is serialised into blocks of 16000, 2000 and 20 bytes, which must match
    // the save's object, switch and scene-state blocks.
    std::vector<std::uint8_t> objects(16000), switches(2000), states(20);
    ASSERT_TRUE(expected.Serialise(objects, switches, states));
    EXPECT_TRUE(std::ranges::equal(save.ObjectStates(), objects));
    EXPECT_TRUE(std::ranges::equal(save.Switches(), switches));
    EXPECT_TRUE(std::ranges::equal(save.SceneStates(), states));
    // Scene states sit at 22491, after the 1000 script flags at 21491, and the 200 item states
    // follow at 22511. The save captured current scene 1 with scene state 6.
    EXPECT_EQ(save.U8(22491 + 5), 3);
    EXPECT_EQ(save.U8(22491 + 1), 6 & 0xFF) << "the current scene, captured with its state";
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(save.U8(21491 + i), static_cast<std::uint8_t>(i * 7)) << i;
    for (std::size_t i = 0; i < 200; ++i)
        ASSERT_EQ(save.U8(22511 + i), static_cast<std::uint8_t>(i)) << i;
    EXPECT_EQ(e.items[9].state, 9) << "the scene's items are the engine's from the save on";
}

TEST(EngineTest, SavedGameWithoutAGameplayHasNoHeroAndNoStore) {
    Playing h;
    Engine& e = *h.engine;
    // With no gameplay object, every byte from 44 up to 3491 and every store block stay zero,
    // while the engine's flags and items still come through.
    e.gameplay.reset();
    e.InstallHooks();
    FillRunningGame(e);
    e.flags.assign(1000, 0x5A);
    e.items[3].state = 0x40;
    SaveState save;
    e.FillSaveState(save);
    // Offsets 16 and 40 still hold values from the engine and the scene: 1, and reg_y 9.
    EXPECT_EQ(save.I32(16), 1);
    EXPECT_EQ(save.I32(40), 9);
    for (std::size_t i = 44; i < 3491; ++i)
        ASSERT_EQ(save.U8(i), 0) << i;
    for (const std::span<const std::uint8_t> block :
         {std::as_const(save).ObjectStates(), std::as_const(save).Switches(),
          std::as_const(save).SceneStates()})
        EXPECT_TRUE(std::ranges::all_of(block, [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(save.U8(21491), 0x5A);
    EXPECT_EQ(save.U8(22511 + 3), 0x40);
}

TEST(EngineTest, LoadedGamePlaysOnWhereItWasSaved) {
    // Both panel flag values are run, since the load sets the scene's panel variant to the flag
    // plus one.
    for (const std::int32_t panel_flag : {0, 1}) {
        SCOPED_TRACE(panel_flag);
        Playing h;
        Engine& e = *h.engine;
        e.gameplay->engine.gotoScene(2);
        e.Step();
        ASSERT_EQ(e.state.mode, GameMode::Play);
        e.scene.script_flags[10] = 9;
        e.scene.items[1].state = 0x40;
        e.scene.reg_x = 321;
        const Hero before = e.gameplay->hero;
        SaveState save;
        e.FillSaveState(save);
        save.SetI32(SaveState::kPanelFlag, panel_flag);

        // A new game goes back to scene 1 with cleared flags, so the load has something to
        // restore.
        e.menu.hooks.newGame();
        for (int i = 0; i < 3 && e.state.mode != GameMode::Play; ++i)
            e.Step();
        ASSERT_EQ(e.state.scene, 1);
        ASSERT_EQ(e.scene.script_flags[10], 0);

        // The load is applied from the load menu, the mode a player would be in.
        e.state.mode = GameMode::LoadMenu;
        EXPECT_TRUE(e.ApplySaveState(save));
        EXPECT_EQ(e.state.mode, GameMode::Play);
        EXPECT_EQ(e.state.chapter, 1);
        EXPECT_EQ(e.state.scene, 2);
        EXPECT_EQ(e.flags[10], 9);
        EXPECT_EQ(e.scene.script_flags[10], 9);
        EXPECT_EQ(e.items[1].state, 0x40);
        EXPECT_EQ(e.scene.items[1].state, 0x40);
        EXPECT_EQ(e.scene.reg_x, 321);
        EXPECT_EQ(e.scene.panel_variant, panel_flag + 1);
        EXPECT_EQ(e.gameplay->hero.x, before.x);
        EXPECT_EQ(e.gameplay->hero.top, before.top);
        EXPECT_EQ(e.gameplay->hero.cell_row, before.cell_row);
        EXPECT_EQ(e.gameplay->hero.cell_column, before.cell_column);
        EXPECT_FALSE(e.gameplay->saved_entry.has_value()) << "used by the scene entry";
    }
}

TEST(EngineTest, LoadThatCannotReadItsSceneLeavesTheGameAsItWas) {
    struct Case {
        std::int32_t chapter;
        std::int32_t scene;
        bool reads_files;
    };
    const Case cases[] = {
        {7, 2, true},  // SC7_2.RES is missing
        {1, 7, true},  // beyond the chapter file's directories
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "chapter " << c.chapter << " scene " << c.scene);
        Playing h;
        Engine& e = *h.engine;
        // A second scene in the store, so any change a failed load made to the store would show.
        e.gameplay->world.Capture(4, e.scene.objects, e.scene.interactions, 2);
        e.state.step_count = 55;
        e.scene.script_flags[3] = 4;
        e.scene.items[2].state = 0x40;
        e.scene.reg_x = 77;
        e.scene.panel_open = 1;
        // The saved game: the same scene with other values everywhere, then the chapter and scene asked.
        SaveState save;
        e.FillSaveState(save);
        const GameState state_before = e.state;
        const std::vector<std::uint8_t> flags_before = e.flags;
        const std::vector<SceneItem> items_before = e.items;
        const SceneStore world_before = e.gameplay->world;
        const Hero hero_before = e.gameplay->hero;
        const std::int32_t level_before = e.ui_sounds->Level();
        // The save is changed everywhere only after the running game is snapshotted. Any field
        // applied before the failed scene reload would then show in the checks below.
        save.SetI32(SaveState::kFrameCounter, 999);
        save.SetI32(SaveState::kVolume, 1);
        save.SetI32(SaveState::kRegX, 1);
        save.SetI32(SaveState::kHeroX, 400);
        std::ranges::fill(save.ScriptFlags(), std::uint8_t{0xEE});
        std::ranges::fill(save.ItemStates(), std::uint8_t{0x11});
        std::ranges::fill(save.SceneStates(), std::uint8_t{9});
        save.SetI32(SaveState::kChapter, c.chapter);
        save.SetI32(SaveState::kScene, c.scene);

        // Opens so far, so the test can tell whether the load tried to read the scene's files.
        const std::size_t opens = h.files->open_order.size();
        EXPECT_FALSE(e.ApplySaveState(save));
        EXPECT_TRUE(h.log.contains("[warn] save load: scene reload failed (chapter=" +
                                   std::to_string(c.chapter) + " scene=" + std::to_string(c.scene) + ")\n"));
        EXPECT_EQ(h.files->open_order.size() > opens, c.reads_files);
        EXPECT_EQ(e.state.chapter, state_before.chapter);
        EXPECT_EQ(e.state.scene, state_before.scene);
        EXPECT_EQ(e.state.mode, GameMode::Play);
        EXPECT_EQ(e.state.step_count, 55);
        EXPECT_EQ(e.ui_sounds->Level(), level_before);
        EXPECT_EQ(e.flags, flags_before);
        EXPECT_EQ(e.items, items_before);
        EXPECT_EQ(e.scene.reg_x, 77);
        EXPECT_EQ(e.scene.panel_open, 1);
        EXPECT_TRUE(std::ranges::equal(e.gameplay->world.SceneStates(), world_before.SceneStates()));
        EXPECT_TRUE(std::ranges::equal(e.gameplay->world.ObjectStates(), world_before.ObjectStates()));
        EXPECT_FALSE(e.gameplay->saved_entry.has_value());
        EXPECT_EQ(e.gameplay->hero.x, hero_before.x);
        EXPECT_EQ(e.scene.script_flags[3], 4) << "the running scene is untouched";
        // And the game still plays.
        e.Step();
        EXPECT_EQ(e.state.mode, GameMode::Play);
    }
}

// Damaged copies of a slot, loaded from the load list: each is refused, the running game exactly as it was
// (its slot record the same bytes) and the list still open, or loaded into a game the player can go on with.
// Values only a damaged slot holds are kept in their ranges, each with its warning line.
TEST(EngineTest, ADamagedSlotIsRefusedWholeOrLoadsPlayable) {
    velkoran::test::VrlenkSlotGame game;
    ASSERT_TRUE(game.playing);
    Engine& e = *game.engine;
    SaveState start;
    e.FillSaveState(start);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool loads;
        std::vector<std::string> lines;  // the warnings the load gives
        std::function<void(Engine&)> check;
    };
    // Builds a slot's bytes from a spec with chapter 1, scene 2 and plain values, changed per
    // case.
    const auto slot = [](const std::function<void(velkoran::test::SaveSlotSpec&)>& change) {
        velkoran::test::SaveSlotSpec spec;
        spec.name = "x";
        spec.chapter = 1;
        spec.scene = 2;
        spec.script_flags.assign(1000, 0xAB);
        spec.item_states.assign(200, 0x40);
        spec.volume = 2;
        spec.scene_states.assign(20, 1);
        spec.hero_x = 200;
        spec.hero_top = 100;
        if (change) change(spec);
        return velkoran::test::write_save_slot(spec);
    };
    // One slot is a byte short of a whole record, the other has a name starting with a control
    // byte. Both are refused before any value is applied.
    std::vector<std::uint8_t> short_slot = slot({});
    short_slot.pop_back();
    std::vector<std::uint8_t> garbage_name = slot({});
    garbage_name[0] = 0x07;  // a control byte in the name: no name the game wrote
    const Case cases[] = {
        {"one byte short", short_slot, false, {"[warn] save load: slot 4 holds no whole saved game\n"}, {}},
        {"empty", {}, false, {"[warn] save load: slot 4 holds no whole saved game\n"}, {}},
        {"a name of garbage bytes",
         garbage_name,
         false,
         {"[warn] save load: slot 4 holds no whole saved game\n"},
         {}},
        {"a good slot",
         slot({}),
         true,
         {},
         [](Engine& engine) {
             EXPECT_EQ(engine.state.scene, 2);
             EXPECT_EQ(engine.flags, std::vector<std::uint8_t>(1000, 0xAB));
             EXPECT_EQ(engine.ui_sounds->Level(), 2);
         }},
        {"chapter 0",
         slot([](auto& s) { s.chapter = 0; }),
         true,
         {"[warn] save load: chapter 0 out of range 1..7, kept at 1\n"},
         {}},
        {"chapter 40",
         slot([](auto& s) { s.chapter = 40; }),
         false,
         {"[warn] save load: chapter 40 out of range 1..7, kept at 7\n",
          "[warn] save load: scene reload failed (chapter=7 scene=2)\n"},
         {}},
        {"a scene beyond the chapter file",
         slot([](auto& s) { s.scene = 200000; }),
         false,
         {"[warn] save load: scene 200000 out of range 1..20, kept at 20\n",
          "[warn] save load: scene reload failed (chapter=1 scene=20)\n"},
         {}},
        // The sample's grids open one row in five.
        {"the hero far to the right (x = 50000)",
         slot([](auto& s) { s.hero_x = 50000; }),
         true,
         {"[warn] save load: hero at (50000, 100) is off the walk grid's open cells, moved to cell "},
         [](Engine& engine) {
             EXPECT_EQ(engine.gameplay->hero.cell_column, 213);
             EXPECT_TRUE(engine.gameplay->walk.IsOpen(engine.gameplay->hero.cell_row, 213));
         }},
        {"the hero at the largest numbers, its heading and model out of range",
         slot([](auto& s) {
             s.hero_x = 0x7FFFFFF0;
             s.hero_top = -2147483647;
             s.hero_heading = 0x7FFFFFFF;
             s.hero_variant = -2147483647 - 1;
         }),
         true,
         {"[warn] save load: hero heading 2147483647 out of range 0..7, kept at 7\n",
          "[warn] save load: hero variant -2147483648 out of range 0..1, kept at 0\n"},
         [](Engine& engine) {
             EXPECT_EQ(engine.gameplay->hero.heading, 7);
             EXPECT_EQ(engine.gameplay->hero.variant, 0);
             EXPECT_EQ(engine.gameplay->hero.cell_column, 213);
         }},
        {"the volume and the registers out of range",
         slot([](auto& s) {
             s.volume = 99;
             s.registers = {12, -1, 40, 100000, -100000};
         }),
         true,
         {"[warn] save load: volume 99 out of range 0..8, kept at 8\n",
          "[warn] save load: reg_heading 12 out of range 0..7, kept at 7\n",
          "[warn] save load: reg_layer -1 out of range 0..3, kept at 0\n",
          "[warn] save load: exit_target 40 out of range 0..20, kept at 20\n",
          "[warn] save load: reg_x 100000 out of range -32768..32767, kept at 32767\n",
          "[warn] save load: reg_y -100000 out of range -32768..32767, kept at -32768\n"},
         [](Engine& engine) {
             EXPECT_EQ(engine.ui_sounds->Level(), 8);
             EXPECT_EQ(engine.scene.reg_heading, 7);
             EXPECT_EQ(engine.scene.reg_layer, 0);
             EXPECT_EQ(engine.scene.exit_target, 20);
             EXPECT_EQ(engine.scene.reg_x, 32767);
             EXPECT_EQ(engine.scene.reg_y, -32768);
         }},
        // At walk level 0 no cell of the sample's grids is open.
        {"a walk grid with no open cell",
         slot([](auto& s) { s.scene_states[2] = 0; }),
         false,
         {"[warn] save load: scene 1_2 has no open walk cell; the running game goes on\n"},
         {}},
    };
    // Slot 4's row, as the player clicks it.
    const UiLayout& layout = e.profile.ui_layout;
    // Half-way across the rows, and 5 pixels into row 4 below the rows' top, so the click lands on
    // slot 4.
    const std::int32_t row_x = (layout[46] + layout[47]) / 2;
    const std::int32_t row_y = layout[48] + 4 * layout[49] + 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velkoran::test::VrlenkLogCapture log;
        // Each case rewrites slot 4's file, then opens the load list so the slot's name is read
        // anew.
        velkoran::disk::write_all(game.dir / "VRLENK.SA4", c.bytes.data(), c.bytes.size());
        const std::vector<std::uint8_t> before = velkoran::test::vrlenk_saved_record(e);
        e.input.cursor_x = row_x;
        e.input.cursor_y = row_y;
        e.OpenSlotMenu(false);
        ASSERT_EQ(e.state.mode, GameMode::LoadMenu);
        // The list names a slot it cannot load as damaged, not by its bytes.
        const bool damaged = !c.bytes.empty() && (c.bytes.size() < kSaveRecordBytes || !IsSaveName(c.bytes));
        EXPECT_EQ(e.slot_store->SlotName(4) == DamagedSlotName(), damaged);
        e.input.buttons = ButtonBit::Left;
        e.Step();
        e.input.buttons = 0;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(log.contains(line)) << line << log.text();
        // A refused load keeps the list open with the notice and leaves the saved record
        // unchanged. The list stays open for one more step and closes only on a click off the
        // rows.
        if (!c.loads) {
            EXPECT_EQ(e.state.mode, GameMode::LoadMenu) << "the list stays open";
            EXPECT_EQ(e.notice.Lines(), std::vector<std::string>{*Utf8ToCp866(Engine::kLoadFailedText)})
                << "and says so";
            EXPECT_EQ(velkoran::test::vrlenk_saved_record(e), before) << "the running game is as it was";
            e.Step();
            EXPECT_EQ(e.state.mode, GameMode::LoadMenu) << "until the next click";
            e.input.cursor_x = 5;  // off the rows: the click only closes the list
            e.input.cursor_y = 5;
            e.input.buttons = ButtonBit::Left;
            e.Step();
            e.input.buttons = 0;
            EXPECT_EQ(e.state.mode, GameMode::Play);
            e.Step();  // the button let go before the next case's click
            continue;
        }
        EXPECT_EQ(e.state.mode, GameMode::Play);
        if (c.check) c.check(e);
        // An empty string from vrlenk_unplayable means the game can go on.
        EXPECT_EQ(velkoran::test::vrlenk_unplayable(e), "") << log.text();
        // A frame and a few steps of the loaded game, then the running game of every case again.
        for (int i = 0; i < 3; ++i)
            e.Step();
        // The start state is applied back, so the next case begins from the same running game.
        ASSERT_TRUE(e.ApplySaveState(start));
    }
}

// A slot written today loads back into the same game: saved again at once it gives the same bytes.
TEST(EngineTest, ASlotWrittenTodayLoadsUnchanged) {
    velkoran::test::VrlenkSlotGame game;
    ASSERT_TRUE(game.playing);
    Engine& e = *game.engine;
    e.gameplay->engine.gotoScene(2);
    e.Step();
    ASSERT_EQ(e.state.mode, GameMode::Play);
    e.scene.reg_x = 321;
    // Slot 2 is written from scene 2, read back after a new game, applied, then written again to
    // slot 3; the two files must hold the same bytes.
    ASSERT_TRUE(e.slot_store->Write(2, "today"));
    const auto written = velkoran::disk::read_all(game.dir / "VRLENK.SA2");
    ASSERT_TRUE(written.has_value());

    e.menu.hooks.newGame();
    for (int i = 0; i < 3 && e.state.mode != GameMode::Play; ++i)
        e.Step();
    ASSERT_EQ(e.state.scene, 1);
    ASSERT_NE(e.slot_store->Read(2), 0);
    EXPECT_EQ(velkoran::test::vrlenk_unplayable(e), "");
    ASSERT_TRUE(e.ApplySaveState(*UnpackSaveRecord(*written)));
    ASSERT_TRUE(e.slot_store->Write(3, "today"));
    EXPECT_EQ(velkoran::disk::read_all(game.dir / "VRLENK.SA3"), written);
}

// A save that cannot be written never looks saved: one line in the log, the list stays open with the notice
// over it; a click on a slot tries again, a click beside the slots closes the list as usual. A save that
// was written says so.
TEST(EngineTest, ASaveThatCannotBeWrittenSaysSoAndKeepsTheListOpen) {
    velkoran::test::VrlenkSlotGame game;
    ASSERT_TRUE(game.playing);
    Engine& e = *game.engine;
    // A folder where the slot file should be: no write replaces it, whoever runs the game.
    const std::filesystem::path slot = game.dir / "VRLENK.SA2";
    // A directory at the slot's path makes the write fail whatever the user's permissions, root
    // included.
    std::filesystem::create_directories(slot);
    const UiLayout& layout = e.profile.ui_layout;
    const std::int32_t row_x = (layout[46] + layout[47]) / 2;
    // Row 2 of the save list: half-way across, and 5 pixels past two row heights below the rows'
    // top.
    const std::int32_t row_y = layout[48] + 2 * layout[49] + 5;

    e.menu.hooks.openSaveMenu();
    ASSERT_EQ(e.state.mode, GameMode::SaveMenu);
    const std::string name_before = e.slot_store->SlotName(2);
    VrlenkLogCapture log;
    e.input.cursor_x = row_x;
    e.input.cursor_y = row_y;
    e.input.buttons = ButtonBit::Left;
    e.Step();
    EXPECT_TRUE(log.contains("[error] save: slot 2 not written to " + slot.string())) << log.text();
    EXPECT_EQ(e.state.mode, GameMode::SaveMenu);
    EXPECT_EQ(e.notice.Lines(), std::vector<std::string>{*Utf8ToCp866(Engine::kSaveFailedText)});
    EXPECT_TRUE(game.bundle.graphics->toasts.empty()) << "a failed save is never called saved";
    EXPECT_TRUE(std::filesystem::is_directory(slot));
    EXPECT_EQ(e.slot_store->SlotName(2), name_before);
    e.input.buttons = 0;  // the list stays open, with the notice, until the next click
    e.Step();
    EXPECT_EQ(e.state.mode, GameMode::SaveMenu);
    EXPECT_TRUE(e.notice.Shown());

    // A click on a slot tries it again: failing again, the list stays with the notice.
    e.input.buttons = ButtonBit::Left;
    e.Step();
    // Two error lines in all: one for the first click, one for the retry.
    EXPECT_EQ(std::count_if(log.messages().begin(), log.messages().end(),
                            [](const std::string& m) { return m.starts_with("[error] save: slot 2 "); }),
              2)
        << log.text();
    EXPECT_EQ(e.state.mode, GameMode::SaveMenu);
    EXPECT_TRUE(e.notice.Shown());
    e.input.buttons = 0;
    e.Step();

    e.input.cursor_x = 5;  // off the rows: the click only closes the list
    e.input.cursor_y = 5;
    e.input.buttons = ButtonBit::Left;
    e.Step();
    EXPECT_EQ(e.state.mode, GameMode::Play);
    EXPECT_FALSE(e.notice.Shown());

    // Once the slot can be written, the same click saves and goes back to the game.
    std::filesystem::remove(slot);
    e.input.buttons = 0;
    e.Step();
    e.menu.hooks.openSaveMenu();
    e.input.cursor_x = row_x;
    e.input.cursor_y = row_y;
    e.input.buttons = ButtonBit::Left;
    e.Step();
    EXPECT_EQ(e.state.mode, GameMode::Play);
    EXPECT_TRUE(std::filesystem::is_regular_file(slot));
    EXPECT_FALSE(e.notice.Shown());
    EXPECT_EQ(game.bundle.graphics->toasts, std::vector<std::string>{Engine::kSavedText}) << "and says so";
}

// Saving into slot 2 from the save list, as a click on its row does; whether the save failed as one that
// cannot be written does: the list stays open with the notice, the slot file as it was, no temporary left.
std::string SaveIntoSlotTwoFails(velkoran::test::VrlenkSlotGame& game) {
    Engine& e = *game.engine;
    const std::filesystem::path slot = game.dir / "VRLENK.SA2";
    // The slot's bytes before the attempt, or none, to check that a failed save left them as they
    // were.
    const std::optional<std::vector<std::uint8_t>> before = velkoran::disk::read_all(slot);
    const UiLayout& layout = e.profile.ui_layout;
    e.menu.hooks.openSaveMenu();
    if (e.state.mode != GameMode::SaveMenu) return "no save list";
    VrlenkLogCapture log;
    e.input.cursor_x = (layout[46] + layout[47]) / 2;
    e.input.cursor_y = layout[48] + 2 * layout[49] + 5;
    e.input.buttons = ButtonBit::Left;
    e.Step();
    e.input.buttons = 0;
    if (!log.contains("[error] save: slot 2 not written to " + slot.string()))
        return "no log line: " + log.text();
    if (e.state.mode != GameMode::SaveMenu) return "the list closed";
    if (e.notice.Lines() != std::vector<std::string>{*Utf8ToCp866(Engine::kSaveFailedText)})
        return "no notice";
    if (velkoran::disk::read_all(slot) != before) return "the slot file changed";
    // A failed write must leave no temporary file behind; any name containing .tmp- counts as one.
    for (const auto& entry : std::filesystem::directory_iterator(game.dir.path()))
        if (entry.path().filename().string().find(".tmp-") != std::string::npos)
            return "a temporary file is left: " + entry.path().string();
    return "";
}

// A slot the player made read-only, or another user's, stays as it is: the save fails as one into a
// read-only folder does, whoever runs the game (root too).
TEST(EngineTest, ASlotThePlayerKeepsIsNotReplaced) {
    for (const bool theirs : {false, true}) {
        SCOPED_TRACE(theirs ? "another user's slot" : "a slot made read-only");
        velkoran::test::VrlenkSlotGame game;
        ASSERT_TRUE(game.playing);
        // Slot 2 is written first, so there is a file to keep.
        ASSERT_TRUE(game.engine->slot_store->Write(2, "kept"));
        const std::filesystem::path slot = game.dir / "VRLENK.SA2";
        if (theirs) {
            // Giving the file to uid 65534 needs root; without root the case is skipped.
            if (::chown(slot.c_str(), 65534, 65534) != 0)
                GTEST_SKIP() << "a slot of another user's needs root to be made";
        } else {
            // Mode 0444: read-only for everyone.
            std::filesystem::permissions(slot, std::filesystem::perms(0444));
        }
        velkoran::test::LogRecorder log;
        EXPECT_EQ(SaveIntoSlotTwoFails(game), "");
        EXPECT_TRUE(log.contains(velkoran::LogLevel::Error,
                                 "GameFolder: cannot write '" + slot.string() + "': " +
                                     (theirs ? "it belongs to another user (uid 65534)" : "it is read-only")))
            << log.dump();
        // Names are read from disk again, and slot 2 must still carry the first save's name.
        game.engine->slot_store->RefreshNames();
        EXPECT_EQ(game.engine->slot_store->SlotName(2), "kept");
    }
}

// Under a file-size limit the slot's write fails with EFBIG instead of ending the program with SIGXFSZ:
// the save fails as any other, says why, and leaves no temporary file. In a process of its own, started
// as the program starts, so that this test's own process keeps its limit and signals.
TEST(EngineTest, AFileSizeLimitFailsTheSaveAndTheProgramGoesOn) {
    // Its own process started afresh: this one runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child sets up the native system backend as the program does at start, then lowers its
    // own file-size soft limit below a slot's size. It prints the helper's failure text on stderr.
    // Exit code 2 means the setup failed and 1 means a check failed, and stderr must show the
    // file-too-large error.
    EXPECT_EXIT(
        {
            velkoran::NativeSystemBackend().init();
            velkoran::test::VrlenkSlotGame game;
            rlimit small{};
            ::getrlimit(RLIMIT_FSIZE, &small);
            small.rlim_cur = 10000;  // less than a slot file
            if (!game.playing || ::setrlimit(RLIMIT_FSIZE, &small) != 0) std::_Exit(2);
            const std::string failure = SaveIntoSlotTwoFails(game);
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::_Exit(failure.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "GameFolder: cannot write '[^']*VRLENK\\.SA2': File too large");
}

TEST(EngineTest, SlotMenuOpensOnlyWhenTheHeroAndTheScriptsAreIdle) {
    struct Case {
        const char* name;
        bool save;
        std::function<void(Engine&)> arrange;
        std::int32_t mode;
        const char* file;  // the background read, or null
    };
    // A script VM with non-zero status, or a hero walking to a target id, blocks both menus;
    // walking with target -1 does not. An opened menu reads its background file once.
    const Case cases[] = {
        {"save", true, [](Engine&) {}, GameMode::SaveMenu, "SAVE.RES"},
        {"load", false, [](Engine&) {}, GameMode::LoadMenu, "LOAD.RES"},
        {"a script waits", true, [](Engine& e) { e.gameplay->vm->status = 1; }, GameMode::Play, nullptr},
        {"a script waits (load)", false, [](Engine& e) { e.gameplay->vm->status = 3; }, GameMode::Play,
         nullptr},
        {"the hero walks to a target", true,
         [](Engine& e) {
             e.gameplay->hero.target_id = 12;
             e.gameplay->hero.flags |= kHeroWalkingToTarget;
         },
         GameMode::Play, nullptr},
        {"walking without a target", true,
         [](Engine& e) {
             e.gameplay->hero.target_id = -1;
             e.gameplay->hero.flags |= kHeroWalkingToTarget;
         },
         GameMode::SaveMenu, "SAVE.RES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Playing h;
        Engine& e = *h.engine;
        c.arrange(e);
        const std::size_t opens = h.files->open_order.size();
        e.OpenSlotMenu(c.save);
        EXPECT_EQ(e.state.mode, c.mode);
        if (c.file == nullptr) {
            EXPECT_EQ(h.files->open_order.size(), opens) << "no file is read";
            EXPECT_TRUE(e.menu_screen.bytes.empty());
        } else {
            // Exactly one open of the menu's background file.
            EXPECT_EQ(h.files->opens_of(h.dir / c.file), 1);
            EXPECT_EQ(e.menu_screen.sprite.width, 4 + (c.save ? 31 : 32));
            EXPECT_EQ(e.slot_menu.save_mode, c.save);
            EXPECT_EQ(e.slot_menu.rows.top_y, e.profile.ui_layout[48]);
        }
    }
}

TEST(EngineTest, SlotMenuOpensWithoutItsBackground) {
    const VrlenkSampleGame sample = QuietSample();
    Harness h(1, &sample);
    // Game 2's layout over game 1's files, so the rows checked below must come from the layout in
    // use.
    h.engine->profile.ui_layout = MakeGameProfile(2).ui_layout;
    h.Play();
    std::filesystem::remove(h.dir / "SAVE.RES");
    h.engine->OpenSlotMenu(true);
    EXPECT_TRUE(h.log.contains("[warn] menu SAVE.RES not loaded (menu background missing)\n"));
    EXPECT_EQ(h.engine->state.mode, GameMode::SaveMenu);
    // Game 2's own rows, not game 1's.
    EXPECT_EQ(h.engine->slot_menu.rows.left_x, 284);
    EXPECT_EQ(h.engine->slot_menu.rows.top_y, 244);
    EXPECT_EQ(h.engine->slot_menu.background_x, 209);
    h.engine->RenderFrame();  // draws the list without a background
}

// Starts a video of the fake decoder over the playing scene.
void PlayAVideo(Playing& h, velkoran::test::FakeAviBackend::Log& avi_log) {
    Engine& e = *h.engine;
    // The decoder factory hands out fake decoders that write to the caller's log, which must
    // outlive the video.
    e.video_backend.emplace(h.bundle.graphics, h.bundle.audio, [&avi_log] {
        return std::make_unique<velkoran::test::FakeAviBackend>(velkoran::test::FakeAviBackend::Script{},
                                                                &avi_log);
    });
    e.video->Init(&e.paths, &e.state, &*e.video_backend);
    e.video->Play("CUT.AVI", GameMode::Play);
    ASSERT_TRUE(e.video->IsPlaying());
}

// A step that ends the game says why, for the loop's line that ends it: the story's end, the exit chosen
// in the game's menu, or an exit mode reached otherwise. Nothing is said while the game plays on.
TEST(EngineTest, AStepThatEndsTheGameSaysWhy) {
    const struct {
        const char* name;
        std::int32_t mode;
        bool click_exit;  // a click on the menu's exit
        const char* why;
    } cases[] = {
        {"the story's end", GameMode::GameOver, false, "its story came to its end"},
        {"the menu's exit", GameMode::MainMenu, true, "the player chose to leave in the game's menu"},
        {"mode 5", GameMode::Exit, false, "it reached its exit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Playing h;
        Engine& e = *h.engine;
        e.Step();
        ASSERT_TRUE(e.state.running);
        EXPECT_EQ(e.EndReason(), "");
        e.state.mode = c.mode;
        // A click at (400, 450) in the main menu lands on its exit.
        if (c.click_exit) e.input.ButtonDown(0, 400, 450);
        e.Step();
        EXPECT_FALSE(e.state.running);
        EXPECT_EQ(e.EndReason(), c.why);
    }
}

TEST(EngineTest, StepsDrawNothingDuringAVideoOrAtTheEnd) {
    struct Case {
        const char* name;
        bool video;
        std::int32_t mode;
        bool running_after;
        std::int32_t steps_after;
    };
    // step_count goes from 10 to 11 only in a step that plays. A playing video takes the step, and
    // Exit ends the run with no play step.
    const Case cases[] = {
        {"a video plays", true, GameMode::Play, true, 10},
        {"mode 5", false, GameMode::Exit, false, 10},
        {"play", false, GameMode::Play, true, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Playing h;
        Engine& e = *h.engine;
        velkoran::test::FakeAviBackend::Log avi_log;
        if (c.video) PlayAVideo(h, avi_log);
        // A video that failed to start ends the test here.
        if (HasFatalFailure()) return;
        e.state.mode = c.mode;
        e.state.step_count = 10;
        e.input.cursor_x = 123;
        e.draw_list.cursor_x = -7;
        const int locks = h.bundle.graphics->lock_count;
        e.Step();
        EXPECT_EQ(e.state.running, c.running_after);
        EXPECT_EQ(e.state.step_count, c.steps_after);
        // A drawn frame copies the input cursor into the draw list, so a cursor_x of 123 instead
        // of -7 shows that a frame was drawn.
        const bool drawn = e.draw_list.cursor_x == 123;
        EXPECT_EQ(drawn, c.steps_after == 11) << "a frame of the engine's own";
        if (!c.video) {
            EXPECT_EQ(h.bundle.graphics->lock_count > locks, drawn);
        }
        if (c.video) {
            e.RenderFrame();
            EXPECT_EQ(e.draw_list.cursor_x, -7) << "no frame while the video plays";
        }
    }
}

// A step whose frame would come out as the one on screen leaves it alone: nothing is drawn, compared,
// taken in or presented. A change is drawn and shown at its own step; after a video, which drew over the
// window's frame, the same scene is taken in whole again.
TEST(EngineTest, AFrameThatWouldComeOutTheSameIsNotDrawnAgain) {
    Playing h;
    Engine& e = *h.engine;
    auto& graphics = *h.bundle.graphics;
    // The window does not ask for its picture, so only the engine's own changes cause presents.
    graphics.window_wants_picture = false;
    e.input.cursor_x = 400;
    e.input.cursor_y = 300;
    e.Step();
    std::uint16_t* frame = e.presenter.FrameBuffer();
    ASSERT_NE(frame, nullptr);
    // A mark where the scene draws: a frame drawn again covers it.
    const std::size_t marked = 5 * 800 + 5;
    const std::uint16_t scene_pixel = frame[marked];
    // Flipping every bit of a scene pixel marks it; any redraw puts the scene's colour back.
    frame[marked] = static_cast<std::uint16_t>(scene_pixel ^ 0xFFFF);
    const int presents = graphics.present_count;
    const std::size_t locks = graphics.locked_rects.size();
    for (int i = 0; i < 5; ++i)
        e.Step();
    EXPECT_EQ(frame[marked], scene_pixel ^ 0xFFFF) << "not drawn";
    EXPECT_EQ(graphics.present_count, presents);
    EXPECT_EQ(graphics.locked_rects.size(), locks);

    e.input.cursor_x += 40;
    e.Step();
    EXPECT_EQ(frame[marked], scene_pixel) << "drawn at the step that moved the cursor";
    EXPECT_EQ(graphics.present_count, presents + 1);
    ASSERT_EQ(graphics.locked_rects.size(), locks + 1);
    EXPECT_LT(graphics.locked_rects.back().w, 800)
        << "the cursor's old and new places taken in, not the frame";

    // Forgetting what is shown, as after a video, makes the next step take in the whole 800x600
    // frame.
    e.presenter.ForgetShown();
    e.Step();
    EXPECT_EQ(graphics.present_count, presents + 2);
    ASSERT_EQ(graphics.locked_rects.size(), locks + 2);
    const velkoran::Rect whole = graphics.locked_rects.back();
    EXPECT_EQ(whole.w * whole.h, 800 * 600) << "after a video the frame is taken in whole";
}

// While a video plays, the chapter starts or a scene is entered, the game has no frame of its own and the
// window keeps the picture it has; the pause menu opened then is still shown over that picture, and so is
// a window that wants it again. The picture itself is neither drawn into nor taken in.
TEST(EngineTest, ThePauseMenuGoesOverAPictureThatIsNotTheGames) {
    const struct {
        const char* what;
        std::int32_t mode;
        bool video;
    } cases[] = {
        {"a video plays", GameMode::Play, true},
        {"the chapter starts", GameMode::ChapterStart, false},
        {"a scene is entered", GameMode::EnterScene, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Playing h;
        Engine& e = *h.engine;
        auto& graphics = *h.bundle.graphics;
        graphics.window_wants_picture = false;
        velkoran::test::FakeAviBackend::Log avi_log;
        if (c.video) PlayAVideo(h, avi_log);
        // A video that failed to start ends the test here.
        if (HasFatalFailure()) return;
        e.state.mode = c.mode;
        // The picture on the window's frame, someone else's.
        ASSERT_GE(graphics.frame_bytes().size(), 4u);
        // Every fourth byte of the window's frame is set to 0x5A, making a picture the engine did
        // not draw.
        for (std::size_t i = 0; i < graphics.frame_bytes().size(); i += 4)
            graphics.frame_bytes()[i] = 0x5A;
        const std::vector<std::uint8_t> picture = graphics.frame_bytes();
        velkoran::test::FakeFrameHook hook;
        e.presenter.SetFrameHook(&hook);
        const int presents = graphics.present_count;
        const int locks = graphics.lock_count;

        // Five renders. With nothing to show there is no present. The pause hook forces one, its
        // closing forces another, then nothing changes, and a window asking for its picture gets
        // one more.
        e.RenderFrame();
        EXPECT_EQ(graphics.present_count, presents) << "nothing over it, nothing wanted";
        hook.pause = true;
        e.RenderFrame();
        EXPECT_EQ(graphics.present_count, presents + 1) << "the menu opened";
        EXPECT_EQ(hook.renders, 1);
        hook.pause = false;
        e.RenderFrame();
        EXPECT_EQ(graphics.present_count, presents + 2) << "the menu gone";
        e.RenderFrame();
        EXPECT_EQ(graphics.present_count, presents + 2);
        graphics.window_wants_picture = true;
        e.RenderFrame();
        EXPECT_EQ(graphics.present_count, presents + 3) << "the window exposed";
        EXPECT_EQ(graphics.lock_count, locks) << "nothing taken in";
        EXPECT_TRUE(graphics.frame_bytes() == picture) << "the picture kept";
    }
}

// At start the window shows black at once, then the intro's first picture, before the game's data is
// read (the intro needs none of it); the data is all read by the end of Initialize.
TEST(EngineTest, StartShowsBlackThenTheIntroBeforeReadingTheGame) {
    const VrlenkSampleGame sample = velkoran::test::vrlenk_sample_game();
    Harness h(1, &sample);
    auto& graphics = *h.bundle.graphics;
    graphics.record_calls = true;
    velkoran::test::FakeAviBackend::Log avi_log;
    std::vector<std::string> calls_at_open;
    // The decoder factory records the graphics calls made so far at the moment the intro is
    // opened.
    h.engine->video_decoders = [&] {
        calls_at_open = graphics.calls;
        return std::make_unique<velkoran::test::FakeAviBackend>(velkoran::test::FakeAviBackend::Script{},
                                                                &avi_log);
    };
    int opens_at_picture = -1;
    // At the first present after a frame is drawn, the count of opened files is recorded. A count
    // of 0 means the intro's picture came before any game file.
    graphics.on_present = [&] {
        if (opens_at_picture < 0 && graphics.draw_frame_count > 0) opens_at_picture = h.files->total_opens();
    };
    ASSERT_TRUE(h.Start());
    ASSERT_TRUE(h.engine->video->IsPlaying());
    const std::vector<std::string> black = {"clear", "present"};
    EXPECT_TRUE(calls_at_open.size() >= 2 &&
                std::vector<std::string>(calls_at_open.end() - 2, calls_at_open.end()) == black)
        << "the window is cleared and shown before the intro is opened";
    EXPECT_EQ(opens_at_picture, 0) << "the intro's first picture comes before the game's files";
    EXPECT_GT(h.files->opens_of(h.dir.path() / "GRAPH.RES"), 0)
        << "the hero's sprites are read in Initialize";
}

TEST(EngineTest, FramesByMode) {
    const VrlenkSampleGame sample = velkoran::test::vrlenk_sample_game();
    Harness h(1, &sample);
    ASSERT_TRUE(h.Start());
    Engine& e = *h.engine;
    auto& graphics = *h.bundle.graphics;
    std::int32_t pitch = 0;
    std::uint16_t* frame = e.presenter.FrameBuffer(&pitch);
    ASSERT_NE(frame, nullptr);

    // Play before any scene: nothing drawn, the frame still shown.
    e.state.mode = GameMode::Play;
    // A red pixel in the frame: with no scene, RenderFrame draws nothing over it but still takes
    // in and shows the frame.
    frame[10 * 800 + 10] = 0xF800;
    int locks = graphics.lock_count;
    e.RenderFrame();
    EXPECT_EQ(graphics.lock_count, locks + 1);
    EXPECT_EQ(graphics.pixel(10, 10), WidenRgb565(0xF800));

    // The main menu shows the exit panel at layout entries 42 and 43.
    e.state.mode = GameMode::MainMenu;
    e.input.cursor_x = 700;
    e.input.cursor_y = 500;
    // The exit screen must be loaded for the panel check to mean anything.
    ASSERT_GT(e.exit_screen.sprite.width, 0);
    const std::int32_t x = e.profile.ui_layout[42];
    const std::int32_t y = e.profile.ui_layout[43];
    // A black pixel just left of the panel's corner stays black after the render, while inside the
    // panel shows palette entry 30.
    frame[y * 800 + x - 1] = 0;
    e.RenderFrame();
    EXPECT_EQ(graphics.pixel(x + 1, y + 1), WidenRgb565(e.exit_screen.palette[30]));
    EXPECT_EQ(graphics.pixel(x - 1, y), WidenRgb565(0));
    EXPECT_EQ(graphics.pixel(x + 1, y + 3), WidenRgb565(0)) << "the panel is 3 rows high";
}

// The cursor stays where the pointer left the window (at its edge, for a pointer that went out by it):
// from the pointer's leaving to its next move there, no cursor is drawn, and what it covered shows.
TEST(EngineTest, TheCursorIsNotDrawnWhileThePointerIsOutsideTheWindow) {
    const VrlenkSampleGame sample = velkoran::test::vrlenk_sample_game();
    Harness h(1, &sample);
    ASSERT_TRUE(h.Start());
    Engine& e = *h.engine;
    auto& graphics = *h.bundle.graphics;
    e.state.mode = GameMode::MainMenu;
    e.input.cursor_x = 100;
    e.input.cursor_y = 100;
    // The 10x10 block from the cursor's top-left corner at (100, 100).
    const auto cursor_box = [&graphics] {
        std::vector<std::uint32_t> pixels;
        for (int y = 100; y < 110; ++y)
            for (int x = 100; x < 110; ++x)
                pixels.push_back(graphics.pixel(x, y));
        return pixels;
    };
    // Dispatches an event at (100, 100) with no hooks object, for the pointer's leaving or its
    // return.
    const auto send = [&](std::int32_t type) {
        velkoran::InputEvent event;
        event.type = type;
        event.x = 100;
        event.y = 100;
        DispatchInputEvent(e.state, e.input, nullptr, graphics, event);
    };
    e.RenderFrame();
    const std::vector<std::uint32_t> with_cursor = cursor_box();
    send(velkoran::InputEventType::Leave);
    e.RenderFrame();
    const std::vector<std::uint32_t> without = cursor_box();
    EXPECT_NE(without, with_cursor);
    e.RenderFrame();
    EXPECT_EQ(cursor_box(), without) << "still out";
    send(velkoran::InputEventType::Move);
    e.RenderFrame();
    EXPECT_EQ(cursor_box(), with_cursor) << "back with the next move";
}

TEST(EngineTest, CursorShowsWhatThePointerCanDo) {
    Playing h;
    Engine& e = *h.engine;
    struct Case {
        const char* name;
        std::int32_t mode;
        std::function<void(Engine&)> arrange;
        const RleSprite* want;
    };
    // In play, cursor kind 100 is a usable target. Kind 0, an active plug-in or a menu mode give
    // the busy pointer. In route state 2 the held item's sprite is shown, unless its index is -1.
    const Case cases[] = {
        {"a usable target", GameMode::Play, [](Engine& en) { en.input.cursor_kind = 100; },
         &e.ui_assets.Fixed(FixedSprite::Pointer).sprite},
        {"nothing under it", GameMode::Play, [](Engine& en) { en.input.cursor_kind = 0; },
         &e.ui_assets.Fixed(FixedSprite::PointerBusy).sprite},
        {"a plug-in blocks", GameMode::Play,
         [](Engine& en) {
             en.input.cursor_kind = 100;
             en.state.plugin_active = true;
         },
         &e.ui_assets.Fixed(FixedSprite::PointerBusy).sprite},
        {"an item held", GameMode::Play,
         [](Engine& en) {
             en.scene.route_state = 2;
             en.scene.held_item_index = 1;
         },
         &e.ui_assets.ItemSprite(1).sprite},
        {"no item index", GameMode::Play,
         [](Engine& en) {
             en.scene.route_state = 2;
             en.scene.held_item_index = -1;
         },
         &e.ui_assets.Fixed(FixedSprite::PointerBusy).sprite},
        {"menu", GameMode::MainMenu, [](Engine& en) { en.input.cursor_kind = 100; },
         &e.ui_assets.Fixed(FixedSprite::PointerBusy).sprite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared state is reset before each case, since one engine serves them all.
        e.state.plugin_active = false;
        e.scene.route_state = 0;
        c.arrange(e);
        e.ChooseCursor(c.mode);
        ASSERT_TRUE(c.want->Drawable());
        // The chosen cursor views the same sprite bytes as the expected one.
        EXPECT_EQ(e.draw_list.cursor_sprite.data.data(), c.want->data.data());
        EXPECT_EQ(e.draw_list.cursor_sprite.width, c.want->width);
    }
}

TEST(EngineTest, CatchGameCallbacksReachTheInputAndTheState) {
    Playing h;
    Engine& e = *h.engine;
    // The hooks read and write the engine's input and state directly.
    CatchHooks hooks = e.MakeCatchHooks();
    e.input.scroll = -1;
    EXPECT_EQ(hooks.direction(), -1);
    hooks.set_active(true);
    EXPECT_TRUE(e.state.hook_flag);
    hooks.set_active(false);
    EXPECT_FALSE(e.state.hook_flag);
    e.input.buttons = 0;
    hooks.on_catch();
    EXPECT_EQ(e.input.buttons, ButtonBit::Left);
    EXPECT_EQ(e.input.cursor_kind, Engine::kCatchClickCursorKind);

    // A second engine on game 2's profile starts without the catch scene.
    Harness second(2);
    ASSERT_TRUE(second.Start());
    EXPECT_FALSE(second.engine->special.has_value()) << "game 2 has no catch scene";
}

TEST(EngineTest, QuitEventStopsTheEngine) {
    Harness h;
    ASSERT_TRUE(h.Start());
    velkoran::InputEvent quit;
    quit.type = velkoran::InputEventType::Quit;
    // A quit event stops the run. Shutdown then closes the window and drops the presenter's frame
    // buffer.
    DispatchInputEvent(*h.engine, *h.bundle.graphics, quit);
    EXPECT_FALSE(h.engine->state.running);
    h.engine->Shutdown();
    EXPECT_FALSE(h.bundle.graphics->window_open);
    EXPECT_EQ(h.engine->presenter.FrameBuffer(), nullptr);
}

// The player's view of the proof: colours in the archives' RGB555.
constexpr std::uint16_t Rgb555(int r, int g, int b) {
    // Keeps the top five bits of each 8-bit channel: Rgb555(255, 230, 90) = 31<<10 | 28<<5 | 11.
    return static_cast<std::uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
}

// A paletted indexed picture (the unit of scene stills, interface pictures and menu screens).
std::vector<std::uint8_t> Picture(const std::vector<std::uint16_t>& palette, std::int32_t width,
                                  std::int32_t height,
                                  const std::function<std::int32_t(std::int32_t, std::int32_t)>& pixel) {
    // The pixel function gives a palette index or kRleClear for each (x, y).
    return velkoran::test::paletted_resource(
        palette, velkoran::test::write_indexed_rle_sprite(velkoran::test::rle_picture(width, height, pixel)));
}

// Sky blues in 0-99, greens and browns in 100-199, panel greys and golds in 200-255.
std::vector<std::uint16_t> ProofPalette() {
    std::vector<std::uint16_t> colours(256);
    // Sky blue i has red 60+i, green 110+i and blue 200+i/2, all below 256 since i < 100.
    for (int i = 0; i < 100; ++i)
        colours[static_cast<std::size_t>(i)] = Rgb555(60 + i, 110 + i, 200 + i / 2);
    for (int i = 0; i < 100; ++i)
        colours[static_cast<std::size_t>(100 + i)] = Rgb555(60 + i, 140 - i / 2, 40 + i / 4);
    // Entries 200-227 are greys and 228-255 are golds.
    for (int i = 0; i < 56; ++i)
        colours[static_cast<std::size_t>(200 + i)] = i < 28
                                                         ? Rgb555(70 + 4 * i, 70 + 4 * i, 80 + 4 * i)
                                                         : Rgb555(150 + 3 * (i - 28), 120 + 3 * (i - 28), 40);
    return colours;
}

// A font from the 8x8 bitmap font drawn twice its size in one colour.
velkoran::test::PeFont ProofFont(std::uint16_t colour) {
    velkoran::test::PeFont font;
    font.first = velkoran::kBitmapFontFirstCode;
    font.missing_advance = 16;
    // Each glyph row is a byte of 8 bits. Pixel (x, y) of the 16x16 glyph takes bit x/2 of row
    // y/2, so each bit becomes a 2x2 block.
    for (int g = 0; g < velkoran::kBitmapFontGlyphCount; ++g) {
        const auto rows =
            velkoran::bitmap_font_glyph(static_cast<std::uint8_t>(velkoran::kBitmapFontFirstCode + g));
        font.glyphs.push_back(velkoran::test::write_direct_rle_sprite(
            velkoran::test::rle_picture(16, 16, [&](std::int32_t x, std::int32_t y) -> std::int32_t {
                return (rows[static_cast<std::size_t>(y / 2)] >> (x / 2) & 1) != 0
                           ? colour
                           : velkoran::test::kRleClear;
            })));
    }
    return font;
}

// The sample game dressed for the eye: a sky and a wide meadow in both scenes of chapter 1, a hero of a
// person's size, pointers, a bottom panel, two items, a parchment for the slot lists, an exit panel, and
// the menu fonts and scene names in the executable.
VrlenkSampleGame ProofSample() {
    using namespace velkoran::test;
    VrlenkSampleGame sample = QuietSample();
    const std::vector<std::uint16_t> palette = ProofPalette();
    // Row y maps to sky index y*99/599: 0 at the top, 99 at row 599.
    const auto sky = [](std::int32_t, std::int32_t y) { return y * 99 / 599; };
    // Indices stay within 100-199. They are 100, plus up to 59 down the rows, plus 20 on alternate
    // 40x20 blocks, plus 15 on every 97th column, so at most 194.
    const auto meadow = [](std::int32_t x, std::int32_t y) {
        return 100 + (y * 60 / 250) + (((x / 40) + (y / 20)) % 2) * 20 + (x % 97 == 0 ? 15 : 0);
    };
    // Both chapter-1 scenes get the sky on layer 0 and the 1100-wide meadow on layer 2 at y 350,
    // so they scroll.
    for (auto [resources, quest] :
         {std::pair{&sample.scene1_1, &sample.quest1_1}, std::pair{&sample.scene1_2, &sample.quest1_2}}) {
        resources->push_back(res_entry(Picture(palette, 800, 600, sky), 3, 0, 0, 0));
        quest->layers[0] = QuestLayerSpec{0, 0, static_cast<std::int16_t>(resources->size() - 1), 3};
        resources->push_back(res_entry(Picture(palette, 1100, 250, meadow), 3, 2, 0, 0));
        quest->layers[2] = QuestLayerSpec{0, 350, static_cast<std::int16_t>(resources->size() - 1), 3};
    }

    sample.hero0 = sample_hero({5, 5, 8, 1}, 36, 90);
    sample.hero1 = sample_hero({3, 2, 6, 2}, 36, 90);
    sample.graph.hero0 = write_hero_blob(sample.hero0);
    sample.graph.hero1 = write_hero_blob(sample.hero1);
    // Pointers: an arrow and a ring.
    sample.graph.interface_blobs[0] = Picture(palette, 16, 16, [](std::int32_t x, std::int32_t y) {
        // An arrow: the triangle where x <= y and x + y < 24, edged with 200 and filled with 255.
        return x <= y && x + y < 24 ? (x == 0 || x == y || x + y == 23 ? 200 : 255) : kRleClear;
    });
    sample.graph.interface_blobs[1] = Picture(palette, 16, 16, [](std::int32_t x, std::int32_t y) {
        // A ring between squared distances 25 and 64 from the centre (8, 8), so radii 5 to 8.
        const std::int32_t d = (x - 8) * (x - 8) + (y - 8) * (y - 8);
        return d < 64 && d > 25 ? 240 : kRleClear;
    });
    // The bottom panel, framed.
    sample.graph.interface_blobs[2] = Picture(palette, 800, 234, [](std::int32_t x, std::int32_t y) {
        return x < 4 || y < 4 || x > 795 ? 230 : 205 + (y / 30) % 3;
    });
    sample.graph.items.clear();
    sample.graph.item_data.clear();
    add_graph_item(sample.graph, 1, std::vector<std::uint8_t>(40, 0x11),
                   Picture(palette, 48, 48,
                           [](std::int32_t x, std::int32_t y) { return (x + y) % 16 < 8 ? 250 : 140; }));
    add_graph_item(sample.graph, 2, std::vector<std::uint8_t>(30, 0x22),
                   Picture(palette, 48, 48, [](std::int32_t x, std::int32_t) { return 20 + x; }));
    sample.graph.items.push_back(GraphItem{});
    sample.exit_screen = Picture(palette, 220, 160, [](std::int32_t x, std::int32_t y) {
        return x < 3 || y < 3 || x > 216 || y > 156 ? 250 : 210;
    });
    sample.save_screen = Picture(palette, 444, 400, [](std::int32_t x, std::int32_t y) {
        return x < 6 || y < 6 || x > 437 || y > 393 ? 245 : 228 + (x + y) % 3;
    });
    sample.load_screen = sample.save_screen;
    return sample;
}

void WriteProofExecutable(const std::filesystem::path& dir, const GameProfile& profile) {
    // The two menu fonts and the scene names are written at the profile's addresses in a generated
    // executable.
    const std::vector<std::uint8_t> exe = velkoran::test::write_menu_executable(
        profile.font1_va, ProofFont(Rgb555(255, 230, 90)), profile.font2_va, ProofFont(Rgb555(60, 40, 20)),
        profile.scene_names_va, {{{1, 1}, "Meadow"}, {{1, 2}, "Meadow by the river"}});
    velkoran::disk::write_all(dir / "VRLENK.EXE", exe.data(), exe.size());
}

// The window's picture, read back; also checked against the presenter's frame.
velkoran::test::RgbaImage Screenshot(Engine& engine, velkoran::GraphicsBackend& graphics) {
    std::vector<std::uint32_t> window(800u * 600u, 0);
    const velkoran::Rect all{0, 0, 800, 600};
    // The pitch is 800*4 bytes per row of 32-bit pixels. Each window pixel must equal the frame's
    // RGB565 pixel widened.
    EXPECT_TRUE(graphics.read_pixels(&all, window.data(), 800 * 4));
    const std::uint16_t* frame = engine.presenter.FrameBuffer();
    int wrong = 0;
    for (std::size_t i = 0; frame != nullptr && i < window.size(); ++i)
        wrong += window[i] != WidenRgb565(frame[i]);
    EXPECT_EQ(wrong, 0) << "the window shows the engine's frame";
    return velkoran::test::rgba_from_words(800, 600, window);
}

// Written to $VRLENK_ENGINE_SHOTS when it is set, for a person to look at.
void KeepPicture(const velkoran::test::RgbaImage& picture, const char* name) {
    const char* folder = std::getenv("VRLENK_ENGINE_SHOTS");
    // Nothing is written when the variable is unset or empty.
    if (folder == nullptr || *folder == '\0') return;
    EXPECT_TRUE(velkoran::test::write_png(std::filesystem::path(folder) / name, picture));
}

velkoran::InputEvent Event(std::int32_t type, std::int32_t x = 0, std::int32_t y = 0, std::int32_t key = 0) {
    velkoran::InputEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    event.key = key;
    // Every event is given the left button.
    event.button = velkoran::MouseButton::Left;
    return event;
}

// A scene whose files cannot be read (here a damaged SOUNDS.RES, which every scene reads) is told over the
// game's menu, and the menu's play button tries the scene again: it says so again while the file is
// damaged and plays once it is whole. A scene change that fails leaves the running scene to play on.
TEST(EngineTest, ASceneThatCannotBeReadIsToldOverTheMenuAndPlayTriesItAgain) {
    const VrlenkSampleGame sample = ProofSample();
    Harness h(1, &sample);
    WriteProofExecutable(h.dir.path(), h.engine->profile);
    const std::filesystem::path sounds_path = h.dir / "SOUNDS.RES";
    const std::vector<std::uint8_t> sounds = velkoran::disk::read_all(sounds_path).value();
    // SOUNDS.RES is cut to its first 100 bytes; the whole file is kept so it can be written back
    // later.
    velkoran::disk::write_all(sounds_path, sounds.data(), 100);
    ASSERT_TRUE(h.Start());
    Engine& e = *h.engine;
    const auto step_to = [&](std::int32_t mode) {
        // Up to four steps to reach the asked mode.
        for (int i = 0; i < 4 && e.state.mode != mode; ++i)
            e.Step();
        return e.state.mode == mode;
    };
    const auto dispatch = [&](const velkoran::InputEvent& event) {
        DispatchInputEvent(e, *h.bundle.graphics, event);
    };
    // Pixels of the frame in the notice's ink, and in its box. The sample's menu font has only the ASCII
    // letters: the Russian words are written in the built-in font's white.
    const std::uint16_t ink = 0xFFFF;
    const auto count = [&](std::uint16_t colour) {
        const std::uint16_t* frame = e.presenter.FrameBuffer();
        return frame == nullptr ? 0 : std::count(frame, frame + 800 * 600, colour);
    };
    // A press and a release at (400, 260) on the menu's play button, with a step after each.
    const auto press_play = [&] {
        dispatch(Event(velkoran::InputEventType::ButtonDown, 400, 260));
        e.Step();
        dispatch(Event(velkoran::InputEventType::ButtonUp, 400, 260));
        e.Step();
    };
    // The player reads what happened and what to do, in Russian; the log names the file.
    const std::vector<std::string> sounds_unread = {
        *Utf8ToCp866("Сцена не загрузилась: файлы игры повреждены или не найдены."),
        *Utf8ToCp866("Можно загрузить сохранение или переустановить игру.")};

    ASSERT_TRUE(step_to(GameMode::MainMenu)) << h.log.text();
    EXPECT_EQ(e.notice.Lines(), sounds_unread);
    EXPECT_TRUE(h.log.contains(
        "[error] show_error: Scene not found! (scene 1_1: ambient sounds not read from SOUNDS.RES)\n"));
    // The notice's text, drawn in white (0xFFFF), covers more than 200 pixels, and its box more
    // than 5000.
    EXPECT_GT(count(ink), 200) << "the text in the built-in font";
    EXPECT_GT(count(ErrorNotice::kBoxColour), 5000) << "its box";
    std::vector<std::uint32_t> shown(800u * 600u, 0);
    const std::uint16_t* frame = e.presenter.FrameBuffer();
    for (std::size_t i = 0; frame != nullptr && i < shown.size(); ++i)
        shown[i] = WidenRgb565(frame[i]);
    KeepPicture(velkoran::test::rgba_from_words(800, 600, shown), "vrlenk_engine_scene_not_found.png");

    // While the file is still cut, play logs the error a second time and the notice stays.
    press_play();
    EXPECT_EQ(e.state.mode, GameMode::MainMenu);
    EXPECT_EQ(
        std::count_if(h.log.messages().begin(), h.log.messages().end(),
                      [](const std::string& m) { return m.starts_with("[error] show_error: Scene not"); }),
        2)
        << "said again";
    EXPECT_EQ(e.notice.Lines(), sounds_unread);
    EXPECT_GT(count(ink), 200);

    // With the file restored, play loads the scene.
    velkoran::disk::write_all(sounds_path, sounds.data(), sounds.size());
    press_play();
    EXPECT_EQ(e.state.mode, GameMode::Play) << h.log.text();
    EXPECT_TRUE(e.scene_loaded);
    EXPECT_FALSE(e.notice.Shown());

    // With scene 2's quest file removed, the scene change fails back to the menu and the state
    // still names scene 1; Escape then returns to that scene.
    std::filesystem::remove(h.dir / "SC1_2.QST");
    e.gameplay->engine.gotoScene(2);
    ASSERT_TRUE(step_to(GameMode::MainMenu));
    EXPECT_EQ(e.notice.Lines(), sounds_unread);
    EXPECT_TRUE(h.log.contains(
        "[error] show_error: Scene not found! (scene 1_2: quest file not opened: SC1_2.QST)\n"));
    EXPECT_EQ(e.state.scene, 1) << "the running scene is the one a save would name";
    dispatch(Event(velkoran::InputEventType::KeyDown, 0, 0, velkoran::Key::Escape));
    e.Step();
    EXPECT_EQ(e.state.mode, GameMode::Play);
    EXPECT_EQ(e.state.scene, 1);
    EXPECT_FALSE(e.notice.Shown());
}

// The whole round on the platform the game runs on: SDL's graphics (offscreen driver, software renderer),
// its mixer on the dummy audio driver and FFmpeg decoding a writer-made intro.
TEST(EngineProofTest, PlaysSavesAndLoadsOnTheRealPlatform) {
    // Skipped where the software renderer gets no window. The guard sets the plain-surface setting
    // to 0 for this test only.
    if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
    const velkoran::test::EnvGuard plain_surface(velkoran::test::kPlainWindowSurface, "0");
    VrlenkLogCapture log;
    TempDir dir("vrlenk-proof");
    const VrlenkSampleGame sample = ProofSample();
    velkoran::test::write_vrlenk_game(dir.path(), sample);
    GameProfile profile = MakeGameProfile(1);
    WriteProofExecutable(dir.path(), profile);
    std::filesystem::create_directories(dir / "AVI");
    velkoran::test::AviSpec intro;
    intro.frames = 6;
    ASSERT_TRUE(velkoran::test::write_avi(dir / "AVI" / "INTRO.AVI", intro));
    // The hero's entry is set before the engine is built from this profile.
    profile.hero_entries = {4, 330, 240};
    velkoran::test::SaveSlotSpec older;
    older.name = "Old game";
    const std::vector<std::uint8_t> older_bytes = velkoran::test::write_save_slot(older);
    // An older slot 0 named "Old game", so the load list has a name in its first row.
    velkoran::disk::write_all(dir / "VRLENK.SA0", older_bytes.data(), older_bytes.size());

    velkoran::Backend platform;
    Engine engine(GamePaths::FromFolder(dir.path()), profile);
    ASSERT_TRUE(engine.Initialize(platform, "Ворленк", "software")) << log.text();
    velkoran::GraphicsBackend& graphics = *platform.graphics;
    const auto dispatch = [&](const velkoran::InputEvent& event) {
        DispatchInputEvent(engine, graphics, event);
    };
    const auto step_until = [&](std::int32_t mode) {
        for (int i = 0; i < 40 && engine.state.mode != mode; ++i)
            engine.Step();
        return engine.state.mode == mode;
    };

    // The intro plays to its end, LEVEL1.AVI is missing, the first scene loads.
    EXPECT_TRUE(log.contains("[video] play INTRO.AVI (mode after = 6)\n")) << log.text();
    ASSERT_TRUE(engine.video->IsPlaying());
    // While the intro plays a step keeps the mode; up to 40 steps play it to its end.
    engine.Step();
    EXPECT_EQ(engine.state.mode, GameMode::BeforeIntro) << "no step of the game while the intro plays";
    for (int i = 0; i < 40 && engine.video->IsPlaying(); ++i)
        engine.Step();
    ASSERT_FALSE(engine.video->IsPlaying());
    // The step that ends the intro sets mode 6 and runs it: the chapter's video is asked for at once.
    EXPECT_TRUE(log.contains("[video] skip LEVEL1.AVI (backend idle; mode -> 7)\n"));
    EXPECT_EQ(engine.state.mode, GameMode::EnterScene);
    ASSERT_TRUE(step_until(GameMode::Play)) << log.text();
    EXPECT_EQ(engine.state.scene, 1);

    // On to scene 2, where the player takes an item and a script sets a flag.
    engine.gameplay->engine.gotoScene(2);
    ASSERT_TRUE(step_until(GameMode::Play));
    ASSERT_EQ(engine.state.scene, 2);
    engine.scene.items[1].state |= kItemCarried;
    engine.scene.script_flags[10] = 9;
    // A move to the window's bottom row opens the panel, and the later move inside it keeps it
    // open.
    dispatch(Event(velkoran::InputEventType::Move, 420, 599));  // opens the panel
    engine.Step();
    dispatch(Event(velkoran::InputEventType::Move, 520, 420));
    engine.Step();
    ASSERT_TRUE(engine.input.panel_flag);
    const velkoran::test::RgbaImage scene_picture = Screenshot(engine, graphics);
    KeepPicture(scene_picture, "vrlenk_engine_scene.png");
    const Hero saved_hero = engine.gameplay->hero;

    // F2, then a click on row 2 of the save list.
    const std::int32_t row_x = (profile.ui_layout[46] + profile.ui_layout[47]) / 2;
    const std::int32_t row_y = profile.ui_layout[48] + 2 * profile.ui_layout[49] + 5;
    // F1 + 1 is F2, which opens the save list; the move then puts the pointer on row 2.
    dispatch(Event(velkoran::InputEventType::KeyDown, 0, 0, velkoran::Key::F1 + 1));
    dispatch(Event(velkoran::InputEventType::KeyUp, 0, 0, velkoran::Key::F1 + 1));
    dispatch(Event(velkoran::InputEventType::Move, row_x, row_y));
    engine.Step();
    ASSERT_EQ(engine.state.mode, GameMode::SaveMenu);
    EXPECT_STREQ(engine.slot_menu.name.data(), "Meadow by the river");
    engine.Step();
    // The hover shows one step after the list opens.
    EXPECT_EQ(engine.slot_menu.hovered_row, 2);
    const velkoran::test::RgbaImage save_picture = Screenshot(engine, graphics);
    KeepPicture(save_picture, "vrlenk_engine_save_list.png");
    dispatch(Event(velkoran::InputEventType::ButtonDown, row_x, row_y));
    engine.Step();
    dispatch(Event(velkoran::InputEventType::ButtonUp, row_x, row_y));
    EXPECT_EQ(engine.state.mode, GameMode::Play);
    const std::filesystem::path slot = dir / "VRLENK.SA2";
    ASSERT_TRUE(std::filesystem::exists(slot));
    // The file holds exactly one save record.
    EXPECT_EQ(std::filesystem::file_size(slot), kSaveRecordBytes);
    EXPECT_EQ(engine.slot_store->SlotName(2), "Meadow by the river");
    // The word that the game was saved lies over the frame for a while; the pictures below are the frame's.
    const auto* sdl_graphics = dynamic_cast<const velkoran::SdlGraphicsBackend*>(&graphics);
    ASSERT_NE(sdl_graphics, nullptr);
    EXPECT_EQ(sdl_graphics->toast().text(), Engine::kSavedText);
    // The toast is cleared, so the later screenshots hold only the engine's frame.
    graphics.show_toast("");

    // A new game starts over in scene 1 with nothing carried.
    engine.menu.hooks.newGame();
    ASSERT_TRUE(step_until(GameMode::Play));
    EXPECT_EQ(engine.state.scene, 1);
    EXPECT_EQ(engine.scene.script_flags[10], 0);
    EXPECT_EQ(engine.scene.items[1].state, 0);

    // F3, then a click on row 2 of the load list (which this game lays out with nine rows).
    engine.profile.ui_layout[51] = 9;
    dispatch(Event(velkoran::InputEventType::KeyDown, 0, 0, velkoran::Key::F1 + 2));
    dispatch(Event(velkoran::InputEventType::KeyUp, 0, 0, velkoran::Key::F1 + 2));
    engine.Step();
    ASSERT_EQ(engine.state.mode, GameMode::LoadMenu);
    const velkoran::test::RgbaImage load_picture = Screenshot(engine, graphics);
    KeepPicture(load_picture, "vrlenk_engine_load_list.png");
    // The layout asks for nine rows; the two beyond the seven slots stay empty.
    const auto ink_rows = [&](std::int32_t first_row, std::int32_t rows) {
        int ink = 0;
        for (std::int32_t y = profile.ui_layout[48] + first_row * profile.ui_layout[49];
             y < profile.ui_layout[48] + (first_row + rows) * profile.ui_layout[49]; ++y)
            for (std::int32_t x = profile.ui_layout[46]; x <= profile.ui_layout[47]; ++x) {
                const std::uint8_t* p = &load_picture.rgba[4 * static_cast<std::size_t>(y * 800 + x)];
                // Pixels with red below 0x50 and green below 0x40 count as the normal font's ink.
                ink += p[0] < 0x50 && p[1] < 0x40;  // the normal font's dark brown
            }
        return ink;
    };
    EXPECT_GT(ink_rows(0, 1), 50) << "slot 0's name in the normal font";
    EXPECT_EQ(ink_rows(7, 2), 0);
    dispatch(Event(velkoran::InputEventType::ButtonDown, row_x, row_y));
    engine.Step();
    dispatch(Event(velkoran::InputEventType::ButtonUp, row_x, row_y));
    EXPECT_EQ(engine.state.mode, GameMode::Play);
    EXPECT_EQ(engine.state.chapter, 1);
    EXPECT_EQ(engine.state.scene, 2);
    EXPECT_EQ(engine.scene.script_flags[10], 9);
    EXPECT_EQ(engine.scene.items[1].state & kItemCarried, kItemCarried);
    EXPECT_EQ(engine.gameplay->hero.cell_row, saved_hero.cell_row);
    EXPECT_EQ(engine.gameplay->hero.cell_column, saved_hero.cell_column);
    // The load went through without a failed scene reload.
    EXPECT_FALSE(log.contains("save load: scene reload failed"));

    engine.Shutdown();
}

}  // namespace
}  // namespace vrlenk
