#include "library/settings_file.h"

#include <string>
#include <string_view>
#include <vector>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace velkoran {

namespace {

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const std::string& suffix) {
    std::filesystem::path named = path;
    named += suffix;
    return named;
}

}  // namespace

std::optional<IniFile> reread_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                            const char* component) {
    const std::optional<std::vector<std::uint8_t>> bytes = fs.read_all_within(path, kSettingsReadLimit);
    if (!bytes) {
        if (fs.file_size(path) > 0) {
            log(LogLevel::Error, "%s: cannot read %s; leaving it unchanged", component, path.c_str());
            return std::nullopt;
        }
        return IniFile{};
    }
    // A game section that appears again is not the library's: it keeps the first (GameLibrary::from_ini),
    // so a save must not merge the later one into it. Any other repeated section merges into its first,
    // the way the settings read it.
    std::vector<IniFile::Section> repeated;
    IniFile ini = IniFile::parse(as_text(*bytes), &repeated);
    for (const IniFile::Section& section : repeated) {
        if (section.name.starts_with(GameLibrary::kSectionPrefix)) continue;
        for (const IniFile::Entry& entry : section.entries)
            ini.set(section.name, entry.key, entry.value);
    }
    return ini;
}

bool write_settings_file(FileSystem& fs, const std::filesystem::path& path, const IniFile& ini,
                         const char* component) {
    const std::string text = ini.serialize();
    if (!fs.write_all(path, text.data(), text.size())) {
        log(LogLevel::Error, "%s: cannot write %s", component, path.c_str());
        return false;
    }
    return true;
}

bool save_settings_file(FileSystem& fs, const std::filesystem::path& path, const AppSettings& settings,
                        const GameLibrary& library) {
    std::optional<IniFile> ini = reread_settings_file(fs, path, "launcher");
    if (!ini) return false;
    settings.to_ini(*ini);
    library.to_ini(*ini);
    return write_settings_file(fs, path, *ini, "launcher");
}

bool is_settings_text(std::string_view bytes) {
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\v' && byte != '\f' && byte != '\r')
            return false;
    }
    return true;
}

bool set_aside_settings_file(FileSystem& fs, const std::filesystem::path& path,
                             const std::vector<std::uint8_t>& bytes) {
    const std::filesystem::path bad = with_suffix(path, ".bad");
    if (std::optional<std::vector<std::uint8_t>> earlier = fs.read_all_within(bad, kSettingsReadLimit)) {
        std::filesystem::path kept;
        for (int number = 1;; ++number) {
            kept = with_suffix(bad, "." + std::to_string(number));
            if (fs.file_size(kept) == 0 && !fs.is_directory(kept)) break;
        }
        if (!fs.write_all(kept, earlier->data(), earlier->size())) {
            log(LogLevel::Error, "launcher: cannot keep %s as %s", bad.c_str(), kept.c_str());
            return false;
        }
    }
    if (!fs.write_all(bad, bytes.data(), bytes.size())) {
        log(LogLevel::Error, "launcher: cannot keep %s as %s", path.c_str(), bad.c_str());
        return false;
    }
    return true;
}

SettingsFileLoad load_settings_file(FileSystem& fs, const std::filesystem::path& path, AppSettings& settings,
                                    GameLibrary& library) {
    SettingsFileLoad result;
    const std::optional<std::vector<std::uint8_t>> bytes = fs.read_all_within(path, kSettingsReadLimit);
    bool needs_save = true;
    bool text = true;
    if (bytes) {
        const std::string_view content = as_text(*bytes);
        text = is_settings_text(content);
        needs_save = settings.from_ini(IniFile::parse(content));
        std::vector<IniFile::Section> repeated;
        const IniFile ini = IniFile::parse(content, &repeated);
        const std::size_t dropped = library.from_ini(ini, repeated);
        result.damaged = !text || dropped > 0;
    } else {
        settings = AppSettings{};
        library.entries.clear();
        library.last_played_id.clear();
    }

    if (result.damaged) {
        result.set_aside = set_aside_settings_file(fs, path, *bytes);
        if (!result.set_aside) return result;
        log(LogLevel::Warning, "launcher: %s %s; kept as %s.bad", path.c_str(),
            text ? "holds game sections the library cannot keep" : "is not a settings file", path.c_str());
        // A file of foreign bytes keeps nothing but what was read; a text file keeps its other sections.
        IniFile clean = text ? IniFile::parse(as_text(*bytes)) : IniFile{};
        settings.to_ini(clean);
        library.to_ini(clean);
        result.written = write_settings_file(fs, path, clean, "launcher");
        result.write_failed = !result.written;
        return result;
    }
    if (needs_save) {
        result.written = settings.save(fs, path);
        result.write_failed = !result.written;
    }
    return result;
}

}  // namespace velkoran
