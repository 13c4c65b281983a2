#pragma once

// What the fuzz target for "velkoran.ini" does with one input; the fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_library and
// velkoran_gui_launcher.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/launcher/launcher_model.h"
#include "gui/launcher/library_view.h"
#include "gui/launcher/settings_page.h"
#include "library/app_settings.h"
#include "library/game_library.h"
#include "support/memory_file_system.h"

namespace velkoran::test {

// Input: the whole file. The settings and the library are read from it, the library is shown in both
// orders with and without a query (a query taken from the first title, so it matches something), the
// settings page publishes its rows, and both are written back and read again. Every game must get a row
// when no query filters it, and the games must come back from the written file as they were read.
inline void fuzz_library_ini(const std::uint8_t* data, std::size_t size) {
    MemoryFileSystem fs;
    const std::filesystem::path path = "/config/velkoran.ini";
    fs.write_all(path, data, size);

    AppSettings settings;
    bool needs_save = false;
    settings.load(fs, path, &needs_save);
    GameLibrary library;
    library.load(fs, path);

    std::string query = " рейс\t";
    if (!library.entries.empty()) query = gui::launcher::entry_title(library.entries.front()).substr(0, 4);
    const gui::launcher::LibraryLookups lookups{
        [](std::string_view engine_id) { return engine_id == "tamrel_engine" ? "Tamrel" : ""; },
        [](const GameLibrary::Entry& entry) {
            const std::string& game_id = entry.candidate.game_id;
            return game_id.size() % 2 ? "/covers/" + game_id + ".png" : "";
        },
        {}};
    const std::time_t now = 1710496800;  // 2024-03-15 10:00 UTC
    gui::launcher::LauncherModel model;
    for (const auto mode : {gui::launcher::LibrarySort::recent, gui::launcher::LibrarySort::title}) {
        model.query.clear();
        gui::launcher::refresh_library(library, model, mode, lookups, now);
        if (static_cast<std::size_t>(model.games_shown) != library.entries.size()) __builtin_trap();
        model.query = query;
        gui::launcher::refresh_library(library, model, mode, lookups, now);
    }
    (void)model.take_dirty();

    gui::launcher::SettingsPage page(31);
    for (const std::string& key : page.keys())
        model.bind_setting(key);
    page.working = settings;
    for (const std::string& key : page.keys()) {
        page.step(key, -1);
        page.activate(key);
    }
    page.refresh(model, settings);
    page.apply_to(settings);

    // What was read is what is written: the same games, in the same order, with the same fields.
    settings.save(fs, path);
    library.save(fs, path);
    GameLibrary reread;
    reread.load(fs, path);
    if (reread.entries.size() != library.entries.size()) __builtin_trap();
    for (std::size_t i = 0; i < library.entries.size(); ++i) {
        const GameLibrary::Entry& a = library.entries[i];
        const GameLibrary::Entry& b = reread.entries[i];
        if (a.id != b.id || a.candidate.engine_id != b.candidate.engine_id ||
            a.candidate.game_id != b.candidate.game_id || a.candidate.game_dir != b.candidate.game_dir ||
            gui::launcher::entry_title(a) != gui::launcher::entry_title(b) || a.last_played != b.last_played)
            __builtin_trap();
    }
}

}  // namespace velkoran::test
