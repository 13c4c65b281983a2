#include "engines/vrlenk/gorvath_engine_plugin.h"

#include <string_view>
#include <unordered_set>

#include "app/interfaces/game_candidate.h"
#include "engines/vrlenk/data/game_profile.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace gorvath {

namespace {

using velkoran::LogLevel;

constexpr const char* kEngineId = "gorvath_engine";

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool ends_with_extension(const std::string& name, std::string_view extension) {
    return name.size() >= 4 && std::string_view(name).ends_with(extension);
}

// Stands in for the family's engine until it can run games: it says so and fails the launch.
class GorvathGameEngine final : public velkoran::IGameEngine {
  public:
    explicit GorvathGameEngine(std::filesystem::path game_dir) : game_dir_(std::move(game_dir)) {}

    int run() override {
        velkoran::log(LogLevel::Error, "GorvathGameEngine::run: the Vorlenk engine cannot run games yet (%s)",
                      game_dir_.string().c_str());
        return 1;
    }

  private:
    std::filesystem::path game_dir_;
};

}  // namespace

std::string GorvathEnginePlugin::id() const {
    return kEngineId;
}

std::string GorvathEnginePlugin::display_name() const {
    return "Vorlenk Engine";
}

std::vector<velkoran::GameCandidate> GorvathEnginePlugin::detect(const std::filesystem::path& folder,
                                                                 velkoran::FileSystem& fs) {
    std::unordered_set<std::string> names;
    for (const std::filesystem::path& entry : fs.list_directory(folder)) {
        names.insert(ascii_lower(entry.filename().string()));
    }

    velkoran::GameCandidate candidate;
    candidate.engine_id = kEngineId;
    candidate.game_dir = folder;
    candidate.width = 800;
    candidate.height = 600;
    const vrlenk::GameProfile profile = vrlenk::DetectGame(names);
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
        candidate.confidence = (names.contains("sounds.res") && has_quest && has_archive) ? 40 : 10;
    }

    velkoran::log(LogLevel::Info, "GorvathEnginePlugin::detect: %s → game_id=%s confidence=%d (%s)",
                  folder.string().c_str(), candidate.game_id.c_str(), candidate.confidence,
                  candidate.title.c_str());
    return {candidate};
}

std::unique_ptr<velkoran::IGameEngine> GorvathEnginePlugin::create(const velkoran::GameCandidate& candidate,
                                                                   velkoran::Backend& backend) {
    return std::make_unique<GorvathGameEngine>(candidate.game_dir);
}

}  // namespace gorvath
