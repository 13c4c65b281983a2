#pragma once

#include <filesystem>

#include "contracts/cli_options.h"
#include "engines/tamrel/resources/runtime_config.h"

namespace tamrel {

// Fills the record for one launch: the game folder's profile (which also selects the save formats and the
// canvas size) and options.cfg, then each switch from the command line, else the environment, else its
// default; logs what it chose. Always true.
bool configure_runtime(RuntimeConfig& config, const std::filesystem::path& folder,
                       const velkoran::CliOptions& cli);

}  // namespace tamrel
