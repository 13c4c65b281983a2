#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/interfaces/cli_options.h"

namespace velkoran {

// Reads the arguments after the program's name. Unknown arguments are warned about and skipped; an
// option that lacks its value asks for the usage text and ends the parsing.
CliOptions parse_command_line(int argc, const char* const* argv);

// Prints the usage text to stderr; a null or empty name prints as "velkoran".
void print_usage(const char* program);

// Option values and optional environment booleans: false only for "0", "false", "no", "off" in any
// letter case; any other text, the empty one included, is true.
bool parse_bool(std::string_view text);

// Not given for an unset or empty variable, else parse_bool of its value.
std::optional<bool> env_flag(const char* name);

// Environment switches: exactly "1", "true", "yes", "on" or any value starting with y/Y is on; everything
// else (including unset, empty and capitalised words) is off.
bool env_enabled(const char* name);

// Weakly canonical form, or the lexically normal form when the file system cannot be queried. Empty stays
// empty.
std::filesystem::path normalize_path(const std::filesystem::path& path);

}  // namespace velkoran

namespace tamrel {

inline constexpr const char* kLocalDevFileName = "velkoran.local";

// The game folder from --game-dir (even an empty one), else VELKORAN_GAME_DIR, else velkoran.local;
// empty when no source names one.
std::filesystem::path resolve_game_dir(const velkoran::CliOptions& options);

// The first velkoran.local found from each start folder upwards (the folder and at most 7 ancestors).
std::optional<std::filesystem::path> find_local_dev_file(
    std::span<const std::filesystem::path> start_folders);

// The same search from the working directory, then from the executable's folder.
std::optional<std::filesystem::path> find_local_dev_file();

// The folder named by the file's last "game_dir = ..." line or bare path line; nothing when the file cannot
// be read or names none. A "game_dir=" line without a value names the empty folder.
std::optional<std::filesystem::path> read_local_dev_file(const std::filesystem::path& file);

// Whether the running executable is the first family's test program.
bool is_test_executable();

}  // namespace tamrel
