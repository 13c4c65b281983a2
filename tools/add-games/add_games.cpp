// add-games [--title TITLE] [--cover PICTURE] GAME_DIR...: adds game folders to the launcher's library. Each
// folder is detected by the program's engine families and kept under the id and title the launcher gives it,
// as its "Добавить" does: a game whose title its family does not know (the first family's demo game is one)
// is named after its folder unless --title names it. `make demo` fills its library this way.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/bootstrap.h"
#include "contracts/cli_options.h"
#include "contracts/engine_plugin.h"
#include "contracts/engine_registry.h"
#include "covers/cover_store.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/system_backend.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: add-games [--title TITLE] [--cover PICTURE] GAME_DIR...\n"
    "                 add each game folder to the launcher's library\n"
    "                 (velkoran.ini in $XDG_CONFIG_HOME/Velkoran, else ~/.config/Velkoran)\n"
    "       add-games -h|--help                     this text\n"
    "A folder is added when an engine family finds its game's files there; one already in the library\n"
    "stays as it is. --title names the folder after it in the library instead of its family's title\n"
    "for the game (or the folder's own name, for a game whose title the family does not know);\n"
    "--cover gives the game a PNG picture as a cover of its own (copied beside velkoran.ini).\n"
    "Exits with 1 when a folder was not added.\n";

struct Request {
    fs::path folder;
    std::string title;  // empty: the library's own
    fs::path cover;     // empty: none of its own
};

// A folder's name or title as the tool's lines show it: a folder from anywhere may be named with a
// terminal's commands.
std::string shown(std::string_view text) {
    return velkoran::loggable_text(text, SIZE_MAX);
}

// The library keeps absolute folders: the launcher is started from anywhere.
fs::path absolute_folder(const char* arg) {
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::absolute(arg, ec), ec);
    return ec ? fs::path(arg) : folder;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::vector<Request> requests;
    std::string title;
    fs::path cover;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
            title = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--cover") == 0 && i + 1 < argc) {
            cover = absolute_folder(argv[++i]);
            continue;
        }
        if (argv[i][0] == '\0' || argv[i][0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        }
        requests.push_back(Request{absolute_folder(argv[i]), title, cover});
        title.clear();
        cover.clear();
    }
    if (requests.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The families' detection lines are no news here: the tool prints its own line per folder.
    velkoran::set_log_level(velkoran::LogLevel::Warning);
    velkoran::NativeSystemBackend system;
    velkoran::StdFileSystem files;
    velkoran::EngineRegistry registry;
    velkoran::register_engine_families(registry, velkoran::CliOptions{}, "auto");
    const fs::path ini = system.settings_dir() / "velkoran.ini";
    velkoran::GameLibrary library;
    library.load(files, ini);
    velkoran::CoverStore covers(system.settings_dir() / "covers");

    int exit_code = 0;
    bool changed = false;
    for (const Request& request : requests) {
        const std::string folder_text = shown(request.folder.string());
        const char* folder = folder_text.c_str();
        const std::vector<velkoran::GameCandidate> candidates = registry.detect(request.folder, files);
        if (candidates.empty() || !velkoran::GameLibrary::holds_game(candidates.front())) {
            std::fprintf(stderr, "add-games: %s: no engine family finds a game here\n", folder);
            exit_code = 1;
            continue;
        }
        const velkoran::GameLibrary::AddResult result = library.add(request.folder, files, registry);
        if (result.added && !request.title.empty()) library.rename(result.id, request.title);
        const velkoran::GameLibrary::Entry* entry = library.find(result.id);
        if (entry == nullptr) continue;
        const velkoran::IEnginePlugin* plugin = registry.find(entry->candidate.engine_id);
        std::printf("add-games: %s: %s %s (%s, \"%s\"%s)\n", folder,
                    result.added ? "added" : "already in the library as", result.id.c_str(),
                    plugin != nullptr ? plugin->display_name().c_str() : entry->candidate.engine_id.c_str(),
                    shown(entry->display_title).c_str(),
                    candidates.front().confidence < 100 ? ", not a title the family knows" : "");
        changed = changed || result.added;
        if (!request.cover.empty() && !covers.install_own_cover(files, result.id, request.cover))
            exit_code = 1;
    }
    if (changed && !library.save(files, ini)) return 1;
    std::printf("add-games: library %s\n", shown(ini.string()).c_str());
    return exit_code;
}
