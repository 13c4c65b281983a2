/*
 * Maps cover ids to picture files in the covers folder and hands missing ones to a fetcher. A
 * lookup tries the extensions in kExtensions order and accepts the first non-empty file; the Names
 * overload first checks a single directory listing, so most ids never reach the disk. request and
 * request_missing both go through queue, which records each id in pending_; that set is only
 * cleared when downloads are switched off. The fetcher's worker reports finished ids through
 * mark_downloaded, and the main thread collects them with take_downloaded.
 */
#include "covers/cover_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>
#include <utility>

#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/read_limit.h"
#include "platform/readable_text.h"
#include "platform/regular_file.h"

namespace velkoran {

// held_ is built from covers_dir_ after the move, which works because covers_dir_ is declared
// first and so is initialized first.
CoverStore::CoverStore(std::filesystem::path covers_dir)
    : covers_dir_(std::move(covers_dir)), held_(covers_dir_, "covers folder", true) {}

bool CoverStore::is_valid_cover_id(std::string_view id) {
    // "." and ".." pass the character test yet name folders, so they are refused first; any '/' or
    // '\\' fails the test below, so "a/b" can never reach outside the folder.
    if (id.empty() || id == "." || id == "..") return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

std::optional<std::filesystem::path> CoverStore::cover_path(std::string_view id,
                                                            std::string_view extension) const {
    if (!is_valid_cover_id(id)) return std::nullopt;
    std::string name(id);
    // The extension is appended as given and not checked: ("brenko3", ".png") gives
    // covers_dir/"brenko3.png".
    name += extension;
    return covers_dir_ / name;
}

std::optional<std::filesystem::path> CoverStore::find_cover(FileSystem& fs, std::string_view id) const {
    if (!is_valid_cover_id(id)) return std::nullopt;
    // The order decides the winner: with both "x.png" and "x.jpg" present, the .png is returned.
    for (const char* extension : kExtensions) {
        std::optional<std::filesystem::path> path = cover_path(id, extension);
        if (!path) continue;
        if (fs.is_nonempty_file(*path)) return path;
        // Anything else there that gives no cover (a link leading out of the folder or to nothing, a FIFO,
        // a device) says why, once; the entry itself is looked at, not what it leads to. An empty file is
        // a cover still to come and a folder no cover at all: neither says anything.
        std::error_code error;
        // On error the status reads as not existing, so nothing is reported for an entry that
        // cannot be examined.
        const std::filesystem::file_status entry = std::filesystem::symlink_status(*path, error);
        if (std::filesystem::exists(entry) && !std::filesystem::is_regular_file(entry) &&
            !std::filesystem::is_directory(entry))
            RegularFile::check_readable(*path);
    }
    return std::nullopt;
}

CoverStore::Names CoverStore::cover_names(FileSystem& fs) const {
    Names names;
    for (const std::filesystem::path& entry : fs.list_directory(covers_dir_))
        names.insert(entry.filename().string());
    return names;
}

std::optional<std::filesystem::path> CoverStore::find_cover(FileSystem& fs, std::string_view id,
                                                            const Names& names) const {
    for (const char* extension : kExtensions) {
        // Only a name hit goes to the disk, and then the full lookup runs, so an empty file listed
        // in `names` still yields none.
        if (names.contains(std::string(id) + extension)) return find_cover(fs, id);
    }
    return std::nullopt;
}

std::string CoverStore::cover_id(const GameLibrary::Entry& entry) {
    const std::string& game_id = entry.candidate.game_id;
    // An empty game id falls back to the library id, the same as "unknown".
    return game_id.empty() || game_id == GameLibrary::kUnknownGameId ? entry.id : game_id;
}

bool CoverStore::install_own_cover(FileSystem& fs, const std::string& id,
                                   const std::filesystem::path& picture) {
    const std::optional<std::filesystem::path> target = cover_path(id, ".png");
    if (!target) return false;
    // A cover with any extension already counts, so the picture is not even read.
    if (find_cover(fs, id)) return true;
    // The read is capped at kCoverReadLimit; a file over the cap or unreadable gives no bytes and
    // ends in the warning below.
    const std::optional<std::vector<std::uint8_t>> bytes = fs.read_all_within(picture, kCoverReadLimit);
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // Only the eight-byte PNG signature at the start is checked; the rest of the file is copied
    // unexamined.
    if (!bytes || bytes->size() < sizeof kPngSignature ||
        !std::equal(std::begin(kPngSignature), std::end(kPngSignature), bytes->begin())) {
        log(LogLevel::Warning, "covers: %s is no PNG picture: no cover of its own for %s",
            loggable_name(picture.native()).c_str(), id.c_str());
        return false;
    }
    if (!fs.write_all(*target, bytes->data(), bytes->size())) {
        log(LogLevel::Warning, "covers: %s could not be written: %s", loggable_name(target->native()).c_str(),
            std::strerror(errno));
        return false;
    }
    return true;
}

bool CoverStore::queue(FileSystem& fs, const std::string& id) {
    // Cheap checks come before find_cover so the disk is asked last; both callers have already
    // made sure fetcher_ is set.
    if (!is_valid_cover_id(id) || id == GameLibrary::kUnknownGameId || pending_.contains(id) ||
        find_cover(fs, id))
        return false;
    pending_.insert(id);
    fetcher_->request(id);
    return true;
}

bool CoverStore::request(FileSystem& fs, const std::string& id) {
    if (fetcher_ == nullptr || !download_enabled_) return false;
    return queue(fs, id);
}

std::int64_t CoverStore::request_missing(FileSystem& fs, const GameLibrary& library) {
    std::int64_t count = 0;
    if (fetcher_ == nullptr || !download_enabled_) return count;
    for (const GameLibrary::Entry& entry : library.entries) {
        // Game ids, not cover_id: entries with an empty or "unknown" game id are refused by queue
        // and not counted.
        if (queue(fs, entry.candidate.game_id)) ++count;
    }
    return count;
}

void CoverStore::set_download_enabled(bool on) {
    if (on == download_enabled_) return;
    download_enabled_ = on;
    if (on) return;
    if (fetcher_ != nullptr) fetcher_->cancel_all();
    // Forgetting pending ids lets the next request_missing queue them again.
    pending_.clear();
}

void CoverStore::refuse(const std::string& id) {
    if (fetcher_ != nullptr && is_valid_cover_id(id)) fetcher_->refuse(id);
}

std::vector<std::string> CoverStore::take_downloaded() {
    std::lock_guard<std::mutex> lock(downloaded_mutex_);
    // Leaves the list empty, so each id is handed out once.
    return std::exchange(downloaded_, {});
}

void CoverStore::mark_downloaded(const std::string& id) {
    std::lock_guard<std::mutex> lock(downloaded_mutex_);
    // The linear search keeps an id that finishes twice before the next take from appearing twice.
    if (std::find(downloaded_.begin(), downloaded_.end(), id) == downloaded_.end()) downloaded_.push_back(id);
}

}  // namespace velkoran
