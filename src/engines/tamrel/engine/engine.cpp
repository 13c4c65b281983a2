#include "engines/tamrel/engine/engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "backends/backend.h"
#include "backends/graphics/graphics_backend.h"
#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/engine/compiled_script_record.h"
#include "engines/tamrel/engine/engine_script_host.h"
#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/media/reverb.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/host/script_process.h"
#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "platform/game_folder.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/stop_signal.h"
#include "platform/system_backend.h"
#include "platform/wait_keeper.h"
#include "platform/write_meter.h"

namespace tamrel {

using velkoran::LogLevel;

namespace {

constexpr std::string_view kScriptsFolder = "ScriptsPy3";
// How often the window is looked at while a frame calls the handlers of many timers.
constexpr std::chrono::milliseconds kTimersPollEvery{50};

// The real script host, its game's script process started on the translated scripts. Null, with the
// reason in `failure`, when the process cannot be started or confined: no game code runs then.
std::unique_ptr<script::IScriptHost> start_python_host(EngineScriptHost::LeavePoll poll,
                                                       const std::filesystem::path& game_dir,
                                                       const std::filesystem::path& scripts_dir, bool cache,
                                                       std::uint64_t memory_mb, std::uint64_t write_mb,
                                                       std::map<std::string, std::string> trusted_compiled,
                                                       std::string& failure) {
    auto host = std::make_unique<EngineScriptHost>(std::move(poll));
    host->set_memory_limit_mb(memory_mb);
    host->set_write_limit_mb(write_mb);
    host->set_trusted_compiled(std::move(trusted_compiled));
    host->set_game_folder(game_dir);
    if (!host->init(scripts_dir.string(), cache)) {
        failure = host->start_failure();
        return nullptr;
    }
    return host;
}

// The check of each translation, telling the start's stage while it runs: a check of a large script is
// what a player may wait for longest.
class StagedCompiler final : public ScriptTranslator::Compiler {
  public:
    StagedCompiler(ScriptTranslator::Compiler& checks, std::atomic<Engine::StartStage>& stage)
        : checks_(checks), stage_(stage) {}
    Outcome compile(std::string_view text, const std::filesystem::path& file) override {
        stage_ = Engine::StartStage::checking;
        Outcome outcome = checks_.compile(text, file);
        stage_ = Engine::StartStage::translating;
        return outcome;
    }

  private:
    ScriptTranslator::Compiler& checks_;
    std::atomic<Engine::StartStage>& stage_;
};

std::size_t kb(std::uint64_t bytes) {
    return static_cast<std::size_t>(bytes >> 10);
}

std::size_t live_count(const AnimList& list) {
    return static_cast<std::size_t>(
        std::count_if(list.begin(), list.end(), [](const auto& anim) { return anim != nullptr; }));
}

}  // namespace

bool scene_request_due(std::size_t pending_length, std::string_view request, bool capture_requested) {
    if (request.empty()) return true;
    if (capture_requested) return false;
    if (pending_length > 0) return true;
    // A level request made during this tick waits for the next one, after the frame it belongs to.
    return std::string_view("$%&*@").find(request.front()) != std::string_view::npos;
}

Engine::Engine(RuntimeConfig& config, velkoran::Backend& backend) : config_(config), backend_(backend) {
    scene_host_.set_leaving([this] { return leaving(); });
}

Engine::~Engine() {
    SoundManager& sounds = SoundManager::instance();
    sounds.stop_all();
    sounds.set_backend(nullptr);
    Reverb::instance().set_backend(nullptr);
    // The hooks are bound to this engine: the process-wide sound manager must not call them later.
    sounds.set_loader(nullptr);
    sounds.set_release_hook(nullptr);
    sounds.set_volume_source(nullptr);
    sounds.set_play_hook(nullptr);
    sounds.set_pause_hook(nullptr);
    if (owned_script_host_) {
        // A suspended script runs out when its worker stops. It must not reach the world being
        // destroyed: with the cancel flag every engine call it makes returns at once.
        owned_script_host_->cancel = 1;
        // The game ends here: its objects go on its script thread, under the watch, and its interpreter
        // with them.
        owned_script_host_->shutdown();
        owned_script_host_->stop_worker();
    }
    // What the scripts changed last is written as the game ends.
    config_.options.save_unsaved(config_.options_cfg_path());
    // The save-load hook is process-wide: the game after this one starts without it.
    if (dialog_host_) script::stop_dialog_scripting();
}

AnimTickContext Engine::anim_context() {
    return AnimTickContext{&hero_scene_, &scene_registry_, &resources_, &config_, clock_.clock_ms};
}

bool Engine::init() {
    if (!init_archives_and_audio()) return false;
    init_world();
    return true;
}

bool Engine::init_archives_and_audio() {
    if (!resources_.open(config_.game_dir)) {
        velkoran::log(LogLevel::Warning, "%s", "ResourceManager init failed — RSS archives unavailable");
        // Without its archives the game has no scripts' start and nothing to show.
        fail_start("архив игры не читается");
        return false;
    }
    // The pictures kept for scenes the game goes back to count toward its memory limit: a small part of it.
    resources_.kept_pictures().set_capacity_bytes(KeptPictures::capacity_for_limit(config_.script_memory_mb));
    velkoran::IAudioBackend* audio = backend_.audio.get();
    audio_host_.set_backend(audio);
    SoundManager::instance().set_backend(audio);
    Reverb::instance().set_backend(audio);
    if (!audio_host_.init(config_.profile.rate, config_.profile.channels)) {
        velkoran::log(LogLevel::Warning, "%s", "Engine: audio init failed — audio disabled");
    }
    SoundManager::instance().set_sample_rate(config_.profile.rate);
    return true;
}

void Engine::init_world() {
    install_sound_hooks();

    const auto& boxes = config_.profile.boxes;
    std::copy(boxes.begin(), boxes.begin() + 4, scene_registry_.texts.titres_layout.begin());
    std::copy(boxes.begin() + 4, boxes.end(), scene_registry_.texts.dialog_layout.begin());
    scene_registry_.texts.load_subtitles(resources_, kSubtitlesResource);

    init_scripting();
}

void Engine::start_scripting_early() {
    if (config_.script_backend == 1 && !script_host_factory_) script::ScriptProcess::start_early();
}

void Engine::install_sound_hooks() {
    SoundManager& sounds = SoundManager::instance();
    sounds.set_loader([this](std::string_view name) { return resources_.LoadResource(name); });
    sounds.set_release_hook([this](std::string_view name) { resources_.evict(name); });
    sounds.set_volume_source([this](int kind) { return config_.options.GetOption(kind); });
    sounds.set_play_hook([this](std::string_view name) {
        scene_registry_.texts.titres_show(name, config_.options.GetOption(5));
    });
    sounds.set_pause_hook([this](std::string_view name) { scene_registry_.texts.titres_clear(name); });
}

void Engine::init_scripting() {
    if (config_.script_backend == 1) {
        // The game's interpreter and its script thread come first: its scripts are compiled there, under
        // their memory limit, as they are checked.
        if (!start_script_host()) {
            // The host's own words (a process's, an interpreter's) are for the log.
            fail_start(script_start_failure_.empty() ? "интерпретатор сценариев не запустился"
                                                     : "сценарии игры не запускаются",
                       script_start_failure_.empty()
                           ? std::string()
                           : "сценарии игры не запускаются: " + script_start_failure_);
            return;
        }
        // The translations and compiled files the program writes for the game count toward what the game
        // may write.
        auto* python = dynamic_cast<script::PythonScriptHost*>(script_host_);
        const velkoran::ScopedWriteMeter counted(python ? python->game_write_meter() : nullptr);
        if (!config_.game_dir.empty() && !sync_scripts()) return;
        if (config_.pyc_cache) {
            // Before any game code runs in the process: what it compiles now is the program's own work.
            if (python) {
                if (scripts_in_cache_) {
                    // The process only reads the player's cache: it hands its files over, and they are
                    // written here.
                    std::vector<script::channel::MadeFile> made;
                    std::map<std::string, std::string> trusted = python->compile_cache(&made);
                    trusted.merge(write_compiled_scripts(scripts_dir_, made));
                    compiled_record().save(trusted);
                } else {
                    compiled_record().save(python->compile_cache());
                }
            }
        }
    }
    if (script_host_ == nullptr) {
        // Scripts switched off (the "python152" choice) is the player's: the game runs without them.
        velkoran::log(LogLevel::Warning, "%s", "Engine: no scripting backend available — scripting disabled");
        return;
    }

    hero_scene_.set_callbacks([this] { script_host_->resume_script(); },
                              [this](std::string_view level, std::string_view portal) {
                                  scene_host_.request_level(level, portal);
                              });
    hero_scene_.set_current_scene("init");
    // Without a translation of the init.py that is there now the game has no start: an earlier
    // translation would start another game.
    if (!translation_error_.empty()) {
        fail_start(translation_error_shown_, translation_error_);
        return;
    }
    if (!script_host_->load_module("init")) {
        // A module that ended the game (sys.exit at its top level) was logged as such: no failed start.
        if (scene_host_.request() == "@") return;
        velkoran::log(LogLevel::Warning, "%s",
                      "Engine: failed to import 'init' module — scripting bootstrap skipped");
        fail_start("модуль сценариев init не загружается");
        return;
    }
    if (scene_host_.request() == "@") return;
    // Nothing of the game's would ever run: its start would be an empty window.
    if (!script_host_->has_own_callable("Init") && !script_host_->has_own_callable("Start")) {
        fail_start("в init.py нет ни Init, ни Start");
        return;
    }
    script_host_->call_python("Init");
    script_host_->call_python("Start");
    hero_scene_.anims().tick(anim_context());
}

bool Engine::sync_scripts() {
    auto* python = dynamic_cast<script::PythonScriptHost*>(script_host_);
    std::optional<PythonScriptCompiler> compiler;
    if (python) compiler.emplace(*python, [this] { return leaving(); });
    std::optional<StagedCompiler> staged;
    if (compiler) staged.emplace(*compiler, start_stage_);
    ScriptTranslator::Bounds bounds;
    bounds.memory_mb = config_.script_memory_mb;
    // A game left during a long translation ends at once: the files not done wait for the next start.
    bounds.stop = [this] { return leaving(); };
    start_stage_ = StartStage::translating;
    const ScriptTranslator::SyncReport report =
        ScriptTranslator::sync(config_.game_dir, scripts_in_cache_ ? scripts_dir_ : std::filesystem::path(),
                               false, staged ? &*staged : nullptr, bounds, scripts_in_cache_);
    start_stage_ = StartStage::starting;
    // The player left while the scripts were translated or checked: the start ends as asked.
    if (leaving()) return false;
    ScriptTranslator::log_file_results(report);
    // A script whose translation or compile reaches the scripts' memory limit would only fail again
    // as it is imported: the start ends, naming it.
    for (const ScriptTranslator::FileResult& file : report.files) {
        if (!file.reached_memory_limit) continue;
        fail_start(file.source.filename().string() + ": " + file.shown_message(),
                   file.source.filename().string() + ": " + file.message);
        return false;
    }
    if (report.ok) {
        velkoran::log(LogLevel::Info,
                      "ScriptTranslator: ScriptsPy3 sync -> %s (translated=%d, up-to-date=%d, "
                      "excluded=%d, failed=%d)",
                      velkoran::loggable_name(report.output_dir.string()).c_str(), report.translated,
                      report.up_to_date, report.excluded, report.failed);
    } else {
        velkoran::log(LogLevel::Warning, "ScriptTranslator: sync failed — %s", report.error.c_str());
        // The player is told what is wrong with which file, not that the translation stopped.
        constexpr std::string_view kStopped = "фатальная ошибка трансляции ";
        translation_error_ = report.error;
        if (translation_error_.starts_with(kStopped)) translation_error_.erase(0, kStopped.size());
        // Without the paths and the interpreter's words, which are English and may quote the game's text.
        translation_error_shown_ = report.player_error.empty() ? translation_error_ : report.player_error;
    }
    return true;
}

CompiledScriptRecord Engine::compiled_record() const {
    return CompiledScriptRecord(backend_.system->config_dir() / "compiled-scripts", config_.game_dir);
}

std::filesystem::path Engine::choose_scripts_folder() const {
    const std::filesystem::path own = config_.game_dir / kScriptsFolder;
    if (config_.game_dir.empty()) return own;
    // As the user the program runs as, on the file system as mounted: a disc image or another user's
    // install answers no. A "ScriptsPy3" there already is where the translations would be written.
    std::error_code error;
    const bool there = std::filesystem::exists(std::filesystem::symlink_status(own, error));
    const std::filesystem::path& written = there ? own : config_.game_dir;
    if (::faccessat(AT_FDCWD, written.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return own;
    // Tied to the game as the launcher ties its files: by its library id.
    return backend_.system->cache_dir() / "translations" /
           velkoran::game_folder_id(game_id_name(config_.profile.id), config_.game_dir) / kScriptsFolder;
}

bool Engine::start_script_host() {
    // The dialog host refers to the script host: both go, the scene's reference first.
    hero_scene_.set_dialog_host(nullptr);
    if (dialog_host_) script::stop_dialog_scripting();
    dialog_host_.reset();
    script_host_ = nullptr;
    owned_script_host_.reset();
    scripts_dir_ = choose_scripts_folder();
    scripts_in_cache_ = scripts_dir_ != config_.game_dir / kScriptsFolder;
    if (scripts_in_cache_) {
        velkoran::log(LogLevel::Info,
                      "Engine: the game folder %s cannot be written: its scripts are translated into %s",
                      config_.game_dir.c_str(), scripts_dir_.c_str());
        // There before the scripts' process confines itself: it reads the translations where they are.
        std::error_code error;
        std::filesystem::create_directories(scripts_dir_, error);
    }
    // The compiled files stand beside their translations.
    const bool cache = config_.pyc_cache;
    const std::filesystem::path& scripts_dir = scripts_dir_;
    script_start_failure_.clear();
    if (script_host_factory_) {
        owned_script_host_ = script_host_factory_(scripts_dir, cache);
    } else {
        std::map<std::string, std::string> trusted;
        if (cache) trusted = compiled_record().load();
        owned_script_host_ = start_python_host([this] { return poll_leave(); }, config_.game_dir, scripts_dir,
                                               cache, config_.script_memory_mb, config_.script_write_mb,
                                               std::move(trusted), script_start_failure_);
    }
    if (!owned_script_host_) return false;
    if (leave_deadline_) owned_script_host_->set_leave_deadline(*leave_deadline_);
    owned_script_host_->set_stuck_time(stuck_time_);
    script_host_ = owned_script_host_.get();
    bindings::EngineModule::register_module(resources_, config_, scene_registry_, hero_scene_,
                                            config_.options, *script_host_, scene_host_, timers_);
    // Dialogs and the cue lists of save games reach the interpreter's values; a host without one
    // (a test's) has neither.
    if (auto* python = dynamic_cast<script::PythonScriptHost*>(script_host_)) {
        python->set_exit_request([this] { scene_host_.request_exit(); });
        // The host has said what happened, in one line; the game ends as a failed one.
        python->set_process_lost([this](const std::string& what) {
            if (start_failure_.empty())
                start_failure_ = "сценарии игры прервались: " +
                                 script::PythonScriptHost::lost_in_words_of_the_player(what);
        });
        script::start_dialog_scripting(*python, dialog_host_, [this](DialogScriptHost* dialogs) {
            hero_scene_.set_dialog_host(dialogs);
        });
    }
    return true;
}

bool Engine::leaving() const {
    return leave_seen_.load() || velkoran::StopSignal::requested();
}

bool Engine::poll_leave() {
    if (!off_main_thread_) {
        // The window's keeper (the game's loop has one) answers as it does while a read waits: the pause
        // menu works, a close or F12 is held for the loop and leaves.
        if (velkoran::wait_kept_here()) {
            if (!velkoran::keep_waiting_here()) leave_seen_ = true;
        } else {
            poll_events();
        }
    }
    return leaving();
}

void Engine::poll_events() {
    velkoran::InputEvent event;
    while (backend_.input->poll(&event)) {
        held_events_.push_back(event);
        if (event.type == velkoran::InputEventType::Quit ||
            (event.type == velkoran::InputEventType::KeyDown && event.key == velkoran::Key::F12)) {
            leave_seen_ = true;
        }
    }
}

std::vector<velkoran::InputEvent> Engine::take_held_events() {
    // Once the loop has the events, a close among them is its to act on.
    leave_seen_ = false;
    return std::exchange(held_events_, {});
}

void Engine::tick(std::uint64_t now_ms) {
    if (!clock_started_) {
        clock_.reset(now_ms);
        clock_started_ = true;
    } else {
        clock_.update(now_ms);
    }
    tick_active_scene();
    // The scripts' changes of the options since the last write, once its interval is over.
    config_.options.save_when_due(config_.options_cfg_path());
}

void Engine::tick_active_scene() {
    video_frame_ = false;
    scene_registry_.clock_ms = clock_.clock_ms;
    if (hero_scene_.video_playing() && tick_video()) return;

    const std::size_t pending_length = scene_host_.request().size();
    const AnimTickContext context = anim_context();
    scene_registry_.cursor_toolbars.tick_cursor_anim(context);
    scene_registry_.cursor_toolbars.tick_perm_anims(context);
    scene_registry_.camera.update_camera(hero_scene_.primary_x());
    tick_heroes();
    if (script_host_ != nullptr) {
        // Handlers of a game's timers one after the other, each a short piece of script work: with a
        // million timers due, the window is still answered (a leave seen) every little while, and a game
        // being left calls no more of them.
        auto next_poll = std::chrono::steady_clock::now() + kTimersPollEvery;
        timers_.tick(clock_.clock_ms, [this, &next_poll](std::string_view function) {
            if (leaving()) return;
            if (const auto now = std::chrono::steady_clock::now(); now >= next_poll) {
                if (poll_leave()) return;
                next_poll = now + kTimersPollEvery;
            }
            script_host_->call_python(function);
        });
    }
    decide_scene_request(pending_length);
    if (script_host_ != nullptr) {
        if (config_.astartw_settle) {
            settle_script_and_anims();
        } else {
            script_host_->resume_script();
        }
    }
    check_start_went_somewhere();
    scene_registry_.camera.tick_gamma_fade();
}

void Engine::check_start_went_somewhere() {
    if (!first_scene_pending_ || script_host_ == nullptr || exit_requested_ || !start_failure_.empty())
        return;
    // Something may still ask for the first scene: a script that waits, a video, a timer, an animation
    // whose end calls a script.
    if (!scene_host_.request().empty() || script_host_->in_flight() || hero_scene_.video_playing() ||
        !timers_.empty() || hero_scene_.anims().completion_pending()) {
        return;
    }
    // A picture the scripts put up themselves is something to show.
    if (scene_registry_.has_background()) return;
    fail_start("сценарии закончили запуск, не открыв ни одной сцены");
}

bool Engine::tick_video() {
    AviPlayer& player = AviPlayer::instance();
    hero_scene_.set_video_playing(player.tick());
    if (hero_scene_.video_playing()) {
        video_frame_ = true;
        return true;
    }
    // The video ended: the script waiting in StartAvi goes on, and the scene's background comes back.
    if (script_host_ != nullptr) script_host_->resume_script();
    scene_registry_.background_loaded = true;
    if (hero_scene_.video_playing()) {
        hero_scene_.set_video_playing(player.tick());
        if (hero_scene_.video_playing()) {
            video_frame_ = true;
            return true;
        }
    }
    player.clear_frame();
    return false;
}

void Engine::tick_heroes() {
    hero_scene_.tick(anim_context(), config_.options.GetOption(4));
}

void Engine::settle_script_and_anims() {
    // A script whose wait ended in a pass goes on to its next wait in the same frame, as long as each
    // pass sees it call the engine.
    std::int32_t calls = script_host_->api_calls;
    for (int pass = 0; pass < kSettlePasses; ++pass) {
        script_host_->resume_script();
        hero_scene_.anims().tick(anim_context());
        const std::int32_t now = script_host_->api_calls;
        if (now == calls) return;
        calls = now;
    }
    velkoran::log(LogLevel::Warning,
                  "Engine::settle_script_and_anims: settle-цикл упёрся в потолок (%d проходов)",
                  kSettlePasses);
}

void Engine::decide_scene_request(std::size_t pending_length) {
    const bool capture = scene_registry_.capture_requested;
    if (scene_request_due(pending_length, scene_host_.request(), capture)) {
        handle_scene_request();
        request_deferred_ = false;
    } else {
        request_deferred_ = capture;
    }
}

void Engine::fail_start(std::string reason, const std::string& detail) {
    // The player left while the start ran (a stuck script was cancelled for it): the game ends as asked,
    // which is no failed start.
    if (leaving() || !start_failure_.empty()) return;
    velkoran::log(LogLevel::Error, "Engine: the game cannot start: %s",
                  detail.empty() ? reason.c_str() : detail.c_str());
    start_failure_ = std::move(reason);
}

void Engine::handle_scene_request() {
    const std::string request = scene_host_.request();
    // A scene that is not entered changes nothing: what the level's scripts queued goes with it.
    const ScriptTimers::Mark timers_before = timers_.mark();
    const SceneRequestResult result = scene_host_.process_request(
        script_host_, resources_, config_, scene_registry_, hero_scene_, config_.options);
    if (result == SceneRequestResult::none) timers_.roll_back(timers_before);
    // The first scene the scripts ask for (not the exit) is the one the game opens with. Without scripts
    // (switched off) nothing is carried out, and the game runs without them.
    if (!request.empty() && request.front() != '@' && script_host_ != nullptr &&
        std::exchange(first_scene_pending_, false) && result != SceneRequestResult::exit &&
        scene_host_.current_level() == nullptr) {
        fail_start(first_scene_failure(request, false), first_scene_failure(request, true));
    }
    switch (result) {
        case SceneRequestResult::exit:
            exit_requested_ = true;
            break;
        case SceneRequestResult::level:
        case SceneRequestResult::menu:
        case SceneRequestResult::returned:
        case SceneRequestResult::save_loaded:
        case SceneRequestResult::new_game:
            timers_.clear();
            hero_scene_.anims().tick(anim_context());
            write_memory_report();
            break;
        case SceneRequestResult::none:
            break;
    }
}

std::string Engine::first_scene_failure(const std::string& request, bool with_files) const {
    const SceneHost::EntryFailure& failure = scene_host_.entry_failure();
    const std::string scene = "«" + failure.level + "»";
    switch (failure.kind) {
        case SceneHost::EntryFailure::Kind::background:
            // Its picture is what the player would see: without it the scene is a black screen.
            return "нет картинки первой сцены " + scene + (with_files ? " (" + failure.background + ")" : "");
        case SceneHost::EntryFailure::Kind::no_functions:
            return "в сценарии первой сцены " + scene + " нет ни Init, ни Start";
        case SceneHost::EntryFailure::Kind::import:
            return "первая сцена " + scene + " не загружается";
        case SceneHost::EntryFailure::Kind::none:
            break;
    }
    if (request.front() == '$') return "сохранённая игра «" + request.substr(1) + "» не загружается";
    return "первая сцена не открылась";
}

bool Engine::process_deferred_request() {
    if (!request_deferred_) return false;
    request_deferred_ = false;
    handle_scene_request();
    return true;
}

void Engine::tick_audio() {
    const int music_volume = config_.options.GetOption(2);
    audio_host_.update();
    SoundManager& sounds = SoundManager::instance();
    sounds.reap_finished();
    hero_scene_.music().tick(sounds, music_volume, static_cast<unsigned>(std::max(clock_.delta_ms, 0)));
}

std::uint32_t Engine::rest_ms(std::uint32_t limit_ms) const {
    if (video_frame_ || hero_scene_.video_playing() || exit_requested_ || request_deferred_) return 0;
    if (script_host_ != nullptr && script_host_->in_flight()) return 0;
    if (!scene_host_.request().empty() || timers_.pending_count() != 0 || scene_host_.window_size_pending())
        return 0;
    const Camera& camera = scene_registry_.camera;
    // A new background is taken at the next update.
    if (camera.scroll_speed != 0 || camera.gamma_from != camera.gamma_to ||
        scene_registry_.capture_requested || scene_registry_.background_loaded)
        return 0;
    if (!hero_scene_.music().settled(config_.options.GetOption(2)) || SoundManager::instance().plays_to_end())
        return 0;
    for (const auto& hero : hero_scene_.heroes())
        if (hero->walking()) return 0;

    std::uint32_t rest = limit_ms;
    const auto clock = static_cast<std::uint32_t>(clock_.clock_ms);
    const auto take = [&rest, clock](const AnimObject* anim) {
        if (anim == nullptr) return;
        if (const std::optional<std::uint32_t> due = anim->ms_to_next_step(clock))
            rest = std::min(rest, *due);
    };
    for (const auto& anim : hero_scene_.anims().current())
        take(anim.get());
    const CursorToolbars& toolbars = scene_registry_.cursor_toolbars;
    for (const auto& anim : toolbars.perm_anims)
        take(anim.get());
    if (toolbars.cursor_index >= 0 &&
        static_cast<std::size_t>(toolbars.cursor_index) < toolbars.cursor_anims.size())
        take(toolbars.cursor_anims[static_cast<std::size_t>(toolbars.cursor_index)].get());
    if (const std::optional<std::uint32_t> due = timers_.ms_to_next_due(clock_.clock_ms))
        rest = std::min(rest, *due);
    return rest;
}

void Engine::report_held_memory() {
    if (!memory_report_held_) return;
    memory_report_held_ = false;
    write_memory_report();
}

void Engine::write_memory_report() {
    // The window's figures are the main thread's to read.
    if (off_main_thread_) {
        memory_report_held_ = true;
        return;
    }
    const std::uint64_t resident = backend_.system ? backend_.system->resident_memory_bytes() : 0;
    const std::string level = scene_host_.current_level_name();
    const std::uint64_t blob_bytes = resources_.cached_blob_bytes();
    const std::uint64_t mult_bytes = resources_.cached_mult_bytes();
    const int modules = script_host_ != nullptr ? script_host_->loaded_module_count() : 0;
    velkoran::log(LogLevel::Info,
                  "mem: scene=%s | ws=%zu KB | scenes_cached=%zu | rss_cache_bytes=%zu KB mult_cache=%zu "
                  "mult_cache_bytes=%zu KB rss_entries=%zu py_modules=%d",
                  level.c_str(), kb(resident), scene_host_.level_count(), kb(blob_bytes),
                  resources_.cached_mult_count(), kb(mult_bytes), resources_.index().size(), modules);

    const std::uint64_t object_bytes = scene_registry_.objects_memory_estimate();
    const std::uint64_t hero_bytes = hero_scene_.heroes_memory_estimate();
    const std::uint64_t scene_anim_bytes = hero_scene_.anims().memory_estimate();
    const std::uint64_t perm_bytes = scene_registry_.cursor_toolbars.perm_anims_memory();
    const std::uint64_t background_bytes = scene_registry_.background.pixels.size();
    const std::uint64_t mask_bytes =
        scene_registry_.mask.full.values.size() + scene_registry_.mask.small.values.size();
    velkoran::log(
        LogLevel::Info,
        "mem: scene_objects=%zu (%zu KB) heroes=%zu (%zu KB) scene_anims=%zu (%zu KB) perm_anims=%zu "
        "(%zu KB) bg=%zu KB mask=%zu KB",
        scene_registry_.object_count(), kb(object_bytes), hero_scene_.hero_count(), kb(hero_bytes),
        hero_scene_.anims().size(), kb(scene_anim_bytes),
        live_count(scene_registry_.cursor_toolbars.perm_anims), kb(perm_bytes), kb(background_bytes),
        kb(mask_bytes));

    const std::uint64_t level_anim_bytes = scene_host_.level_anims_memory();
    velkoran::log(LogLevel::Info,
                  "mem: all_scene_anims=%zu KB (active-only was %zu KB, across %zu cached scenes)",
                  kb(level_anim_bytes), kb(scene_anim_bytes), scene_host_.level_count());

    std::uint64_t texture_count = 0;
    std::uint64_t texture_bytes = 0;
    if (backend_.graphics) backend_.graphics->texture_stats(&texture_count, &texture_bytes);
    const std::uint64_t sound_bytes = SoundManager::instance().held_bytes();
    const std::uint64_t accounted = background_bytes + texture_bytes + mask_bytes + sound_bytes + blob_bytes +
                                    mult_bytes + object_bytes + hero_bytes + perm_bytes + level_anim_bytes;
    const std::uint64_t unaccounted = accounted < resident ? resident - accounted : 0;
    velkoran::log(LogLevel::Info,
                  "mem: textures=%zu (%zu KB) sound_slots=%zu KB | accounted=%zu KB unaccounted=%zu KB",
                  static_cast<std::size_t>(texture_count), kb(texture_bytes), kb(sound_bytes), kb(accounted),
                  kb(unaccounted));
}

}  // namespace tamrel
