#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>

#include "contracts/cli_options.h"

namespace velkoran {

// Reads the arguments after the program's name. Unknown arguments are warned about and skipped; an
// option that lacks its value asks for the usage text and ends the parsing.
CliOptions parse_command_line(int argc, const char* const* argv);

// Prints the usage text (to stderr unless told otherwise); a null or empty name prints as "velkoran".
void print_usage(const char* program, std::FILE* out = stderr);

// Prints the program's name and version, and the system it was built for.
void print_version(std::FILE* out);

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

}  // namespace tamrel
