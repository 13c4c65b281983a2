/*
 * Checks CoverStore over an in-memory file system with a fetcher that records requests and
 * cancels. Ids are checked as file names before any path is built, and find_cover picks the first
 * non-empty file by extension preference. request and request_missing queue a missing id once and
 * keep it pending, and switching downloads off cancels the fetcher and forgets pending ids. Ids
 * marked downloaded on a worker thread come back once each through take_downloaded.
 */
#include "covers/cover_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/library_ini.h"
#include "support/memory_file_system.h"
#include "support/recording_cover_fetcher.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;

using RecordingFetcher = test::RecordingCoverFetcher;

class CoverStoreTest : public ::testing::Test {
  protected:
    // The fixture's store always has the fetcher; tests of the no-fetcher path build a second
    // store instead.
    void SetUp() override { store.set_fetcher(&fetcher); }

    void put(const std::string& name, std::size_t size_bytes) {
        // Writing the same name again replaces the file, which the tests use to change its size;
        // only the size matters, not the bytes.
        fs.files[fs::path("/covers") / name] = std::vector<std::uint8_t>(size_bytes, 0x42);
    }

    test::MemoryFileSystem fs;
    RecordingFetcher fetcher;
    CoverStore store{"/covers"};
};

// An id is accepted only if it names one plain file: empty, ".", "..", separators, spaces,
// non-ASCII bytes, DEL, colons and an embedded NUL are refused, while "..." and ".a" pass;
// cover_path must fail exactly when the id fails.
TEST(CoverStoreIdTest, IdsAreSafeFileNames) {
    const struct {
        std::string id;
        bool valid;
    } cases[] = {
        {"", false},           {".", false},
        {"..", false},         {"a/b", false},
        {"..\\x", false},      {"a b", false},
        {"ab\xD0\x91", false}, {"x\x7F", false},
        {"a:b", false},        {std::string("a\0b", 3), false},
        {"...", true},         {".a", true},
        {"brenko3", true},     {"Vorlenk-1_b.2", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoverStore::is_valid_cover_id(c.id), c.valid) << c.id;
        EXPECT_EQ(CoverStore("/c").cover_path(c.id, ".png").has_value(), c.valid) << c.id;
    }
    EXPECT_EQ(CoverStore("/c").cover_path("x", ".png"), fs::path("/c/x.png"));
}

// Trace: only x.jpeg exists, so it wins; then x.png is empty and skipped, so x.jpg wins; once
// x.png has one byte it wins.
TEST_F(CoverStoreTest, FindCoverPrefersPngThenJpgThenJpegAndSkipsEmptyFiles) {
    EXPECT_FALSE(store.find_cover(fs, "x"));
    put("x.jpeg", 3);
    EXPECT_EQ(store.find_cover(fs, "x"), fs::path("/covers/x.jpeg"));
    put("x.png", 0);
    put("x.jpg", 5);
    EXPECT_EQ(store.find_cover(fs, "x"), fs::path("/covers/x.jpg"));
    put("x.png", 1);
    EXPECT_EQ(store.find_cover(fs, "x"), fs::path("/covers/x.png"));
    put("..png", 4);  // "." + ".png": the invalid id "." must not find it
    EXPECT_FALSE(store.find_cover(fs, "."));
}

// request returns true only when it hands the id to the fetcher: an existing cover, a bad id, a
// pending id or a missing fetcher all give false.
TEST_F(CoverStoreTest, RequestQueuesOnlyMissingCoversOnce) {
    put("have.png", 10);
    EXPECT_FALSE(store.request(fs, "have"));
    EXPECT_FALSE(store.request(fs, "bad/id"));
    EXPECT_TRUE(store.request(fs, "want"));
    EXPECT_FALSE(store.request(fs, "want"));  // pending
    EXPECT_EQ(fetcher.requested, std::vector<std::string>{"want"});
    EXPECT_TRUE(store.is_pending("want"));
    EXPECT_FALSE(store.is_pending("have"));

    CoverStore without_fetcher("/covers");
    EXPECT_FALSE(without_fetcher.request(fs, "want"));
}

TEST_F(CoverStoreTest, RequestMissingWalksTheLibraryOncePerGame) {
    put("brenko4.png", 1);
    const GameLibrary library = test::make_library({
        {"tamrel_engine", "brenko3", "Бренько 3", "/games/b3", ""},
        {"tamrel_engine", "brenko4", "Бренько 4", "/games/b4", ""},
        {"tamrel_engine", "brenko3", "Бренько 3 (копия)", "/games/b3-copy", ""},
        {"tamrel_engine", "bad id", "?", "/games/bad", ""},
        {"gorvath_engine", "vorlenk1", "Ворленк", "/games/v1", ""},
    });
    // Of five entries, brenko4 already has a cover, "bad id" is refused and the second brenko3 is
    // already pending, so two ids are asked for; the second walk finds both still pending.
    EXPECT_EQ(store.request_missing(fs, library), 2);
    EXPECT_EQ(fetcher.requested, (std::vector<std::string>{"brenko3", "vorlenk1"}));
    EXPECT_EQ(store.request_missing(fs, library), 0);

    CoverStore without_fetcher("/covers");
    EXPECT_EQ(without_fetcher.request_missing(fs, library), 0);
}

TEST_F(CoverStoreTest, SwitchingDownloadsOffCancelsAndForgetsPendingIds) {
    const GameLibrary library = test::make_library({{"tamrel_engine", "brenko3", "Б", "/b3", ""}});
    store.set_download_enabled(true);  // the current value: nothing happens
    EXPECT_EQ(fetcher.cancels, 0);
    EXPECT_EQ(store.request_missing(fs, library), 1);

    store.set_download_enabled(false);
    EXPECT_EQ(fetcher.cancels, 1);
    EXPECT_FALSE(store.is_pending("brenko3"));
    EXPECT_FALSE(store.request(fs, "other"));
    EXPECT_EQ(store.request_missing(fs, library), 0);
    store.set_download_enabled(false);
    EXPECT_EQ(fetcher.cancels, 1);

    // Pending ids were forgotten on switching off, so brenko3 is asked for a second time.
    store.set_download_enabled(true);  // queues nothing by itself
    EXPECT_EQ(fetcher.requested.size(), 1u);
    EXPECT_EQ(store.request_missing(fs, library), 1);
    EXPECT_EQ(fetcher.requested, (std::vector<std::string>{"brenko3", "brenko3"}));

    CoverStore without_fetcher("/covers");
    without_fetcher.set_download_enabled(false);  // no fetcher to cancel: no crash
    EXPECT_FALSE(without_fetcher.download_enabled());
}

TEST_F(CoverStoreTest, DownloadedIdsCrossThreadsOnceEach) {
    EXPECT_TRUE(store.take_downloaded().empty());
    // Round 0 marks b then a, and every later mark repeats one of them, so the ids stay unique in
    // first-mark order.
    std::thread worker([&] {
        for (int round = 0; round < 100; ++round) {
            store.mark_downloaded("b");
            store.mark_downloaded(round % 2 ? "b" : "a");
        }
    });
    worker.join();
    EXPECT_EQ(store.take_downloaded(), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(store.take_downloaded().empty());

    // Installing leaves the id pending: it is not asked for again.
    EXPECT_TRUE(store.request(fs, "c"));
    store.mark_downloaded("c");
    EXPECT_EQ(store.take_downloaded(), std::vector<std::string>{"c"});
    EXPECT_FALSE(store.request(fs, "c"));
    EXPECT_EQ(fetcher.requested, std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace velkoran
