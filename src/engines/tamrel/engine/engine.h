#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backends/input/input_backend.h"
#include "engines/tamrel/engine/compiled_script_record.h"
#include "engines/tamrel/engine/frame_clock.h"
#include "engines/tamrel/media/audio_host.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/script/host/python_dialog_script_host.h"
#include "engines/tamrel/script/host/script_host.h"
#include "engines/tamrel/world/hero_scene.h"
#include "engines/tamrel/world/scene_host.h"
#include "engines/tamrel/world/scene_registry.h"
#include "engines/tamrel/world/script_timers.h"

namespace velkoran {
struct Backend;
}

namespace tamrel {

class RuntimeConfig;

// Whether a tick carries the scene request out now or leaves it for later. `pending_length` is the
// request's length before the tick's own steps ran; `capture_requested` says the next drawn frame must
// be captured first. A request already pending goes now unless a capture waits; one made during the
// tick goes now only when it needs no new level ('$', '%', '&', '*' or '@') and no capture waits.
bool scene_request_due(std::size_t pending_length, std::string_view request, bool capture_requested);

// One running first-family game: its resources, audio, scene, scripts, heroes, levels, clock and timers.
// Ticked once per frame by the application; everything runs on the main thread, scripts on the script
// worker while the main thread waits for them.
class Engine {
  public:
    // Makes and starts a script host on the translated scripts folder; null when it could not start.
    using ScriptHostFactory = std::function<std::unique_ptr<script::IScriptHost>(
        const std::filesystem::path& scripts_dir, bool cache)>;

    static constexpr int kSettlePasses = 64;

    // What the game's start is doing: the window tells the player while it takes long.
    enum class StartStage : std::int32_t { starting, translating, checking };

    // Neither is owned; both outlive the engine.
    Engine(RuntimeConfig& config, velkoran::Backend& backend);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Tests replace the game's script host where no real script can show a case. Set before init.
    void set_script_host_factory(ScriptHostFactory factory) { script_host_factory_ = std::move(factory); }
    // How long a script may keep running once the game is being left (the script host's own when not
    // set: the game's script process is killed soon after the leave). Set before init.
    void set_leave_deadline(std::chrono::milliseconds deadline) { leave_deadline_ = deadline; }
    // How long a script may keep the game waiting before the log names it as stuck; set before init.
    void set_stuck_time(std::chrono::milliseconds time) { stuck_time_ = time; }
    // Another game may follow this one in the process (the launcher's).
    void set_game_may_follow(bool may) { game_may_follow_ = may; }
    // Whether the next game's interpreter is to be started once this engine is gone (this game's ends
    // with it): another game may follow, and this one ran its scripts in the program's interpreter.
    bool next_interpreter_wanted() const {
        return game_may_follow_ && owned_script_host_ != nullptr && !script_host_factory_;
    }

    // Archives, audio, the sound hooks, text boxes, subtitles, then the scripts. False only when an
    // archive cannot be read; the rest is then left unset.
    bool init();
    // init in two steps: the archives and the audio device (on the main thread, as SDL wants), then the
    // rest, which needs no window and may run on another thread while the window comes up.
    bool init_archives_and_audio();
    void init_world();
    // While set, the engine runs off the main thread and the window is the main thread's: scripts that
    // wait see only what poll_events took there, and the memory report waits for report_held_memory.
    void set_off_main_thread(bool off) { off_main_thread_ = off; }
    // Hands the game from the thread that started it to the one that goes on with it: the first calls
    // On the main thread: takes the window's events aside as a waiting script would.
    void poll_events();
    // A script that keeps the game waiting is then left as when the window closes.
    void request_leave() { leave_seen_ = true; }
    // Whether the game is being left: a close or F12 seen while the engine waited, request_leave, or the
    // program asked to end by a signal. Any thread.
    bool leaving() const;
    // Whether a script holds the world now (the engine thread waits for it, its window answering).
    bool script_holds_world() const {
        return script_host_ != nullptr && script_host_->state() == script::ScriptThreadSync::State::Working;
    }
    // Writes the memory report held back while the engine ran off the main thread.
    void report_held_memory();
    // Starts what init's scripting needs and no window does (the interpreter) on a thread of its own,
    // so that it comes up while the window does.
    void start_scripting_early();
    // Starts the host (the game's interpreter and script thread), translates the scripts, registers the
    // engine module and runs "Init" and "Start".
    void init_scripting();
    // Why the game cannot run: its archives do not read, or its scripts' entry (the "init" module, the
    // interpreter under it, the first scene it asks for) cannot run. Empty while the game can go on.
    const std::string& start_failure() const { return start_failure_; }
    // Any thread.
    StartStage start_stage() const { return start_stage_.load(); }

    // One frame of the world at the input backend's time.
    void tick(std::uint64_t now_ms);
    // After a first tick run ahead of the first frame: the game clock starts again at now_ms, as if that
    // tick had run then.
    void restart_clock(std::uint64_t now_ms) { clock_.reset(now_ms); }
    void tick_audio();
    // After a tick: how much game time may pass before the world needs its next one, at most `limit_ms`.
    // 0 while something moves at every tick (a walking hero, a scrolling view, a fade, script work, a
    // video, a scene request, music changing, speech that lips or a dialog follow); else the time until
    // the next timer or animation step is due.
    std::uint32_t rest_ms(std::uint32_t limit_ms) const;
    // Carries out a scene request the tick held back for a captured frame; true when there was one (the
    // scene's objects may have changed since the draw list was built).
    bool process_deferred_request();
    // Four "mem:" lines: what the process and the world hold, written after every scene change.
    void write_memory_report();

    // Events the engine took from the input queue while a script held the turn, in order; the caller
    // handles them as if just polled.
    std::vector<velkoran::InputEvent> take_held_events();

    RuntimeConfig& config() { return config_; }
    ResourceManager& resources() { return resources_; }
    SceneRegistry& scene_registry() { return scene_registry_; }
    HeroScene& hero_scene() { return hero_scene_; }
    SceneHost& scene_host() { return scene_host_; }
    ScriptTimers& timers() { return timers_; }
    // Null while scripting is off.
    script::IScriptHost* script_host() { return script_host_; }
    // The hero scene's dialog script host; null while scripting is off or runs without the interpreter.
    script::PythonDialogScriptHost* dialog_host() { return dialog_host_.get(); }
    const FrameClock& clock() const { return clock_; }
    AnimTickContext anim_context();

    bool exit_requested() const { return exit_requested_; }
    bool request_deferred() const { return request_deferred_; }
    // This tick showed a video picture instead of the scene.
    bool video_frame() const { return video_frame_; }
    // The game cannot start: keeps the first reason, in the player's words (the launcher shows it), with
    // its log line, which says `detail` instead when there is one (an interpreter's or a process's own
    // words, for whoever mends the game, not the player).
    void fail_start(std::string reason, const std::string& detail = {});

  private:
    void install_sound_hooks();
    // False (with its warning) when the host could not start.
    // Where the program records the compiled scripts it wrote for this game.
    CompiledScriptRecord compiled_record() const;
    // Where the game's scripts are translated to: the game folder's own "ScriptsPy3" where the folder can
    // be written, else the player's cache (a game on a disc image, an install of another user's).
    std::filesystem::path choose_scripts_folder() const;
    bool start_script_host();
    // Translates the game's scripts, checking each on the host's script thread. False when the start
    // ends here: the player left, or a translation or a check reached the scripts' memory limit.
    bool sync_scripts();
    void tick_active_scene();
    // True when a video picture ends the tick.
    bool tick_video();
    void tick_heroes();
    void settle_script_and_anims();
    void decide_scene_request(std::size_t pending_length);
    void handle_scene_request();
    // Why the first scene asked for (`request`, not empty) did not open, for the failed start; the file
    // that could not be read only `with_files` (the log's line, not the player's).
    std::string first_scene_failure(const std::string& request, bool with_files) const;
    // Before the first scene: scripts that have ended their start, with nothing left that could still
    // ask for a scene and nothing on the screen, leave the game nothing to show.
    void check_start_went_somewhere();
    // While a script holds the turn: takes the waiting events aside, true once the window was closed or
    // F12 pressed.
    bool poll_leave();

    RuntimeConfig& config_;
    velkoran::Backend& backend_;
    ResourceManager resources_;
    AudioHost audio_host_;
    SceneRegistry scene_registry_;
    std::unique_ptr<script::IScriptHost> owned_script_host_;
    // Made over the script host when that is the interpreter's; goes before it.
    std::unique_ptr<script::PythonDialogScriptHost> dialog_host_;
    script::IScriptHost* script_host_ = nullptr;
    HeroScene hero_scene_;
    SceneHost scene_host_;
    FrameClock clock_;
    ScriptTimers timers_;
    bool clock_started_ = false;
    bool exit_requested_ = false;
    bool request_deferred_ = false;
    bool video_frame_ = false;
    std::string start_failure_;
    // No scene request has been carried out yet: the first one that fails ends the start.
    bool first_scene_pending_ = true;
    // What the translator said when it could not bring init.py's translation up to date: for the log, and
    // in the player's words.
    std::string translation_error_;
    std::string translation_error_shown_;
    // The translated scripts' folder of this start; outside the game folder when that cannot be written.
    std::filesystem::path scripts_dir_;
    bool scripts_in_cache_ = false;
    ScriptHostFactory script_host_factory_;
    std::vector<velkoran::InputEvent> held_events_;
    std::atomic<bool> leave_seen_ = false;
    std::atomic<bool> off_main_thread_ = false;
    std::atomic<StartStage> start_stage_ = StartStage::starting;
    bool memory_report_held_ = false;
    // Why the game's script process could not be started or confined, when it could not.
    std::string script_start_failure_;
    bool game_may_follow_ = false;
    std::optional<std::chrono::milliseconds> leave_deadline_;
    std::chrono::milliseconds stuck_time_ = script::ScriptThreadSync::kDefaultStuckTime;
};

}  // namespace tamrel
