#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace velkoran {

class FileSystem;
class GameLibrary;
struct AppSettings;

// "velkoran.ini" has two writers, the settings and the game library; each rereads the file right before
// it writes and replaces only its own part, so neither undoes the other's last save.

// The file's current document: empty for a missing or empty file, none when a file with content could
// not be read (writing over it would destroy what it holds). `component` prefixes the log line.
std::optional<IniFile> reread_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                            const char* component);

// Writes the document through a temporary file renamed over the old one; false with a log line.
bool write_settings_file(FileSystem& fs, const std::filesystem::path& path, const IniFile& ini,
                         const char* component);

// Writes the settings and the library in one go, over what the file holds now; false with a log line
// when the file could not be read or written (it is then left as it was).
bool save_settings_file(FileSystem& fs, const std::filesystem::path& path, const AppSettings& settings,
                        const GameLibrary& library);

// Text a settings file can hold: no control bytes other than the blanks and line ends of INI text. A
// file with others is another program's, or a damaged disk's.
bool is_settings_text(std::string_view bytes);

// Copies the file's bytes to "<name>.bad" beside it; an earlier "<name>.bad" is first kept as
// "<name>.bad.1" (or the first free number), so nothing set aside before is overwritten. False with a
// log line when a copy could not be written.
bool set_aside_settings_file(FileSystem& fs, const std::filesystem::path& path,
                             const std::vector<std::uint8_t>& bytes);

// What loading the file at start did.
struct SettingsFileLoad {
    bool damaged = false;    // not text, or game sections the library could not keep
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
