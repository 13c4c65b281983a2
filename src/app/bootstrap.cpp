#include "app/bootstrap.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/launcher_mode.h"
#include "backends/backend.h"
#include "contracts/engine_plugin.h"
#include "contracts/engine_registry.h"
#include "contracts/frame_hook.h"
#include "engines/tamrel/tamrel_engine_plugin.h"
#include "engines/vrlenk/gorvath_engine_plugin.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/game_files.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/regular_file.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

// What keeps a game from starting in `folder`, as the error line says it; empty when it is a folder the
// program may read. A missing folder keeps the plain "does not exist"; anything else that is there but no
// folder (a game's .exe given by mistake, a pipe) and a status the system would not give (no search
// permission above it, a name too long, a loop of links) are named for what they are, so the player knows
// what to mend.
std::string folder_problem(const fs::path& folder) {
    const std::string shown = loggable_name(folder.string());
    std::error_code ec;
    const fs::file_status status = fs::status(folder, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        return "game directory cannot be reached: " + shown + " (" + ec.message() + ")";
    if (ec || !fs::exists(status)) return "game directory does not exist: " + shown;
    if (!fs::is_directory(status)) return "game directory is not a directory: " + shown;
    // A folder the program may not list or enter holds nothing it could start.
    if (::access(folder.c_str(), R_OK | X_OK) != 0) {
        const std::error_code denied(errno, std::generic_category());
        return "game directory cannot be read: " + shown + " (" + denied.message() + ")";
    }
    return {};
}

int run_direct(EngineRegistry& registry, Backend& backend, const fs::path& folder) {
    if (const std::string problem = folder_problem(folder); !problem.empty()) {
        log(LogLevel::Error, "%s", problem.c_str());
        return 1;
    }
    const std::vector<GameCandidate> candidates = registry.detect(folder, *backend.fs);
    if (candidates.empty()) {
        log(LogLevel::Error, "no engine recognized %s", loggable_name(folder.string()).c_str());
        return 1;
    }
    GameCandidate best = candidates.front();
    if (candidates.size() >= 2) {
        log(LogLevel::Info, "%zu candidates for %s — picking '%s' (engine %s, confidence %d)",
            candidates.size(), loggable_name(folder.string()).c_str(), loggable_name(best.title).c_str(),
            best.engine_id.c_str(), best.confidence);
    }
    // The game is named as the launcher names it when it is added (a game its family knows only by its
    // files after its folder), in its window's title too.
    best.title = GameLibrary::title_for(best);
    return launch_game(registry, backend, best, nullptr);
}

}  // namespace

std::string renderer_name_from_args(int argc, const char* const* argv) {
    constexpr std::string_view kOption = "--renderer";
    std::string value;
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        const std::string_view arg(argv[i]);
        if (arg == kOption) {
            if (i + 1 < argc && argv[i + 1] != nullptr) value = argv[i + 1];
            break;
        }
        if (arg.size() > kOption.size() && arg.starts_with(kOption) && arg[kOption.size()] == '=') {
            value = std::string(arg.substr(kOption.size() + 1));
            break;
        }
    }
    if (!value.empty()) return value;
    std::string env = getenv_string("VELKORAN_RENDERER");
    if (!env.empty()) return env;
    return "auto";
}

void register_engine_families(EngineRegistry& registry, const CliOptions& options,
                              const std::string& renderer) {
    // Registration order decides ties in detection: the first family wins them.
    registry.add(std::make_unique<tamrel::TamrelEnginePlugin>(options));
    registry.add(std::make_unique<gorvath::GorvathEnginePlugin>(renderer));
}

int launch_game(EngineRegistry& registry, Backend& backend, const GameCandidate& candidate, IFrameHook* hook,
                std::string* start_failure) {
    std::string ignored;
    std::string& failure = start_failure != nullptr ? *start_failure : ignored;
    failure.clear();
    // Each start names the files it refuses, once each.
    RegularFile::forget_refusals();
    IEnginePlugin* plugin = registry.find(candidate.engine_id);
    if (plugin == nullptr) {
        log(LogLevel::Error, "no plugin for engine id '%s'", candidate.engine_id.c_str());
        failure = "в этой сборке нет движка игры";
        return 1;
    }
    // Everything the game reads is read beneath its folder while it plays.
    const HeldGameFolder held(candidate.game_dir);
    std::unique_ptr<IGameEngine> engine = plugin->create(candidate, backend);
    if (!engine) {
        log(LogLevel::Error, "engine '%s' failed to create a game instance", candidate.engine_id.c_str());
        failure = "движок не смог создать игру";
        return 1;
    }
    if (hook != nullptr) engine->set_frame_hook(hook);
    const int result = engine->run();
    if (result != 0) {
        failure = engine->start_failure();
        if (failure.empty()) failure = "игра не запустилась";
    }
    engine.reset();
    // The engine's own line said why it ended; this one closes the game in the log, whatever the way.
    if (result == 0) {
        log(LogLevel::Info, "game %s ended", loggable_name(candidate.title).c_str());
    } else {
        log(LogLevel::Info, "game %s ended with code %d: %s", loggable_name(candidate.title).c_str(), result,
            failure.c_str());
    }
    return result;
}

int run_bootstrap(Backend& backend, int argc, const char* const* argv,
                  const LauncherModeHooks* launcher_hooks) {
    const char* program = (argc > 0 && argv != nullptr) ? argv[0] : nullptr;
    const CliOptions options = parse_command_line(argc, argv);
    // Asked for, the usage text goes to the standard output and the run succeeds; shown for an option
    // that lacked its value, it goes with the error to the standard error stream.
    if (options.show_usage) {
        print_usage(program, options.usage_error ? stderr : stdout);
        return options.usage_error ? 1 : 0;
    }
    if (options.show_version) {
        print_version(stdout);
        return 0;
    }
    if (options.verbose) set_log_level(LogLevel::Debug);

    const std::string renderer = renderer_name_from_args(argc, argv);

    EngineRegistry& registry = EngineRegistry::instance();
    register_engine_families(registry, options, renderer);

    const fs::path game_dir = tamrel::resolve_game_dir(options);
    if (!game_dir.empty()) return run_direct(registry, backend, game_dir);

    return run_launcher_mode(registry, backend,
                             launcher_hooks != nullptr ? *launcher_hooks : LauncherModeHooks{});
}

}  // namespace velkoran
