/*
 * Finds and reads game resources by name, from RSS block archives or from loose files in the game
 * folder. open gathers every archive's index records into one vector sorted by case-folded name,
 * so find can binary-search it, and files each archive in a slot numbered by its block. Blob bytes
 * are read on demand and cached by index position. Mult files get a cached MultReader whose source
 * reads straight from its archive or holds a loose file whole. open, evict and trim clear or
 * shrink these caches, and a process-wide epoch moves on when cached readers are discarded.
 */
#include "engines/tamrel/resources/resource_manager.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <system_error>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/regular_file.h"
#include "platform/wait_keeper.h"

namespace tamrel {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// Case-insensitive ASCII equality, the same fold that the sort and the lower_bound in find use.
bool equal_folded(std::string_view a, std::string_view b) {
    return compare_resource_names(a, b) == 0;
}

// A FIFO, a device or a socket where the next block's archive would be ends the list as a missing archive
// does; the refusal says what it is.
void note_unreadable_archive(const fs::path& game_dir, std::int32_t block) {
    // Looks where an archive for `block` would be; open passes the block number right after the
    // archives found.
    for (const fs::path& candidate : rss_archive_candidates(game_dir, block)) {
        if (!velkoran::disk::exists(candidate)) {
            // A link the folder ships that leads out of it is named as what is refused there.
            if (errno != EXDEV) continue;
            (void)velkoran::RegularFile::check_readable(candidate);
            // Called only for the refusal it reports; the result is discarded, and the first such
            // candidate ends the search.
            return;
        }
        // Regular files and folders are passed over; only another kind of entry is opened, to be
        // refused.
        if (velkoran::disk::is_regular_file(candidate) || velkoran::disk::is_directory(candidate)) continue;
        (void)velkoran::RegularFile::open(candidate, velkoran::kArchiveReadLimit);
        return;
    }
}

}  // namespace

// Only '/' becomes '\'; case is kept, since matching ignores it.
std::string normalise_resource_name(std::string_view name) {
    std::string out(name);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

// True when normalised is exactly normalise_resource_name(name), case included. Example: "a\b" for
// "a/b" is true; "a/b" for "a/b" is false, since the normalised form holds no '/'.
bool is_normalised_form_of(std::string_view normalised, std::string_view name) {
    if (normalised.size() != name.size()) return false;
    if (normalised == name) return name.find('/') == std::string_view::npos;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (normalised[i] != (name[i] == '/' ? '\\' : name[i])) return false;
    }
    return true;
}

int compare_resource_names(std::string_view a, std::string_view b) {
    return velkoran::ascii_compare_ignoring_case(a, b);
}

// Bounds the read to this entry's window, then shifts it by the entry's offset in the archive.
// Example: a 100-byte entry refuses offset 90, count 20.
bool RssBlobSource::read(std::uint64_t offset, void* destination, std::uint64_t count) {
    if (count > size_ || offset > size_ - count) return false;
    return archive_->read_at(offset_ + offset, destination, static_cast<std::size_t>(count));
}

bool ResourceManager::open(const fs::path& game_dir) {
    // Everything is reset first, so positions cached from an earlier open are never used against
    // the new sorted index.
    game_dir_ = game_dir;
    archives_.clear();
    index_.clear();
    blob_cache_.clear();
    mult_cache_.clear();
    // Readers held outside this manager live on; the new epoch tells their holders that the cache
    // was emptied.
    mult_cache_epoch_ = next_mult_cache_epoch();
    kept_pictures_.clear();

    const std::vector<fs::path> paths = find_rss_archives(game_dir);
    note_unreadable_archive(game_dir, static_cast<std::int32_t>(paths.size()));
    // Finding no archive is not a failure: resources may still come from loose files.
    if (paths.empty()) {
        warn_bundlor_source_dirs(game_dir);
        velkoran::log(LogLevel::Warning,
                      "ResourceManager: no RSS Block archives found (block0.rss / Block0.rss / "
                      "Resources\\BlockN in game dir)");
        return true;
    }

    for (std::size_t position = 0; position < paths.size(); ++position) {
        const fs::path& path = paths[position];
        // The first bad archive fails the whole open, leaving the archives and records gathered
        // before it in place.
        if (!is_nonempty_regular_file(path)) {
            velkoran::log(LogLevel::Warning, "RSS archive is not a readable file: %s", path.c_str());
            return false;
        }
        // The records of every archive so far leave the room the next may take.
        const std::uint64_t room = kMaxRssRecords - std::min<std::uint64_t>(index_.size(), kMaxRssRecords);
        // The min keeps room at 0 rather than wrapping once the index is full. Example: 1000
        // records so far leave kMaxRssRecords - 1000.
        std::optional<OpenedRssArchive> opened = open_rss_archive(path, room);
        if (!opened) {
            velkoran::log(LogLevel::Warning, "failed to parse RSS archive index: %s", path.c_str());
            return false;
        }
        // The index parser has bounded the first record's block; an empty archive takes its position,
        // which find_rss_archives keeps below 19.
        const std::int32_t block =
            opened->archive.block >= 0 ? opened->archive.block : static_cast<std::int32_t>(position);
        velkoran::log(LogLevel::Debug, "RSS Block%u: %u entries (%s)", static_cast<unsigned>(block),
                      opened->archive.entry_count, path.c_str());
        index_.insert(index_.end(), std::make_move_iterator(opened->entries.begin()),
                      std::make_move_iterator(opened->entries.end()));
        // archives_ is indexed by block number: gaps stay null, and a later archive with the same
        // block replaces the earlier one, while records from both remain in index_.
        const auto slot_index = static_cast<std::size_t>(block);
        if (archives_.size() <= slot_index) archives_.resize(slot_index + 1);
        archives_[slot_index] = std::make_shared<RssArchive>(std::move(opened->archive));
    }

    // Runs once every slot is final and before the sort, since it removes records.
    drop_records_past_their_archive();
    // std::sort is not stable, so among records whose names fold to the same key, which one find
    // returns is unspecified.
    std::sort(index_.begin(), index_.end(), [](const RssIndexEntry& a, const RssIndexEntry& b) {
        return compare_resource_names(a.name, b.name) < 0;
    });
    velkoran::log(LogLevel::Info, "ResourceManager: %zu block handle(s), %zu index entries (lazy blob read)",
                  archives_.size(), index_.size());
    return true;
}

void ResourceManager::drop_records_past_their_archive() {
    // An index may name other blocks, and a later archive may take over a block number, so a record is
    // checked only once every archive is in its slot. A record whose block has no archive stays: reading
    // it says so.
    std::size_t dropped = 0;
    std::string first_dropped;
    std::erase_if(index_, [&](const RssIndexEntry& entry) {
        const RssArchive* archive = slot(entry.block);
        if (archive == nullptr || !archive->stream) return false;
        // Summed in 64 bits so a large offset plus size cannot wrap.
        const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + entry.size;
        if (end <= archive->stream->size()) return false;
        if (dropped++ == 0) first_dropped = entry.name;
        return true;
    });
    if (dropped != 0) {
        velkoran::log(LogLevel::Warning,
                      "ResourceManager: %zu record(s) refused (blob past the end of its block's archive), "
                      "first: %s",
                      dropped, first_dropped.c_str());
    }
}

// Returns a position in index_, which is also the key of blob_cache_.
int ResourceManager::find(std::string_view name) const {
    const std::string key = normalise_resource_name(name);
    if (key.empty() || index_.empty()) return -1;
    const auto it = std::lower_bound(index_.begin(), index_.end(), key,
                                     [](const RssIndexEntry& entry, const std::string& wanted) {
                                         return compare_resource_names(entry.name, wanted) < 0;
                                     });
    // lower_bound gives the first record not below key; it is a match only if the two fold equal.
    if (it == index_.end() || !equal_folded(it->name, key)) return -1;
    return static_cast<int>(it - index_.begin());
}

RssArchive* ResourceManager::slot(std::int32_t block) const {
    // Null for a negative block, one past the table, or a gap no archive filled.
    if (block < 0 || static_cast<std::size_t>(block) >= archives_.size()) return nullptr;
    return archives_[static_cast<std::size_t>(block)].get();
}

const RssArchive* ResourceManager::archive(std::int32_t block) const {
    return slot(block);
}

std::optional<std::vector<std::uint8_t>> ResourceManager::read_blob(int position,
                                                                    const velkoran::ReadLimit& limit) {
    // A copy of the shared bytes, so the caller owns its vector while the cache keeps the
    // original.
    SharedBytes bytes = shared_blob(position, limit);
    if (!bytes) return std::nullopt;
    return bytes->to_vector();
}

SharedBytes ResourceManager::shared_blob(int position, const velkoran::ReadLimit& limit) {
    if (position < 0 || static_cast<std::size_t>(position) >= index_.size()) return nullptr;
    const RssIndexEntry& entry = index_[static_cast<std::size_t>(position)];
    // Also a blob cached for a reader of a larger kind: a picture is never decoded from more.
    if (entry.size > limit.max_bytes) {
        velkoran::log(LogLevel::Warning, "RSS blob %s holds %llu bytes, more than a %s may (%llu): not read",
                      entry.name.c_str(), static_cast<unsigned long long>(entry.size), limit.kind,
                      static_cast<unsigned long long>(limit.max_bytes));
        return nullptr;
    }
    // Only after the size check, so a cached blob is still refused to a smaller limit. Example: a
    // 5000-byte blob cached for one kind is refused to a kind allowed 4000.
    if (const auto cached = blob_cache_.find(position); cached != blob_cache_.end()) return cached->second;
    RssArchive* archive = slot(entry.block);
    if (archive == nullptr) {
        velkoran::log(LogLevel::Error, "RSS entry %s references missing block handle %u", entry.name.c_str(),
                      static_cast<unsigned>(entry.block));
        return nullptr;
    }
    SharedBytes bytes;
    try {
        // A failed read caches nothing, so the next request tries the archive again.
        bytes = std::make_shared<const BlobBytes>(archive->read_entry(entry));
    } catch (const std::exception& e) {
        // A read given up as the game is left says nothing of the archive.
        if (velkoran::wait_given_up_here()) {
            velkoran::log(LogLevel::Info, "RSS blob %s not read: the game is being left", entry.name.c_str());
        } else {
            velkoran::log(LogLevel::Error, "failed to read RSS blob %s: %s", entry.name.c_str(), e.what());
        }
        return nullptr;
    }
    blob_cache_[position] = bytes;
    return bytes;
}

ResourceManager::Located ResourceManager::locate(std::string_view name) const {
    Located found;
    // The RSS index wins over a loose file of the same name; an empty key returns with no lookup
    // done.
    found.key = normalise_resource_name(name);
    if (found.key.empty()) return found;
    found.position = find(found.key);
    if (found.position >= 0) {
        velkoran::log(LogLevel::Debug, "LoadResource RSS: %s", found.key.c_str());
        return found;
    }
    found.loose = find_loose_file(game_dir_, found.key);
    if (found.loose) {
        velkoran::log(LogLevel::Debug, "LoadResource loose: %s", found.loose->c_str());
    } else {
        velkoran::log(LogLevel::Debug, "LoadResource miss: %s", found.key.c_str());
    }
    return found;
}

std::optional<std::vector<std::uint8_t>> ResourceManager::LoadResource(std::string_view name,
                                                                       const velkoran::ReadLimit& limit) {
    const Located found = locate(name);
    if (found.position >= 0) return read_blob(found.position, limit);
    if (found.loose) return read_file_bytes(*found.loose, limit);
    return std::nullopt;
}

SharedBytes ResourceManager::load_shared(std::string_view name, const velkoran::ReadLimit& limit) {
    const Located found = locate(name);
    if (found.position >= 0) return shared_blob(found.position, limit);
    if (!found.loose) return nullptr;
    // Loose bytes are not cached: each call reads the file again.
    std::optional<std::vector<std::uint8_t>> bytes = read_file_bytes(*found.loose, limit);
    if (!bytes) return nullptr;
    return std::make_shared<const BlobBytes>(std::move(*bytes));
}

std::shared_ptr<mult::MultReader> ResourceManager::load_mult(std::string_view name) {
    const std::string key = normalise_resource_name(name);
    if (key.empty()) return nullptr;
    // Looked up by the exact normalised string, before the index is searched.
    if (const auto cached = mult_cache_.find(key); cached != mult_cache_.end()) return cached->second;

    std::unique_ptr<mult::BlobSource> source;
    if (const int position = find(key); position >= 0) {
        const RssIndexEntry& entry = index_[static_cast<std::size_t>(position)];
        const std::int32_t block = entry.block;
        if (slot(block) == nullptr) {
            velkoran::log(LogLevel::Error, "load_mult: RSS entry %s references missing block handle %u",
                          key.c_str(), static_cast<unsigned>(block));
            return nullptr;
        }
        const std::shared_ptr<RssArchive>& archive = archives_[static_cast<std::size_t>(block)];
        // The index was checked against its own file; the slot may hold another archive.
        const std::uint64_t end = static_cast<std::uint64_t>(entry.offset) + entry.size;
        if (!archive->stream || end > archive->stream->size()) {
            velkoran::log(LogLevel::Error, "load_mult: RSS entry %s runs past the end of %s", key.c_str(),
                          archive->name.c_str());
            return nullptr;
        }
        velkoran::log(LogLevel::Debug, "load_mult RSS lazy: %s", key.c_str());
        // The source shares ownership of the archive, so the reader keeps it alive even after open
        // empties archives_.
        source = std::make_unique<RssBlobSource>(archive, entry.offset, entry.size);
    } else {
        const std::optional<fs::path> loose = find_loose_file(game_dir_, key);
        if (!loose) {
            velkoran::log(LogLevel::Debug, "load_mult miss: %s", key.c_str());
            return nullptr;
        }
        // A loose mult is read whole into memory, with no limit passed here.
        std::optional<std::vector<std::uint8_t>> bytes = read_file_bytes(*loose);
        if (!bytes) {
            velkoran::log(LogLevel::Error, "load_mult: failed to read loose %s", loose->c_str());
            return nullptr;
        }
        velkoran::log(LogLevel::Debug, "load_mult loose: %s", loose->c_str());
        source = std::make_unique<mult::MemoryBlobSource>(std::move(*bytes));
    }
    auto reader = std::make_shared<mult::MultReader>(std::move(source));
    // Later calls with the same key get this reader until evict or open removes it.
    mult_cache_[key] = reader;
    return reader;
}

void ResourceManager::evict(std::string_view name) {
    const std::string key = normalise_resource_name(name);
    if (key.empty()) return;
    // The blob cache is keyed by index position, so the name is looked up again to find it.
    if (const int position = find(key); position >= 0) blob_cache_.erase(position);
    // The epoch moves only when a reader was actually removed from the cache.
    if (mult_cache_.erase(key) != 0) mult_cache_epoch_ = next_mult_cache_epoch();
}

std::uint64_t ResourceManager::next_mult_cache_epoch() {
    // Shared by every manager in the process, so no two caches hand out the same epoch; the first
    // value is 1.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void ResourceManager::trim_mult(std::string_view name) {
    const std::string key = normalise_resource_name(name);
    if (key.empty()) return;
    const auto it = mult_cache_.find(key);
    // The reader stays cached with its chunk table; the epoch does not move, though the reader's
    // generation() does.
    if (it != mult_cache_.end() && it->second) it->second->drop_decoded();
}

void ResourceManager::trim() {
    // A fresh map, so the bucket array goes too.
    std::unordered_map<int, SharedBytes>().swap(blob_cache_);
    // Readers stay cached and only their decoded data goes, so the epoch is left as it is.
    for (auto& [name, reader] : mult_cache_)
        if (reader) reader->drop_decoded();
    kept_pictures_.clear();
}

std::uint64_t ResourceManager::cached_blob_bytes() const {
    std::uint64_t total = 0;
    // Each cached position's blob counts once.
    for (const auto& [position, bytes] : blob_cache_)
        total += bytes->size();
    return total;
}

std::uint64_t ResourceManager::cached_mult_bytes() const {
    std::uint64_t total = 0;
    // memory_bytes counts only palettes and raw chunk bytes.
    for (const auto& [name, reader] : mult_cache_)
        if (reader) total += reader->memory_bytes();
    return total;
}

void warn_bundlor_source_dirs(const fs::path& game_dir) {
    // Checks blocks 0 to 2 and stops at the first folder found, so at most one warning is logged.
    for (std::int32_t block = 0; block <= 2; ++block) {
        for (const fs::path& candidate : rss_archive_candidates(game_dir, block)) {
            if (velkoran::disk::is_directory(candidate)) {
                velkoran::log(LogLevel::Warning,
                              "%s is a Bundlor source directory, not a binary archive; runtime needs "
                              "blockN.rss files in the game directory",
                              candidate.c_str());
                return;
            }
        }
    }
}

std::optional<std::vector<std::uint8_t>> read_file_bytes(const fs::path& path,
                                                         const velkoran::ReadLimit& limit) {
    return velkoran::disk::read_all(path, limit);
}

std::optional<std::vector<std::uint8_t>> read_file_range(const fs::path& path, std::uint64_t offset,
                                                         std::size_t count) {
    return velkoran::disk::read_range(path, offset, count);
}

bool is_nonempty_regular_file(const fs::path& path) {
    return velkoran::disk::is_nonempty_file(path);
}

}  // namespace tamrel
