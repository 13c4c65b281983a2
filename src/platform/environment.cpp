/*
 * Turns settings text and environment variables into booleans and memory sizes, puts paths in a
 * normal form, and tells whether the running program is the test executable.
 */
#include "platform/environment.h"

#include <string>
#include <system_error>

#include "platform/ascii.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace fs = std::filesystem;

bool parse_bool(std::string_view text) {
    // Lowering first makes "OFF" and "Off" false just as "off" is.
    const std::string lowered = ascii_lower(text);
    return !(lowered == "0" || lowered == "false" || lowered == "no" || lowered == "off");
}

std::optional<bool> env_flag(const char* name) {
    const std::string value = getenv_string(name);
    if (value.empty()) return std::nullopt;
    return parse_bool(value);
}

bool env_enabled(const char* name) {
    const std::string value = getenv_string(name);
    if (value.empty()) return false;
    // Case matters here: "Off" matches neither list and is off only because its first byte is not
    // y/Y, while "YES" is on through its first byte.
    if (value == "0" || value == "false" || value == "no" || value == "off") return false;
    if (value == "1" || value == "true" || value == "yes" || value == "on") return true;
    return value[0] == 'y' || value[0] == 'Y';
}

std::optional<std::uint64_t> parse_mebibytes(std::string_view text) {
    // Twelve digits keep the value below 10^12, and 10^12 MiB times 1048576 is about 1.05e18
    // bytes, under 2^64 (about 1.8e19), so neither this loop nor the size in bytes overflows.
    if (text.empty() || text.size() > 12) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value == 0) return std::nullopt;
    return value;
}

fs::path normalize_path(const fs::path& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(path, ec);
    // The lexical form only tidies "." and ".." components in the text; no link is followed.
    if (ec) return path.lexically_normal();
    return canonical;
}

bool is_test_executable() {
    const fs::path exe = executable_path();
    if (exe.empty()) return false;
    const fs::path name = exe.filename();
    return name == "tamrel_tests.exe" || name == "tamrel_tests";
}

}  // namespace velkoran
