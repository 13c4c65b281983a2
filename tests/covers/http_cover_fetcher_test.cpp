#include "covers/http_cover_fetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/sha256.h"
#include "support/deadline.h"
#include "support/fake_http_client.h"
#include "support/file_size_limit.h"
#include "support/http_test_server.h"
#include "support/json_catalog.h"
#include "support/log_capture.h"
#include "support/png_file.h"
#include "support/refused_threads.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Result = HttpCoverFetcher::Result;
using test::CatalogGame;
using test::FakeHttp;

const std::string kCatalogUrl = "https://catalog.example/api/v1/games.json";
constexpr std::uint64_t kMaxCatalog = 1048576;
constexpr std::uint64_t kMaxCover = 5242880;

std::string cover_url(const std::string& name) {
    return "https://catalog.example/api/v1/covers/" + name;
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string digest_of(const std::vector<std::uint8_t>& bytes) {
    return sha256_hex(bytes.data(), bytes.size());
}

void set_age(const fs::path& path, std::chrono::seconds age) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// The names in the covers folder, sorted.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator();
         it.increment(error))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CoverFetcherTest : public ::testing::Test {
  protected:
    void SetUp() override { make_fetcher(); }

    void make_fetcher(std::int64_t ttl_seconds = 86400) {
        fetcher.reset();
        fetcher = std::make_unique<HttpCoverFetcher>(
            FakeHttp::client(http), store,
            HttpCoverFetcher::Config{kCatalogUrl, ttl_seconds, kMaxCatalog, kMaxCover});
        store.set_fetcher(fetcher.get());
    }

    void serve_catalog(const std::vector<CatalogGame>& games) {
        http->reply(kCatalogUrl, 200, test::catalog_json(games));
    }

    Result run(const std::string& id) { return fetcher->process(id, fetcher->generation()); }

    // Jobs on the worker, under a deadline: whatever they wait for, the test fails instead of hanging.
    void on_worker(const std::function<void()>& steps) { test::run_with_deadline(20s, steps); }

    StdFileSystem disk_fs;
    test::TempDir dir{"velkoran-covers"};
    const fs::path covers = dir / "covers";
    test::LogCapture log;  // outlives the fetcher, whose worker logs into it
    CoverStore store{covers};
    std::shared_ptr<FakeHttp> http = std::make_shared<FakeHttp>();
    std::unique_ptr<HttpCoverFetcher> fetcher;

    const std::vector<std::uint8_t> png = test::encode_png(test::gradient_image(24, 32, 1));
    const std::vector<std::uint8_t> jpeg = test::encode_jpeg(test::gradient_image(24, 32, 2));
};

TEST_F(CoverFetcherTest, EachCoverIsVerifiedBeforeItIsInstalled) {
    const std::string upper_digest = [&] {
        std::string digest = digest_of(png);
        for (char& c : digest)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return digest;
    }();
    const std::vector<std::uint8_t> png_prefix(png.begin(), png.begin() + 7);
    const std::vector<std::uint8_t> jpeg_magic = {0xFF, 0xD8, 0xFF};
    const struct {
        std::string id;
        std::optional<std::uint64_t> size;
        std::string sha256;
        HttpResponse response;
        Result result;
        std::string warning;  // the one line logged at warning level, "" for none
        std::string file;     // the installed file, "" for none
    } cases[] = {
        {"checked-png",
         png.size(),
         digest_of(png),
         {200, png, ""},
         Result::Downloaded,
         "",
         "checked-png.png"},
        {"plain-jpeg", std::nullopt, "", {200, jpeg, ""}, Result::Downloaded, "", "plain-jpeg.jpg"},
        {"upper-digest",
         std::nullopt,
         upper_digest,
         {200, png, ""},
         Result::Downloaded,
         "",
         "upper-digest.png"},
        {"jpeg-magic", 3, "", {200, jpeg_magic, ""}, Result::Downloaded, "", "jpeg-magic.jpg"},
        {"size",
         png.size() + 1,
         "",
         {200, png, ""},
         Result::Failed,
         "covers: size: size " + std::to_string(png.size()) + " != " + std::to_string(png.size() + 1) +
             " from catalog",
         ""},
        {"digest",
         std::nullopt,
         digest_of(jpeg),
         {200, png, ""},
         Result::Failed,
         "covers: digest: sha256 mismatch",
         ""},
        {"png-prefix",
         std::nullopt,
         "",
         {200, png_prefix, ""},
         Result::Failed,
         "covers: png-prefix: response is not a PNG/JPEG image",
         ""},
        {"html",
         std::nullopt,
         "",
         {200, bytes_of("<!DOCTYPE html><p>moved</p>"), ""},
         Result::Failed,
         "covers: html: response is not a PNG/JPEG image",
         ""},
        {"empty",
         std::nullopt,
         "",
         {200, {}, ""},
         Result::Failed,
         "covers: empty: response is not a PNG/JPEG image",
         ""},
        {"missing",
         std::nullopt,
         "",
         {404, bytes_of(std::string(png.begin(), png.end())), ""},
         Result::Failed,
         "covers: missing: " + cover_url("missing") + ": HTTP 404",
         ""},
        {"large",
         std::nullopt,
         "",
         {200, {}, "response too large"},
         Result::Failed,
         "covers: large: " + cover_url("large") + ": response too large",
         ""},
    };
    std::vector<CatalogGame> games;
    for (const auto& c : cases) {
        games.emplace_back(c.id, "covers/" + c.id, false, c.size, c.sha256);
        http->reply(cover_url(c.id), c.response);
    }
    serve_catalog(games);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        log.clear();
        EXPECT_EQ(run(c.id), c.result);
        std::vector<std::string> warnings;
        for (const auto& [level, line] : log.lines()) {
            if (level == LogLevel::Warning) warnings.push_back(line);
        }
        EXPECT_EQ(warnings,
                  c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
        if (!c.file.empty()) {
            EXPECT_EQ(read_bytes(covers / c.file), c.response.body);
            EXPECT_TRUE(log.contains(LogLevel::Info, "covers: downloaded " + (covers / c.file).string() +
                                                         " (" + std::to_string(c.response.body.size()) +
                                                         " bytes)"));
        }
    }
    EXPECT_EQ(store.take_downloaded(),
              (std::vector<std::string>{"checked-png", "plain-jpeg", "upper-digest", "jpeg-magic"}));
    EXPECT_EQ(folder_names(covers),
              (std::vector<std::string>{"catalog.json", "checked-png.png", "jpeg-magic.jpg", "plain-jpeg.jpg",
                                        "refused.txt", "upper-digest.png"}));

    // One catalog request for the run, with the catalog's limit; covers with theirs.
    const std::vector<FakeHttp::Request> requests = http->requests();
    ASSERT_EQ(requests.size(), 1 + std::size(cases));
    EXPECT_EQ(requests[0].url, kCatalogUrl);
    for (const FakeHttp::Request& request : requests) {
        const bool is_catalog = request.url == kCatalogUrl;
        EXPECT_EQ(request.limits.connect_timeout_seconds, 5);
        EXPECT_EQ(request.limits.timeout_seconds, 20);
        EXPECT_EQ(request.limits.max_bytes, is_catalog ? kMaxCatalog : kMaxCover);
        EXPECT_EQ(request.limits.max_redirects, 3);
    }
}

// A cover refused for what it is (a picture of another size or digest, a damaged one, too large, or one the
// launcher could not show) is not downloaded again at the next start while the catalog offers the same and
// the refusal is fresh; a server's failure is no refusal, nor is a page that is no picture at all (a hotel
// network's sign-in page answers for every address until the player signs in). No refused file is kept.
TEST_F(CoverFetcherTest, ARefusedCoverIsNotDownloadedAgainWhileTheCatalogOffersTheSame) {
    const std::vector<std::uint8_t> png_prefix(png.begin(), png.begin() + 7);
    std::vector<CatalogGame> games = {
        {"digest", "covers/digest", false, std::nullopt, digest_of(jpeg)},
        {"nopic", "covers/nopic"},
        {"large", "covers/large"},
        {"unshown", "covers/unshown"},
        {"missing", "covers/missing"},
        {"portal", "covers/portal", false, std::nullopt, digest_of(png)},
    };
    serve_catalog(games);
    http->reply(cover_url("portal"), 200, bytes_of("<html><body>Sign in to the network</body></html>"));
    http->reply(cover_url("digest"), 200, png);
    http->reply(cover_url("nopic"), 200, png_prefix);
    http->reply(cover_url("large"), {200, {}, kResponseTooLarge});
    http->reply(cover_url("unshown"), 200, png);
    http->reply(cover_url("missing"), 404, bytes_of("gone"));
    for (const char* id : {"digest", "nopic", "large", "missing", "portal"})
        EXPECT_EQ(run(id), Result::Failed) << id;
    EXPECT_EQ(run("unshown"), Result::Downloaded);
    // The launcher could not show it and removed it, and the program ends at once.
    fs::remove(covers / "unshown.png");
    fetcher->refuse("unshown");

    // The covers asked for since the mark.
    std::size_t mark = 0;
    const auto cover_requests = [&] {
        std::vector<std::string> urls;
        const std::vector<FakeHttp::Request> requests = http->requests();
        for (std::size_t i = mark; i < requests.size(); ++i)
            if (requests[i].url != kCatalogUrl) urls.push_back(requests[i].url);
        return urls;
    };
    // The next start.
    make_fetcher();
    mark = http->requests().size();
    for (const char* id : {"digest", "nopic", "large", "unshown"})
        EXPECT_EQ(run(id), Result::Refused) << id;
    EXPECT_EQ(run("missing"), Result::Failed);
    EXPECT_EQ(run("portal"), Result::Failed);
    EXPECT_EQ(cover_requests(), (std::vector<std::string>{cover_url("missing"), cover_url("portal")}));
    EXPECT_EQ(folder_names(covers), (std::vector<std::string>{"catalog.json", "refused.txt"}));

    // The catalog names another digest for one; another's refusal is as old as a refusal may be.
    games[0].sha256 = digest_of(png);
    serve_catalog(games);
    fs::remove(covers / "catalog.json");
    std::string refusals = test::read_text(covers / "refused.txt");
    const std::string old_time = std::to_string(std::time(nullptr) - HttpCoverFetcher::kRefusalSeconds);
    const std::size_t nopic = refusals.find("nopic ");
    ASSERT_NE(nopic, std::string::npos) << refusals;
    refusals.replace(nopic + 6, refusals.find(' ', nopic + 6) - (nopic + 6), old_time);
    { std::ofstream(covers / "refused.txt", std::ios::binary | std::ios::trunc) << refusals; }
    make_fetcher();
    mark = http->requests().size();
    EXPECT_EQ(run("digest"), Result::Downloaded);
    EXPECT_EQ(run("nopic"), Result::Failed) << "asked again, and refused again";
    EXPECT_EQ(run("large"), Result::Refused);
    EXPECT_EQ(cover_requests(), (std::vector<std::string>{cover_url("digest"), cover_url("nopic")}));
}

// What the refusals' file holds is checked line by line: a line not of its form, or one that names no
// cover id, refuses nothing.
TEST_F(CoverFetcherTest, DamagedRefusalLinesRefuseNothing) {
    serve_catalog({{"a", "covers/a"}, {"b", "covers/b"}, {"c", "covers/c"}, {"d", "covers/d"}});
    for (const char* id : {"a", "b", "c", "d"})
        http->reply(cover_url(id), 200, png);
    const std::string now = std::to_string(std::time(nullptr));
    const std::string entry = " size=- sha256=-";
    fs::create_directories(covers);
    std::ofstream(covers / "refused.txt", std::ios::binary)
        << "a " << now << "\n"                                       // no entry
        << "b x" << now << " " << cover_url("b") << entry << "\n"    // no time
        << "../c " << now << " " << cover_url("c") << entry << "\n"  // no cover id
        << "d " << now << " " << cover_url("d") << entry;            // no line end: whole all the same
    EXPECT_EQ(run("a"), Result::Downloaded);
    EXPECT_EQ(run("b"), Result::Downloaded);
    EXPECT_EQ(run("c"), Result::Downloaded);
    EXPECT_EQ(run("d"), Result::Refused);
}

TEST_F(CoverFetcherTest, IdsNotInTheCatalogOrInvalidAskForNoCover) {
    serve_catalog({{"other", "covers/other.png"}});
    EXPECT_EQ(run("../etc"), Result::Failed);
    EXPECT_EQ(run(""), Result::Failed);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(http->requests().empty());

    EXPECT_EQ(run("brenko3"), Result::NotInCatalog);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "covers: brenko3 is not in the catalog"));
    EXPECT_EQ(http->requests().size(), 1u);  // the catalog only
}

TEST_F(CoverFetcherTest, PresentCoversAreNotFetchedAgain) {
    serve_catalog({{"a", "covers/a.png"}, {"b", "covers/b.png"}});
    http->reply(cover_url("a.png"), 200, png);
    http->reply(cover_url("b.png"), 200, png);
    for (const char* name : {"a.jpeg", "a.jpg", "a.png"}) {
        SCOPED_TRACE(name);
        fs::remove_all(covers);
        dir.write(std::string("covers/") + name, "x");
        EXPECT_EQ(run("a"), Result::AlreadyPresent);
        EXPECT_TRUE(http->requests().empty());
    }

    // An empty file is no cover: the download replaces it.
    dir.write("covers/b.png", "");
    EXPECT_EQ(run("b"), Result::Downloaded);
    EXPECT_EQ(read_bytes(covers / "b.png"), png);
    const std::size_t asked = http->requests().size();
    EXPECT_EQ(run("b"), Result::AlreadyPresent);
    EXPECT_EQ(http->requests().size(), asked);
}

TEST_F(CoverFetcherTest, LeftoverPartFilesAreRemovedByTheFirstJobPastTheCoverTest) {
    serve_catalog({{"a", "covers/a.png"}, {"b", "covers/b.png"}});
    http->reply(cover_url("a.png"), 200, png);
    http->reply(cover_url("b.png"), 200, jpeg);
    dir.write("covers/old.png.part", "half");
    dir.write("covers/catalog.json.part", "{\"ga");
    dir.write("covers/keep.png", "png");
    dir.write("covers/present.jpg", "jpg");

    EXPECT_EQ(run("present"), Result::AlreadyPresent);  // decided before the clean-up
    EXPECT_TRUE(fs::exists(covers / "old.png.part"));
    EXPECT_EQ(run("a"), Result::Downloaded);
    EXPECT_EQ(folder_names(covers),
              (std::vector<std::string>{"a.png", "catalog.json", "keep.png", "present.jpg"}));

    dir.write("covers/new.png.part", "half");  // once per fetcher: this one stays
    EXPECT_EQ(run("b"), Result::Downloaded);
    EXPECT_TRUE(fs::exists(covers / "new.png.part"));
}

TEST_F(CoverFetcherTest, FailedInstallsLeaveNoTemporaryFile) {
    serve_catalog({{"blocked", "covers/blocked.png"}});
    http->reply(cover_url("blocked.png"), 200, png);
    // A folder in the cover's place: the new file cannot take it.
    fs::create_directories(covers / "blocked.png" / "inside");
    EXPECT_EQ(run("blocked"), Result::Failed);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "covers: cannot write " + (covers / "blocked.png").string()));
    EXPECT_EQ(folder_names(covers), (std::vector<std::string>{"blocked.png", "catalog.json"}));
    EXPECT_TRUE(store.take_downloaded().empty());
}

// Covers and the catalog are written as the launcher's other files are: a link left in the covers folder,
// in a file's place or in that of the temporary files earlier versions downloaded into, takes no write
// anywhere; a link in a file's place becomes the file.
TEST_F(CoverFetcherTest, LinksLeftInTheCoversFolderAreNeverWrittenThrough) {
    const fs::path outside_cover = dir.write("outside/cover.png", "");
    const fs::path outside_part = dir.write("outside/part.png", "mine");
    const fs::path outside_catalog = dir.write("outside/catalog.json", "mine");
    fs::create_directories(covers);
    fs::create_symlink(outside_cover, covers / "a.png");  // an empty file: no cover yet
    fs::create_symlink(outside_part, covers / "b.png.part");
    fs::create_symlink(outside_catalog, covers / "catalog.json");
    set_age(outside_catalog, 100000s);
    serve_catalog({{"a", "covers/a.png"}, {"b", "covers/b.png"}});
    http->reply(cover_url("a.png"), 200, png);
    http->reply(cover_url("b.png"), 200, png);

    EXPECT_EQ(run("a"), Result::Downloaded);
    EXPECT_EQ(run("b"), Result::Downloaded);
    for (const char* name : {"a.png", "b.png", "catalog.json"}) {
        EXPECT_FALSE(fs::is_symlink(covers / name)) << name;
        EXPECT_TRUE(fs::is_regular_file(covers / name)) << name;
    }
    EXPECT_EQ(read_bytes(covers / "a.png"), png);
    EXPECT_EQ(read_bytes(covers / "b.png"), png);
    EXPECT_EQ(read_bytes(outside_cover), bytes_of(""));
    EXPECT_EQ(read_bytes(outside_part), bytes_of("mine"));
    EXPECT_EQ(read_bytes(outside_catalog), bytes_of("mine"));
    EXPECT_EQ(folder_names(covers), (std::vector<std::string>{"a.png", "b.png", "catalog.json"}));
}

// The cached "catalog.json": used without a request while younger than the time to live, else fetched
// again, and kept as the fallback when the fetch fails.
TEST_F(CoverFetcherTest, CachedCatalogByAge) {
    const std::string cached = test::catalog_json({{"a", "cached/a.png"}});
    const std::string served = test::catalog_json({{"a", "served/a.png"}});
    const struct {
        const char* name;
        std::chrono::seconds age;
        bool cache_valid;
        HttpResponse server;
        bool asks_server;
        const char* cover_from;  // "" when no catalog results
        const char* info;
        bool oversized = false;  // the cached catalog, padded past the size a download may have
    } cases[] = {
        {"fresh", 86399s, true, {200, bytes_of(served), ""}, false, "cached", nullptr},
        {"future", -3600s, true, {200, bytes_of(served), ""}, false, "cached", nullptr},
        {"expired", 86400s, true, {200, bytes_of(served), ""}, true, "served", "covers: catalog "},
        {"fresh but broken", 10s, false, {200, bytes_of(served), ""}, true, "served", "covers: catalog "},
        {"expired, server down",
         90000s,
         true,
         {0, {}, "Couldn't connect to server"},
         true,
         "cached",
         "covers: using stale cached catalog"},
        {"expired, server error",
         90000s,
         true,
         {500, bytes_of(served), ""},
         true,
         "cached",
         "covers: using stale cached catalog"},
        {"expired, server sends HTML",
         90000s,
         true,
         {200, bytes_of("<html>maintenance</html>"), ""},
         true,
         "cached",
         "covers: using stale cached catalog"},
        {"broken, server down", 90000s, false, {0, {}, "Couldn't connect to server"}, true, "", nullptr},
        {"fresh but oversized",
         10s,
         true,
         {200, bytes_of(served), ""},
         true,
         "served",
         "covers: catalog ",
         true},
        {"oversized, server down",
         90000s,
         true,
         {0, {}, "Couldn't connect to server"},
         true,
         "",
         nullptr,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        http = std::make_shared<FakeHttp>();
        make_fetcher();
        log.clear();
        std::string cache_text = c.cache_valid ? cached : cached.substr(0, 20);
        // Still a valid catalog, one byte past the cap.
        if (c.oversized) cache_text.append(kMaxCatalog + 1 - cache_text.size(), ' ');
        const fs::path cache = dir.write("covers/catalog.json", cache_text);
        set_age(cache, c.age);
        http->reply(kCatalogUrl, c.server);

        const HttpCoverFetcher::Catalog* catalog = fetcher->catalog(fetcher->generation());
        EXPECT_EQ(http->count(kCatalogUrl), c.asks_server ? 1u : 0u);
        if (*c.cover_from == '\0') {
            EXPECT_EQ(catalog, nullptr);
        } else {
            ASSERT_NE(catalog, nullptr);
            EXPECT_EQ(catalog->at("a").url,
                      "https://catalog.example/api/v1/" + std::string(c.cover_from) + "/a.png");
        }
        if (c.info != nullptr) {
            EXPECT_TRUE(log.contains(LogLevel::Info, c.info));
        } else {
            EXPECT_EQ(log.count(LogLevel::Info), 0u);
        }
        // The file changes only when a new catalog was fetched; then it holds the body as received.
        EXPECT_EQ(read_bytes(cache), bytes_of(std::string(c.cover_from) == "served" ? served : cache_text));
        EXPECT_FALSE(fs::exists(covers / "catalog.json.part"));
        EXPECT_EQ(log.contains(LogLevel::Warning,
                               "covers: " + cache.string() + " is larger than 1048576 bytes, not read"),
                  c.oversized);
    }
    EXPECT_TRUE(
        log.contains(LogLevel::Warning, "covers: catalog " + kCatalogUrl + ": Couldn't connect to server"));
}

TEST_F(CoverFetcherTest, ANewCatalogIsWrittenAndAnnounced) {
    const std::string text = test::catalog_json(
        {{"a", "covers/a.png"}, {"b", "covers/b.png"}, {"c", "http://remote.example/c.png"}});
    http->reply(kCatalogUrl, 200, text);
    const HttpCoverFetcher::Catalog* catalog = fetcher->catalog(fetcher->generation());
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->size(), 2u);
    EXPECT_TRUE(log.contains(LogLevel::Info, "covers: catalog " + kCatalogUrl + " \u2014 2 covers"));
    EXPECT_EQ(read_bytes(covers / "catalog.json"), bytes_of(text));
    // Held for the rest of the run: neither the file nor the server is asked again.
    fs::remove(covers / "catalog.json");
    EXPECT_EQ(fetcher->catalog(fetcher->generation()), catalog);
    EXPECT_EQ(http->requests().size(), 1u);
}

// The old file survives a write that cannot finish: a later run still has it to fall back on.
TEST_F(CoverFetcherTest, AFailedCacheWriteKeepsThePreviousFile) {
    const std::string old_text = test::catalog_json({{"a", "old/a.png"}});
    const fs::path cache = dir.write("covers/catalog.json", old_text);
    set_age(cache, 100000s);
    serve_catalog({{"a", "new/a.png"}, {"b", "new/b.png"}, {"c", "new/c.png"}});

    const HttpCoverFetcher::Catalog* catalog = nullptr;
    {
        // Files may not grow past a few bytes, as on a full disk: the write fails part way.
        test::FileSizeLimit limit(16);
        if (!limit.ok()) GTEST_SKIP() << "cannot lower the file size limit";
        catalog = fetcher->catalog(fetcher->generation());
    }
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->at("a").url, "https://catalog.example/api/v1/new/a.png");  // used all the same
    EXPECT_TRUE(log.contains(LogLevel::Warning, "covers: cannot write " + cache.string()));
    EXPECT_EQ(read_bytes(cache), bytes_of(old_text));
    EXPECT_EQ(folder_names(covers), std::vector<std::string>{"catalog.json"}) << "no temporary file is left";
}

TEST_F(CoverFetcherTest, WithoutAnyCatalogTheRunAsksOnce) {
    http->reply(kCatalogUrl, 200, "{\"games\": ");
    EXPECT_EQ(run("a"), Result::CatalogUnavailable);
    EXPECT_EQ(run("b"), Result::CatalogUnavailable);
    EXPECT_EQ(http->requests().size(), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "covers: catalog is not valid JSON ("));

    http = std::make_shared<FakeHttp>();
    make_fetcher();
    serve_catalog({});
    EXPECT_EQ(run("a"), Result::NotInCatalog);
    EXPECT_EQ(run("b"), Result::NotInCatalog);
    EXPECT_EQ(http->requests().size(), 1u);
}

TEST_F(CoverFetcherTest, CancelDuringACoverWritesNothingAndLaterJobsRun) {
    serve_catalog({{"a", "covers/a.png"}, {"b", "covers/b.png"}, {"sentinel", "covers/sentinel.png"}});
    http->hold(cover_url("a.png"));
    http->reply(cover_url("b.png"), 200, jpeg);
    http->hold(cover_url("sentinel.png"));
    on_worker([&] {
        EXPECT_TRUE(store.request(disk_fs, "a"));
        ASSERT_TRUE(http->wait_for_requests(2));  // the catalog, then a's cover, now held
        store.set_download_enabled(false);        // cancels
        store.set_download_enabled(true);
        EXPECT_TRUE(store.request(disk_fs, "b"));
        EXPECT_TRUE(store.request(disk_fs, "sentinel"));
        // Jobs run in order: once the sentinel's cover is asked for, b's job has ended.
        ASSERT_TRUE(http->wait_for_requests(4));
        fetcher.reset();  // abandons the sentinel's transfer
    });
    EXPECT_EQ(folder_names(covers), (std::vector<std::string>{"b.jpg", "catalog.json"}));
    EXPECT_EQ(store.take_downloaded(), std::vector<std::string>{"b"});
    EXPECT_FALSE(log.contains("a.png"));
}

// Where no thread can be had for the downloads, a request is dropped, with one line however many come; a
// request once threads can be had again is served.
TEST_F(CoverFetcherTest, WithoutAThreadRequestsAreDroppedWithOneLineAndLaterOnesAreServed) {
    serve_catalog({{"a", "covers/a.png"}, {"b", "covers/b.png"}});
    http->reply(cover_url("a.png"), 200, png);
    {
        const test::RefusedThreads refused;
        for (const char* id : {"a", "b", "a"})
            fetcher->request(id);
        EXPECT_EQ(refused.refused(), 3) << "each request tries again";
    }
    EXPECT_TRUE(http->requests().empty());
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const auto& line) {
                                return line.second.find("covers: cannot start the download thread") !=
                                       std::string::npos;
                            }),
              1);
    on_worker([&] {
        EXPECT_TRUE(store.request(disk_fs, "a"));
        ASSERT_TRUE(
            test::poll_until([&] { return store.take_downloaded() == std::vector<std::string>{"a"}; }));
    });
    EXPECT_EQ(read_bytes(covers / "a.png"), png);
}

TEST_F(CoverFetcherTest, CancelDuringTheCatalogLeavesItToTheNextJob) {
    http->hold(kCatalogUrl);
    on_worker([&] {
        fetcher->request("a");
        ASSERT_TRUE(http->wait_for_requests(1));
        serve_catalog({{"b", "covers/b.png"}, {"sentinel", "covers/sentinel.png"}});  // for the next request
        fetcher->cancel_all();
        http->reply(cover_url("b.png"), 200, png);
        http->hold(cover_url("sentinel.png"));
        fetcher->request("b");
        fetcher->request("sentinel");
        ASSERT_TRUE(http->wait_for_requests(4));  // catalog again, b, sentinel
        fetcher.reset();
    });
    EXPECT_EQ(http->count(kCatalogUrl), 2u);
    EXPECT_EQ(store.take_downloaded(), std::vector<std::string>{"b"});
    EXPECT_FALSE(log.contains(LogLevel::Warning, "covers: catalog"));
}

TEST_F(CoverFetcherTest, DestroyingDropsQueuedJobsAndAbandonsTheTransfer) {
    make_fetcher();  // never asked: no thread, no file
    EXPECT_FALSE(fs::exists(covers));

    http->hold(kCatalogUrl);
    std::size_t interrupts = 0;
    on_worker([&] {
        for (const char* id : {"a", "b", "c"})
            fetcher->request(id);
        ASSERT_TRUE(http->wait_for_requests(1));
        interrupts = http->interrupts();
        fetcher.reset();
    });
    EXPECT_EQ(http->requests().size(), 1u);
    EXPECT_EQ(http->interrupts(), interrupts + 1) << "the transfer is ended at once, not when it next looks";
    EXPECT_FALSE(fs::exists(covers / "catalog.json"));
    EXPECT_TRUE(store.take_downloaded().empty());
}

// The real client against a local HTTPS server that misbehaves in every way it can: each cover ends with a
// log line and no file, quickly.
TEST(CoverFetcherLoopbackTest, MisbehavingServersGiveALogLineAndNoCover) {
    std::string why_not;
    const std::unique_ptr<test::LocalHttpServer> server = test::LocalHttpServer::start(true, &why_not);
    if (!server) GTEST_SKIP() << why_not;
    const std::vector<std::uint8_t> png = test::encode_png(test::gradient_image(40, 60, 3));
    server->put_file("good.png", png);
    const struct {
        std::string id;
        std::string reference;
        std::optional<std::uint64_t> size;
        Result result;
        std::string warning;  // the start of the warning
    } cases[] = {
        {"good", "good.png", png.size(), Result::Downloaded, ""},
        {"liar", "/bytes/5000?announce=10", 5000, Result::Failed,
         "covers: liar: size 10 != 5000 from catalog"},
        {"short", "/bytes/10?announce=500", std::nullopt, Result::Failed,
         "covers: short: " + server->url("/bytes/10?announce=500") + ": "},
        {"loop", "/redirect/10", std::nullopt, Result::Failed,
         "covers: loop: " + server->url("/redirect/10") + ": "},
        {"html", "/html", std::nullopt, Result::Failed, "covers: html: response is not a PNG/JPEG image"},
        {"huge", "/bytes/6000000?length=none", std::nullopt, Result::Failed,
         "covers: huge: " + server->url("/bytes/6000000?length=none") + ": response too large"},
        {"bomb", "/gzip/20000000", std::nullopt, Result::Failed,
         "covers: bomb: " + server->url("/gzip/20000000") + ": response too large"},
        {"gone", "/status/410", std::nullopt, Result::Failed,
         "covers: gone: " + server->url("/status/410") + ": HTTP 410"},
    };
    std::vector<CatalogGame> games;
    for (const auto& c : cases)
        games.emplace_back(c.id, c.reference, false, c.size);
    const std::string catalog = test::catalog_json(games);
    server->put_file("catalog.json", bytes_of(catalog));

    test::TempDir dir{"velkoran-covers"};
    CoverStore store(dir / "covers");
    test::LogCapture log;
    HttpCoverFetcher fetcher(make_curl_http_client(CurlClientOptions{server->ca_file().string()}), store,
                             HttpCoverFetcher::Config{server->url("/files/catalog.json")});
    test::run_with_deadline(60s, [&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            log.clear();
            EXPECT_EQ(fetcher.process(c.id, fetcher.generation()), c.result);
            if (c.warning.empty()) {
                EXPECT_EQ(log.count(LogLevel::Warning), 0u);
            } else {
                ASSERT_EQ(log.count(LogLevel::Warning), 1u);
                EXPECT_TRUE(log.contains(LogLevel::Warning, c.warning)) << log.lines().back().second;
            }
        }
    });
    EXPECT_EQ(folder_names(dir / "covers"),
              (std::vector<std::string>{"catalog.json", "good.png", "refused.txt"}));
    EXPECT_EQ(read_bytes(dir / "covers" / "good.png"), png);
    // Refused for what they gave, not for how the transfer failed, nor for bytes that are no picture.
    std::vector<std::string> refused;
    std::istringstream lines(test::read_text(dir / "covers" / "refused.txt"));
    for (std::string line; std::getline(lines, line);)
        refused.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(refused, (std::vector<std::string>{"bomb", "huge"}));
}

}  // namespace
}  // namespace velkoran
