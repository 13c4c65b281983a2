#include "library/settings_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "library/app_settings.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/folder_lock.h"
#include "platform/log.h"
#include "platform/readable_text.h"

namespace velkoran {

namespace {

// Another writer holds the lock for one read and one write of a small file.
constexpr std::uint32_t kLockWaitMs = 2000;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::filesystem::path with_suffix(const std::filesystem::path& path, const std::string& suffix) {
    std::filesystem::path named = path;
    named += suffix;
    return named;
}

// The lock guards the folder the file is renamed in; a folder not there yet is made first, as the write
// would make it.
std::filesystem::path lock_folder(FileSystem& fs, const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    if (!fs.is_directory(folder)) fs.create_directories(folder);
    return folder;
}

// The reason a write failed (its errno), for the line that says so.
const char* why_not_written(int error) {
    return error != 0 ? std::strerror(error) : "the write failed";
}

}  // namespace

std::optional<std::vector<std::uint8_t>> read_settings_bytes(FileSystem& fs,
                                                             const std::filesystem::path& path,
                                                             const char* component) {
    std::optional<std::vector<std::uint8_t>> bytes = fs.read_all_within(path, kSettingsReadLimit);
    if (!bytes) {
        if (fs.file_size(path) > 0) {
            log(LogLevel::Error, "%s: cannot read %s; leaving it unchanged", component,
                loggable_name(path.native()).c_str());
            return std::nullopt;
        }
        return std::vector<std::uint8_t>{};
    }
    return bytes;
}

SettingsFileRead parse_settings_text(std::string_view text) {
    SettingsFileRead read;
    read.ini = IniFile::parse(text, &read.repeated, &read.damaged_lines);
    read.damaged = read.damaged_lines > 0 || !is_settings_text(text);
    // A game section that appears again is not the library's: it keeps the first (GameLibrary::from_ini),
    // so a write must not merge the later one into it. Any other repeated section merges into its first,
    // the way the settings read it.
    for (const IniFile::Section& section : read.repeated) {
        if (section.name.starts_with(GameLibrary::kSectionPrefix)) {
            read.damaged = true;
            continue;
        }
        for (const IniFile::Entry& entry : section.entries)
            read.ini.set(section.name, entry.key, entry.value);
    }
    return read;
}

bool write_settings_file(FileSystem& fs, const std::filesystem::path& path, const IniFile& ini,
                         const char* component) {
    const std::string text = ini.serialize();
    errno = 0;
    if (!fs.write_all(path, text.data(), text.size())) {
        log(LogLevel::Error, "%s: cannot write %s: %s", component, loggable_name(path.native()).c_str(),
            why_not_written(errno));
        return false;
    }
    return true;
}

SettingsFileUpdate update_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                        const char* component, const std::function<void(IniFile&)>& change) {
    SettingsFileUpdate update;
    const FolderLock lock(lock_folder(fs, path), kLockWaitMs);
    const std::optional<std::vector<std::uint8_t>> bytes = read_settings_bytes(fs, path, component);
    if (!bytes) return update;
    SettingsFileRead read = parse_settings_text(as_text(*bytes));
    if (read.damaged) {
        // Whatever the write leaves out of a damaged file stays in the copy.
        if (!set_aside_settings_file(fs, path, *bytes)) return update;
        update.set_aside = true;
        log(LogLevel::Warning, "%s: %s was damaged; kept as %s.bad", component,
            loggable_name(path.native()).c_str(), loggable_name(path.native()).c_str());
    }
    change(read.ini);
    update.written = write_settings_file(fs, path, read.ini, component);
    update.ini = std::move(read.ini);
    return update;
}

LauncherSave save_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                const AppSettings& settings, AppSettings& settings_on_file,
                                GameLibrary& library) {
    const SettingsFileUpdate update = update_settings_file(fs, path, "launcher", [&](IniFile& ini) {
        settings.apply_changes(ini, settings_on_file);
        library.apply_changes(ini);
    });
    LauncherSave save;
    save.written = update.written;
    save.set_aside = update.set_aside;
    if (update.written) {
        settings_on_file = settings;
        save.library_changed = library.adopt(update.ini);
    }
    return save;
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
    // An earlier copy goes to the first free number as it is: moved, not read and written again, so a
    // link in its place stays a link and what it leads to is neither read nor written.
    for (int number = 1;; ++number) {
        const std::filesystem::path kept = with_suffix(bad, "." + std::to_string(number));
        const int error = disk::move_entry(bad, kept);
        if (error == 0 || error == ENOENT) break;
        if (error != EEXIST) {
            log(LogLevel::Error, "launcher: cannot keep %s as %s: %s", loggable_name(bad.native()).c_str(),
                loggable_name(kept.native()).c_str(), std::strerror(error));
            return false;
        }
    }
    errno = 0;
    if (!fs.write_all(bad, bytes.data(), bytes.size())) {
        log(LogLevel::Error, "launcher: cannot keep %s as %s: %s", loggable_name(path.native()).c_str(),
            loggable_name(bad.native()).c_str(), why_not_written(errno));
        return false;
    }
    return true;
}

SettingsFileLoad load_settings_file(FileSystem& fs, const std::filesystem::path& path, AppSettings& settings,
                                    GameLibrary& library) {
    SettingsFileLoad result;
    bool needs_save = true;
    {
        // A damaged file is mended under the lock; the settings' own save below takes it itself.
        std::optional<FolderLock> lock;
        if (fs.is_directory(path.parent_path())) lock.emplace(path.parent_path(), kLockWaitMs);
        const std::optional<std::vector<std::uint8_t>> bytes = fs.read_all_within(path, kSettingsReadLimit);
        if (!bytes) {
            settings = AppSettings{};
            library = GameLibrary{};
        } else {
            const std::string_view content = as_text(*bytes);
            const SettingsFileRead read = parse_settings_text(content);
            const bool text = is_settings_text(content);
            needs_save = settings.from_ini(read.ini);
            const std::size_t dropped = library.from_ini(read.ini, read.repeated);
            result.damaged = read.damaged || dropped > 0;
            if (result.damaged) {
                result.set_aside = set_aside_settings_file(fs, path, *bytes);
                if (!result.set_aside) return result;
                log(LogLevel::Warning, "launcher: %s %s; kept as %s.bad",
                    loggable_name(path.native()).c_str(),
                    !text                    ? "is not a settings file"
                    : read.damaged_lines > 0 ? "holds lines cut short or garbage"
                                             : "holds game sections the library cannot keep",
                    path.c_str());
                // A file of foreign bytes keeps nothing but what was read; a text file keeps its other
                // sections.
                IniFile clean = text ? read.ini : IniFile{};
                settings.to_ini(clean);
                library.to_ini(clean);
                result.written = write_settings_file(fs, path, clean, "launcher");
                result.write_failed = !result.written;
                return result;
            }
        }
    }
    if (needs_save) {
        result.written = settings.save(fs, path);
        result.write_failed = !result.written;
    }
    return result;
}

}  // namespace velkoran
