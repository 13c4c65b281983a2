/*
 * Keeps icons drawn by librsvg in the user's cache, one file for each document and size, named by
 * a SHA-256 digest of a key made of the document's digest, the size and the library identity given
 * to the constructor. `take` accepts a file only after it checks, in turn, the file's type and
 * length, then the magic, width, height, key and a digest of the pixels, and returns a copy of
 * those pixels. `keep` builds the same layout in memory, writes it to a temporary file and renames
 * that over the kept one; after the first failed write it stops trying for the rest of the run.
 * `svg_library_identity` finds the plugin and librsvg files by looking in folders, without loading
 * them, and describes each one by its `stat` fields.
 */
#include "gui/kept_icons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/byte_reader.h"
#include "platform/log.h"
#include "platform/plugin_loader.h"
#include "platform/program_info.h"
#include "platform/readable_text.h"
#include "platform/sha256.h"
#include "platform/stdio_file.h"
#include "platform/system_backend.h"

namespace velkoran::gui {

namespace {

namespace fs = std::filesystem;

// File: magic, width and height (u32 LE), the digest of the key (64 hex digits), the digest of the pixels
// (64 hex digits), the pixels (RGBA, straight alpha, rows top to bottom).
constexpr char kMagic[8] = {'V', 'K', 'I', 'C', 'O', 'N', '0', '1'};
constexpr std::size_t kDigestBytes = 64;
// 8 bytes of magic, 8 for the two 32-bit sides and 128 for the two digests make 144, so a 16x16
// icon's file is 144 + 16*16*4 = 1168 bytes.
constexpr std::size_t kHeaderBytes = sizeof kMagic + 8 + 2 * kDigestBytes;

// The fields are device, inode, size and modification time in seconds and nanoseconds, joined by
// ':'. Replacing or touching the file changes the result. An empty path or a failed `stat` gives
// "-", so a missing file still adds a fixed part to the key.
std::string file_identity(const fs::path& file) {
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return "-";
    return std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) +
           ':' + std::to_string(st.st_mtim.tv_sec) + '.' + std::to_string(st.st_mtim.tv_nsec);
}

// The first of `folders` holding `name`.
fs::path first_holding(const std::vector<fs::path>& folders, const char* name) {
    // Passing `ec` keeps `exists` from throwing; a folder that cannot be checked counts as not
    // holding the file.
    std::error_code ec;
    for (const fs::path& folder : folders) {
        if (folder.empty()) continue;
        if (fs::exists(folder / name, ec)) return folder / name;
    }
    return {};
}

// The folders the dynamic loader looks in for librsvg, as far as they can be told without asking it:
// LD_LIBRARY_PATH first, then the system's.
std::vector<fs::path> library_folders() {
    std::vector<fs::path> folders;
    const std::string extra = getenv_string("LD_LIBRARY_PATH");
    // Splits on ':' and skips empty pieces. With "a::b", the loop takes "a", skips the empty piece
    // between the colons, takes "b", and stops once `start` (5) passes the size (4). `std::min`
    // turns a `find` that returns npos into the end of the string.
    for (std::size_t start = 0; start <= extra.size();) {
        const std::size_t end = std::min(extra.find(':', start), extra.size());
        if (end > start) folders.emplace_back(extra.substr(start, end - start));
        start = end + 1;
    }
    // These fixed folders come after every LD_LIBRARY_PATH entry, so an entry there wins when both
    // hold the library.
    for (const char* folder :
         {"/usr/local/lib", "/usr/local/lib/x86_64-linux-gnu", "/usr/local/lib/aarch64-linux-gnu",
          "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib/aarch64-linux-gnu",
          "/usr/lib/aarch64-linux-gnu", "/lib64", "/usr/lib64", "/lib", "/usr/lib"})
        folders.emplace_back(folder);
    return folders;
}

// Lowest byte first, the order in which `take` reads the width and height back with `load_le32`.
void put_le32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

fs::path kept_icons_folder() {
    return kept_files_folder("icons");
}

std::string svg_library_identity() {
    // NUL separators keep neighbouring fields from running together into the same string.
    std::string identity = kProgramVersion;
    identity += '\0';
    identity += file_identity(first_holding(plugin_folders(), "velkoran-svg.so"));
    identity += '\0';
    identity += system_library_identity("librsvg-2.so.2");
    return identity;
}

std::string system_library_identity(const char* name) {
    return file_identity(first_holding(library_folders(), name));
}

std::string KeptIcons::key_digest(std::span<const std::uint8_t> document, std::int32_t width_px,
                                  std::int32_t height_px) const {
    // The document enters the key only as its own digest. The whole key is hashed again, so the
    // file name is always 64 hex digits.
    std::string key = sha256_hex(document.data(), document.size());
    key += '\0';
    key += std::to_string(width_px) + 'x' + std::to_string(height_px);
    key += '\0';
    key += library_;
    return sha256_hex(key.data(), key.size());
}

std::optional<Picture> KeptIcons::take(std::span<const std::uint8_t> document, std::int32_t width_px,
                                       std::int32_t height_px) const {
    // A size out of range never reaches the file system, and the same bound holds for every size
    // `take` multiplies below.
    if (folder_.empty() || width_px <= 0 || height_px <= 0 || width_px > kMaxPictureSide ||
        height_px > kMaxPictureSide)
        return std::nullopt;
    const std::string key = key_digest(document, width_px, height_px);
    // The size is the key's, never the file's: a file of any other length is not taken.
    const std::size_t pixel_bytes =
        static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px) * 4;
    const fs::path file = folder_ / (key + ".icon");
    // Only a regular file of the length the key gives is read: a FIFO left in its place would hold the
    // start until something wrote into it.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != kHeaderBytes + pixel_bytes)
        return std::nullopt;
    const StdioFile in = open_stdio_file(file, "rb");
    if (!in) return std::nullopt;
    bool too_large = false;
    // The limit is the exact length expected, so a file that grew after the `stat` is flagged too
    // large and refused.
    const std::optional<std::string> read = read_to_end(in.get(), kHeaderBytes + pixel_bytes, &too_large);
    if (!read || too_large || read->size() != kHeaderBytes + pixel_bytes) return std::nullopt;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(read->data());
    const std::string_view text(*read);
    const std::uint8_t* pixels = bytes + kHeaderBytes;
    // The pixel digest is checked last. It catches a file of the right length and key whose pixel
    // bytes changed after it was written.
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 ||
        load_le32(bytes + sizeof kMagic) != static_cast<std::uint32_t>(width_px) ||
        load_le32(bytes + sizeof kMagic + 4) != static_cast<std::uint32_t>(height_px) ||
        text.substr(sizeof kMagic + 8, kDigestBytes) != key ||
        text.substr(sizeof kMagic + 8 + kDigestBytes, kDigestBytes) != sha256_hex(pixels, pixel_bytes))
        return std::nullopt;
    Picture picture;
    picture.width = width_px;
    picture.height = height_px;
    picture.rgba.assign(pixels, pixels + pixel_bytes);
    return picture;
}

void KeptIcons::keep(std::span<const std::uint8_t> document, const Picture& picture) {
    const std::size_t pixel_bytes =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
    // Once a write has failed, every later icon is skipped, which is what keeps the warning to one
    // line per run.
    if (folder_.empty() || write_failed_ || picture.width <= 0 || picture.height <= 0 ||
        picture.rgba.size() != pixel_bytes)
        return;
    const std::string key = key_digest(document, picture.width, picture.height);
    // The layout matches the one `take` checks: magic, width, height, key digest, pixel digest,
    // pixels.
    std::string kept(kMagic, sizeof kMagic);
    put_le32(kept, static_cast<std::uint32_t>(picture.width));
    put_le32(kept, static_cast<std::uint32_t>(picture.height));
    kept += key;
    kept += sha256_hex(picture.rgba.data(), pixel_bytes);
    kept.append(reinterpret_cast<const char*>(picture.rgba.data()), pixel_bytes);

    std::error_code ec;
    // A failure here is not checked; it shows up as the temporary file failing to open below.
    fs::create_directories(folder_, ec);
    const fs::path file = folder_ / (key + ".icon");
    // The process id in the name keeps two processes that keep the same icon from writing into one
    // temporary file.
    const fs::path temporary = file.string() + "." + std::to_string(::getpid()) + ".tmp";
    bool written = false;
    if (StdioFile out = open_stdio_file(temporary, "wb")) {
        const bool whole = std::fwrite(kept.data(), 1, kept.size(), out.get()) == kept.size();
        // `fclose` is counted because buffered bytes can still fail to reach the disk when the
        // file is closed; `release` hands the handle over so it is closed only here.
        written = std::fclose(out.release()) == 0 && whole;
        if (written) {
            fs::rename(temporary, file, ec);
            written = !ec;
        }
        // On any failure the temporary file is removed, so no partial file remains beside the kept
        // ones.
        if (!written) fs::remove(temporary, ec);
    }
    if (!written) {
        // A full disk or a folder that cannot be written: the icons are drawn each start, as without it.
        write_failed_ = true;
        log(LogLevel::Warning, "gui-host: icons cannot be kept in '%s': each start draws them",
            loggable_name(folder_.native()).c_str());
    }
}

bool KeptIcons::any() const {
    std::error_code ec;
    if (folder_.empty()) return false;
    // A missing or unreadable folder makes the iterator equal the end iterator, so the result is
    // false. Any entry at all, even a leftover temporary, counts.
    return fs::directory_iterator(folder_, ec) != fs::directory_iterator();
}

}  // namespace velkoran::gui
