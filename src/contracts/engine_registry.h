#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "contracts/engine_plugin.h"
#include "contracts/game_candidate.h"

namespace velkoran {

class FileSystem;

// The engine families in registration order. The process keeps one (`instance`); tests may make their own.
class EngineRegistry {
  public:
    EngineRegistry() = default;
    ~EngineRegistry();
    EngineRegistry(const EngineRegistry&) = delete;
    EngineRegistry& operator=(const EngineRegistry&) = delete;

    static EngineRegistry& instance();

    // Takes ownership; null is ignored.
    void add(std::unique_ptr<IEnginePlugin> plugin);

    // The first plugin whose id equals `engine_id` exactly; null when none does. The registry keeps it.
    IEnginePlugin* find(std::string_view engine_id) const;

    // Every plugin's candidates, highest confidence first; ties keep registration order.
    std::vector<GameCandidate> detect(const std::filesystem::path& folder, FileSystem& fs) const;

    std::size_t size() const { return plugins_.size(); }
    const std::vector<std::unique_ptr<IEnginePlugin>>& plugins() const { return plugins_; }

    // Drops every plugin, in registration order; for tests that reuse the process-wide registry.
    void clear();

  private:
    std::vector<std::unique_ptr<IEnginePlugin>> plugins_;
};

}  // namespace velkoran
