/*
 * Runs one game of the second family. Initialize builds the audio, intro video, sound archive,
 * interface assets, save slots and gameplay objects in a fixed order, then wires callbacks into
 * the menu, input, gameplay and save store. Step then advances one frame under the log budget.
 * Scene changes and saved games both end in LoadScene, which reads into a fresh record and
 * replaces the running scene only once the new one is read and showable. Loading a save
 * range-checks its fields, keeps a RunningGame snapshot and restores it if the scene reload fails.
 * Rendering compares a record of each frame's inputs with the last one drawn and skips identical
 * redraws.
 */
#include "engines/vrlenk/engine/engine.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "backends/audio/audio_backend.h"
#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "engines/vrlenk/data/cp866.h"
#include "engines/vrlenk/data/game_executable.h"
#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/data/scene_files.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/engine/input_dispatch.h"
#include "engines/vrlenk/log/engine_log.h"
#include "engines/vrlenk/world/perspective_table.h"
#include "engines/vrlenk/world/pointer_resolver.h"
#include "engines/vrlenk/world/scene_builder.h"
#include "engines/vrlenk/world/scene_store.h"
#include "engines/vrlenk/world/walk_cells.h"
#include "platform/file_lookup.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/wait_keeper.h"

namespace vrlenk {

namespace {

// This colour depth is used for the hero model, the scene files and the scene itself.
constexpr int kDepth = 16;
constexpr std::uint32_t kOpaqueBlack = 0xFF000000u;
// This volume is reported and saved when no sound player exists.
constexpr std::int32_t kNoSoundLevel = 5;
constexpr std::size_t kItemTableSize = 200;
// This bit is set on the first item's state each time the table is built.
constexpr std::uint8_t kFirstItemState = 0x40;
// The intro leads to the chapter start, and an intro that does not play sets that mode too.
constexpr int kIntroModeAfter = GameMode::ChapterStart;
// The games have 7 chapters of 20 scenes (the executable's scene names are laid out so, and a scene's exit
// leads to scenes 1 to 20).
constexpr std::int32_t kLastChapter = kSceneNameChapters;
constexpr std::int32_t kLastScene = kSceneNamesPerChapter;
// Saved headings are kept within 0 to 7, and hero variants within 0 to 1.
constexpr std::int32_t kLastHeading = 7;
constexpr std::int32_t kLastHeroVariant = 1;
// Script positions end up in 16-bit object positions.
constexpr std::int32_t kLowestPosition = -32768;
constexpr std::int32_t kHighestPosition = 32767;

// What a failed load must give back: everything a saved game overwrites before its scene is read.
struct RunningGame {
    GameState state;
    std::int32_t sound_level = 0;
    std::int32_t panel_variant = 0;
    std::uint8_t panel_open = 0;
    std::int32_t blinds = 0;
    std::int32_t reg_heading = 0;
    std::int32_t reg_layer = 0;
    std::int32_t exit_target = 0;
    std::int32_t reg_x = 0;
    std::int32_t reg_y = 0;
    std::vector<std::uint8_t> flags;
    std::vector<SceneItem> items;
    // The world is optional so that a game without gameplay copies none.
    std::optional<SceneStore> world;
    std::optional<HeroPlacement> saved_entry;
};

// A field of a saved game that a running game keeps within [low, high]; a value outside (only a damaged
// slot holds one) is brought to the nearer end, with one warning line.
void KeepInRange(SaveState& save, std::size_t offset, const char* what, std::int32_t low, std::int32_t high) {
    // A chapter of 9 against the range 1 to 7 is kept at 7; a scene of 0 becomes 1.
    const std::int32_t value = save.I32(offset);
    if (value >= low && value <= high) return;
    const std::int32_t kept = std::clamp(value, low, high);
    Log("[warn] save load: %s %d out of range %d..%d, kept at %d\n", what, value, low, high, kept);
    save.SetI32(offset, kept);
}

// The smallest hero a player still sees as one: a tenth of its full height, in pixels.
constexpr std::int32_t kSmallestSeenHeroPx = kHeroFullHeight / 10;

// Whether a layer of a scene read whole shows a picture on the screen's rows. A streamed picture is read
// only when drawn; it counts.
bool LayerShowsPicture(const SceneRecord& record, std::size_t index) {
    const QuestLayer layer = QuestLayerAt(record, index);
    // A disabled layer, or one whose resource index lies outside the record's resources, shows
    // nothing.
    if (layer.enabled == 0 || layer.resource < 0 ||
        static_cast<std::size_t>(layer.resource) >= record.resources.size())
        return false;
    const SceneResource& resource = record.resources[static_cast<std::size_t>(layer.resource)];
    // A streamed resource without bytes cannot be decoded here, so it counts as a picture.
    if (resource.Streamed() && resource.bytes.empty()) return true;
    // The whole resource is decoded only to learn the first frame's height.
    const DecodedResource decoded = DecodeResource(resource);
    if (!decoded.ok || decoded.frames.empty() || !decoded.frames.front().Drawable()) return false;
    const std::int64_t top = layer.y;
    // The sum is taken in 64 bits so a large y plus the height cannot overflow. A frame with y −50
    // and height 60 shows 10 rows, so it counts.
    return top < kFrameHeight && top + decoded.frames.front().height > 0;
}

// What a scene read whole lacks to be shown as the player would see it, or null: a picture on the screen,
// and (with a hero) an open walk cell where the scene's perspective leaves the hero big enough to see.
const char* UnshowableScene(const SceneRecord& record, const SceneStore* world, int scene_number) {
    bool picture = false;
    // The loop stops at the first layer that shows a picture.
    for (std::size_t i = 0; i < kQuestLayerCount && !picture; ++i)
        picture = LayerShowsPicture(record, i);
    if (!picture) return "no picture on the screen from";
    // Without gameplay's world there is no hero, so a picture is enough.
    if (world == nullptr) return nullptr;
    WalkCells walk;
    (void)walk.Load(record.walk_grid);
    // The cells are read at the level that the world records for this scene.
    walk.level = SceneStateOf(*world, scene_number);
    PerspectiveTable perspective;
    // The table is built from the scene's three grid parameters and gives the hero's height at
    // each screen row.
    perspective.Build(record.grid_params[0], record.grid_params[1], record.grid_params[2]);
    for (std::int32_t row = 0; row < kGridRows; ++row) {
        // The feet of grid row r are taken at pixel row 9r + 4, clamped to the table's last row;
        // row 2 gives 22.
        const std::int32_t feet = std::min(9 * row + 4, kPerspectiveRows - 1);
        // A row where the hero would be under a tenth of full height is skipped, even if its cells
        // are open.
        if (perspective.Height()[static_cast<std::size_t>(feet)] < kSmallestSeenHeroPx) continue;
        for (std::int32_t column = 0; column < kGridColumns; ++column)
            if (walk.IsOpen(row, column)) return nullptr;
    }
    return "no open walk cell where the hero can be seen in";
}

}  // namespace

// The save list's geometry comes from layout positions 46 to 51 of the profile.
SaveListRows SaveListRowsFrom(const UiLayout& layout) {
    SaveListRows rows;
    rows.left_x = layout[46];
    rows.right_x = layout[47];
    rows.top_y = layout[48];
    rows.pitch = layout[49];
    rows.height = layout[50];
    rows.count = layout[51];
    return rows;
}

// Layout positions 0 to 14 are used; a nonzero value at position 8 turns the three extra buttons
// on.
PanelPositions PanelPositionsFrom(const UiLayout& layout) {
    PanelPositions positions;
    positions.scroll_back_x = layout[0];
    positions.scroll_back_y = layout[1];
    positions.scroll_forward_x = layout[2];
    positions.scroll_forward_y = layout[3];
    positions.knob_base_x = layout[4];
    positions.knob_y = layout[5];
    positions.slot_x = layout[6];
    positions.slot_y = layout[7];
    positions.extra_buttons = layout[8] != 0;
    positions.first_extra_x = layout[9];
    positions.first_extra_y = layout[10];
    positions.second_extra_x = layout[11];
    positions.second_extra_y = layout[12];
    positions.third_extra_x = layout[13];
    positions.third_extra_y = layout[14];
    return positions;
}

Engine::Engine(GamePaths game_paths, GameProfile game_profile)
    : paths(std::move(game_paths)), profile(std::move(game_profile)), rules(MakeGameRules(profile.number)) {
    // The layout is applied here, so it holds even before Initialize runs.
    ApplySaveListLayout();
    Log("[info] engine game profile: %s (id=%s)\n", profile.title.c_str(),
        GameIdFromNumber(profile.number).c_str());
}

Engine::~Engine() = default;

void Engine::ApplySaveListLayout() {
    slot_menu.rows = SaveListRowsFrom(profile.ui_layout);
    slot_menu.background_x = profile.ui_layout[44];
    slot_menu.background_y = profile.ui_layout[45];
}

bool Engine::Initialize(velkoran::Backend& platform, const std::string& title,
                        const std::string& renderer_name) {
    // The backend and its file system are only pointed to, so they must outlive the engine.
    backend = &platform;
    files_ = platform.fs.get();
    velkoran::GraphicsBackend* graphics = platform.graphics.get();
    // Without a graphics backend or a window, nothing else is set up and the engine never runs.
    if (graphics == nullptr ||
        !graphics->create_window(title.c_str(), kFrameWidth, kFrameHeight, renderer_name.c_str())) {
        Log("[error] create_window failed\n");
        return false;
    }
    graphics->show_cursor(false);

    // Every run starts before the intro, at chapter 1, scene 1, with the intro leading to the
    // chapter start.
    state.stepping = true;
    state.mode = GameMode::BeforeIntro;
    state.chapter = 1;
    state.scene = 1;
    state.mode_after_video = kIntroModeAfter;

    if (!presenter.Initialize(graphics)) return false;
    // The window shows black, not whatever its new surface holds, while the intro is opened (loading the
    // video decoder takes a good part of the start).
    graphics->clear(kOpaqueBlack);
    graphics->present();

    // The parts that point at the audio adapter and the archive go before them.
    special.reset();
    gameplay.reset();
    ui_sounds.reset();
    audio.emplace(platform.audio.get());
    // An audio failure is only logged, and the game goes on without sound.
    if (!audio->Init()) Log("[warn] audio backend not initialized (game will run without sound)\n");

    // The intro goes first: its first picture is on screen and its sound playing before the game's data
    // below is read, none of which the intro needs (an intro that does not play sets the mode it leads
    // to, which the first step starts with all the data read).
    video.reset();
    // The video is reset before its backend because it was initialised with a pointer to that
    // backend.
    video_backend.reset();
    video_backend.emplace(graphics, platform.audio.get(), video_decoders);
    video.emplace();
    video->Init(&paths, &state, &*video_backend);
    video->Play(profile.intro_video, kIntroModeAfter);

    sounds.emplace(*files_);
    // A read given up as the game is left says nothing of the files: the game ends without them.
    const auto given_up = [] { return velkoran::wait_given_up_here(); };
    // A missing archive is not fatal: ui_sounds is still built around the archive left closed.
    if (!sounds->Open(paths.SoundsRes()) && !given_up())
        Log("[warn] SOUNDS.RES not opened (no ambient / system sounds)\n");

    ui_sounds.emplace(&*audio, &*sounds, *files_);
    // The group sounds come from the archive opened just above, so this call must follow Open.
    ui_sounds->LoadGroups();
    ui_sounds->SetLevel(profile.sound_volume);

    // The hero model is read from the profile's graph base plus 5.
    if (!LoadHeroModel(*files_, paths.GraphRes(), kDepth, hero_model, profile.graph_base + 5)) {
        if (!given_up()) Log("[warn] hero model not loaded from GRAPH.RES (hero will not render)\n");
    } else {
        WarnProblems("GRAPH.RES", HeroModelProblems(hero_model));
    }
    // The assets are cleared first so a failed load keeps no sprites from before; BuildItemTable
    // then reads their item ids.
    ui_assets.Clear();
    (void)LoadGameInterfaceSprites(*files_, paths.game_dir, profile, ui_assets);
    BuildItemTable();
    (void)LoadGameMenuResources(paths.game_dir, profile, menu_resources);
    (void)LoadGameMenuScreen(*files_, paths.game_dir, "EXIT.RES", exit_screen);

    // This first store has no save or load callbacks; InstallHooks replaces it with one that has
    // them.
    slot_store.emplace(*files_, paths.save_dir, profile.save_name);
    slot_store->RefreshNames();

    // gameplay works with the rules object built in the constructor, alongside the scene and the
    // input.
    gameplay.emplace(scene, input, rules.get());
    gameplay->hero_models = &hero_model;
    gameplay->hero_entries = profile.hero_entries;
    gameplay->ui_layout = profile.ui_layout;
    gameplay->sounds = &*ui_sounds;
    gameplay->rebuild();

    // The catch hooks capture this, so the engine must stay at its address while they live.
    if (profile.special_scene) special.emplace(scene, MakeCatchHooks());

    plugin_probe.emplace();
    plugin_probe->Init(paths);

    menu.SetMenu(profile);
    // The hooks are installed last because they reach gameplay, video, ui_sounds and the slot
    // store, all built above.
    InstallHooks();

    state.running = true;
    return true;
}

void Engine::BuildItemTable() {
    // The table always has 200 entries. Entry k takes id k + 1 and the k-th interface item id, and
    // entries past the loaded ids keep their default value.
    items.assign(kItemTableSize, SceneItem{});
    const std::size_t count = std::min(kItemTableSize, ui_assets.item_ids.size());
    for (std::size_t i = 0; i < count; ++i)
        items[i] = SceneItem{static_cast<std::uint32_t>(i + 1), ui_assets.item_ids[i], 0};
    // This is set even when no item ids were loaded, since the table is never empty.
    items[0].state |= kFirstItemState;
    // Scene loads and saves copy items between the engine and the scene only once this flag is
    // set.
    items_ready = true;
}

CatchHooks Engine::MakeCatchHooks() {
    CatchHooks hooks;
    hooks.direction = [this] { return input.scroll; };
    hooks.set_active = [this](bool active) { state.hook_flag = active; };
    hooks.on_miss = [this](Object& object) {
        if (gameplay && gameplay->objects) (void)gameplay->objects->InitObject(object);
    };
    // A catch acts like a left click with the catch cursor, and the pointer is then updated as
    // after a real click.
    hooks.on_catch = [this] {
        input.buttons = ButtonBit::Left;
        input.cursor_kind = kCatchClickCursorKind;
        if (gameplay) gameplay->updatePointer();
    };
    return hooks;
}

void Engine::InstallHooks() {
    ModeHooks& mode = menu.hooks;
    // The game's menu may always end the game.
    mode.endGame = [] { return true; };
    mode.startChapter = [this](std::int32_t level) {
        if (video) video->Play(LevelVideoName(profile, level), GameMode::EnterScene);
    };
    // On failure the chapter and scene go back to the ones still loaded, so a save made afterwards
    // names the scene on screen.
    mode.loadScene = [this] {
        if (LoadScene(true)) return true;
        // A scene change that fails leaves the player in the running scene, and a save then names it.
        if (scene_loaded) {
            state.chapter = loaded_chapter_;
            state.scene = loaded_scene_;
        }
        return false;
    };
    mode.showError = [this](const char* text) { ShowError(text); };
    mode.slotScreen = [this](bool save) {
        slot_menu.SetMode(save, input.cursor_x, input.cursor_y);
        // A left button already held when the slot screen opens selects at once.
        if ((input.buttons & ButtonBit::Left) != 0) slot_menu.Select(true);
    };
    mode.openLoadMenu = [this] { OpenSlotMenu(false); };
    mode.openSaveMenu = [this] { OpenSlotMenu(true); };
    mode.newGame = [this] { NewGame(); };
    mode.updateScroll = [this] { UpdateScroll(); };
    mode.tickLayers = [this] { TickLayers(); };
    mode.updateGameplay = [this] {
        if (gameplay) gameplay->publishHeroState();
    };
    mode.refreshGameplay = [this] {
        if (gameplay) gameplay->updatePointer();
    };
    mode.pollSync = [this] {
        if (gameplay && gameplay->sync) gameplay->sync->Poll();
    };
    mode.resolvePointer = [this]() -> std::int32_t {
        return gameplay && gameplay->pointer ? gameplay->pointer->Target() : 0;
    };
    mode.idleCondition = [this] { return gameplay && (gameplay->hero.flags & kHeroVisible) != 0; };
    mode.idleSuppressed = [this] { return gameplay && gameplay->vm && gameplay->vm->status != kWaitNone; };
    mode.playAmbient = [this] {
        // std::rand is passed in as the random source for choosing an ambient sound.
        if (ui_sounds) (void)PlayAmbient(*ui_sounds, scene_data.sounds, [] { return std::rand(); });
    };

    input.pointer_hook = [this]() -> std::int32_t {
        return gameplay && gameplay->pointer ? gameplay->pointer->Target() : 0;
    };
    input.panel_hook = [this] {
        if (ui_sounds) ui_sounds->PlayGroup(3);
    };

    if (gameplay) {
        EngineHooks& engine = gameplay->engine;
        engine.openLoadMenu = [this] { OpenSlotMenu(false); };
        engine.openSaveMenu = [this] { OpenSlotMenu(true); };
        engine.openMainMenu = [this] {
            state.mode = GameMode::MainMenu;
            input.panel_flag = false;
        };
        engine.gotoScene = [this](int n) {
            // A scene number of 0 or less keeps the current scene, but the scene is still entered
            // again.
            if (n > 0) state.scene = n;
            state.mode = GameMode::EnterScene;
        };
        engine.nextChapter = [this] {
            // The chapter goes up by one and always restarts at scene 1.
            ++state.chapter;
            state.scene = 1;
            state.mode = GameMode::ChapterStart;
        };
        engine.playVideo = [this](const char* name) {
            // The profile's game-over video, when set, takes the place of the name given; a null
            // name becomes an empty file name.
            const std::string file =
                !profile.game_over_video.empty() ? profile.game_over_video : std::string(name ? name : "");
            if (video) video->Play(file, GameMode::GameOver);
        };
        engine.runScenePlugin = [this](int n) {
            if (!plugin_probe) return;
            plugin_probe->Probe(state.chapter, state.scene, n);
            state.plugin_active = plugin_probe->Active();
        };
    }

    if (files_ != nullptr) {
        // This store replaces the one built in Initialize. Its callbacks fill a save through
        // FillSaveState and apply one through ApplySaveState, which is reported as 1 or 0.
        slot_store.emplace(
            *files_, paths.save_dir, profile.save_name, [this](SaveState& save) { FillSaveState(save); },
            [this](const SaveState& save) { return ApplySaveState(save) ? 1 : 0; });
        slot_store->RefreshNames();
    }
    ApplySaveListLayout();
    slot_menu.save_action = [this](std::int32_t slot) { SaveToSlot(slot); };
    slot_menu.load_action = [this](std::int32_t slot) {
        // The failure is only flagged here; the next step reopens the load menu with a notice.
        if (!LoadFromSlot(slot)) load_failed_ = true;
    };

    draw_list.overlay_hook = [this](DrawList& list) { QueueInterfacePanel(list); };
    draw_list.sprite_hook = [this](DrawList& list) { QueueActionPanel(list); };
}

void Engine::NewGame() {
    state.chapter = 1;
    state.scene = 1;
    // The world is emptied, the items rebuilt and every flag zeroed; the chapter start mode then
    // leads to the load itself.
    if (gameplay) gameplay->world.Clear();
    BuildItemTable();
    scene.items = items;
    flags.assign(kScriptFlagCount, 0);
    // Flags go into the scene only when its table already has the same size.
    if (scene.script_flags.size() == flags.size()) scene.script_flags = flags;
    state.mode = GameMode::ChapterStart;
}

void Engine::UpdateScroll() {
    // While the panel is open the scroll tracks the panel's x, and the adjusted x is written back
    // afterwards.
    scroll.tracking = scene.panel_open != 0;
    scroll.tracked_x = scene.panel_pos[0];
    const std::int32_t hero_x = gameplay ? gameplay->hero.x : 0;
    scroll.Update(layers, input.cursor_x, hero_x, false);
    scene.view_offset = scroll.offset;
    scene.panel_pos[0] = scroll.tracked_x;
}

void Engine::TickLayers() {
    DriftLayers(layers);
    // The hero advances only when a walker exists, and the step count is passed to it.
    if (gameplay && gameplay->walker) gameplay->tickHero(state.step_count);
}

void Engine::SaveToSlot(std::int32_t slot) {
    if (!slot_store) return;
    // The name is read up to its first null; a name without one uses the whole buffer.
    const std::size_t length = static_cast<std::size_t>(
        std::find(slot_menu.name.begin(), slot_menu.name.end(), '\0') - slot_menu.name.begin());
    if (!slot_store->Write(slot, std::string_view(slot_menu.name.data(), length))) {
        Log("[error] save: slot %d not written to %s (folder read-only, disk full, or no file there)\n", slot,
            velkoran::loggable_name(slot_store->SlotPath(slot).string()).c_str());
        // The flag makes the next step return to the save menu with a notice.
        save_failed_ = true;
    } else if (backend != nullptr && backend->graphics) {
        backend->graphics->show_toast(kSavedText);
    }
    // The names are read again whether or not the write worked.
    slot_store->RefreshNames();
}

bool Engine::LoadFromSlot(std::int32_t slot) {
    if (!slot_store) return false;
    // A slot file cut short loads nothing: the list stays open over the running game, with a word why.
    const std::optional<SaveState> save = slot_store->ReadState(slot);
    if (!save) {
        Log("[warn] save load: slot %d holds no whole saved game\n", slot);
        return false;
    }
    // A whole save can still be refused by ApplySaveState, which also returns false.
    return ApplySaveState(*save);
}

void Engine::QueueInterfacePanel(DrawList& list) {
    if (!gameplay || !gameplay->panel) return;
    // States are copied into a member buffer resized to match the items, so the panel sees the
    // current states every frame.
    item_states_.resize(scene.items.size());
    std::transform(scene.items.begin(), scene.items.end(), item_states_.begin(),
                   [](const SceneItem& item) { return item.state; });
    const std::int32_t level = ui_sounds ? ui_sounds->Level() : kNoSoundLevel;
    QueuePanel(list, ui_assets, item_states_, gameplay->panel->State(), level,
               PanelPositionsFrom(profile.ui_layout));
}

void Engine::QueueActionPanel(DrawList& list) {
    const ActionPanel panel{scene.panel_open != 0, scene.panel_variant, scene.panel_pos[0],
                            scene.panel_pos[1]};
    vrlenk::QueueActionPanel(list, ui_assets.Fixed(FixedSprite::ActionPanel),
                             ui_assets.Fixed(FixedSprite::ActionPanelSecond), panel);
}

bool Engine::LoadScene(bool reset_items) {
    const SceneCatalogRef catalog = rules->SceneCatalog(paths, state.chapter, state.scene);
    Log("[info] scene %d_%d: RES catalog <%s> @offset %ld\n", state.chapter, state.scene,
        catalog.file.filename().string().c_str(), static_cast<long>(catalog.offset));
    scene_problem_.clear();
    // Without a file system nothing is read, and the running scene stays.
    if (files_ == nullptr) return false;

    // Read into a fresh record so a scene that fails to load leaves the running one whole.
    SceneRecord loaded;
    // On failure, scene_problem_ holds the loader's reason for ShowError to log.
    if (!LoadSceneFiles(*files_, paths.game_dir, catalog, state.chapter, state.scene, kDepth, loaded,
                        &scene_problem_))
        return false;
    // Read whole but damaged past showing: a black screen, or a hero who could never walk, is no scene.
    if (const char* unshowable =
            UnshowableScene(loaded, gameplay ? &gameplay->world : nullptr, state.scene)) {
        const std::string quest = QuestFileName(state.chapter, state.scene);
        Log("[warn] scene %d_%d: %s %s\n", state.chapter, state.scene, unshowable, quest.c_str());
        scene_problem_ = "scene " + std::to_string(state.chapter) + "_" + std::to_string(state.scene) + ": " +
                         unshowable + " " + quest;
        return false;
    }
    // The running scene is replaced only from this point on.
    scene_data = std::move(loaded);
    // This count goes into the frame record, so the next frame is drawn again.
    ++pictures_loaded_;
    loaded_chapter_ = state.chapter;
    loaded_scene_ = state.scene;
    notice.Hide();

    // With reset_items, the live scene's items and flags are first kept in the engine's copies,
    // before BuildScene rebuilds the scene.
    if (reset_items) {
        if (items_ready && scene.items.size() == items.size()) items = scene.items;
        if (scene.script_flags.size() == kScriptFlagCount) flags = scene.script_flags;
    }

    // The script's x, y and heading are held across BuildScene and put back after it.
    const std::int32_t reg_x = scene.reg_x;
    const std::int32_t reg_y = scene.reg_y;
    const std::int32_t reg_heading = scene.reg_heading;
    BuildScene(scene_data, scene, layers);
    scene.reg_x = reg_x;
    scene.reg_y = reg_y;
    scene.reg_heading = reg_heading;

    // The engine's items and flags then go into the fresh scene when the sizes match.
    if (items_ready && scene.items.size() == items.size()) scene.items = items;
    if (flags.size() == kScriptFlagCount && scene.script_flags.size() == kScriptFlagCount)
        scene.script_flags = flags;
    scene.color_depth = kDepth;

    std::int32_t hero_x = 0;
    std::int32_t first = 0;
    if (gameplay) {
        gameplay->enterScene(scene_data, state.chapter, state.scene);
        hero_x = gameplay->hero.x;
        // first is the scroll that brings the hero to the entry column, and it is never positive.
        // With the column at 160 and the hero at 500, first is −340; a hero left of the column
        // gives 0.
        first = std::min(0, kSceneEntryHeroColumn - hero_x);
    }
    scene_loaded = true;

    std::int32_t low = 0;
    std::int32_t offset = 0;
    const SceneLayer& walking = layers[kWalkingLayer];
    if (walking.enabled != 0) {
        // low is the furthest the walking layer can scroll: a layer 360 pixels wider than the
        // frame gives −360. The start offset is then clamped so it does not go below it.
        low = kFrameWidth - walking.width;
        offset = std::max(first, low);
    }
    // A disabled walking layer leaves the minimum and the offset at 0.
    scroll.minimum_offset = low;
    scroll.follow = true;
    scroll.offset = offset;
    scroll.PlaceLayers(layers);
    // Scene entry passes true here, while the per-step UpdateScroll passes false.
    scroll.Update(layers, input.cursor_x, hero_x, true);
    scene.view_offset = scroll.offset;
    return true;
}

void Engine::ShowError(const char* text) {
    // A scene whose reads were given up as the game is left is not missing: there is nobody to tell.
    if (velkoran::wait_given_up_here()) return;
    const std::string said = text != nullptr ? text : "";
    // The loader's reason is added to the log line only when one was recorded.
    if (scene_problem_.empty()) {
        Log("[error] show_error: %s\n", said.c_str());
    } else {
        Log("[error] show_error: %s (%s)\n", said.c_str(), scene_problem_.c_str());
    }
    // The only error the game's menu reports is a scene that did not load: the player reads that in words
    // of theirs, and what to do; the file and what is wrong with it are for the log, above.
    std::vector<std::string> lines;
    // Each line is converted to CP866, and a line that fails to convert shows as an empty line.
    for (const char* line : kSceneNotLoadedText)
        lines.push_back(Utf8ToCp866(line).value_or(""));
    notice.Show(std::move(lines));
}

void Engine::FillSaveState(SaveState& save) {
    if (gameplay) {
        // The world, items and flags are first brought up to date from the live scene, so the save
        // holds its current state.
        gameplay->world.Capture(gameplay->scene_number, scene.objects, scene.interactions, scene.scene_state);
        if (items_ready && scene.items.size() == items.size()) items = scene.items;
        if (scene.script_flags.size() == kScriptFlagCount) flags = scene.script_flags;
    }

    save.SetI32(SaveState::kFrameCounter, state.step_count);
    save.SetI32(SaveState::kVolume, ui_sounds ? ui_sounds->Level() : kNoSoundLevel);
    // Only the low two bits of the scene state are saved.
    save.SetI32(SaveState::kSceneState, scene.scene_state & 3);
    // Panel variant 2 saves as 1 and any other variant as 0; loading adds 1, giving back 2 or 1.
    save.SetI32(SaveState::kPanelFlag, scene.panel_variant == 2 ? 1 : 0);
    save.SetI32(SaveState::kChapter, state.chapter);
    save.SetI32(SaveState::kScene, state.scene);
    save.SetI32(SaveState::kRegHeading, scene.reg_heading);
    save.SetI32(SaveState::kRegLayer, scene.reg_layer);
    save.SetI32(SaveState::kExitTarget, scene.exit_target);
    save.SetI32(SaveState::kRegX, scene.reg_x);
    save.SetI32(SaveState::kRegY, scene.reg_y);
    if (gameplay) {
        save.WriteHero(gameplay->hero);
        (void)gameplay->world.Serialise(save.ObjectStates(), save.Switches(), save.SceneStates());
    }
    std::span<std::uint8_t> flag_block = save.ScriptFlags();
    // Only the shorter of the two lengths is copied, so a short flag table leaves the rest of the
    // block as it was.
    std::copy_n(flags.begin(), std::min(flags.size(), flag_block.size()), flag_block.begin());
    std::span<std::uint8_t> item_block = save.ItemStates();
    for (std::size_t i = 0; i < std::min(items.size(), item_block.size()); ++i)
        item_block[i] = items[i].state;
}

std::int32_t Engine::TopVolumeLevel() const {
    // The panel's volume strip sets the levels of its 11-pixel cells; the profile's own level counts too.
    const UiLayout& layout = profile.ui_layout;
    // With layout values 100 and 45 the strip is 54 pixels, which holds 4 whole 11-pixel cells; a
    // profile volume of 5 then makes the top level 5.
    const std::int64_t strip = std::int64_t{layout[26]} - layout[4] - 1;
    const std::int64_t cells = strip > 0 ? strip / 11 : 0;
    // The result is clamped to between 0 and the int32 maximum.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::max<std::int64_t>(cells, profile.sound_volume), 0, std::numeric_limits<std::int32_t>::max()));
}

bool Engine::SavedSceneHasOpenCell(const SaveState& save) {
    const std::int32_t chapter = save.I32(SaveState::kChapter);
    const std::int32_t scene_number = save.I32(SaveState::kScene);
    // Without a file system or a readable quest file the check passes, so the scene load reports
    // the failure itself.
    if (files_ == nullptr) return true;
    const std::filesystem::path quest_path =
        velkoran::resolve_any_case(*files_, paths.game_dir / QuestFileName(chapter, scene_number));
    std::unique_ptr<velkoran::ReadStream> quest = files_->open_read(quest_path);
    SceneRecord record;
    // A quest file that cannot be read fails the scene's own load.
    if (!quest || !ReadQuestFile(*quest, record)) return true;
    SceneStore store;
    (void)store.Deserialise(save.ObjectStates(), save.Switches(), save.SceneStates());
    WalkCells walk;
    (void)walk.Load(record.walk_grid);
    walk.level = SceneStateOf(store, scene_number);
    // Any open cell anywhere in the grid lets the check pass.
    return walk.NearestOpenCell(0, 0).has_value();
}

bool Engine::ApplySaveState(const SaveState& slot) {
    // The method works on a copy, so fields can be corrected without changing the slot's data.
    SaveState save = slot;
    KeepInRange(save, SaveState::kChapter, "chapter", 1, kLastChapter);
    KeepInRange(save, SaveState::kScene, "scene", 1, kLastScene);
    // The volume is checked only when a sound player exists.
    if (ui_sounds) KeepInRange(save, SaveState::kVolume, "volume", 0, TopVolumeLevel());
    KeepInRange(save, SaveState::kRegHeading, "reg_heading", 0, kLastHeading);
    KeepInRange(save, SaveState::kRegLayer, "reg_layer", 0, static_cast<std::int32_t>(kSceneLayerCount) - 1);
    KeepInRange(save, SaveState::kExitTarget, "exit_target", 0, kLastScene);
    KeepInRange(save, SaveState::kRegX, "reg_x", kLowestPosition, kHighestPosition);
    KeepInRange(save, SaveState::kRegY, "reg_y", kLowestPosition, kHighestPosition);
    if (gameplay) {
        // The hero's fields are checked only when there is a hero to place.
        KeepInRange(save, SaveState::kHeroHeading, "hero heading", 0, kLastHeading);
        KeepInRange(save, SaveState::kHeroVariant, "hero variant", 0, kLastHeroVariant);
    }
    const std::int32_t chapter = save.I32(SaveState::kChapter);
    const std::int32_t scene_number = save.I32(SaveState::kScene);
    // The hero is placed on an open cell of the scene's walk grid: without one it could never walk.
    if (gameplay && !SavedSceneHasOpenCell(save)) {
        Log("[warn] save load: scene %d_%d has no open walk cell; the running game goes on\n", chapter,
            scene_number);
        return false;
    }

    // Everything the save overwrites is copied first, so a failed scene load can put it back.
    RunningGame before{state,
                       ui_sounds ? ui_sounds->Level() : kNoSoundLevel,
                       scene.panel_variant,
                       scene.panel_open,
                       scene.blinds,
                       scene.reg_heading,
                       scene.reg_layer,
                       scene.exit_target,
                       scene.reg_x,
                       scene.reg_y,
                       flags,
                       items,
                       gameplay ? std::optional<SceneStore>(gameplay->world) : std::nullopt,
                       gameplay ? gameplay->saved_entry : std::nullopt};

    // The panel and blinds are closed, and any pending request and idle count are dropped, before
    // the saved values go in.
    scene.panel_open = 0;
    scene.blinds = 0;
    state.request = 0;
    state.idle_steps = 0;
    state.step_count = save.I32(SaveState::kFrameCounter);
    if (ui_sounds) ui_sounds->SetLevel(save.I32(SaveState::kVolume));
    state.chapter = chapter;
    state.scene = scene_number;
    scene.panel_variant = save.I32(SaveState::kPanelFlag) + 1;
    scene.reg_heading = save.I32(SaveState::kRegHeading);
    scene.reg_layer = save.I32(SaveState::kRegLayer);
    scene.exit_target = save.I32(SaveState::kExitTarget);
    scene.reg_x = save.I32(SaveState::kRegX);
    scene.reg_y = save.I32(SaveState::kRegY);
    if (gameplay) (void)gameplay->world.Deserialise(save.ObjectStates(), save.Switches(), save.SceneStates());

    std::span<const std::uint8_t> flag_block = save.ScriptFlags();
    // The flags take the block's full size.
    flags.assign(flag_block.begin(), flag_block.end());
    // A table smaller than 200 is replaced by 200 default items before the saved states are copied
    // into it.
    if (items.size() < kItemTableSize) items.assign(kItemTableSize, SceneItem{});
    std::span<const std::uint8_t> item_block = save.ItemStates();
    for (std::size_t i = 0; i < std::min(items.size(), item_block.size()); ++i)
        items[i].state = item_block[i];
    if (gameplay)
        gameplay->setSavedHeroPosition(save.I32(SaveState::kHeroHeading), save.I32(SaveState::kHeroX),
                                       save.I32(SaveState::kHeroTop), save.I32(SaveState::kHeroVariant));

    // false keeps LoadScene from copying the old scene's items and flags over the ones just
    // loaded.
    if (LoadScene(false)) {
        // The saved item states also go straight into the rebuilt scene.
        for (std::size_t i = 0; i < std::min(scene.items.size(), item_block.size()); ++i)
            scene.items[i].state = item_block[i];
        // The scene's rebuild keeps only x, y and heading of the script registers; the saved game's other
        // values go back in after it.
        scene.panel_variant = save.I32(SaveState::kPanelFlag) + 1;
        scene.reg_layer = save.I32(SaveState::kRegLayer);
        scene.exit_target = save.I32(SaveState::kExitTarget);
        // Play is set only after a successful load.
        state.mode = GameMode::Play;
        return true;
    }

    Log("[warn] save load: scene reload failed (chapter=%d scene=%d)\n", chapter, scene_number);
    // The running game goes on as it was.
    state = before.state;
    if (ui_sounds) ui_sounds->SetLevel(before.sound_level);
    scene.panel_variant = before.panel_variant;
    scene.panel_open = before.panel_open;
    scene.blinds = before.blinds;
    scene.reg_heading = before.reg_heading;
    scene.reg_layer = before.reg_layer;
    scene.exit_target = before.exit_target;
    scene.reg_x = before.reg_x;
    scene.reg_y = before.reg_y;
    flags = std::move(before.flags);
    items = std::move(before.items);
    if (gameplay) {
        // before.world holds a value whenever gameplay exists, since it was copied from gameplay
        // above.
        gameplay->world = std::move(*before.world);
        gameplay->saved_entry = before.saved_entry;
    }
    return false;
}

void Engine::OpenSlotMenu(bool save) {
    if (gameplay) {
        const Hero& hero = gameplay->hero;
        // The menu does not open while the hero walks to a target or while the script waits.
        if (hero.target_id != -1 && (hero.flags & kHeroWalkingToTarget) != 0) return;
        if (gameplay->vm && gameplay->vm->status != kWaitNone) return;
    }
    state.mode = save ? GameMode::SaveMenu : GameMode::LoadMenu;
    load_failed_ = false;
    notice.Hide();
    menu_screen.Clear();
    // This count goes into the frame record, so the menu picture is drawn fresh.
    ++pictures_loaded_;
    if (files_ != nullptr)
        (void)LoadGameMenuScreen(*files_, paths.game_dir, save ? "SAVE.RES" : "LOAD.RES", menu_screen);
    if (slot_store) slot_store->RefreshNames();
    ApplySaveListLayout();
    // The typed name is cleared; in save mode, DefaultSaveName below then fills it from the scene
    // names.
    slot_menu.name.fill('\0');
    slot_menu.SetMode(save, input.cursor_x, input.cursor_y);
    if (save) DefaultSaveName(menu_resources.SceneNames(), state.chapter, state.scene, slot_menu.name);
}

void Engine::Step() {
    // Every log line of the step counts against the budget through this scoped meter.
    const velkoran::ScopedLogMeter metered(&*log_budget);
    // Lines that the budget held back as repeats are written first, outside the meter.
    WriteRepeated(log_budget->start_frame());
    StepWithinBudget();
    EndIfPastLogBudget();
}

void Engine::WriteRepeated(const std::vector<velkoran::GameLogBudget::Repeated>& lines) {
    // With a null meter, these lines do not count against the budget.
    const velkoran::ScopedLogMeter unmetered(nullptr);
    for (const velkoran::GameLogBudget::Repeated& line : lines)
        Log("%s\n", line.text.c_str());
}

void Engine::EndIfPastLogBudget() {
    // The game ends only once, and later checks keep the first reason.
    if (!ended_why_.empty()) return;
    const std::optional<std::string> flood = log_budget->exceeded();
    if (!flood) return;
    ended_why_ = *flood;
    state.running = false;
    const velkoran::ScopedLogMeter unmetered(nullptr);
    Log("[error] game ended: %s\n", flood->c_str());
}

void Engine::StepWithinBudget() {
    if (video) {
        video->Tick();
        if (video->IsPlaying()) {
            // The video draws into the window's frame: the scene after it is taken in whole.
            presenter.ForgetShown();
            return;
        }
    }
    // The special scene runs only while the rules say it is active for the current chapter and
    // scene.
    if (special && rules->SpecialSceneActive(scene, state.chapter, state.scene)) special->Step();
    const std::int32_t mode_before = state.mode;
    menu.Step();
    // A failed save returns to the save menu with a notice, even when menu.Step moved elsewhere.
    if (save_failed_) {
        save_failed_ = false;
        state.mode = GameMode::SaveMenu;
        notice.Show({Utf8ToCp866(kSaveFailedText).value_or("")});
    }
    // The click that chose the slot would otherwise close the list as any click does; the notice says why
    // nothing was loaded.
    if (std::exchange(load_failed_, false)) {
        state.mode = GameMode::LoadMenu;
        notice.Show({Utf8ToCp866(kLoadFailedText).value_or("")});
    }
    if (state.mode == GameMode::Play) {
        if (!scene_loaded) {
            // Play without a loaded scene goes to scene entry, so a scene is loaded before
            // anything is drawn.
            state.mode = GameMode::EnterScene;
        } else {
            notice.Hide();
        }
    }
    if (state.mode == GameMode::Exit) {
        if (exit_why_ == nullptr) {
            // The reason depends on the mode before this step: game over, the main menu, or any
            // other mode.
            exit_why_ = mode_before == GameMode::GameOver   ? "its story came to its end"
                        : mode_before == GameMode::MainMenu ? "the player chose to leave in the game's menu"
                                                            : "it reached its exit";
        }
        state.running = false;
        return;
    }
    RenderFrame();
}

std::string Engine::EndReason() const {
    // A budget stop takes precedence over the game's own exit reason.
    if (!ended_why_.empty()) return "it was stopped for " + ended_why_;
    return exit_why_ != nullptr ? exit_why_ : "";
}

void Engine::ChooseCursor(std::int32_t mode) {
    const bool busy = video && video->IsPlaying();
    const int kind = CursorKind(mode, busy, state.plugin_active, scene.route_state, input.cursor_kind);
    InterfaceSprite cursor;
    if (kind == kCursorItem) {
        // When no item is held, the busy cursor shows instead.
        cursor = scene.held_item_index >= 0 ? ui_assets.ItemSprite(scene.held_item_index)
                                            : ui_assets.Fixed(kBusyCursorSprite);
    } else if (kind == kCursorUsable) {
        cursor = ui_assets.Fixed(kCursorSprite);
    } else {
        cursor = ui_assets.Fixed(kBusyCursorSprite);
    }
    draw_list.cursor_sprite = cursor.sprite;
    draw_list.cursor_palette = cursor.palette;
}

void Engine::RenderFrame() {
    // A video, the chapter's start and the entry into a scene have no picture of their own: the window
    // keeps what it shows (the video's picture, the intro's last frame, the scene being left) instead of
    // a black frame in between; the pause menu still goes over it.
    if ((video && video->IsPlaying()) || state.mode == GameMode::ChapterStart ||
        state.mode == GameMode::EnterScene) {
        presenter.PresentKept();
        return;
    }
    std::int32_t pitch = 0;
    std::uint16_t* pixels = presenter.FrameBuffer(&pitch);
    // Without a frame buffer, nothing is presented this step.
    if (pixels == nullptr) return;

    const std::int32_t mode = state.mode;
    draw_list.cursor_shown = input.pointer_inside;
    bool drawn = false;
    switch (mode) {
        case GameMode::Play:
        case GameMode::LoadMenu:
        case GameMode::SaveMenu:
            // Without a loaded scene nothing is drawn, and the window keeps its picture.
            if (scene_loaded) drawn = RefreshRealScene(pixels, pitch, mode);
            break;
        case GameMode::MainMenu: {
            target.SetTarget(pixels, pitch, kFrameWidth, kFrameHeight);
            target.SetClip(clip);
            draw_list.cursor_x = input.cursor_x;
            draw_list.cursor_y = input.cursor_y;
            ChooseCursor(mode);
            std::optional<ClipRect> panel;
            // The exit screen is queued at layout positions 42 and 43 only when it was loaded, and
            // its rectangle bounds the notice.
            if (exit_screen.sprite.width != 0) {
                panel = ClipRect{profile.ui_layout[42], profile.ui_layout[43],
                                 profile.ui_layout[42] + exit_screen.sprite.width - 1,
                                 profile.ui_layout[43] + exit_screen.sprite.height - 1};
                DrawItem item;
                item.sprite = exit_screen.sprite;
                item.palette = exit_screen.Colours();
                item.mode = DrawMode::Indexed;
                item.x = profile.ui_layout[42];
                item.y = profile.ui_layout[43];
                item.clip = clip;
                draw_list.overlay_list.Add(item);
            }
            notice.Queue(draw_list.overlay_list, draw_list.text_list, menu_resources.font1, panel);
            drawn = DrawQueuedFrame(mode);
            break;
        }
        default:
            target.SetTarget(pixels, pitch, kFrameWidth, kFrameHeight);
            target.SetClip(clip);
            draw_list.cursor_x = input.cursor_x;
            draw_list.cursor_y = input.cursor_y;
            ChooseCursor(mode);
            drawn = DrawQueuedFrame(mode);
            break;
    }
    if (drawn) {
        presenter.Present();
    } else {
        presenter.PresentUnchanged();
    }
    // Rendering may write log lines, so the budget is checked again afterwards.
    EndIfPastLogBudget();
}

bool Engine::DrawQueuedFrame(std::int32_t mode) {
    frame_record_.Clear();
    // Picture loads and bank rewrites go into the record because they change pixels without
    // changing the draw lists.
    frame_record_.Add(static_cast<std::int64_t>(pictures_loaded_));
    const std::uint64_t bank_rewrites =
        gameplay && gameplay->objects ? gameplay->objects->Bank().Rewrites() : 0;
    frame_record_.Add(static_cast<std::int64_t>(bank_rewrites));
    draw_list.Record(frame_record_, mode);
    // A frame that would come out as the one the window has is not drawn again; the hovered object and
    // the blinds (idle, or the record would differ) stay as that frame left them.
    if (frame_record_ == drawn_record_ && presenter.ShownKnown()) {
        draw_list.DropLists();
        return false;
    }
    draw_list.Render(target, mode);
    // The records are swapped rather than copied, and the new one is cleared at the next frame.
    drawn_record_.Swap(frame_record_);
    return true;
}

bool Engine::RefreshRealScene(std::uint16_t* pixels, std::int64_t pitch_bytes, std::int32_t mode) {
    if (plugin_probe) {
        plugin_probe->BeforeDraw();
        state.plugin_active = plugin_probe->Active();
    }
    target.SetTarget(pixels, static_cast<std::int32_t>(pitch_bytes), kFrameWidth, kFrameHeight);
    target.SetClip(clip);

    // The draw list takes the scene's objects and layers, and the hero frame after it is updated.
    draw_list.objects = scene.objects;
    draw_list.layers = layers;
    draw_list.hero = nullptr;
    if (gameplay) {
        gameplay->updateHeroFrame();
        draw_list.hero = &gameplay->hero_frame;
    }
    draw_list.perspective = &scene.perspective;
    draw_list.cursor_x = input.cursor_x;
    draw_list.cursor_y = input.cursor_y;
    draw_list.panel_shown = input.panel_flag;
    draw_list.blinds = scene.blinds;

    if (mode == GameMode::Play) {
        // In play, the pointer is queried fresh each frame before the cursor is chosen.
        input.cursor_kind = input.QueryPointer();
        ChooseCursor(mode);
    } else {
        ChooseCursor(mode);
        if (mode == GameMode::LoadMenu || mode == GameMode::SaveMenu) {
            for (int slot = 0; slot < kSaveSlotCount; ++slot)
                slot_titles[static_cast<std::size_t>(slot)] = slot_store ? slot_store->SlotName(slot) : "";
            SaveListAssets assets{menu_screen.sprite, menu_screen.Colours(), menu_resources.font1,
                                  menu_resources.font2};
            // The row titles come from slot_titles, filled just above, so the returned pointers
            // stay valid while the list is drawn.
            slot_menu.Queue(draw_list.sprite_list, draw_list.text_list, assets, [this](std::int32_t row) {
                return row >= 0 && row < kSaveSlotCount ? slot_titles[static_cast<std::size_t>(row)].c_str()
                                                        : "";
            });
            if (notice.Shown())
                notice.Queue(draw_list.overlay_list, draw_list.text_list, menu_resources.font1);
        }
    }

    // A frame that is not drawn leaves the blinds and the focus as they were.
    if (!DrawQueuedFrame(mode)) return false;
    scene.blinds = draw_list.blinds;
    const std::int32_t hovered = draw_list.HoveredIndex();
    // A hovered index outside the objects clears the focus.
    scene.focus_object = hovered >= 0 && static_cast<std::size_t>(hovered) < scene.objects.size()
                             ? &scene.objects[static_cast<std::size_t>(hovered)]
                             : nullptr;
    return true;
}

void Engine::Shutdown() {
    // Repeated lines still held by the budget are written before anything shuts down.
    WriteRepeated(log_budget->finish_game());
    // The video backend stops before the audio shuts down, and the window is destroyed last.
    if (video_backend) video_backend->Stop();
    if (audio) audio->Shutdown();
    presenter.Release();
    if (backend != nullptr && backend->graphics) backend->graphics->destroy_window();
}

void DispatchInputEvent(Engine& engine, velkoran::GraphicsBackend& graphics,
                        const velkoran::InputEvent& event) {
    // The video is passed only when one exists, and otherwise as null.
    DispatchInputEvent(engine.state, engine.input, engine.video ? &*engine.video : nullptr, graphics, event);
}

}  // namespace vrlenk
