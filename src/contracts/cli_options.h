#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velkoran {

// The parsed command line; an empty optional means the option was not given.
struct CliOptions {
    std::optional<std::filesystem::path> game_dir;
    bool show_usage = false;
    bool usage_error = false;  // the usage text is shown for an option that lacked its value
    bool show_version = false;
    bool verbose = false;
    std::optional<std::string> script_backend;
    std::optional<bool> rgb565_parity;
    std::optional<std::string> renderer;
    std::optional<std::string> shader_pack;
    std::optional<bool> astartw_settle;
    std::optional<bool> pyc_cache;
    std::optional<bool> debug;
};

}  // namespace velkoran
