#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace velkoran {

class FileSystem;
class GameLibrary;
struct AppSettings;

// "velkoran.ini" has several writers: the launcher's settings and library, the `add-games` tool, another
// launcher. Each write reads the file again under a lock on its folder, applies only the writer's own
// changes since it last read or wrote the file (games added, removed or edited, settings changed) and
// puts the result in place through a temporary file, all before the lock is let go. So no writer removes
// or changes a section another one wrote, and none sees a half-written file.

// What the file holds now, as one writer reads it before changing it.
struct SettingsFileRead {
    IniFile ini;
    // Sections met again, kept apart (IniFile::parse); the document holds what the first ones said.
    std::vector<IniFile::Section> repeated;
    std::size_t damaged_lines = 0;  // lines cut short or garbage (IniFile::parse)
    // Read as far as it could be, but not as written: such lines, bytes no text file holds, or a game
    // section met again.
    bool damaged = false;
};

// The file's bytes, read once; none when a file with content could not be read (writing over it would
// destroy what it holds), with a log line prefixed by `component`. A missing or empty file reads as no
// bytes.
std::optional<std::vector<std::uint8_t>> read_settings_bytes(FileSystem& fs,
                                                             const std::filesystem::path& path,
                                                             const char* component);
SettingsFileRead parse_settings_text(std::string_view text);

// Writes the document through a temporary file renamed over the old one; false with a log line.
bool write_settings_file(FileSystem& fs, const std::filesystem::path& path, const IniFile& ini,
                         const char* component);

// What a read-modify-write did.
struct SettingsFileUpdate {
    bool written = false;
    // The file was found damaged and kept as "<name>.bad" before the write.
    bool set_aside = false;
    IniFile ini;  // what was written
};

// One read-modify-write of the file under the lock on its folder: `change` applies the writer's own
// changes to what the file holds now, and the result is written. A damaged file is first kept as
// "<name>.bad"; when that fails, or the file cannot be read, it is left as it is. `component` prefixes
// the log lines.
SettingsFileUpdate update_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                        const char* component, const std::function<void(IniFile&)>& change);

// The launcher's save: the settings that differ from `settings_on_file` and the library's own changes
// (GameLibrary::apply_changes) go into the file as it is now. Once written, `settings_on_file` holds the
// settings and the library takes in the games other writers added, removed or edited meanwhile.
struct LauncherSave {
    bool written = false;
    bool set_aside = false;        // the file was damaged and kept as "<name>.bad"
    bool library_changed = false;  // other writers' changes came into the library
};
LauncherSave save_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                const AppSettings& settings, AppSettings& settings_on_file,
                                GameLibrary& library);

// Text a settings file can hold: no control bytes other than the blanks and line ends of INI text. A
// file with others is another program's, or a damaged disk's.
bool is_settings_text(std::string_view bytes);

// Copies the file's bytes to "<name>.bad" beside it; an earlier "<name>.bad" (whatever it is, a link
// included) is first moved to "<name>.bad.1" (or the first free number), so nothing set aside before is
// overwritten and no link is written through. False with a log line when a copy could not be kept.
bool set_aside_settings_file(FileSystem& fs, const std::filesystem::path& path,
                             const std::vector<std::uint8_t>& bytes);

// What loading the file at start did.
struct SettingsFileLoad {
    bool damaged = false;    // not text, cut short or garbage, or game sections the library could not keep
    bool set_aside = false;  // the damaged file was kept as "<name>.bad"
    bool written = false;    // the file was written (a clean copy, or the settings it lacked)
    bool write_failed = false;
};

// Loads the settings and the library at start. The settings are written back when they ask for it (a
// first start creates the file). A damaged file is set aside and replaced by a clean one holding what
// could be read (the settings, the games and, for a text file, the sections of other writers), so the
// warnings do not come back at the next start; it stays as it is when it could not be set aside.
SettingsFileLoad load_settings_file(FileSystem& fs, const std::filesystem::path& path, AppSettings& settings,
                                    GameLibrary& library);

}  // namespace velkoran
