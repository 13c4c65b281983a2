#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "contracts/engine_plugin.h"

namespace tamrel {

// The first engine family's entry. Keeps the parsed command line for every game engine it makes.
class TamrelEnginePlugin final : public velkoran::IEnginePlugin {
  public:
    explicit TamrelEnginePlugin(velkoran::CliOptions options) : options_(std::move(options)) {}

    std::string id() const override;
    std::string display_name() const override;
    // Exactly one candidate for any folder, so an unrecognised folder can still be launched.
    std::vector<velkoran::GameCandidate> detect(const std::filesystem::path& folder,
                                                velkoran::FileSystem& fs) override;
    std::unique_ptr<velkoran::IGameEngine> create(const velkoran::GameCandidate& candidate,
                                                  velkoran::Backend& backend) override;

    const velkoran::CliOptions& options() const { return options_; }

  private:
    velkoran::CliOptions options_;
};

}  // namespace tamrel
