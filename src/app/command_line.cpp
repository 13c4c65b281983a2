/*
 * Turns the command line into CliOptions by matching each argument against a fixed table of option
 * names and the way each takes its value, and prints the usage and version texts. Bare words go
 * through apply_flag and values through apply_value, so a repeated option keeps its last value.
 * The tamrel half picks the game folder: the parsed --game-dir, then VELKORAN_GAME_DIR, then a
 * folder named in a local file found by walking up from the working folder and the program's
 * folder, read only when it belongs to the running user or root.
 */
#include "app/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/program_info.h"
#include "platform/system_backend.h"

// The system the build was made on and for ("Debian GNU/Linux 12 (bookworm)"), set by the build.
#ifndef VELKORAN_BUILT_FOR
#define VELKORAN_BUILT_FOR "an unnamed system"
#endif

namespace velkoran {

namespace fs = std::filesystem;

namespace {

// One "%s" for the program's name; no other conversion may appear in the text.
constexpr const char kUsageFormat[] =
    "Usage: %s [OPTION]...\n"
    "Plays classic Russian point-and-click adventure games of two engine families (Tamrel, Vrlenk) from\n"
    "a game's install folder. Without a game folder it opens the launcher, the library of your games.\n"
    "\n"
    "Options:\n"
    "  --game-dir PATH         start the game in PATH directly, without the launcher\n"
    "  --renderer NAME         the presenter: auto (the default) or hardware, OpenGL with the upscaling\n"
    "                          filters (F9 steps through them), SDL's renderer where OpenGL fails;\n"
    "                          software, SDL's software renderer; or the name of an SDL render driver\n"
    "  --shader-pack PATH      Tamrel: a libretro .glslp shader preset, added to the F9 filters (OpenGL\n"
    "                          presenter only)\n"
    "  --rgb565-parity[=0|1]   Tamrel: compose sprites and pictures at the original 16-bit colour\n"
    "                          precision (by default as the game's profile says)\n"
    "  --astartw-settle[=0|1]  Tamrel: the AStartW, Setxy, AStartW settle of the game's scripts (on by\n"
    "                          default)\n"
    "  --script-backend NAME   Tamrel: pocketpy (the default) runs the game's scripts in the embedded\n"
    "                          CPython interpreter; python152 runs none of them\n"
    "  --pyc-cache             Tamrel: compile the game's translated scripts to bytecode once and\n"
    "                          import that\n"
    "  --debug                 Tamrel: the debug tools (F5 status bar; M, O, P: walk mask, hotspot and\n"
    "                          path overlays)\n"
    "  -v, --verbose           write debug log lines too\n"
    "  --version               print the version and the release it was built for, and exit\n"
    "  -h, --help              print this text and exit\n"
    "A value may also follow an equals sign (--game-dir=PATH). For the [=0|1] options 0, false, no and\n"
    "off switch off; any other value, or none, switches on.\n"
    "\n"
    "Environment:\n"
    "  VELKORAN_GAME_DIR       the game folder when --game-dir is not given\n"
    "  VELKORAN_RENDERER, VELKORAN_SHADER\n"
    "                          as --renderer and --shader-pack\n"
    "  TAMREL_RGB565_PARITY, TAMREL_ASTARTW_SETTLE, TAMREL_SCRIPT_BACKEND, TAMREL_PYC_CACHE, TAMREL_DEBUG\n"
    "                          as the options of those names\n"
    "  TAMREL_SCRIPT_MEMORY_MB the memory a Tamrel game's scripts may hold, in MiB (512 by default)\n"
    "  TAMREL_SCRIPT_WRITES_MB what a Tamrel game may write to disk in one run, in MiB (4096 by default)\n"
    "  XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME\n"
    "                          where the settings, the demo games and the cache go (in Velkoran/)\n"
    "\n"
    "Files:\n"
    "  velkoran.local          a \"game_dir = PATH\" line in this file, in the working folder, the\n"
    "                          program's folder or up to seven folders above them: the game folder\n"
    "                          when neither --game-dir nor VELKORAN_GAME_DIR names one\n";

// How an option takes its value: it decides whether an exact match consumes the next argument
// (Required only) and whether the name=value form is tried (all but Flag).
enum class ValueKind {
    Flag,      // a bare word, no value
    Required,  // the next argument or the rest after "="
    Optional,  // a bare word, or a grammar-A boolean after "="
};

struct OptionSpec {
    std::string_view name;
    ValueKind kind;
};

// Each argument is checked against these entries in order, the exact name first and then the
// equals form; the first match ends the search. The equals form needs '=' right after the whole
// name, so --game-dirx is reported as unknown.
constexpr std::array<OptionSpec, 13> kOptions{{
    {"-h", ValueKind::Flag},
    {"--help", ValueKind::Flag},
    {"--version", ValueKind::Flag},
    {"-v", ValueKind::Flag},
    {"--verbose", ValueKind::Flag},
    {"--game-dir", ValueKind::Required},
    {"--rgb565-parity", ValueKind::Optional},
    {"--renderer", ValueKind::Required},
    {"--shader-pack", ValueKind::Required},
    {"--astartw-settle", ValueKind::Optional},
    {"--script-backend", ValueKind::Required},
    {"--pyc-cache", ValueKind::Flag},
    {"--debug", ValueKind::Flag},
}};

// Sets the field of an option given with a value; later calls overwrite, so --renderer a
// --renderer b leaves b. The two Optional switches read their value through parse_bool; an
// unlisted name changes nothing.
void apply_value(CliOptions& options, std::string_view name, std::string_view value) {
    if (name == "--game-dir") {
        options.game_dir = fs::path(std::string(value));
    } else if (name == "--renderer") {
        options.renderer = std::string(value);
    } else if (name == "--shader-pack") {
        options.shader_pack = std::string(value);
    } else if (name == "--script-backend") {
        options.script_backend = std::string(value);
    } else if (name == "--rgb565-parity") {
        options.rgb565_parity = parse_bool(value);
    } else if (name == "--astartw-settle") {
        options.astartw_settle = parse_bool(value);
    }
}

// Also called for a bare Optional word, so a bare --rgb565-parity or --astartw-settle switches on;
// -h sets show_usage without usage_error, so run_bootstrap prints the usage to the standard output
// and succeeds.
void apply_flag(CliOptions& options, std::string_view name) {
    if (name == "-h" || name == "--help") {
        options.show_usage = true;
    } else if (name == "--version") {
        options.show_version = true;
    } else if (name == "-v" || name == "--verbose") {
        options.verbose = true;
    } else if (name == "--rgb565-parity") {
        options.rgb565_parity = true;
    } else if (name == "--astartw-settle") {
        options.astartw_settle = true;
    } else if (name == "--pyc-cache") {
        options.pyc_cache = true;
    } else if (name == "--debug") {
        options.debug = true;
    }
}

}  // namespace

// argv[0] is the program's name and is skipped, as is any null entry; a null argv gives the
// defaults.
CliOptions parse_command_line(int argc, const char* const* argv) {
    CliOptions options;
    if (argv == nullptr) return options;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg(argv[i]);
        bool handled = false;
        for (const OptionSpec& spec : kOptions) {
            if (arg == spec.name) {
                handled = true;
                if (spec.kind != ValueKind::Required) {
                    apply_flag(options, arg);
                    break;
                }
                // A Required name as the last word, as in a command line ending in --game-dir:
                // parsing stops and the options so far come back with usage_error set, which
                // run_bootstrap turns into the usage on the standard error stream and exit code 1.
                if (i + 1 >= argc || argv[i + 1] == nullptr) {
                    log(LogLevel::Error, "missing value for %s", argv[i]);
                    options.show_usage = true;
                    options.usage_error = true;
                    return options;
                }
                // The next word is the value even when it looks like an option.
                apply_value(options, spec.name, argv[++i]);
                break;
            }
            // The name=value form: --renderer=software gives software, and --renderer= gives an
            // empty value, since only the '=' must follow the name. Flags are left out, so
            // --debug=1 is unknown.
            if (spec.kind != ValueKind::Flag && arg.size() > spec.name.size() && arg.starts_with(spec.name) &&
                arg[spec.name.size()] == '=') {
                handled = true;
                apply_value(options, spec.name, arg.substr(spec.name.size() + 1));
                break;
            }
        }
        // An unknown word is passed over with a warning and parsing goes on; a word consumed as a
        // value is never checked here.
        if (!handled) log(LogLevel::Warning, "unknown argument: %s", argv[i]);
    }
    return options;
}

// An empty or absent argv[0] shows as velkoran. kUsageFormat is the format itself, which is why it
// may hold just the one %s.
void print_usage(const char* program, std::FILE* out) {
    const char* name = (program != nullptr && program[0] != '\0') ? program : "velkoran";
    std::fprintf(out, kUsageFormat, name);
}

void print_version(std::FILE* out) {
    std::fprintf(out, "%s %s\nbuilt for %s\n", kProgramName, kProgramVersion, VELKORAN_BUILT_FOR);
}

}  // namespace velkoran

namespace tamrel {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// The folder itself and at most 7 ancestors.
constexpr int kLocalDevSearchDepth = 8;

bool is_regular_file_quietly(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && !ec;
}

// The walk passes through folders other users may write in (a shared /tmp, a parent of the program's own
// folder): a file one of them put there would choose the game, and the folder its options and scripts are
// written to. Only a file of the user the program runs as, or of root, is read; another's is passed over
// with one line.
bool is_ours(const fs::path& file) {
    struct stat status {};
    // A file whose status cannot be read is passed over without a line.
    if (::stat(file.c_str(), &status) != 0) return false;
    if (status.st_uid == ::geteuid() || status.st_uid == 0) return true;
    velkoran::log(LogLevel::Warning, "%s belongs to another user (uid %u): not read", file.c_str(),
                  static_cast<unsigned>(status.st_uid));
    return false;
}

}  // namespace

// Start folders are tried in order, each walked up at most eight levels; the first qualifying file
// wins. From /home/u/game the walk tries /home/u/game, /home/u, /home and /, then stops because
// the root is its own parent.
std::optional<fs::path> find_local_dev_file(std::span<const fs::path> start_folders) {
    for (const fs::path& start : start_folders) {
        if (start.empty()) continue;
        fs::path folder = start;
        for (int step = 0; step < kLocalDevSearchDepth; ++step) {
            const fs::path candidate = folder / kLocalDevFileName;
            if (is_regular_file_quietly(candidate) && is_ours(candidate)) return candidate;
            // A relative start such as game has no parent path, so its walk ends after that one
            // folder.
            if (!folder.has_parent_path()) break;
            fs::path parent = folder.parent_path();
            if (parent == folder) break;
            folder = std::move(parent);
        }
    }
    return std::nullopt;
}

// The working folder is searched before the program's folder, so a file found from it wins; a
// start that cannot be found is left out.
std::optional<fs::path> find_local_dev_file() {
    std::vector<fs::path> starts;
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec && !cwd.empty()) starts.push_back(std::move(cwd));
    const fs::path exe = velkoran::executable_path();
    if (!exe.empty()) starts.push_back(exe.parent_path());
    return find_local_dev_file(starts);
}

// When read_all gives nothing there is no folder. Blank and '#' lines are skipped, a line without
// '=' is a folder by itself, a game_dir key gives the text after '=', other keys are ignored; the
// last such line wins.
std::optional<fs::path> read_local_dev_file(const fs::path& file) {
    const std::optional<std::vector<std::uint8_t>> bytes =
        velkoran::disk::read_all(file, velkoran::kSettingsReadLimit);
    if (!bytes) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());

    std::optional<fs::path> folder;
    std::size_t start = 0;
    // The '<=' reads a last line without a trailing newline; for a\n the second pass sees the
    // empty line after it, then start passes the end.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = velkoran::ascii_trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            folder = velkoran::normalize_path(fs::path(std::string(line)));
        } else if (velkoran::ascii_trim(line.substr(0, equals)) == "game_dir") {
            folder = velkoran::normalize_path(
                fs::path(std::string(velkoran::ascii_trim(line.substr(equals + 1)))));
        }
    }
    return folder;
}

// An empty result means no folder was named anywhere, and run_bootstrap then opens the launcher; a
// local file naming no folder falls through to it.
fs::path resolve_game_dir(const velkoran::CliOptions& options) {
    if (options.game_dir) return velkoran::normalize_path(*options.game_dir);
    const std::string env = velkoran::getenv_string("VELKORAN_GAME_DIR");
    if (!env.empty()) return velkoran::normalize_path(fs::path(env));
    if (const std::optional<fs::path> file = find_local_dev_file()) {
        if (std::optional<fs::path> folder = read_local_dev_file(*file)) {
            velkoran::log(LogLevel::Info, "using game dir from %s", kLocalDevFileName);
            return *folder;
        }
    }
    return {};
}

}  // namespace tamrel
