#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "contracts/game_candidate.h"

namespace velkoran {

class FileSystem;
class IFrameHook;
struct Backend;

// One running game, made by a plugin for one launch.
class IGameEngine {
  public:
    virtual ~IGameEngine() = default;
    // Runs the game to its end on the calling thread; returns its exit code.
    virtual int run() = 0;
    // After a run that returned 1: why the game could not start, in words for the player; empty when the
    // engine has none to give.
    virtual std::string start_failure() const { return {}; }
    // The hook is offered events and frames by the game loop; it outlives the engine. Null is allowed.
    virtual void set_frame_hook(IFrameHook* hook) {}
};

// An engine family's entry point.
class IEnginePlugin {
  public:
    virtual ~IEnginePlugin() = default;
    virtual std::string id() const = 0;
    virtual std::string display_name() const = 0;
    // Inspects the folder through `fs`; never fails, never throws.
    virtual std::vector<GameCandidate> detect(const std::filesystem::path& folder, FileSystem& fs) = 0;
    // Null when no game engine can be made.
    virtual std::unique_ptr<IGameEngine> create(const GameCandidate& candidate, Backend& backend) = 0;
};

}  // namespace velkoran
