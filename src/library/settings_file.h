#pragma once

#include <filesystem>
#include <optional>

#include "platform/ini_file.h"

namespace velkoran {

class FileSystem;

// "velkoran.ini" has two writers, the settings and the game library; each rereads the file right before
// it writes and replaces only its own part, so neither undoes the other's last save.

// The file's current document: empty for a missing or empty file, none when a file with content could
// not be read (writing over it would destroy what it holds). `component` prefixes the log line.
std::optional<IniFile> reread_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                            const char* component);

// Writes the document through a temporary file renamed over the old one; false with a log line.
bool write_settings_file(FileSystem& fs, const std::filesystem::path& path, const IniFile& ini,
                         const char* component);

}  // namespace velkoran
