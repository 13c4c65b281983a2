#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/game_state.h"
#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/data/menu_resources.h"
#include "engines/vrlenk/data/save_slots.h"
#include "engines/vrlenk/data/save_state.h"
#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/data/sound_archive.h"
#include "engines/vrlenk/engine/game_rules.h"
#include "engines/vrlenk/engine/gameplay.h"
#include "engines/vrlenk/engine/input_state.h"
#include "engines/vrlenk/engine/mode_machine.h"
#include "engines/vrlenk/engine/scene_plugin.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/media/ffmpeg_video_backend.h"
#include "engines/vrlenk/media/platform_audio_backend.h"
#include "engines/vrlenk/media/sound_service.h"
#include "engines/vrlenk/media/video_control.h"
#include "engines/vrlenk/render/error_notice.h"
#include "engines/vrlenk/render/gfx_presenter.h"
#include "engines/vrlenk/render/panel_drawing.h"
#include "engines/vrlenk/render/save_list.h"
#include "engines/vrlenk/render/scene_renderer.h"
#include "engines/vrlenk/render/scroll_state.h"
#include "engines/vrlenk/world/catch_game.h"
#include "engines/vrlenk/world/scene.h"
#include "platform/game_log_budget.h"

namespace velkoran {
struct Backend;
class FileSystem;
class GraphicsBackend;
struct InputEvent;
}  // namespace velkoran

// The second family's game object: one per launch. It owns every part of a running game (the frame and
// its renderer, sound, the game state and the screen-mode machine, the current scene, the hero model and
// the interface pictures, items and flags, the save slots and their list, the gameplay, the catch game,
// video and the scene plug-in probe) and joins them through the hooks it installs. The main loop calls
// Initialize once, then Step every state.step_interval ms (RenderFrame alone while the game is paused),
// feeds input through DispatchInputEvent, and calls Shutdown at the end. Main thread only.
namespace vrlenk {

class Engine {
  public:
    // The cursor kind a catch in the catch game clicks with.
    static constexpr std::int32_t kCatchClickCursorKind = 21000;
    static constexpr std::int32_t kCursorSprite = FixedSprite::Pointer;
    static constexpr std::int32_t kBusyCursorSprite = FixedSprite::PointerBusy;
    // Where the hero should stand on the screen when a scene opens.
    static constexpr std::int32_t kSceneEntryHeroColumn = 318;

    // Logs "[info] engine game profile: <title> (id=<id>)". Nothing else happens until Initialize.
    Engine(GamePaths game_paths, GameProfile game_profile);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Opens the 800 by 600 window, the presenter and the audio adapter, reads the game's common
    // resources, builds the gameplay, the video and the plug-in probe, installs the hooks and asks for the
    // intro video. False only when the window or the presenter cannot be brought up; every missing
    // resource is a "[warn]" line and the game runs without it.
    bool Initialize(velkoran::Backend& platform, const std::string& title, const std::string& renderer_name);
    // Replaces every hook of the mode machine, the input state, the gameplay, the save slots, the save list
    // and the renderer with one bound to this engine.
    void InstallHooks();
    // 200 items: item i gets id i + 1 and the key of interface item i (as far as there are keys), state
    // 0; item 0 is carried.
    void BuildItemTable();

    // Loads scene (state.chapter, state.scene). With reset_items the running scene's items and flags are
    // kept first; the engine's items and flags always go into the new scene. False, with the running
    // scene and everything else as they were, when the scene's files cannot be read; SceneProblem then
    // says why.
    bool LoadScene(bool reset_items);
    // Why the last scene load failed ("scene 1_2: quest file not opened: SC1_2.QST"), empty after one
    // that succeeded.
    const std::string& SceneProblem() const { return scene_problem_; }
    // Tells the player that the game cannot go on: the text, and why the last scene load failed, over the
    // frame of the game's menu until a scene plays; logged as "[error] show_error: <text> (<why>)".
    void ShowError(const char* text);
    // The running game into a zeroed saved game.
    void FillSaveState(SaveState& save);
    // Takes a saved game over and loads its scene; on success the game plays on from there (mode 1).
    // Values only a damaged slot holds (chapter and scene, volume, the script registers, the hero's
    // heading and model) are first brought into their ranges, each with a warning line; the hero is then
    // placed on an open cell of the scene's walk grid. A saved game whose scene cannot be read, or whose
    // walk grid has no open cell, leaves the running game as it was with a warning line.
    bool ApplySaveState(const SaveState& save);
    // Opens the save list (true) or the load list; refused while the hero walks to a target or a script
    // waits.
    void OpenSlotMenu(bool save);

    // One step of the main loop: the video, the catch game, the mode machine, then the frame (none in
    // mode 5, which ends the loop). Play without a scene (its load failed) loads the scene again, so the
    // menu's play button either plays or shows again why it cannot.
    void Step();
    // Draws the frame for the current mode and presents it; nothing while a video plays.
    void RenderFrame();
    // A game whose steps have logged past log_budget ends: one "[error] game ended: <why>" line, the
    // running flag down, GameEndedWhy set. Step and RenderFrame ask this at their end.
    void EndIfPastLogBudget();
    // Why the game was ended before its player left it; empty while it may play on.
    const std::string& GameEndedWhy() const { return ended_why_; }
    // Why the game's own steps ended it (its exit, its story's end, its log budget), for the loop's line;
    // empty while they have not.
    std::string EndReason() const;
    // The scene, or the save and load lists over it, into `pixels`; false when the frame was left as drawn
    // last (see DrawQueuedFrame).
    bool RefreshRealScene(std::uint16_t* pixels, std::int64_t pitch_bytes, std::int32_t mode);
    // Draws the frame the renderer's inputs and lists describe, unless it would come out as the one drawn
    // last and still shown: its lists are then dropped and false answered.
    bool DrawQueuedFrame(std::int32_t mode);
    // Writes the lines still repeating step after step with their count, stops the sound, releases the
    // frame and closes the window.
    void Shutdown();

    // The catch game's callbacks, bound to this engine.
    CatchHooks MakeCatchHooks();
    // The pointer sprite for `mode` into the renderer.
    void ChooseCursor(std::int32_t mode);
    // The files the engine reads and writes; the platform's after Initialize.
    velkoran::FileSystem* Files() const { return files_; }

    // Members in the order they are made; destroyed in reverse.
    velkoran::Backend* backend = nullptr;
    GfxPresenter presenter;
    Canvas target;  // the frame the current draw writes into
    ClipRect clip{0, 0, kFrameWidth - 1, kFrameHeight - 1};
    // The frame's renderer with its three draw lists; its overlay and sprite hooks queue the interface
    // panel and the action panel.
    SceneRenderer draw_list;
    ScrollState scroll;
    std::optional<PlatformAudioBackend> audio;
    std::optional<SoundArchive> sounds;     // SOUNDS.RES
    std::optional<SoundService> ui_sounds;  // system, ambient and script sounds; level 5 at first
    GamePaths paths;
    GameProfile profile;
    std::unique_ptr<GameRules> rules;
    GameState state;
    ModeMachine menu{&state, &input};
    InputState input;
    SceneRecord scene_data;  // the current scene's files
    Scene scene;
    SceneLayers layers{};
    bool scene_loaded = false;
    HeroModel hero_model;
    InterfaceSprites ui_assets;
    std::vector<SceneItem> items;
    std::vector<std::uint8_t> flags;
    bool items_ready = false;
    MenuResources menu_resources;  // the menu fonts and scene names from the executable
    MenuScreen menu_screen;        // the open slot list's background (SAVE.RES or LOAD.RES)
    SaveList slot_menu;
    std::array<std::string, kSaveSlotCount> slot_titles;  // the rows' names while the list is drawn
    std::optional<SaveSlots> slot_store;                  // the slot files and their names
    MenuScreen exit_screen;
    std::optional<Gameplay> gameplay;
    std::optional<CatchGame> special;
    // How the video backend opens a video; empty for FFmpeg. Set before Initialize to play through
    // another decoder.
    FfmpegVideoBackend::DecoderFactory video_decoders;
    std::optional<FfmpegVideoBackend> video_backend;
    std::optional<VideoControl> video;
    std::optional<ScenePlugin> plugin_probe;
    ErrorNotice notice;  // drawn over the game's menu, and over the save list after a failed save
    // What the game's bytecode and data make the program log (its lines and the engine's about them),
    // counted per step and in all; a line that comes again step after step is written once. Step counts
    // through it; a caller that does more for the game (its start, its input) sets it as its thread's
    // log meter meanwhile.
    std::optional<velkoran::GameLogBudget> log_budget{std::in_place, velkoran::GameLogBudget::kWorkBytes,
                                                      velkoran::GameLogBudget::kGameBytes, "one step"};
    // What the save list shows when the slot file could not be written, and the load list when the slot
    // held no whole saved game (UTF-8; the notice draws them in code page 866).
    static constexpr const char* kSaveFailedText = "Игра не сохранена!";
    static constexpr const char* kLoadFailedText = "Игра не загружена!";
    // What the player is told once a slot was written.
    static constexpr const char* kSavedText = "Игра сохранена";
    // What the player is told when a scene cannot be loaded: what happened and what can be done (UTF-8,
    // drawn in code page 866). The log line names the file and what is wrong with it.
    static constexpr std::array<const char*, 2> kSceneNotLoadedText = {
        "Сцена не загрузилась: файлы игры повреждены или не найдены.",
        "Можно загрузить сохранение или переустановить игру."};

  private:
    void StepWithinBudget();
    // Lines the log budget gives back to be written now (already counted).
    static void WriteRepeated(const std::vector<velkoran::GameLogBudget::Repeated>& lines);
    void UpdateScroll();
    void TickLayers();
    void NewGame();
    void SaveToSlot(std::int32_t slot);
    bool LoadFromSlot(std::int32_t slot);
    void QueueInterfacePanel(DrawList& list);
    void QueueActionPanel(DrawList& list);
    void ApplySaveListLayout();
    // The highest volume level the interface panel can set.
    std::int32_t TopVolumeLevel() const;
    // Whether the saved scene's walk grid has an open cell at the walk level the saved game gives it
    // (true when its quest file cannot be read: the scene's own load fails then).
    bool SavedSceneHasOpenCell(const SaveState& save);

    velkoran::FileSystem* files_ = nullptr;
    std::vector<std::uint8_t> item_states_;  // the panel's view of the scene's items, per frame
    // What the frame is drawn from, and what the frame on screen was drawn from; pictures read anew (a
    // scene, a list's screen) count in pictures_loaded_.
    FrameRecord frame_record_;
    FrameRecord drawn_record_;
    std::uint64_t pictures_loaded_ = 0;
    std::string scene_problem_;
    // The scene that is loaded: a scene change that fails goes back to it.
    std::int32_t loaded_chapter_ = 0;
    std::int32_t loaded_scene_ = 0;
    // A save that could not be written keeps the save list open, with the notice, after the click that
    // would have closed it.
    bool save_failed_ = false;
    // The load list's click found nothing to load: the list stays open over the running game.
    bool load_failed_ = false;
    std::string ended_why_;
    // Why a step reached the exit mode and ended the loop; null before.
    const char* exit_why_ = nullptr;
};

// The slot rows of the save and load lists, and the list's background position, from layout entries 44
// to 51.
SaveListRows SaveListRowsFrom(const UiLayout& layout);
// The interface panel's drawing positions, layout entries 0 to 14.
PanelPositions PanelPositionsFrom(const UiLayout& layout);

// One platform event into the engine (see the overload in input_dispatch.h).
void DispatchInputEvent(Engine& engine, velkoran::GraphicsBackend& graphics,
                        const velkoran::InputEvent& event);

}  // namespace vrlenk
