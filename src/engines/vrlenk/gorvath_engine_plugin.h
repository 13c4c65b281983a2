#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contracts/engine_plugin.h"

namespace gorvath {

// The second engine family's entry. Keeps the renderer name for every game engine it makes.
class GorvathEnginePlugin final : public velkoran::IEnginePlugin {
  public:
    explicit GorvathEnginePlugin(std::string renderer) : renderer_(std::move(renderer)) {}

    std::string id() const override;
    std::string display_name() const override;
    // Exactly one candidate for any folder: 100 for a known game, 40 when the family's files are there,
    // else 10.
    std::vector<velkoran::GameCandidate> detect(const std::filesystem::path& folder,
                                                velkoran::FileSystem& fs) override;
    std::unique_ptr<velkoran::IGameEngine> create(const velkoran::GameCandidate& candidate,
                                                  velkoran::Backend& backend) override;

    const std::string& renderer() const { return renderer_; }

  private:
    std::string renderer_;
};

}  // namespace gorvath
