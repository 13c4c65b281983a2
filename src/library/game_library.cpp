#include "library/game_library.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "contracts/engine_registry.h"
#include "library/settings_file.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/game_files.h"
#include "platform/game_folder.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace {

constexpr std::string_view kGamePrefix = GameLibrary::kSectionPrefix;
constexpr std::string_view kSettingsSection = "velkoran";

std::string_view value_of(const IniFile::Section& section, std::string_view key) {
    const IniFile::Entry* entry = IniFile::find_entry(section, key);
    return entry != nullptr ? std::string_view(entry->value) : std::string_view();
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// A folder's name as the kernel knows it, where "path" holds it as text to read ("%" and every byte from
// 0x80 up as %XX): the name need not be UTF-8 (an old disc's Windows-1251, say).
std::string escaped_path(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80 && c != '%') {
            text += c;
            continue;
        }
        text += '%';
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0xF];
    }
    return text;
}

std::optional<std::string> unescaped_path(std::string_view text) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return bytes;
}

// The folder a game's section names: "path_bytes" when it is the name "path" shows (a hand that edited
// "path" since wins), else "path" as it stands.
std::string stored_folder(std::string_view path, std::string_view path_bytes) {
    if (path_bytes.empty()) return std::string(path);
    const std::optional<std::string> bytes = unescaped_path(path_bytes);
    if (bytes && readable_text(*bytes) == path) return *bytes;
    return std::string(path);
}

// The keys of a game's section in their order, with the values the entry gives them; an empty
// "path_bytes" (a folder named in UTF-8) or "last_played" is not written.
using StoredKeys = std::array<std::pair<std::string_view, std::string>, 6>;
StoredKeys stored_keys(const GameLibrary::Entry& entry) {
    const std::string folder = entry.candidate.game_dir.string();
    std::string shown = readable_text(folder);
    std::string bytes = shown == folder ? std::string() : escaped_path(folder);
    return {{{"engine", entry.candidate.engine_id},
             {"game_id", entry.candidate.game_id},
             {"title", entry.display_title.empty() ? entry.candidate.title : entry.display_title},
             {"path", std::move(shown)},
             {"path_bytes", std::move(bytes)},
             {"last_played", entry.last_played}}};
}

bool left_out_when_empty(std::string_view key) {
    return key == "last_played" || key == "path_bytes";
}

void put(IniFile::Section& section, std::string_view key, std::string_view value) {
    for (IniFile::Entry& existing : section.entries) {
        if (existing.key == key) {
            existing.value.assign(value);
            return;
        }
    }
    section.entries.push_back(IniFile::Entry{std::string(key), std::string(value)});
}

// The games of the document's game sections, in order; a section that names no game (no id, engine or
// path) is skipped, with a warning line and counted when `dropped` is given.
std::vector<GameLibrary::Entry> read_games(const IniFile& ini, std::size_t* dropped) {
    std::vector<GameLibrary::Entry> games;
    for (const IniFile::Section& section : ini.sections) {
        const std::string_view name = section.name;
        if (!name.starts_with(kGamePrefix)) continue;
        const std::string_view engine = value_of(section, "engine");
        const std::string_view folder = value_of(section, "path");
        if (name.size() == kGamePrefix.size() || engine.empty() || folder.empty()) {
            if (dropped != nullptr) {
                log(LogLevel::Warning, "GameLibrary: section [%s] lacks its id, engine or path; skipped",
                    loggable_name(section.name).c_str());
                ++*dropped;
            }
            continue;
        }
        GameLibrary::Entry entry;
        entry.id = name.substr(kGamePrefix.size());
        entry.candidate.engine_id = engine;
        entry.candidate.game_id = value_of(section, "game_id");
        entry.candidate.title = value_of(section, "title");
        entry.candidate.game_dir =
            std::filesystem::path(stored_folder(folder, value_of(section, "path_bytes")));
        entry.display_title = entry.candidate.title;
        entry.last_played = value_of(section, "last_played");
        games.push_back(std::move(entry));
    }
    return games;
}

std::string read_last_played(const IniFile& ini) {
    const IniFile::Section* settings = ini.find_section(kSettingsSection);
    return settings != nullptr ? std::string(value_of(*settings, "last_played")) : std::string();
}

}  // namespace

std::string GameLibrary::make_id(std::string_view game_id, const std::filesystem::path& folder) {
    return game_folder_id(game_id, folder);
}

std::string GameLibrary::format_play_stamp(const std::tm& time) {
    char stamp[80];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    // At most 19 characters, the length of a stamp of a four-digit year, whatever the fields hold.
    std::string text(stamp);
    if (text.size() > 19) text.resize(19);
    return text;
}

std::size_t GameLibrary::load(FileSystem& fs, const std::filesystem::path& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = fs.read_all_within(path, kSettingsReadLimit);
    if (!bytes) {
        *this = GameLibrary{};
        return 0;
    }
    std::vector<IniFile::Section> repeated;
    const IniFile ini = IniFile::parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &repeated);
    return from_ini(ini, repeated);
}

std::size_t GameLibrary::from_ini(const IniFile& ini, const std::vector<IniFile::Section>& repeated) {
    std::size_t dropped = 0;
    entries = read_games(ini, &dropped);
    last_played_id = read_last_played(ini);
    for (const IniFile::Section& section : repeated) {
        if (section.name.starts_with(kGamePrefix)) {
            log(LogLevel::Warning, "GameLibrary: section [%s] appears again; the first one is kept",
                loggable_name(section.name).c_str());
            ++dropped;
        } else if (section.name == kSettingsSection) {
            // As the parser would have merged it: the last value counts.
            if (const IniFile::Entry* entry = IniFile::find_entry(section, "last_played"))
                last_played_id = entry->value;
        }
    }
    entries_on_file = entries;
    last_played_id_on_file = last_played_id;
    return dropped;
}

void GameLibrary::to_ini(IniFile& ini) const {
    ini.remove_sections_with_prefix(kGamePrefix);
    // An empty id leaves the key as the file has it.
    if (!last_played_id.empty()) ini.set(kSettingsSection, "last_played", last_played_id);

    // Every game section was just removed, so each one is appended; the index keeps a huge library
    // linear and merges the unlikely duplicate id the way `set` would.
    std::unordered_map<std::string, std::size_t> game_sections;
    for (const Entry& entry : entries) {
        std::string name = std::string(kGamePrefix) + entry.id;
        const auto [it, inserted] = game_sections.try_emplace(name, ini.sections.size());
        if (inserted) ini.sections.push_back(IniFile::Section{std::move(name), {}});
        IniFile::Section& section = ini.sections[it->second];
        for (const auto& [key, value] : stored_keys(entry)) {
            if (value.empty() && left_out_when_empty(key)) continue;
            put(section, key, value);
        }
    }
}

void GameLibrary::apply_changes(IniFile& ini) const {
    std::unordered_map<std::string_view, const Entry*> before;
    for (const Entry& entry : entries_on_file)
        before.try_emplace(entry.id, &entry);
    std::unordered_map<std::string_view, const Entry*> now;
    for (const Entry& entry : entries)
        now.try_emplace(entry.id, &entry);

    for (const Entry& entry : entries_on_file)
        if (!now.contains(entry.id)) ini.remove_section(std::string(kGamePrefix) + entry.id);

    // Sections by name, so a huge file stays linear.
    std::unordered_map<std::string, std::size_t> sections;
    for (std::size_t i = 0; i < ini.sections.size(); ++i)
        sections.try_emplace(ini.sections[i].name, i);
    for (const Entry& entry : entries) {
        std::string name = std::string(kGamePrefix) + entry.id;
        const auto was = before.find(entry.id);
        const StoredKeys new_keys = stored_keys(entry);
        const StoredKeys old_keys = was != before.end() ? stored_keys(*was->second) : StoredKeys{};
        if (was != before.end() && new_keys == old_keys) continue;
        // A game new here, or one whose section another writer removed while it changed here, is written
        // whole; of any other game only what changed here.
        const auto found = sections.find(name);
        const bool whole = was == before.end() || found == sections.end();
        std::size_t index = 0;
        if (found != sections.end()) {
            index = found->second;
        } else {
            index = ini.sections.size();
            sections.try_emplace(name, index);
            ini.sections.push_back(IniFile::Section{std::move(name), {}});
        }
        IniFile::Section& section = ini.sections[index];
        for (std::size_t k = 0; k < new_keys.size(); ++k) {
            const auto& [key, value] = new_keys[k];
            if (!whole && value == old_keys[k].second) continue;
            if (value.empty() && left_out_when_empty(key)) continue;
            put(section, key, value);
        }
    }
    if (last_played_id != last_played_id_on_file && !last_played_id.empty())
        ini.set(kSettingsSection, "last_played", last_played_id);
}

bool GameLibrary::adopt(const IniFile& written) {
    std::vector<Entry> games = read_games(written, nullptr);
    std::unordered_map<std::string_view, const Entry*> known;
    for (const Entry& entry : entries)
        known.try_emplace(entry.id, &entry);
    bool changed = games.size() != entries.size();
    for (std::size_t i = 0; i < games.size(); ++i) {
        Entry& game = games[i];
        const auto it = known.find(game.id);
        if (it == known.end() || stored_keys(*it->second) != stored_keys(game)) {
            changed = true;
            continue;
        }
        // The same game as here: what detection told this run (size, certainty) stays.
        if (i >= entries.size() || entries[i].id != game.id) changed = true;
        game = *it->second;
    }
    entries = std::move(games);
    last_played_id = read_last_played(written);
    entries_on_file = entries;
    last_played_id_on_file = last_played_id;
    return changed;
}

bool GameLibrary::save(FileSystem& fs, const std::filesystem::path& path) {
    const SettingsFileUpdate update =
        update_settings_file(fs, path, "GameLibrary", [this](IniFile& ini) { apply_changes(ini); });
    if (update.written) adopt(update.ini);
    return update.written;
}

GameLibrary::AddResult GameLibrary::add(const std::filesystem::path& folder, FileSystem& fs,
                                        const EngineRegistry& registry) {
    const std::vector<GameCandidate> candidates = registry.detect(folder, fs);
    if (candidates.empty()) return {};
    return add(candidates.front());
}

GameLibrary::AddResult GameLibrary::add(const GameCandidate& best) {
    AddResult result{true, false, make_id(best.game_id, best.game_dir)};
    if (find(result.id) != nullptr) return result;
    Entry entry{result.id, best, title_for(best), {}};
    entry.candidate.title = entry.display_title;
    entries.push_back(std::move(entry));
    result.added = true;
    return result;
}

std::string GameLibrary::title_for(const GameCandidate& candidate) {
    if (candidate.confidence >= kKnownGameConfidence) return candidate.title;
    std::filesystem::path folder = candidate.game_dir.lexically_normal();
    if (!folder.has_filename()) folder = folder.parent_path();
    const std::string name = folder.filename().string();
    if (name.empty() || name == "." || name == "..") return candidate.title;
    return readable_text(name);
}

GameLibrary::FolderState GameLibrary::folder_state(const Entry& entry, FileSystem& fs,
                                                   const EngineRegistry& registry) {
    const std::filesystem::path& folder = entry.candidate.game_dir;
    if (folder.empty() || !fs.is_directory(folder)) return FolderState::missing;
    IEnginePlugin* plugin = registry.find(entry.candidate.engine_id);
    if (plugin == nullptr) return FolderState::unrecognized;
    // Every family answers every folder, at a low certainty when it finds nothing of its own. A game
    // the family knows by title must still be known by it, as "Добавить" wants; one added as a game the
    // family does not know (add-games takes those) must still hold the family's files.
    const bool known_title = entry.candidate.game_id != kUnknownGameId;
    // Read beneath the folder, as while the game plays.
    const HeldGameFolder held(folder);
    for (const GameCandidate& found : plugin->detect(folder, fs)) {
        if (found.confidence >= (known_title ? kKnownGameConfidence : kFamilyFilesConfidence))
            return FolderState::present;
    }
    return FolderState::unrecognized;
}

GameLibrary::Entry* GameLibrary::find(std::string_view id) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    return it != entries.end() ? &*it : nullptr;
}

const GameLibrary::Entry* GameLibrary::find(std::string_view id) const {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    return it != entries.end() ? &*it : nullptr;
}

bool GameLibrary::remove(std::string_view id) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
    if (it == entries.end()) return false;
    entries.erase(it);
    if (last_played_id == id) last_played_id.clear();
    return true;
}

bool GameLibrary::rename(std::string_view id, std::string_view title) {
    Entry* entry = find(id);
    if (entry == nullptr) return false;
    entry->display_title = title.empty() ? entry->candidate.title : std::string(title);
    return true;
}

bool GameLibrary::mark_played(std::string_view id, std::string_view stamp) {
    Entry* entry = find(id);
    if (entry == nullptr) return false;
    entry->last_played =
        stamp.empty() ? format_play_stamp(local_time(std::time(nullptr))) : std::string(stamp);
    last_played_id = id;
    return true;
}

}  // namespace velkoran
