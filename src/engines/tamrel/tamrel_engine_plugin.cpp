#include "engines/tamrel/tamrel_engine_plugin.h"

#include <optional>

#include "contracts/game_candidate.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/script/host/script_process.h"
#include "platform/ascii.h"
#include "platform/end_lines.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/stop_signal.h"

namespace tamrel {

namespace {

using velkoran::LogLevel;

constexpr const char* kEngineId = "tamrel_engine";

// One launch of a game: the application over the backend bundle, with the folder and options it
// starts from.
class TamrelGameEngine final : public velkoran::IGameEngine {
  public:
    TamrelGameEngine(velkoran::Backend& backend, const velkoran::GameCandidate& candidate,
                     velkoran::CliOptions options)
        : application_(std::in_place, backend), game_dir_(candidate.game_dir), options_(std::move(options)) {
        application_->set_game_title(candidate.title);
    }

    // The game and every object of its interpreter are gone, and its interpreter has ended, before the
    // next game's is started: it comes up while the launcher shows its library again, which does not wait
    // for it, and holds nothing of any game. A program asked to end starts none.
    ~TamrelGameEngine() override {
        const bool start_next =
            application_->engine().next_interpreter_wanted() && !velkoran::StopSignal::requested();
        application_.reset();
        if (start_next) script::ScriptProcess::start_early();
    }

    int run() override {
        // The game's end line where the game cannot write it then (its X server gone).
        const velkoran::EndLines::Scope end_line("Application: the game ends: ");
        if (!application_->start(game_dir_, options_)) return 1;
        return application_->run();
    }
    void set_frame_hook(velkoran::IFrameHook* hook) override { application_->set_frame_hook(hook); }
    std::string start_failure() const override { return application_->engine().start_failure(); }

  private:
    std::optional<Application> application_;
    std::filesystem::path game_dir_;
    velkoran::CliOptions options_;
};

}  // namespace

std::string TamrelEnginePlugin::id() const {
    return kEngineId;
}

std::string TamrelEnginePlugin::display_name() const {
    return "Движок Тамрел";
}

std::vector<velkoran::GameCandidate> TamrelEnginePlugin::detect(const std::filesystem::path& folder,
                                                                velkoran::FileSystem& fs) {
    // Names of everything in the folder (files and folders: "Resources" is a folder), lower-cased. An
    // unreadable folder is a folder without names.
    NameSet names;
    for (const std::filesystem::path& entry : fs.list_directory(folder)) {
        names.insert(velkoran::ascii_lower(entry.filename().string()));
    }
    const GameProfile profile = match_game_profile(names);

    velkoran::GameCandidate candidate;
    candidate.engine_id = kEngineId;
    candidate.game_id = game_id_name(profile.id);
    candidate.title = profile.title;
    candidate.game_dir = folder;
    candidate.width = profile.canvas_width;
    candidate.height = profile.canvas_height;
    candidate.confidence = profile.id != 0 ? 100 : has_resource_markers(names) ? 40 : 10;
    velkoran::log(LogLevel::Info, "TamrelEnginePlugin::detect: %s → game_id=%s confidence=%d (%s)",
                  velkoran::loggable_name(folder.string()).c_str(), candidate.game_id.c_str(),
                  candidate.confidence, velkoran::loggable_name(candidate.title).c_str());
    return {candidate};
}

std::unique_ptr<velkoran::IGameEngine> TamrelEnginePlugin::create(const velkoran::GameCandidate& candidate,
                                                                  velkoran::Backend& backend) {
    return std::make_unique<TamrelGameEngine>(backend, candidate, options_);
}

}  // namespace tamrel
