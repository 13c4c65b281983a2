#include <benchmark/benchmark.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/launcher/launcher_model.h"
#include "gui/launcher/library_view.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "support/library_ini.h"
#include "support/temp_dir.h"

namespace {

using namespace velkoran;

constexpr int kGames = 500;

// A library of 500 games with Cyrillic and Latin titles, most played at some time, as the program saves
// it.
GameLibrary big_library() {
    static const char* const kWords[] = {"Бренько", "Северный", "рейс", "Ворленк", "Ёлка",
                                         "Night",   "flight",   "Огни", "гавани",  "Éclair"};
    std::vector<test::LibraryGame> games;
    for (int i = 0; i < kGames; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "20%02d-%02d-%02dT%02d:%02d:00", 15 + i % 10, 1 + i % 12,
                      1 + i % 28, i % 24, i % 60);
        std::string title =
            std::string(kWords[i % 10]) + " " + kWords[(i * 7 + 3) % 10] + " " + std::to_string(i);
        games.push_back({i % 3 ? "tamrel_engine" : "gorvath_engine", "game" + std::to_string(i), title,
                         "/home/player/Games/" + std::to_string(i), i % 5 ? stamp : ""});
    }
    return test::make_library(games);
}

struct IniOnDisk {
    test::TempDir dir{"velkoran-bench"};
    std::filesystem::path path;
    std::string text;
    IniOnDisk() {
        AppSettings settings;
        settings.last_browse_dir = "/home/player/Games";
        text = test::library_ini_text(settings, big_library());
        path = dir.write("velkoran.ini", text);
    }
};

// What the launcher does at start: the settings and the library read from one file.
void BM_LoadSettingsAndLibrary(benchmark::State& state) {
    IniOnDisk ini;
    StdFileSystem fs;
    for (auto _ : state) {
        AppSettings settings;
        bool needs_save = false;
        settings.load(fs, ini.path, &needs_save);
        GameLibrary library;
        library.load(fs, ini.path);
        if (library.entries.size() != kGames) state.SkipWithError("library did not load");
        benchmark::DoNotOptimize(library);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_LoadSettingsAndLibrary)->Unit(benchmark::kMillisecond);

void BM_PlainReadOfTheSameBytes(benchmark::State& state) {
    IniOnDisk ini;
    for (auto _ : state) {
        auto bytes = disk::read_all(ini.path);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_PlainReadOfTheSameBytes)->Unit(benchmark::kMillisecond);

// After a game is played, added or removed: the file is read again, its game sections replaced, and
// written through a temporary file.
void BM_SaveLibrary(benchmark::State& state) {
    IniOnDisk ini;
    StdFileSystem fs;
    GameLibrary library;
    library.load(fs, ini.path);
    for (auto _ : state) {
        if (!library.save(fs, ini.path)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond);

void BM_SaveSettings(benchmark::State& state) {
    IniOnDisk ini;
    StdFileSystem fs;
    AppSettings settings;
    settings.load(fs, ini.path, nullptr);
    for (auto _ : state) {
        if (!settings.save(fs, ini.path)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveSettings)->Unit(benchmark::kMillisecond);

void BM_AtomicWriteOfTheSameBytes(benchmark::State& state) {
    IniOnDisk ini;
    for (auto _ : state) {
        if (!disk::write_all(ini.path, ini.text.data(), ini.text.size())) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_AtomicWriteOfTheSameBytes)->Unit(benchmark::kMillisecond);

// Every key typed in the search field rebuilds the rows; arg 0 without a query, 1 with one.
void BM_RefreshLibrary(benchmark::State& state) {
    const GameLibrary library = big_library();
    gui::launcher::LauncherModel model;
    model.query = state.range(0) ? " рейс\t" : "";
    const gui::launcher::LibraryLookups lookups{
        [](std::string_view engine) { return std::string(engine == "tamrel_engine" ? "Tamrel" : "Vrlenk"); },
        [](const GameLibrary::Entry& entry) {
            return entry.id.size() % 2 ? "/home/player/.config/velkoran/covers/" + entry.id + ".png"
                                       : std::string();
        },
        [](const GameLibrary::Entry&) { return std::string(); }};
    const std::time_t now = std::time(nullptr);
    for (auto _ : state) {
        gui::launcher::refresh_library(library, model, gui::launcher::LibrarySort::recent, lookups, now);
        benchmark::DoNotOptimize(model.games.data());
        (void)model.take_dirty();
    }
    state.counters["rows"] = model.games_shown;
}
BENCHMARK(BM_RefreshLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
