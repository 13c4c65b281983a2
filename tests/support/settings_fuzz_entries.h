#pragma once

// What the fuzz target of the settings file "velkoran.ini" does with one input: the INI reader, then the
// application settings and the game library that share the file. The fuzzer and the corpus replay in the
// regular suite both call it. Header-only: whoever includes it links velkoran_library and the test
// support.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "support/fuzz_input.h"

namespace velkoran::test {

inline bool same_ini(const IniFile& a, const IniFile& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (std::size_t s = 0; s < a.sections.size(); ++s) {
        const IniFile::Section& x = a.sections[s];
        const IniFile::Section& y = b.sections[s];
        if (x.name != y.name || x.entries.size() != y.entries.size()) return false;
        for (std::size_t e = 0; e < x.entries.size(); ++e) {
            if (x.entries[e].key != y.entries[e].key || x.entries[e].value != y.entries[e].value)
                return false;
        }
    }
    return true;
}

// What a parsed document always is: names, keys and values trimmed and on one line, keys neither empty
// nor holding "=", no name twice, no key twice in a section.
inline bool well_formed_ini(const IniFile& ini) {
    auto one_trimmed_line = [](const std::string& text) {
        return text == ini_trim(text) && text.find('\n') == std::string::npos;
    };
    std::set<std::string> names;
    for (const IniFile::Section& section : ini.sections) {
        if (!names.insert(section.name).second || !one_trimmed_line(section.name)) return false;
        std::set<std::string> keys;
        for (const IniFile::Entry& entry : section.entries) {
            if (entry.key.empty() || entry.key.find('=') != std::string::npos) return false;
            if (!keys.insert(entry.key).second) return false;
            if (!one_trimmed_line(entry.key) || !one_trimmed_line(entry.value)) return false;
        }
    }
    return true;
}

inline bool same_library(const GameLibrary& a, const GameLibrary& b) {
    if (a.last_played_id != b.last_played_id || a.entries.size() != b.entries.size()) return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        const GameLibrary::Entry& x = a.entries[i];
        const GameLibrary::Entry& y = b.entries[i];
        if (x.id != y.id || x.display_title != y.display_title || x.last_played != y.last_played)
            return false;
        if (x.candidate.engine_id != y.candidate.engine_id || x.candidate.game_id != y.candidate.game_id ||
            x.candidate.title != y.candidate.title || x.candidate.game_dir != y.candidate.game_dir) {
            return false;
        }
    }
    return true;
}

// Input: the bytes of "velkoran.ini". The document reads back unchanged from its own text; the settings
// and the library read from the file as from the document, each one's save keeps the other's part, and
// a second round of saves writes the same bytes.
inline void fuzz_settings_ini(const std::uint8_t* data, std::size_t size) {
    const IniFile doc = IniFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    VELKORAN_FUZZ_CHECK(well_formed_ini(doc));
    const IniFile again = IniFile::parse(doc.serialize());
    VELKORAN_FUZZ_CHECK(again.serialize() == doc.serialize());
    // An empty unnamed section standing first leaves no trace in the text.
    IniFile expected = doc;
    if (!expected.sections.empty() && expected.sections[0].name.empty() &&
        expected.sections[0].entries.empty())
        expected.sections.erase(expected.sections.begin());
    VELKORAN_FUZZ_CHECK(same_ini(again, expected));

    const std::filesystem::path path = fresh_fuzz_folder("settings") / "velkoran.ini";
    VELKORAN_FUZZ_CHECK(disk::write_all(path, data, size));
    StdFileSystem fs;
    AppSettings settings;
    bool needs_save = false;
    settings.load(fs, path, &needs_save);
    AppSettings from_doc;
    const bool doc_needs_save = from_doc.from_ini(doc);
    VELKORAN_FUZZ_CHECK(settings == from_doc && needs_save == doc_needs_save);
    GameLibrary library;
    library.load(fs, path);
    std::set<std::string> ids;
    for (const GameLibrary::Entry& entry : library.entries) {
        VELKORAN_FUZZ_CHECK(ids.insert(entry.id).second);
        VELKORAN_FUZZ_CHECK(!entry.id.empty() && !entry.candidate.engine_id.empty() &&
                            !entry.candidate.game_dir.empty());
    }

    VELKORAN_FUZZ_CHECK(settings.save(fs, path));
    AppSettings reread;
    bool reread_needs_save = true;
    reread.load(fs, path, &reread_needs_save);
    VELKORAN_FUZZ_CHECK(reread == settings && !reread_needs_save);
    GameLibrary reread_library;
    reread_library.load(fs, path);
    VELKORAN_FUZZ_CHECK(same_library(reread_library, library));

    VELKORAN_FUZZ_CHECK(library.save(fs, path));
    reread_library.load(fs, path);
    VELKORAN_FUZZ_CHECK(same_library(reread_library, library));
    reread.load(fs, path, &reread_needs_save);
    VELKORAN_FUZZ_CHECK(reread == settings && !reread_needs_save);

    const auto saved = disk::read_all(path);
    VELKORAN_FUZZ_CHECK(settings.save(fs, path) && library.save(fs, path));
    VELKORAN_FUZZ_CHECK(disk::read_all(path) == saved);
}

}  // namespace velkoran::test
