/*
 * Connects the second engine family to the host. detect scores a folder by its lowercased file
 * names, and create wraps a vrlenk::Engine in GorvathGameEngine, which the shared game loop drives
 * through its LoopEngine overrides. Work the engine does for the game runs under a log meter tied
 * to the engine's log budget. A game its budget stopped comes back as a failure from run and
 * start_failure.
 */
#include "engines/vrlenk/gorvath_engine_plugin.h"

#include <string_view>
#include <unordered_set>

#include "backends/backend.h"
#include "backends/input/input_backend.h"
#include "contracts/frame_hook.h"
#include "contracts/game_candidate.h"
#include "engines/vrlenk/data/game_paths.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/engine/engine.h"
#include "engines/vrlenk/engine/input_dispatch.h"
#include "engines/vrlenk/game_loop.h"
#include "platform/ascii.h"
#include "platform/end_lines.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/readable_text.h"

namespace gorvath {

namespace {

using velkoran::LogLevel;

constexpr const char* kEngineId = "gorvath_engine";

bool ends_with_extension(const std::string& name, std::string_view extension) {
    // detect passes names already lowercased, so the match ignores case overall.
    return name.size() >= 4 && std::string_view(name).ends_with(extension);
}

// One launch of a game: the engine, held by value, driven by the main loop on the calling thread.
class GorvathGameEngine final : public velkoran::IGameEngine, private LoopEngine {
  public:
    // game_dir is declared before engine, so it is initialized first and the engine's paths can be
    // built from it.
    GorvathGameEngine(const velkoran::GameCandidate& candidate, velkoran::Backend& platform,
                      std::string title, std::string renderer_name, vrlenk::GameProfile profile)
        : game_dir(candidate.game_dir),
          backend(&platform),
          window_title(std::move(title)),
          renderer(std::move(renderer_name)),
          engine(vrlenk::GamePaths::FromFolder(game_dir), std::move(profile)) {}

    int run() override {
        // The game's end line where the game cannot write it then (its X server gone).
        const velkoran::EndLines::Scope end_line("GorvathGameEngine::run: the game ends: ");
        // Passes this object to the loop as its engine, together with the backend's input and
        // graphics, the frame hook, the title and the folder.
        const int result =
            RunGameLoop(*this, *backend->input, *backend->graphics, frame_hook, window_title, game_dir);
        // A game its budget ended ends as a failed one.
        return engine.GameEndedWhy().empty() ? result : 1;
    }

    std::string start_failure() const override {
        // A non-empty GameEndedWhy means the log budget ended the game. The message returned says
        // the game wrote more to its log than it was allowed.
        if (engine.GameEndedWhy().empty()) return {};
        return "игра остановлена: она написала в журнал больше, чем ей позволено";
    }

    void set_frame_hook(velkoran::IFrameHook* hook) override {
        frame_hook = hook;
        engine.presenter.SetFrameHook(hook);
        // The menu action captures this, so the hook must not call it once this engine is gone.
        if (hook != nullptr) hook->set_game_menu_action([this] { open_game_menu(); });
    }

    void open_game_menu() { OpenGameMenu(engine.state, engine.input); }

  private:
    // What the engine does for the game, from its start to its end, counts in the game's log budget (its
    // steps count themselves); the loop's own lines do not.
    template <typename Work>
    auto Metered(Work work) {
        // The meter lives only while work() runs, so lines logged by the loop outside these calls
        // are not counted.
        const velkoran::ScopedLogMeter metered(&*engine.log_budget);
        return work();
    }

    bool Initialize() override {
        return Metered([this] { return engine.Initialize(*backend, window_title, renderer); });
    }
    bool Running() const override { return engine.state.running; }
    bool Stepping() const override { return engine.state.stepping; }
    std::int32_t StepInterval() const override { return engine.state.step_interval; }
    void DispatchInput(const velkoran::InputEvent& event) override {
        Metered([&] { vrlenk::DispatchInputEvent(engine, *backend->graphics, event); });
    }
    // Step is not wrapped in Metered: the engine's steps meter themselves.
    void Step() override { engine.Step(); }
    void RenderFrame() override {
        Metered([this] { engine.RenderFrame(); });
    }
    void Shutdown() override {
        Metered([this] { engine.Shutdown(); });
    }
    std::string EndReason() const override { return engine.EndReason(); }

    std::filesystem::path game_dir;
    velkoran::Backend* backend;
    std::string window_title;
    std::string renderer;
    vrlenk::Engine engine;
    velkoran::IFrameHook* frame_hook = nullptr;
};

}  // namespace

std::string GorvathEnginePlugin::id() const {
    return kEngineId;
}

std::string GorvathEnginePlugin::display_name() const {
    return "Движок Ворленк";
}

std::vector<velkoran::GameCandidate> GorvathEnginePlugin::detect(const std::filesystem::path& folder,
                                                                 velkoran::FileSystem& fs) {
    std::unordered_set<std::string> names;
    // Lowercasing makes detection ignore case. Names that differ only in case collapse into one
    // entry.
    for (const std::filesystem::path& entry : fs.list_directory(folder)) {
        names.insert(velkoran::ascii_lower(entry.filename().string()));
    }

    velkoran::GameCandidate candidate;
    candidate.engine_id = kEngineId;
    candidate.game_dir = folder;
    // Every candidate asks for an 800 by 600 frame, known game or not.
    candidate.width = 800;
    candidate.height = 600;
    const vrlenk::GameProfile profile = vrlenk::DetectGame(names);
    // game_id is taken from the profile number even when it is 0, as for an unrecognized folder.
    candidate.game_id = vrlenk::GameIdFromNumber(profile.number);
    if (profile.number != 0) {
        candidate.title = profile.title;
        candidate.confidence = 100;
    } else {
        bool has_quest = false;
        bool has_archive = false;
        for (const std::string& name : names) {
            has_quest = has_quest || ends_with_extension(name, ".qst");
            has_archive = has_archive || ends_with_extension(name, ".res");
        }
        candidate.title = "Vorlenk (unrecognized)";
        // A score of 40 needs sounds.res, at least one .qst and at least one .res name, and
        // sounds.res itself counts as the .res. For example, a folder with sounds.res and a.qst
        // scores 40; without the .qst it scores 10.
        candidate.confidence = (names.contains("sounds.res") && has_quest && has_archive) ? 40 : 10;
    }

    // The folder and title go through loggable_name before they reach the log.
    velkoran::log(LogLevel::Info, "GorvathEnginePlugin::detect: %s → game_id=%s confidence=%d (%s)",
                  velkoran::loggable_name(folder.string()).c_str(), candidate.game_id.c_str(),
                  candidate.confidence, velkoran::loggable_name(candidate.title).c_str());
    return {candidate};
}

std::unique_ptr<velkoran::IGameEngine> GorvathEnginePlugin::create(const velkoran::GameCandidate& candidate,
                                                                   velkoran::Backend& backend) {
    // The profile is looked up again from game_id rather than carried over from detect. Each
    // engine gets its own copy of renderer_.
    return std::make_unique<GorvathGameEngine>(candidate, backend, WindowTitle(candidate), renderer_,
                                               ProfileForGameId(candidate.game_id));
}

}  // namespace gorvath
