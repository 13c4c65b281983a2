#include "library/game_library.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "contracts/engine_registry.h"
#include "library/settings_file.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "platform/system_backend.h"

namespace velkoran {

namespace {

constexpr std::string_view kGamePrefix = GameLibrary::kSectionPrefix;
constexpr std::string_view kSettingsSection = "velkoran";

std::string_view value_of(const IniFile::Section& section, std::string_view key) {
    const IniFile::Entry* entry = IniFile::find_entry(section, key);
    return entry != nullptr ? std::string_view(entry->value) : std::string_view();
}

}  // namespace

std::string GameLibrary::make_id(std::string_view game_id, const std::filesystem::path& folder) {
    std::uint32_t hash = 2166136261u;
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
        if (ec) canonical = folder.lexically_normal();
        for (char c : canonical.generic_string()) {
            hash = (hash ^ static_cast<std::uint8_t>(ascii_lower(c))) * 16777619u;
        }
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", hash);
    std::string id(game_id.empty() ? std::string_view("game") : game_id);
    id += '-';
    id += hex;
    return id;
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
        entries.clear();
        last_played_id.clear();
        return 0;
    }
    std::vector<IniFile::Section> repeated;
    const IniFile ini = IniFile::parse(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &repeated);
    return from_ini(ini, repeated);
}

std::size_t GameLibrary::from_ini(const IniFile& ini, const std::vector<IniFile::Section>& repeated) {
    entries.clear();
    last_played_id.clear();
    std::size_t dropped = 0;
    for (const IniFile::Section& section : ini.sections) {
        const std::string_view name = section.name;
        if (!name.starts_with(kGamePrefix)) continue;
        const std::string_view engine = value_of(section, "engine");
        const std::string_view folder = value_of(section, "path");
        if (name.size() == kGamePrefix.size() || engine.empty() || folder.empty()) {
            log(LogLevel::Warning, "GameLibrary: section [%s] lacks its id, engine or path; skipped",
                section.name.c_str());
            ++dropped;
            continue;
        }
        Entry entry;
        entry.id = name.substr(kGamePrefix.size());
        entry.candidate.engine_id = engine;
        entry.candidate.game_id = value_of(section, "game_id");
        entry.candidate.title = value_of(section, "title");
        entry.candidate.game_dir = std::filesystem::path(std::string(folder));
        entry.display_title = entry.candidate.title;
        entry.last_played = value_of(section, "last_played");
        entries.push_back(std::move(entry));
    }
    if (const IniFile::Section* settings = ini.find_section(kSettingsSection))
        last_played_id = value_of(*settings, "last_played");
    for (const IniFile::Section& section : repeated) {
        if (section.name.starts_with(kGamePrefix)) {
            log(LogLevel::Warning, "GameLibrary: section [%s] appears again; the first one is kept",
                section.name.c_str());
            ++dropped;
        } else if (section.name == kSettingsSection) {
            // As the parser would have merged it: the last value counts.
            if (const IniFile::Entry* entry = IniFile::find_entry(section, "last_played"))
                last_played_id = entry->value;
        }
    }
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
        auto put = [&section](std::string_view key, std::string_view value) {
            for (IniFile::Entry& existing : section.entries) {
                if (existing.key == key) {
                    existing.value.assign(value);
                    return;
                }
            }
            section.entries.push_back(IniFile::Entry{std::string(key), std::string(value)});
        };
        put("engine", entry.candidate.engine_id);
        put("game_id", entry.candidate.game_id);
        put("title", entry.display_title.empty() ? entry.candidate.title : entry.display_title);
        put("path", entry.candidate.game_dir.string());
        if (!entry.last_played.empty()) put("last_played", entry.last_played);
    }
}

bool GameLibrary::save(FileSystem& fs, const std::filesystem::path& path) const {
    std::optional<IniFile> ini = reread_settings_file(fs, path, "GameLibrary");
    if (!ini) return false;
    to_ini(*ini);
    return write_settings_file(fs, path, *ini, "GameLibrary");
}

GameLibrary::AddResult GameLibrary::add(const std::filesystem::path& folder, FileSystem& fs,
                                        const EngineRegistry& registry) {
    const std::vector<GameCandidate> candidates = registry.detect(folder, fs);
    if (candidates.empty()) return {};
    const GameCandidate& best = candidates.front();
    AddResult result{true, false, make_id(best.game_id, best.game_dir)};
    if (find(result.id) != nullptr) return result;
    entries.push_back(Entry{result.id, best, best.title, {}});
    result.added = true;
    return result;
}

GameLibrary::FolderState GameLibrary::folder_state(const Entry& entry, FileSystem& fs,
                                                   const EngineRegistry& registry) {
    const std::filesystem::path& folder = entry.candidate.game_dir;
    if (folder.empty() || !fs.is_directory(folder)) return FolderState::missing;
    IEnginePlugin* plugin = registry.find(entry.candidate.engine_id);
    if (plugin == nullptr || plugin->detect(folder, fs).empty()) return FolderState::unrecognized;
    return FolderState::present;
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
