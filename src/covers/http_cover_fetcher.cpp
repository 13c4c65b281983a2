#include "covers/http_cover_fetcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/game_files.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/regular_file.h"
#include "platform/sha256.h"

namespace velkoran {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCatalogFile = "catalog.json";
constexpr const char* kPartSuffix = ".part";
constexpr const char* kRefusalsFile = "refused.txt";
constexpr std::uint64_t kMaxRefusalsBytes = 262144;

// What a refusal holds to: the address, size and digest the catalog gave for the cover.
std::string refusal_key(const CatalogEntry& entry) {
    return entry.url + " size=" + (entry.size ? std::to_string(*entry.size) : std::string("-")) +
           " sha256=" + (entry.sha256.empty() ? std::string("-") : entry.sha256);
}

// The wall clock in whole seconds, read as file times are written: std::time reads the kernel's coarse clock,
// which can still show the second before a file's modification time was taken.
std::int64_t now_seconds() {
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// A refusal of `time` still holds at `now`: not yet kRefusalSeconds old, nor from a time to come (a clock
// set back would keep it for ever).
bool refusal_holds(std::int64_t time, std::int64_t now) {
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, time, &age)) return false;
    return age >= 0 && age < HttpCoverFetcher::kRefusalSeconds;
}

void remove_quietly(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
}

// The whole file, or none when it cannot be read or holds more than `max_bytes` (then with a warning:
// whatever put it there, it is no catalog this program wrote, and a download is held to the same size).
std::optional<std::string> read_text_file(const fs::path& path, std::uint64_t max_bytes) {
    // Beneath the covers folder the store holds: a link out is no copy (RegularFile says so).
    const std::optional<RegularFile> file = RegularFile::open(path);
    if (!file) return std::nullopt;
    if (file->size_bytes() > max_bytes) {
        log(LogLevel::Warning, "covers: %s is larger than %llu bytes, not read",
            loggable_name(path.native()).c_str(), static_cast<unsigned long long>(max_bytes));
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(file->size_bytes()), '\0');
    if (file->read_at(0, text.data(), text.size()) != text.size()) return std::nullopt;
    return text;
}

// A modification time in the future counts as fresh. Looked at as the copy was read: beneath the folder.
bool modified_within(const fs::path& path, std::int64_t seconds) {
    struct stat status {};
    if (!game_files::status(path, status)) return false;
    const std::int64_t now = now_seconds();
    const std::int64_t modified = status.st_mtime;
    if (modified >= now) return true;
    std::int64_t age = 0;
    if (__builtin_sub_overflow(now, modified, &age)) return false;
    return age < seconds;
}

std::string status_text(std::int32_t status) {
    return "HTTP " + std::to_string(status);
}

}  // namespace

HttpCoverFetcher::HttpCoverFetcher(std::unique_ptr<IHttpClient> client, CoverStore& store, Config config)
    : client_(std::move(client)),
      store_(store),
      catalog_url_(std::move(config.catalog_url)),
      catalog_ttl_seconds_(config.catalog_ttl_seconds),
      max_catalog_bytes_(config.max_catalog_bytes),
      max_cover_bytes_(config.max_cover_bytes) {}

HttpCoverFetcher::~HttpCoverFetcher() {
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        left = std::exchange(queue_, {});
    }
    wake_.notify_all();
    // A download waiting on a slow server would hold the program's end until it next looks at the stop.
    if (client_ != nullptr) client_->interrupt();
    if (worker_.joinable()) worker_.join();
    // A refusal made just before the end is written all the same: a small file, no network.
    for (const Job& job : left) {
        if (job.refuse) refuse_now(job.id);
    }
}

void HttpCoverFetcher::request(const std::string& id) {
    enqueue(Job{id, generation_.load(), false});
}

void HttpCoverFetcher::refuse(const std::string& id) {
    enqueue(Job{id, generation_.load(), true});
}

void HttpCoverFetcher::enqueue(Job job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        if (!worker_.joinable()) {
            try {
                worker_ = std::thread(&HttpCoverFetcher::worker_loop, this);
            } catch (const std::system_error& error) {
                if (!std::exchange(worker_refused_, true))
                    log(LogLevel::Warning, "covers: cannot start the download thread: %s", error.what());
                return;
            }
        }
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void HttpCoverFetcher::cancel_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A refusal is no download: it is still written down.
    std::erase_if(queue_, [](const Job& job) { return !job.refuse; });
    generation_.fetch_add(1);
}

void HttpCoverFetcher::worker_loop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        if (job.refuse) {
            refuse_now(job.id);
        } else {
            process(job.id, job.generation);
        }
    }
}

bool HttpCoverFetcher::cancelled(std::uint64_t job_generation) const {
    return stop_.load() || generation_.load() != job_generation;
}

HttpLimits HttpCoverFetcher::limits(std::uint64_t max_bytes) const {
    return HttpLimits{5, 20, max_bytes, 3};
}

bool HttpCoverFetcher::has_cover_file(const std::string& id) const {
    for (const char* extension : CoverStore::kExtensions) {
        const std::optional<fs::path> path = store_.cover_path(id, extension);
        if (!path) return false;
        if (disk::is_nonempty_file(*path)) return true;
    }
    return false;
}

void HttpCoverFetcher::remove_part_files() const {
    std::error_code error;
    fs::directory_iterator it(store_.covers_dir(), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (it->path().extension() == kPartSuffix) remove_quietly(it->path());
    }
}

HttpCoverFetcher::Result HttpCoverFetcher::process(const std::string& id, std::uint64_t job_generation) {
    if (cancelled(job_generation)) return Result::Cancelled;
    if (!CoverStore::is_valid_cover_id(id)) return Result::Failed;
    if (has_cover_file(id)) return Result::AlreadyPresent;
    if (!parts_cleaned_) {
        parts_cleaned_ = true;
        remove_part_files();
    }

    const Catalog* catalog = this->catalog(job_generation);
    if (catalog == nullptr) return cancelled(job_generation) ? Result::Cancelled : Result::CatalogUnavailable;
    const auto found = catalog->find(id);
    if (found == catalog->end()) {
        log(LogLevel::Debug, "covers: %s is not in the catalog", id.c_str());
        return Result::NotInCatalog;
    }
    const CatalogEntry& entry = found->second;
    if (refused(id, entry)) {
        log(LogLevel::Info, "covers: %s: the cover from %s was refused before; not downloaded again",
            id.c_str(), loggable_name(entry.url).c_str());
        return Result::Refused;
    }

    const HttpCancel cancel = [this, job_generation] { return cancelled(job_generation); };
    const HttpResponse response = client_->get(entry.url, limits(max_cover_bytes_), cancel);
    if (cancelled(job_generation)) return Result::Cancelled;
    if (!response.error.empty() || response.status != 200) {
        const std::string reason = response.error.empty() ? status_text(response.status) : response.error;
        log(LogLevel::Warning, "covers: %s: %s: %s", id.c_str(), loggable_name(entry.url).c_str(),
            reason.c_str());
        // A cover larger than any is refused for good; a server or a network that fails may not next time.
        if (response.error == kResponseTooLarge) refuse_entry(id, entry);
        return Result::Failed;
    }
    const std::vector<std::uint8_t>& body = response.body;
    // Only a picture, whole or cut short, is the host's answer for this cover and refused until the catalog
    // changes: anything else (a hotel network's sign-in page, a proxy's error page) may be gone at the next
    // start, and the cover is asked for again then.
    const bool a_picture = starts_as_picture(body.data(), body.size());
    if (entry.size && *entry.size != body.size()) {
        log(LogLevel::Warning, "covers: %s: size %zu != %llu from catalog", id.c_str(), body.size(),
            static_cast<unsigned long long>(*entry.size));
        if (a_picture) refuse_entry(id, entry);
        return Result::Failed;
    }
    if (!entry.sha256.empty() && sha256_hex(body.data(), body.size()) != entry.sha256) {
        log(LogLevel::Warning, "covers: %s: sha256 mismatch", id.c_str());
        if (a_picture) refuse_entry(id, entry);
        return Result::Failed;
    }
    const std::string_view extension = image_extension(body.data(), body.size());
    if (extension.empty()) {
        log(LogLevel::Warning, "covers: %s: response is not a PNG/JPEG image", id.c_str());
        if (a_picture) refuse_entry(id, entry);
        return Result::Failed;
    }

    // Another launcher may have put the cover there while this one downloaded it.
    if (has_cover_file(id)) return Result::AlreadyPresent;
    // As the launcher's other files: through a new temporary file, never through a link left in the
    // folder, in place only once it is whole.
    const fs::path target = *store_.cover_path(id, extension);
    if (!disk::write_all(target, body.data(), body.size())) {
        log(LogLevel::Warning, "covers: cannot write %s: %s", loggable_name(target.native()).c_str(),
            std::strerror(errno));
        return Result::Failed;
    }
    log(LogLevel::Info, "covers: downloaded %s (%zu bytes)", loggable_name(target.native()).c_str(),
        body.size());
    store_.mark_downloaded(id);
    return Result::Downloaded;
}

const HttpCoverFetcher::Catalog* HttpCoverFetcher::catalog(std::uint64_t job_generation) {
    if (held_catalog_) return &*held_catalog_;
    if (catalog_failed_) return nullptr;

    const fs::path cache_path = store_.covers_dir() / kCatalogFile;
    std::optional<Catalog> stale;
    if (const std::optional<std::string> cached = read_text_file(cache_path, max_catalog_bytes_)) {
        stale = parse_catalog(*cached, catalog_url_);
        if (stale && modified_within(cache_path, catalog_ttl_seconds_)) {
            held_catalog_ = std::move(stale);
            return &*held_catalog_;
        }
    }

    const HttpCancel cancel = [this, job_generation] { return cancelled(job_generation); };
    const HttpResponse response = client_->get(catalog_url_, limits(max_catalog_bytes_), cancel);
    if (cancelled(job_generation)) return nullptr;
    std::optional<Catalog> fetched;
    if (!response.error.empty() || response.status != 200) {
        const std::string reason = response.error.empty() ? status_text(response.status) : response.error;
        log(LogLevel::Warning, "covers: catalog %s: %s", loggable_name(catalog_url_).c_str(), reason.c_str());
    } else {
        const std::string_view text(reinterpret_cast<const char*>(response.body.data()),
                                    response.body.size());
        fetched = parse_catalog(text, catalog_url_);
    }
    if (fetched) {
        // An interrupted write keeps the previous copy for a later fallback.
        if (!disk::write_all(cache_path, response.body.data(), response.body.size()))
            log(LogLevel::Warning, "covers: cannot write %s: %s", loggable_name(cache_path.native()).c_str(),
                std::strerror(errno));
        log(LogLevel::Info, "covers: catalog %s \u2014 %zu covers", loggable_name(catalog_url_).c_str(),
            fetched->size());
        held_catalog_ = std::move(fetched);
        return &*held_catalog_;
    }
    if (stale) {
        log(LogLevel::Info, "covers: using stale cached catalog");
        held_catalog_ = std::move(stale);
        return &*held_catalog_;
    }
    catalog_failed_ = true;
    return nullptr;
}

void HttpCoverFetcher::refuse_now(const std::string& id) {
    // The cover came with this run's catalog: without one held, there is nothing to hold the refusal to.
    if (!held_catalog_) return;
    const auto found = held_catalog_->find(id);
    if (found != held_catalog_->end()) refuse_entry(id, found->second);
}

// One line a refusal: "<cover id> <seconds since the epoch> <catalog entry>"; a line not of that form is
// passed over.
std::map<std::string, HttpCoverFetcher::Refusal>& HttpCoverFetcher::refusals() {
    if (refusals_) return *refusals_;
    refusals_.emplace();
    const std::optional<std::string> text =
        read_text_file(store_.covers_dir() / kRefusalsFile, kMaxRefusalsBytes);
    if (!text) return *refusals_;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string id(line.substr(0, first));
        const std::string_view digits = line.substr(first + 1, second - first - 1);
        std::int64_t time = 0;
        const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
        if (!CoverStore::is_valid_cover_id(id) || error != std::errc() ||
            stop != digits.data() + digits.size())
            continue;
        (*refusals_)[id] = Refusal{time, std::string(line.substr(second + 1))};
    }
    return *refusals_;
}

bool HttpCoverFetcher::refused(const std::string& id, const CatalogEntry& entry) {
    const std::map<std::string, Refusal>& all = refusals();
    const auto found = all.find(id);
    return found != all.end() && found->second.entry == refusal_key(entry) &&
           refusal_holds(found->second.time, now_seconds());
}

// The file is written whole again, without the refusals whose time is up.
void HttpCoverFetcher::refuse_entry(const std::string& id, const CatalogEntry& entry) {
    std::string key = refusal_key(entry);
    if (key.find_first_of("\r\n") != std::string::npos) return;  // no line of the file can hold it
    std::map<std::string, Refusal>& all = refusals();
    const std::int64_t now = now_seconds();
    all[id] = Refusal{now, std::move(key)};
    std::string text;
    for (auto it = all.begin(); it != all.end();) {
        if (!refusal_holds(it->second.time, now)) {
            it = all.erase(it);
            continue;
        }
        text += it->first + ' ' + std::to_string(it->second.time) + ' ' + it->second.entry + '\n';
        ++it;
    }
    const fs::path path = store_.covers_dir() / kRefusalsFile;
    if (!disk::write_all(path, text.data(), text.size())) {
        log(LogLevel::Warning, "covers: cannot write %s: %s", loggable_name(path.native()).c_str(),
            std::strerror(errno));
        return;
    }
    log(LogLevel::Info,
        "covers: %s: the cover from %s is refused; not downloaded again for %lld days unless the catalog "
        "changes it",
        id.c_str(), loggable_name(entry.url).c_str(), static_cast<long long>(kRefusalSeconds / 86400));
}

const char* HttpCoverFetcher::result_name(Result result) {
    switch (result) {
        case Result::Downloaded:
            return "Downloaded";
        case Result::AlreadyPresent:
            return "AlreadyPresent";
        case Result::NotInCatalog:
            return "NotInCatalog";
        case Result::CatalogUnavailable:
            return "CatalogUnavailable";
        case Result::Failed:
            return "Failed";
        case Result::Cancelled:
            return "Cancelled";
        case Result::Refused:
            return "Refused";
    }
    return "?";
}

namespace {
constexpr std::uint8_t kPngSignature[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};
}  // namespace

std::string_view image_extension(const std::uint8_t* data, std::size_t size) {
    if (size >= sizeof kPngSignature && std::equal(std::begin(kPngSignature), std::end(kPngSignature), data))
        return ".png";
    if (size >= sizeof kJpegSignature &&
        std::equal(std::begin(kJpegSignature), std::end(kJpegSignature), data))
        return ".jpg";
    return {};
}

bool starts_as_picture(const std::uint8_t* data, std::size_t size) {
    // The first four bytes of either signature, or all there is of it: no text starts so.
    const auto begins = [data, size](std::span<const std::uint8_t> signature) {
        const std::size_t compared = std::min(size, signature.size());
        return compared >= std::min<std::size_t>(4, signature.size()) &&
               std::equal(signature.begin(), signature.begin() + static_cast<std::ptrdiff_t>(compared), data);
    };
    return begins(kPngSignature) || begins(kJpegSignature);
}

}  // namespace velkoran
