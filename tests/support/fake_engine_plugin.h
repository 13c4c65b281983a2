#pragma once

// An engine family that only detects: a folder is one of its games when it holds its marker file
// ("fake-game.txt" unless told otherwise) with the game id on its first line and the title on its second.
// Header-only; whoever includes it links velkoran_contracts.

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/engine_plugin.h"
#include "platform/file_system.h"

namespace velkoran::test {

inline constexpr const char* kFakeGameFile = "fake-game.txt";

// Makes `folder` (and its parents) a game folder of the fake family with that marker.
inline void write_fake_game(const std::filesystem::path& folder, std::string_view game_id,
                            std::string_view title, std::string_view marker = kFakeGameFile) {
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / marker, std::ios::binary);
    out << game_id << '\n' << title << '\n';
}

class FakeEnginePlugin final : public IEnginePlugin {
  public:
    explicit FakeEnginePlugin(std::string id = "fake", std::string name = "Fake Engine", int confidence = 100,
                              std::string marker = kFakeGameFile)
        : id_(std::move(id)), name_(std::move(name)), confidence_(confidence), marker_(std::move(marker)) {}

    std::string id() const override { return id_; }
    std::string display_name() const override { return name_; }

    std::vector<GameCandidate> detect(const std::filesystem::path& folder, FileSystem& fs) override {
        const auto bytes = fs.read_all(folder / marker_);
        if (!bytes) return {};
        const std::string text(bytes->begin(), bytes->end());
        const std::size_t first_end = text.find('\n');
        GameCandidate candidate;
        candidate.engine_id = id_;
        candidate.game_id = text.substr(0, first_end);
        if (first_end != std::string::npos) {
            const std::size_t second_end = text.find('\n', first_end + 1);
            candidate.title =
                text.substr(first_end + 1,
                            second_end == std::string::npos ? std::string::npos : second_end - first_end - 1);
        }
        candidate.game_dir = folder;
        candidate.confidence = confidence_;
        return {candidate};
    }

    std::unique_ptr<IGameEngine> create(const GameCandidate&, Backend&) override { return nullptr; }

  private:
    std::string id_;
    std::string name_;
    int confidence_;
    std::string marker_;
};

}  // namespace velkoran::test
