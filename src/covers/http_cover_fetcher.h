#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "covers/cover_store.h"
#include "covers/games_catalog.h"
#include "covers/http_client.h"

namespace velkoran {

// Downloads covers on a worker thread of its own: loads the games catalog (from "catalog.json" in the
// covers folder while it is fresh, else from the server), fetches each cover, checks it against the
// catalog's size and digest and the PNG/JPEG signatures, and installs it as id + ".png" or ".jpg" as the
// launcher writes its other files (disk::write_all: a new temporary file renamed over the target, never
// written through a link). Installed ids go to the store's mark_downloaded.
class HttpCoverFetcher final : public ICoverFetcher {
  public:
    using CatalogEntry = velkoran::CatalogEntry;
    using Catalog = velkoran::Catalog;

    struct Config {
        std::string catalog_url;
        std::int64_t catalog_ttl_seconds = 86400;
        std::uint64_t max_catalog_bytes = 1048576;
        std::uint64_t max_cover_bytes = 5242880;
    };

    enum class Result : int {
        Downloaded = 0,
        AlreadyPresent = 1,
        NotInCatalog = 2,
        CatalogUnavailable = 3,
        Failed = 4,
        Cancelled = 5,
        // Refused before: the download under the same catalog entry gave a cover that could not be used.
        Refused = 6,
    };

    // How long a refusal holds when the catalog entry stays the same: a server may mend a file in place.
    static constexpr std::int64_t kRefusalSeconds = 7 * 86400;

    // Starts no thread and touches no file.
    HttpCoverFetcher(std::unique_ptr<IHttpClient> client, CoverStore& store, Config config);
    // Drops queued downloads, abandons the transfer under way, joins the worker and writes down the
    // refusals still queued.
    ~HttpCoverFetcher() override;
    HttpCoverFetcher(const HttpCoverFetcher&) = delete;
    HttpCoverFetcher& operator=(const HttpCoverFetcher&) = delete;

    // Main thread. The first request starts the worker; ids are not de-duplicated here.
    void request(const std::string& id) override;
    // Main thread: empties the queue and outdates the job under way.
    void cancel_all() override;
    // Main thread: the cover installed for the id could not be shown; the worker writes it down (see
    // refuse_now).
    void refuse(const std::string& id) override;

    // One job, on the calling thread (the worker, or a tool that runs jobs one by one).
    Result process(const std::string& id, std::uint64_t job_generation);
    // The catalog for the run: held, from a fresh cache file, from the server, or from a stale cache file.
    // Null when none could be had or the job was cancelled meanwhile.
    const Catalog* catalog(std::uint64_t job_generation);

    std::uint64_t generation() const { return generation_.load(); }
    bool cancelled(std::uint64_t job_generation) const;
    bool has_cover_file(const std::string& id) const;
    // Removes every "*.part" file of the covers folder, which earlier versions downloaded into (a link
    // among them goes, not what it leads to); errors are ignored.
    void remove_part_files() const;

    // On the calling thread: the id's cover under its present catalog entry is refused for
    // kRefusalSeconds, written down in "refused.txt" of the covers folder; process then downloads it no
    // more until the catalog names another address, size or digest for it, or the time is up.
    void refuse_now(const std::string& id);

    static const char* result_name(Result result);

  private:
    struct Job {
        std::string id;
        std::uint64_t generation = 0;
        bool refuse = false;  // refuse_now, not process
    };
    struct Refusal {
        std::int64_t time = 0;  // seconds since the epoch
        std::string entry;      // refusal_key of the catalog entry then
    };

    // The refusals written down, read from the file at the first need.
    std::map<std::string, Refusal>& refusals();
    bool refused(const std::string& id, const CatalogEntry& entry);
    void refuse_entry(const std::string& id, const CatalogEntry& entry);

    void enqueue(Job job);
    void worker_loop();
    HttpLimits limits(std::uint64_t max_bytes) const;

    std::unique_ptr<IHttpClient> client_;
    CoverStore& store_;
    std::string catalog_url_;
    std::int64_t catalog_ttl_seconds_;
    std::uint64_t max_catalog_bytes_;
    std::uint64_t max_cover_bytes_;
    std::optional<Catalog> held_catalog_;
    bool catalog_failed_ = false;
    bool parts_cleaned_ = false;
    std::optional<std::map<std::string, Refusal>> refusals_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::thread worker_;
    bool worker_refused_ = false;  // told once: each request tries to make it again
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> generation_{0};
};

// ".png" or ".jpg" from the body's signature; empty for anything else.
std::string_view image_extension(const std::uint8_t* data, std::size_t size);
// Whether the bytes begin as a PNG or JPEG file does (a whole picture, a damaged one or one cut short).
bool starts_as_picture(const std::uint8_t* data, std::size_t size);

}  // namespace velkoran
