#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "library/game_library.h"
#include "platform/game_files.h"

namespace velkoran {

class FileSystem;

// What the store needs of a downloader: queue one cover, forget everything queued or running.
class ICoverFetcher {
  public:
    virtual ~ICoverFetcher() = default;
    virtual void request(const std::string& id) = 0;
    virtual void cancel_all() {}
    // The cover last installed for the id could not be shown: the same download is not made again.
    virtual void refuse(const std::string& /*id*/) {}
};

// The launcher's view of the covers folder. A cover is named after the game id of its library entry
// ("brenko3.png"), so entries of one game share it. Everything but mark_downloaded runs on the main thread;
// finished ids cross from the fetcher's worker through `downloaded`, the only state under the mutex.
class CoverStore {
  public:
    // Tried in this order; the fetcher writes only the first two.
    static constexpr const char* kExtensions[] = {".png", ".jpg", ".jpeg"};

    // The folder is not created here; the fetcher makes it with its first file. While the store lives,
    // every read of a file in it opens the file beneath the folder by descriptor: a cover that is a link
    // leading out of the folder is a cover that is not there (with one log line); one to another file of
    // the folder is that file.
    explicit CoverStore(std::filesystem::path covers_dir);

    CoverStore(const CoverStore&) = delete;
    CoverStore& operator=(const CoverStore&) = delete;

    // Not empty, neither "." nor "..", only ASCII letters, digits, '.', '_' and '-': safe as a file name.
    static bool is_valid_cover_id(std::string_view id);
    // The id a library game's cover goes by: its game id, shared by every entry of that game. Every game
    // its family could not name has the game id "unknown": such a game goes by its own library id
    // ("unknown-1a2b3c4d"), so it shows its letter tile until a cover is put there for it alone.
    static std::string cover_id(const GameLibrary::Entry& entry);
    // A library game may have a cover of its own, named after its library id, shown before the one it
    // shares with the other entries of its game (a demo whose files are a real game's shows its own).
    // For a game its family could not name the two are one.
    static const std::string& own_cover_id(const GameLibrary::Entry& entry) { return entry.id; }
    // Gives the game of library id `id` the PNG picture `picture` as its own cover, unless it has one: the
    // picture is copied into the folder (through a temporary file). True when the cover is there now.
    bool install_own_cover(FileSystem& fs, const std::string& id, const std::filesystem::path& picture);

    const std::filesystem::path& covers_dir() const { return covers_dir_; }
    // covers_dir / (id + extension); none for an invalid id. Safe on any thread.
    std::optional<std::filesystem::path> cover_path(std::string_view id, std::string_view extension) const;
    // The first non-empty file of the id with ".png", ".jpg" or ".jpeg".
    std::optional<std::filesystem::path> find_cover(FileSystem& fs, std::string_view id) const;
    // The names of the files in the folder now: for a look at many ids at once (a large library's start),
    // which asks the disk then only of the names the folder holds.
    using Names = std::set<std::string, std::less<>>;
    Names cover_names(FileSystem& fs) const;
    // find_cover, for an id none of whose files is among `names` answered without the disk.
    std::optional<std::filesystem::path> find_cover(FileSystem& fs, std::string_view id,
                                                    const Names& names) const;

    // Queues the cover unless downloads are off, there is no fetcher, the id is invalid, pending or
    // "unknown" (no catalog names a game by that), or a cover file exists. True when queued.
    bool request(FileSystem& fs, const std::string& id);
    // request for every library entry's game id, in library order; the number queued.
    std::int64_t request_missing(FileSystem& fs, const GameLibrary& library);
    // Switching off cancels the fetcher's work and forgets the pending ids; switching on queues nothing
    // (the caller follows with request_missing).
    void set_download_enabled(bool on);
    bool download_enabled() const { return download_enabled_; }

    // Not owned; the owner destroys the fetcher before the store.
    void set_fetcher(ICoverFetcher* fetcher) { fetcher_ = fetcher; }
    ICoverFetcher* fetcher() const { return fetcher_; }
    bool is_pending(const std::string& id) const { return pending_.contains(id); }

    // Main thread: the cover installed for the id cannot be shown (damaged, too large) and is gone; the
    // fetcher remembers it so as not to download the same again at every start.
    void refuse(const std::string& id);

    // Main thread: the ids installed since the last call, in order of installation.
    std::vector<std::string> take_downloaded();
    // Fetcher's worker: one more installed id (kept once until taken).
    void mark_downloaded(const std::string& id);

  private:
    // Steps shared by request and request_missing once a fetcher exists and downloads are on.
    bool queue(FileSystem& fs, const std::string& id);

    const std::filesystem::path covers_dir_;
    const HeldGameFolder held_;
    ICoverFetcher* fetcher_ = nullptr;
    bool download_enabled_ = true;
    std::set<std::string> pending_;
    std::mutex downloaded_mutex_;
    std::vector<std::string> downloaded_;
};

}  // namespace velkoran
