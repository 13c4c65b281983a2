/*
 * Measures the launcher's disk work on one INI file holding both settings and game library:
 * loading both, saving either, and a plain read or write of the same bytes for comparison. It also
 * measures building the launcher's rows and filtering them as a query is typed. Disk benchmarks
 * each build an IniOnDisk, which writes the file once into a temporary directory. The timed loop
 * then reads or rewrites that path. Row benchmarks build the library in memory and reuse one
 * LauncherModel, and one LibraryRows where the row list is kept between iterations.
 */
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

// Default library size; the disk and kept-row benchmarks also run at 60000 games.
constexpr int kGames = 500;

// A library of `count` games with Cyrillic and Latin titles, most played at some time, as the program
// saves it.
GameLibrary big_library(int count = kGames) {
    static const char* const kWords[] = {"Бренько", "Северный", "рейс", "Ворленк", "Ёлка",
                                         "Night",   "flight",   "Огни", "гавани",  "Éclair"};
    std::vector<test::LibraryGame> games;
    for (int i = 0; i < count; ++i) {
        char stamp[32];
        // Year 15..24, month 1..12, day 1..28, so every stamp is a real date; i = 13 gives
        // "2018-02-14T13:13:00".
        std::snprintf(stamp, sizeof stamp, "20%02d-%02d-%02dT%02d:%02d:00", 15 + i % 10, 1 + i % 12,
                      1 + i % 28, i % 24, i % 60);
        std::string title =
            std::string(kWords[i % 10]) + " " + kWords[(i * 7 + 3) % 10] + " " + std::to_string(i);
        // Two games in three (i % 3 != 0) use tamrel_engine. Games whose index divides by 5 get no
        // stamp.
        games.push_back({i % 3 ? "tamrel_engine" : "gorvath_engine", "game" + std::to_string(i), title,
                         "/home/player/Games/" + std::to_string(i), i % 5 ? stamp : ""});
    }
    return test::make_library(games);
}

// Owns the temporary directory and the file written into it. `text` is kept so the benchmarks can
// report bytes processed. `dir` is declared first so it exists before the constructor body writes
// into it.
struct IniOnDisk {
    test::TempDir dir{"velkoran-bench"};
    std::filesystem::path path;
    std::string text;
    explicit IniOnDisk(int games = kGames) {
        AppSettings settings;
        settings.last_browse_dir = "/home/player/Games";
        text = test::library_ini_text(settings, big_library(games));
        path = dir.write("velkoran.ini", text);
    }
};

// What the launcher does at start: the settings and the library read from one file.
void BM_LoadSettingsAndLibrary(benchmark::State& state) {
    // range(0) is the game count, 500 or 60000.
    IniOnDisk ini(static_cast<int>(state.range(0)));
    StdFileSystem fs;
    for (auto _ : state) {
        AppSettings settings;
        bool needs_save = false;
        // The needs_save flag is filled in and not looked at.
        settings.load(fs, ini.path, &needs_save);
        GameLibrary library;
        library.load(fs, ini.path);
        // A load that read fewer or more games than were written fails the run instead of timing
        // the wrong work.
        if (library.entries.size() != static_cast<std::size_t>(state.range(0)))
            state.SkipWithError("library did not load");
        benchmark::DoNotOptimize(library);
    }
    // Iterations times file size, so the throughput lines up with BM_PlainReadOfTheSameBytes on
    // the same file.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_LoadSettingsAndLibrary)->Arg(kGames)->Arg(60000)->Unit(benchmark::kMillisecond);

// Baseline: the same file read whole, without any parsing.
void BM_PlainReadOfTheSameBytes(benchmark::State& state) {
    IniOnDisk ini(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bytes = disk::read_all(ini.path);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_PlainReadOfTheSameBytes)->Arg(kGames)->Arg(60000)->Unit(benchmark::kMillisecond);

// After a game is played, added or removed: the file is read again, its game sections replaced, and
// written through a temporary file.
void BM_SaveLibrary(benchmark::State& state) {
    IniOnDisk ini(static_cast<int>(state.range(0)));
    StdFileSystem fs;
    GameLibrary library;
    // Loaded once outside the loop, so each iteration times only the save.
    library.load(fs, ini.path);
    for (auto _ : state) {
        if (!library.save(fs, ini.path)) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_SaveLibrary)->Arg(kGames)->Arg(60000)->Unit(benchmark::kMillisecond);

// No bytes counter here: saving settings rewrites a file whose size is set by the library it also
// holds.
void BM_SaveSettings(benchmark::State& state) {
    IniOnDisk ini(static_cast<int>(state.range(0)));
    StdFileSystem fs;
    AppSettings settings;
    // A null needs_save pointer is passed, as nothing here uses it.
    settings.load(fs, ini.path, nullptr);
    for (auto _ : state) {
        if (!settings.save(fs, ini.path)) state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_SaveSettings)->Arg(kGames)->Arg(60000)->Unit(benchmark::kMillisecond);

// Baseline for the saves: the file's own bytes written straight back.
void BM_AtomicWriteOfTheSameBytes(benchmark::State& state) {
    IniOnDisk ini(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!disk::write_all(ini.path, ini.text.data(), ini.text.size())) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ini.text.size()));
}
BENCHMARK(BM_AtomicWriteOfTheSameBytes)->Arg(kGames)->Arg(60000)->Unit(benchmark::kMillisecond);

// Built once and shared by the row benchmarks. Only ids of odd length get a cover path: "game1"
// gets one, "game10" none. The third lookup gives an empty string for every entry.
const gui::launcher::LibraryLookups& bench_lookups() {
    static const gui::launcher::LibraryLookups lookups{
        [](std::string_view engine) { return std::string(engine == "tamrel_engine" ? "Tamrel" : "Vrlenk"); },
        [](const GameLibrary::Entry& entry) {
            return entry.id.size() % 2 ? "/home/player/.config/velkoran/covers/" + entry.id + ".png"
                                       : std::string();
        },
        [](const GameLibrary::Entry&) { return std::string(); }};
    return lookups;
}

// The rows made afresh from the library; arg 0 without a query, 1 with one.
void BM_RefreshLibrary(benchmark::State& state) {
    const GameLibrary library = big_library();
    gui::launcher::LauncherModel model;
    // Arg 1 uses the word "рейс" with whitespace on both sides; arg 0 uses no query.
    model.query = state.range(0) ? " рейс\t" : "";
    // One `now` for every iteration, so the rows do not change between iterations with the clock.
    const std::time_t now = std::time(nullptr);
    for (auto _ : state) {
        gui::launcher::refresh_library(library, model, gui::launcher::LibrarySort::recent, bench_lookups(),
                                       now);
        benchmark::DoNotOptimize(model.games.size());
        (void)model.take_dirty();
    }
    // Reports how many rows the last refresh left shown.
    state.counters["rows"] = model.games_shown;
}
BENCHMARK(BM_RefreshLibrary)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Every key typed in the search field filters the rows the launcher keeps, in a library of `arg` games: a
// query of one letter (most titles hold it), narrower ones, none; the target is well within a frame (16 ms)
// for 60,000 games. Then the whole refresh, as after a game's cover or folder changed.
void BM_SearchKeptRows(benchmark::State& state) {
    const GameLibrary library = big_library(static_cast<int>(state.range(0)));
    gui::launcher::LauncherModel model;
    gui::launcher::LibraryRows rows;
    const std::time_t now = std::time(nullptr);
    // The rows are built once before timing; the loop times only filter.
    rows.refresh(library, model, gui::launcher::LibrarySort::recent, bench_lookups(), now);
    const char* const queries[] = {"р", "рей", "рейс 12", "", "ё"};
    std::size_t step = 0;
    for (auto _ : state) {
        // Cycles through the five queries in order. Every fifth iteration, the fourth query, is
        // empty.
        model.query = queries[step++ % std::size(queries)];
        rows.filter(model);
        benchmark::DoNotOptimize(model.games.size());
        (void)model.take_dirty();
    }
}
BENCHMARK(BM_SearchKeptRows)->Arg(kGames)->Arg(60000)->Unit(benchmark::kMillisecond);

void BM_RefreshKeptRows(benchmark::State& state) {
    const GameLibrary library = big_library(static_cast<int>(state.range(0)));
    gui::launcher::LauncherModel model;
    gui::launcher::LibraryRows rows;
    const std::time_t now = std::time(nullptr);
    rows.refresh(library, model, gui::launcher::LibrarySort::recent, bench_lookups(), now);
    std::size_t step = 0;
    for (auto _ : state) {
        // Forgets one entry per iteration, walking the entries in order and wrapping at the end,
        // before the refresh.
        rows.forget(library.entries[step++ % library.entries.size()].id);
        rows.refresh(library, model, gui::launcher::LibrarySort::recent, bench_lookups(), now);
        benchmark::DoNotOptimize(model.games.size());
        (void)model.take_dirty();
    }
}
BENCHMARK(BM_RefreshKeptRows)->Arg(kGames)->Arg(60000)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
