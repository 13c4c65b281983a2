/*
 * Serves the interface's file reads from the executable's built-in assets, falling back to reading
 * a whole file from the disk. open normalises the path and looks it up in the asset table; when
 * nothing matches, it loads the disk file into the handle's own buffer. read, seek, tell and
 * length then work only on the handle's data, size and position, the same way for both kinds.
 */
#include "gui/embedded_file_interface.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "gui/embedded_assets.h"
#include "platform/regular_file.h"

namespace velkoran::gui {

namespace {

std::string embedded_name_of(std::string_view path) {
    std::string name(path);
    std::replace(name.begin(), name.end(), '\\', '/');
    // Example: "././/icons/x.svg" loses "./" twice and then its leading slash, leaving
    // "icons/x.svg".
    while (name.size() >= 2 && name.compare(0, 2, "./") == 0)
        name.erase(0, 2);
    const std::size_t slashes = name.find_first_not_of('/');
    // A path of slashes only has no other character and becomes empty.
    name.erase(0, slashes == std::string::npos ? name.size() : slashes);
    return name;
}

}  // namespace

std::unique_ptr<EmbeddedFile> EmbeddedFileInterface::open(std::string_view path) const {
    if (const EmbeddedAsset* asset = find_embedded_asset(embedded_name_of(path))) {
        auto file = std::make_unique<EmbeddedFile>();
        file->data = asset->data;
        file->size = asset->size;
        return file;
    }
    // Pictures on disk are the covers.
    const std::string disk_path(path.substr(0, path.find('?')));
    // A path starting with '?' leaves nothing to open.
    if (disk_path.empty()) return nullptr;
    std::optional<RegularFile> disk_file = RegularFile::open(disk_path, kCoverReadLimit);
    if (!disk_file) return nullptr;
    auto file = std::make_unique<EmbeddedFile>();
    file->owned.resize(static_cast<std::size_t>(disk_file->size_bytes()));
    // A short read drops the handle, so a caller never gets a partly read file.
    if (disk_file->read_at(0, file->owned.data(), file->owned.size()) != file->owned.size()) return nullptr;
    file->data = file->owned.data();
    file->size = file->owned.size();
    return file;
}

std::size_t EmbeddedFileInterface::read(void* buffer, std::size_t size, EmbeddedFile& file) const {
    if (file.position >= file.size || size == 0) return 0;
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, file.size - file.position));
    std::memcpy(buffer, file.data + file.position, count);
    file.position += count;
    return count;
}

bool EmbeddedFileInterface::seek(EmbeddedFile& file, std::int64_t offset, int origin) const {
    std::int64_t base = 0;
    switch (origin) {
        case seek_set:
            break;
        case seek_cur:
            base = static_cast<std::int64_t>(file.position);
            break;
        case seek_end:
            base = static_cast<std::int64_t>(file.size);
            break;
        default:
            return false;
    }
    std::int64_t target = 0;
    // An offset that would overflow the sum is refused before the range test.
    if (__builtin_add_overflow(base, offset, &target)) return false;
    if (target < 0 || static_cast<std::uint64_t>(target) > file.size) return false;
    file.position = static_cast<std::uint64_t>(target);
    return true;
}

std::uint64_t EmbeddedFileInterface::length(EmbeddedFile& file) const {
    const std::uint64_t position = file.position;
    seek(file, 0, seek_end);
    const std::uint64_t size = tell(file);
    // The position is restored because the seek to the end moved it.
    file.position = position;
    return size;
}

std::optional<std::vector<std::uint8_t>> EmbeddedFileInterface::load_file(std::string_view path) const {
    std::unique_ptr<EmbeddedFile> file = open(path);
    if (file == nullptr) return std::nullopt;
    // A disk file's buffer is moved out rather than copied; an embedded asset is copied because
    // its bytes belong to the table.
    if (!file->owned.empty()) return std::move(file->owned);
    return std::vector<std::uint8_t>(file->data, file->data + file->size);
}

}  // namespace velkoran::gui
