#include "engines/tamrel/tamrel_engine_plugin.h"

#include "app/interfaces/game_candidate.h"
#include "platform/log.h"

namespace tamrel {

namespace {

using velkoran::LogLevel;

constexpr const char* kEngineId = "tamrel_engine";

// Stands in for the family's application until it can run games: it says so and fails the launch.
class TamrelGameEngine final : public velkoran::IGameEngine {
  public:
    explicit TamrelGameEngine(std::filesystem::path game_dir) : game_dir_(std::move(game_dir)) {}

    int run() override {
        velkoran::log(LogLevel::Error, "TamrelGameEngine::run: the Tamrel engine cannot run games yet (%s)",
                      game_dir_.string().c_str());
        return 1;
    }

  private:
    std::filesystem::path game_dir_;
};

}  // namespace

std::string TamrelEnginePlugin::id() const {
    return kEngineId;
}

std::string TamrelEnginePlugin::display_name() const {
    return "Tamrel Engine";
}

std::vector<velkoran::GameCandidate> TamrelEnginePlugin::detect(const std::filesystem::path& folder,
                                                                velkoran::FileSystem& fs) {
    // Until the game profiles are known every folder is the unknown game at the lowest confidence.
    velkoran::GameCandidate candidate;
    candidate.engine_id = kEngineId;
    candidate.game_id = "unknown";
    candidate.title = "Unknown game";
    candidate.game_dir = folder;
    candidate.width = 800;
    candidate.height = 600;
    candidate.confidence = 10;
    velkoran::log(LogLevel::Info, "TamrelEnginePlugin::detect: %s → game_id=%s confidence=%d (%s)",
                  folder.string().c_str(), candidate.game_id.c_str(), candidate.confidence,
                  candidate.title.c_str());
    return {candidate};
}

std::unique_ptr<velkoran::IGameEngine> TamrelEnginePlugin::create(const velkoran::GameCandidate& candidate,
                                                                  velkoran::Backend& backend) {
    return std::make_unique<TamrelGameEngine>(candidate.game_dir);
}

}  // namespace tamrel
