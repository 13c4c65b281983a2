#pragma once

#include <string>

#include "contracts/cli_options.h"
#include "contracts/game_candidate.h"

namespace velkoran {

struct Backend;
class EngineRegistry;
class IFrameHook;
struct LauncherModeHooks;

// Reads the command line, registers both engine families in the process-wide registry and starts the
// game folder's best candidate, or runs the launcher when no folder is known. Returns the process exit code.
// `launcher_hooks` (tests only; may be null) are handed to launcher mode.
int run_bootstrap(Backend& backend, int argc, const char* const* argv,
                  const LauncherModeHooks* launcher_hooks = nullptr);

// Adds both engine families to `registry` as the program registers them; the order decides ties in
// detection. `renderer` is the second family's (see renderer_name_from_args).
void register_engine_families(EngineRegistry& registry, const CliOptions& options,
                              const std::string& renderer);

// Creates the candidate's game engine, hands it the hook (may be null), runs it and returns its result;
// 1 when no engine can be made. When the game did not start (no engine, or a run that ended with 1),
// `start_failure` (may be null) gets the reason, for the player; else it is left empty.
int launch_game(EngineRegistry& registry, Backend& backend, const GameCandidate& candidate, IFrameHook* hook,
                std::string* start_failure = nullptr);

// The second family's renderer: the first --renderer value of the raw arguments, else VELKORAN_RENDERER,
// else "auto". The parsed options keep the last value instead.
std::string renderer_name_from_args(int argc, const char* const* argv);

}  // namespace velkoran
