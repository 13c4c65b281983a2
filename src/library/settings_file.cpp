#include "library/settings_file.h"

#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/log.h"

namespace velkoran {

std::optional<IniFile> reread_settings_file(FileSystem& fs, const std::filesystem::path& path,
                                            const char* component) {
    const std::optional<std::vector<std::uint8_t>> bytes = fs.read_all(path);
    if (!bytes) {
        if (fs.file_size(path) > 0) {
            log(LogLevel::Error, "%s: cannot read %s; leaving it unchanged", component, path.c_str());
            return std::nullopt;
        }
        return IniFile{};
    }
    return IniFile::parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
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

}  // namespace velkoran
