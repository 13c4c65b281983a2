#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/tamrel/resources/kept_pictures.h"
#include "engines/tamrel/resources/mult_reader.h"
#include "engines/tamrel/resources/rss_archive.h"
#include "platform/file_lookup.h"
#include "platform/read_limit.h"

namespace tamrel {

// A resource's bytes, held by the cache and by whoever still looks at them.
using SharedBytes = std::shared_ptr<const BlobBytes>;

// Resource names use backslashes; a lookup turns every '/' into '\' and keeps the case.
std::string normalise_resource_name(std::string_view name);
// normalise_resource_name(name) == normalised, without making the string.
bool is_normalised_form_of(std::string_view normalised, std::string_view name);
// Orders names byte by byte after folding A..Z to a..z (nothing else), as unsigned bytes, the shorter
// name first on a common prefix. Negative, zero or positive like strcmp.
int compare_resource_names(std::string_view a, std::string_view b);

// The bytes of a mult file stored in a block archive. It shares the archive, so it stays usable even
// after the manager that made it has reopened or gone.
class RssBlobSource final : public mult::BlobSource {
  public:
    RssBlobSource(std::shared_ptr<RssArchive> archive, std::uint64_t offset, std::uint64_t size)
        : archive_(std::move(archive)), offset_(offset), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* destination, std::uint64_t count) override;

  private:
    std::shared_ptr<RssArchive> archive_;
    std::uint64_t offset_;
    std::uint64_t size_;
};

// Looks a resource up by name: in the game's block archives first, then as a loose file in the game
// folder. Blobs are read from the archives on first request and kept; mult animations in archives are
// read chunk by chunk through their reader. Not thread-safe: the engine thread and the script thread
// take turns.
class ResourceManager {
  public:
    // (Re)opens every block archive of the folder. True also when the folder has none; false when an
    // archive cannot be read or parsed (the tables then hold what was read before it, unsorted).
    bool open(const std::filesystem::path& game_dir);

    // Position of the resource in index(), or -1.
    int find(std::string_view name) const;
    // The bytes of the record at a position, from the cache or its archive. A record larger than the
    // limit is not read (one log line): inside an archive a resource is held to the bound of its kind just
    // as a loose file is.
    std::optional<std::vector<std::uint8_t>> read_blob(
        int position, const velkoran::ReadLimit& limit = velkoran::kResourceReadLimit);
    // The same bytes, shared with the cache rather than copied out of it; null when there are none.
    SharedBytes shared_blob(int position, const velkoran::ReadLimit& limit = velkoran::kResourceReadLimit);
    // The bytes of a named resource: archive first, then a loose file, else none; either held to the limit.
    std::optional<std::vector<std::uint8_t>> LoadResource(
        std::string_view name, const velkoran::ReadLimit& limit = velkoran::kResourceReadLimit);
    // LoadResource without a copy of a cached blob, for readers that only look at the bytes once.
    SharedBytes load_shared(std::string_view name,
                            const velkoran::ReadLimit& limit = velkoran::kResourceReadLimit);
    // A reader over the named mult file, shared per exact name; returned unopened. Null when the
    // resource is nowhere.
    std::shared_ptr<mult::MultReader> load_mult(std::string_view name);
    // Drops the cached blob and the cached mult reader of a name.
    void evict(std::string_view name);
    // Lets the cached mult reader of a name drop its decoded chunks, keeping the reader.
    void trim_mult(std::string_view name);
    // Drops every cached blob and kept picture, and lets every cached mult reader drop its decoded chunks.
    void trim();

    const std::filesystem::path& game_dir() const { return game_dir_; }
    const std::vector<RssIndexEntry>& index() const { return index_; }
    // Slots of the archive table (empty ones included); archive() is null for an empty slot.
    std::size_t archive_slots() const { return archives_.size(); }
    const RssArchive* archive(std::int32_t block) const;
    std::size_t cached_blob_count() const { return blob_cache_.size(); }
    std::uint64_t cached_blob_bytes() const;
    std::size_t cached_mult_count() const { return mult_cache_.size(); }
    // Bytes the cached mult readers hold (headers and loaded chunks).
    std::uint64_t cached_mult_bytes() const;
    // Changes whenever a mult reader may leave the cache (open, evict), never to a value another
    // manager had: a reader load_mult gave for a name is still its answer while this stays the same.
    std::uint64_t mult_cache_epoch() const { return mult_cache_epoch_; }
    // Backgrounds and masks decoded before and not shown now; emptied when the manager opens a folder.
    KeptPictures& kept_pictures() { return kept_pictures_; }
    const KeptPictures& kept_pictures() const { return kept_pictures_; }

  private:
    // Where a name's bytes are: a position in index(), else a loose file, else nowhere (logged).
    struct Located {
        std::string key;
        int position = -1;
        std::optional<std::filesystem::path> loose;
    };
    Located locate(std::string_view name) const;
    RssArchive* slot(std::int32_t block) const;
    // Leaves out the records whose blob runs past the end of the archive in their block's slot.
    void drop_records_past_their_archive();

    std::filesystem::path game_dir_;
    std::vector<std::shared_ptr<RssArchive>> archives_;  // indexed by block number
    std::vector<RssIndexEntry> index_;
    std::unordered_map<int, SharedBytes> blob_cache_;
    std::unordered_map<std::string, std::shared_ptr<mult::MultReader>> mult_cache_;
    std::uint64_t mult_cache_epoch_ = next_mult_cache_epoch();
    KeptPictures kept_pictures_;

    static std::uint64_t next_mult_cache_epoch();
};

// The warning about unpacked archive folders where archives were expected (blocks 0 to 2).
void warn_bundlor_source_dirs(const std::filesystem::path& game_dir);

// A loose file of the game folder for a resource name, whatever the letter case of its components.
using velkoran::find_loose_file;

// Thin forwards to the standard file system's routines, for code that has no FileSystem object.
std::optional<std::vector<std::uint8_t>> read_file_bytes(
    const std::filesystem::path& path, const velkoran::ReadLimit& limit = velkoran::kResourceReadLimit);
std::optional<std::vector<std::uint8_t>> read_file_range(const std::filesystem::path& path,
                                                         std::uint64_t offset, std::size_t count);
bool is_nonempty_regular_file(const std::filesystem::path& path);

}  // namespace tamrel
