#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace velkoran {

// Option values and optional environment booleans: false only for "0", "false", "no", "off" in any
// letter case; any other text, the empty one included, is true.
bool parse_bool(std::string_view text);

// Not given for an unset or empty variable, else parse_bool of its value.
std::optional<bool> env_flag(const char* name);

// Environment switches: exactly "1", "true", "yes", "on" or any value starting with y/Y is on; everything
// else (including unset, empty and capitalised words) is off.
bool env_enabled(const char* name);

// A memory size given in whole MiB: digits only, at least 1, and few enough that the bytes fit 64 bits.
std::optional<std::uint64_t> parse_mebibytes(std::string_view text);

// Weakly canonical form, or the lexically normal form when the file system cannot be queried. Empty stays
// empty.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// Whether the running executable is the first family's test program.
bool is_test_executable();

}  // namespace velkoran
