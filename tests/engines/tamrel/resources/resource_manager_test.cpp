/*
 * Tests for the resource manager and its helpers: how resource names are normalised and ordered,
 * how blockN.rss archives in a game folder become one sorted index, and how blobs, loose files and
 * mult readers are looked up, cached, bounded, evicted and trimmed. Each fixture test writes its
 * archives or loose files into a fresh temporary folder first, then calls open on that folder, and
 * only then loads anything, because lookups work on the index that open builds. Several tests
 * repeat a failing load to show that failures are logged each time and never enter the cache. The
 * last test checks RssBlobSource on its own, reading through an archive opened directly.
 */
#include "engines/tamrel/resources/resource_manager.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "format_writers/mult_writer.h"
#include "format_writers/rss_archive_writer.h"
#include "platform/wait_keeper.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::RssRecord;
using velkoran::test::TempDir;
using velkoran::test::write_rss_archive;

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<none>");
}

// A mult file of one chunk with one plain entry.
std::string small_mult() {
    // The one entry is named "Hero" with the text "12"; later tests expect to find it at entry(1,
    // 0) of the reader.
    velkoran::test::MultFileWriter writer;
    const std::int32_t chunk = writer.add_chunk();
    writer.add_entry(chunk, velkoran::test::MultEntrySpec::plain("Hero", {"12"}));
    const std::vector<std::uint8_t> bytes = writer.build();
    return std::string(bytes.begin(), bytes.end());
}

// Normalising only turns forward slashes into backslashes and keeps the letters' case as given.
TEST(ResourceNames, NormaliseAndCompare) {
    EXPECT_EQ(normalise_resource_name("Sound/Intro.WAV"), "Sound\\Intro.WAV");
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The '_' case shows that folding is to lower case: folded to upper case, '_' (0x5f) would
    // sort after 'A' (0x41) instead of before 'a' (0x61).
    const Case cases[] = {
        {"SOUND\\Intro.WAV", "Sound\\intro.wav", 0},
        {"abc", "abd", -1},
        {"ab", "abc", -1},  // the shorter name first on a common prefix
        {"abc", "AB", 1},
        {"Z", "a", 1},                // folded: 'z' > 'a'
        {"_", "a", -1},               // '_' (0x5f) sorts before letters once folded
        {"\xc3\xa9", "\xc3\x89", 1},  // bytes above 0x7f are not folded and compare unsigned
        {"\xff", "a", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const int got = compare_resource_names(c.a, c.b);
        // compare_resource_names may return any magnitude, so only the sign is checked.
        EXPECT_EQ((got > 0) - (got < 0), c.expected);
    }
}

// Each test gets its own temporary folder and a manager that has not been opened yet.
class ResourceManagerTest : public ::testing::Test {
  protected:
    TempDir dir;
    ResourceManager resources;
};

TEST_F(ResourceManagerTest, OpensArchivesAndFindsByFoldedName) {
    write_rss_archive(dir / "block0.rss", {{"Sound\\intro.wav", "RIFF-intro"}, {"Masks\\room.tif", "mask"}});
    write_rss_archive(dir / "Block1.rss", {{"Anim\\hero.mult", small_mult(), 1}, {"zeta", "z", 1}});
    LogCapture log;
    // The two archives add up to four index entries, and each archive's blob bytes are left unread
    // until a load asks for them.
    ASSERT_TRUE(resources.open(dir.path()));
    EXPECT_TRUE(
        log.contains(LogLevel::Info, "ResourceManager: 2 block handle(s), 4 index entries (lazy blob read)"));
    EXPECT_TRUE(
        log.contains(LogLevel::Debug, "RSS Block0: 2 entries (" + (dir / "block0.rss").string() + ")"));
    EXPECT_TRUE(
        log.contains(LogLevel::Debug, "RSS Block1: 2 entries (" + (dir / "Block1.rss").string() + ")"));

    // Sorted without regard to case.
    std::vector<std::string> names;
    // find returns positions in this sorted index, so "Sound\\intro.wav" is at position 2 and
    // "zeta" at position 3.
    for (const RssIndexEntry& entry : resources.index())
        names.push_back(entry.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Anim\\hero.mult", "Masks\\room.tif", "Sound\\intro.wav", "zeta"}));

    // find normalises slashes and folds case but needs the whole name: a prefix, a longer name and
    // the empty name all give -1.
    EXPECT_EQ(resources.find("SOUND/Intro.WAV"), 2);
    EXPECT_EQ(resources.find("ZETA"), 3);
    EXPECT_EQ(resources.find("Sound"), -1);
    EXPECT_EQ(resources.find("Sound\\intro.wav2"), -1);
    EXPECT_EQ(resources.find(""), -1);

    log.clear();
    // The log line shows the name after normalisation, so its backslash is there but its capitals
    // are the caller's.
    EXPECT_EQ(text(resources.LoadResource("SOUND/Intro.WAV")), "RIFF-intro");
    EXPECT_TRUE(log.contains(LogLevel::Debug, "LoadResource RSS: SOUND\\Intro.WAV"));
    EXPECT_EQ(resources.cached_blob_count(), 1u);
    // read_blob takes an index position; -1 and 4, one past the last of the four entries, give
    // nothing.
    EXPECT_EQ(text(resources.read_blob(2)), "RIFF-intro");  // from the cache
    EXPECT_EQ(resources.cached_blob_bytes(), 10u);
    EXPECT_FALSE(resources.read_blob(-1));
    EXPECT_FALSE(resources.read_blob(4));
}

// A Resources/Block0 folder is only reported, not read as an archive; open still succeeds with an
// empty index and no archive slots, and exactly these two lines are logged.
TEST_F(ResourceManagerTest, FolderWithoutArchives) {
    fs::create_directories(dir / "Resources" / "Block0");
    LogCapture log;
    EXPECT_TRUE(resources.open(dir.path()));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_EQ(log.lines()[0].second,
              (dir / "Resources" / "Block0").string() +
                  " is a Bundlor source directory, not a binary archive; runtime needs "
                  "blockN.rss files in the game directory");
    EXPECT_EQ(log.lines()[1].second,
              "ResourceManager: no RSS Block archives found (block0.rss / Block0.rss / Resources\\BlockN in "
              "game dir)");
    EXPECT_TRUE(resources.index().empty());
    EXPECT_EQ(resources.archive_slots(), 0u);
}

// A second archive that cannot be parsed makes open fail, yet the entry read from block0.rss stays
// in the index.
TEST_F(ResourceManagerTest, UnparsableArchiveFailsTheOpen) {
    write_rss_archive(dir / "block0.rss", {{"a", "x"}});
    velkoran::test::RssArchiveLayout broken;
    broken.no_gap = true;
    write_rss_archive(dir / "block1.rss", {{"b", "y", 1}}, broken);
    LogCapture log;
    EXPECT_FALSE(resources.open(dir.path()));
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "failed to parse RSS archive index: " + (dir / "block1.rss").string()));
    EXPECT_EQ(resources.index().size(), 1u);  // what was read before the failure
}

TEST_F(ResourceManagerTest, ArchivesShareOneBoundOnTheirRecords) {
    // block0.rss fills the bound with records of zeros (a hole in the file); block1.rss's one record is
    // past it, and the game does not start on archives that would cost it more than they may.
    velkoran::test::RssArchiveLayout full;
    // kMaxRssRecords - 1 blank records plus the one real record fill the bound exactly, so the
    // bound leaves 0 records for block1.rss.
    full.blank_records = static_cast<std::uint32_t>(kMaxRssRecords - 1);
    write_rss_archive(dir / "block0.rss", {{"a", "x"}}, full);
    write_rss_archive(dir / "block1.rss", {{"b", "y", 1}});
    LogCapture log;
    EXPECT_FALSE(resources.open(dir.path()));
    EXPECT_TRUE(log.contains(LogLevel::Warning, (dir / "block1.rss").string() +
                                                    ": 1 index records, more than the 0 the game's "
                                                    "archives may still hold"));
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "failed to parse RSS archive index: " + (dir / "block1.rss").string()));
    EXPECT_EQ(resources.index().size(), kMaxRssRecords);
}

// The block number stored in the records, not the digit in the file name, picks the slot; no
// archive claims block 0, so slot 0 stays null.
TEST_F(ResourceManagerTest, BlockNumbersPlaceArchives) {
    // block0.rss claims block 2; Block1.rss is empty and takes its position; block2.rss claims block 2
    // as well and replaces the first archive in that slot.
    write_rss_archive(dir / "block0.rss", {{"first", "1", 2}});
    write_rss_archive(dir / "Block1.rss", {});
    write_rss_archive(dir / "block2.rss", {{"second", "22", 2}});
    ASSERT_TRUE(resources.open(dir.path()));
    EXPECT_EQ(resources.archive_slots(), 3u);
    EXPECT_EQ(resources.archive(0), nullptr);
    ASSERT_NE(resources.archive(1), nullptr);
    EXPECT_EQ(resources.archive(1)->path, dir / "Block1.rss");
    ASSERT_NE(resources.archive(2), nullptr);
    EXPECT_EQ(resources.archive(2)->path, dir / "block2.rss");
    EXPECT_EQ(resources.index().size(), 2u);  // both records stay
    EXPECT_EQ(text(resources.LoadResource("second")), "22");
}

// Records are checked against the size of the archive of the block they name. "in b1" ends at byte
// 1100, past the 305-byte block0.rss but inside the 2104-byte block1.rss; "past b2" ends at 104 +
// 150 = 254, past the 114 bytes of block2.rss.
TEST_F(ResourceManagerTest, RecordsNamingAnotherBlockAreCheckedAgainstThatArchive) {
    std::string big(2000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    // block0.rss is 305 bytes, block1.rss 2104 and block2.rss 114.
    write_rss_archive(dir / "block0.rss", {{"a", "x"},
                                           {"in b1", "", 1, 1000u, 100u},     // past block0.rss only
                                           {"past b2", "", 2, 104u, 150u}});  // past block2.rss only
    write_rss_archive(dir / "block1.rss", {{"b1", big, 1}});
    write_rss_archive(dir / "block2.rss", {{"b2", "0123456789", 2}});
    LogCapture log;
    ASSERT_TRUE(resources.open(dir.path()));
    // The refused record stays in the index but cannot be found, and only one warning names it.
    EXPECT_EQ(resources.index().size(), 4u);
    EXPECT_EQ(resources.find("past b2"), -1);
    EXPECT_EQ(log.count(LogLevel::Warning), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning,
                             "ResourceManager: 1 record(s) refused (blob past the end of its block's "
                             "archive), first: past b2"));
    // The big blob starts at byte 104 of block1.rss, so file offset 1000 is byte 896 of big, and
    // 100 bytes from there come back.
    EXPECT_EQ(text(resources.LoadResource("in b1")), big.substr(1000 - 104, 100));
}

// An empty blob is refused as having an invalid size, and a record naming block 5 has no archive
// in that slot; both loops must log the same errors, so neither failure is remembered.
TEST_F(ResourceManagerTest, ReadFailuresAreNotCached) {
    write_rss_archive(dir / "block0.rss", {{"empty", ""}, {"orphan", "o", 5}, {"ok", "fine"}});
    ASSERT_TRUE(resources.open(dir.path()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        LogCapture log;
        EXPECT_FALSE(resources.LoadResource("empty"));
        EXPECT_TRUE(log.contains(
            LogLevel::Error,
            "failed to read RSS blob empty: RSS blob has invalid size in " + (dir / "block0.rss").string()));
        EXPECT_FALSE(resources.LoadResource("orphan"));
        EXPECT_TRUE(log.contains(LogLevel::Error, "RSS entry orphan references missing block handle 5"));
        // load_mult reports the missing block handle with its own prefix rather than going through
        // LoadResource's message.
        EXPECT_EQ(resources.load_mult("orphan"), nullptr);
        EXPECT_TRUE(
            log.contains(LogLevel::Error, "load_mult: RSS entry orphan references missing block handle 5"));
    }
    EXPECT_EQ(resources.cached_blob_count(), 0u);
    EXPECT_EQ(text(resources.LoadResource("ok")), "fine");
}

// A large blob goes into pages of its own, unfilled before the read: it comes whole and shared with the
// cache, and a file cut short under it gives a log line and nothing, never part of a blob.
TEST_F(ResourceManagerTest, LargeBlobsComeWholeOrNotAtAll) {
    // 300 KiB of a repeating byte pattern, so a read from the wrong place would not compare equal.
    std::string big(300 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 3);
    const fs::path archive = dir / "block0.rss";
    write_rss_archive(archive, {{"small", "tiny"}, {"big", big}});
    ASSERT_TRUE(resources.open(dir.path()));

    // The name is looked up case-folded, and the shared bytes come from the same cached buffer on
    // the next call.
    const SharedBytes shared = resources.load_shared("BIG");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(std::string(shared->data(), shared->data() + shared->size()), big);
    EXPECT_EQ(resources.load_shared("big"), shared) << "the cached blob itself, not a copy";
    EXPECT_EQ(text(resources.LoadResource("big")), big);

    // Evicting first forces a fresh read; cutting half the blob's size off the end of the file
    // leaves that read short, so it must fail rather than return part of the blob.
    resources.evict("big");
    fs::resize_file(archive, fs::file_size(archive) - big.size() / 2);
    for (int attempt = 0; attempt < 2; ++attempt) {
        LogCapture log;
        EXPECT_EQ(resources.load_shared("big"), nullptr);
        EXPECT_FALSE(resources.LoadResource("big"));
        EXPECT_TRUE(log.contains(LogLevel::Error,
                                 "failed to read RSS blob big: RSS blob read failed in " + archive.string()));
    }
    // Neither failed attempt left anything in the cache, and the small blob still reads from the
    // cut file.
    EXPECT_EQ(resources.cached_blob_count(), 0u);
    EXPECT_EQ(text(resources.LoadResource("small")), "tiny");
}

// A record inside an archive is held to the bound of the kind that asks for it, as a loose file of that
// kind is: a picture of 65 bytes where pictures may hold 64 is not read, not even when a reader of a
// larger kind has it cached already.
TEST_F(ResourceManagerTest, RecordsAndLooseFilesAreHeldToTheBoundOfTheirKind) {
    // A bound named "picture" of 64 bytes: 64 bytes pass, 65 are refused.
    const velkoran::ReadLimit picture{"picture", 64};
    write_rss_archive(dir / "block0.rss", {{"at", std::string(64, 'a')}, {"past", std::string(65, 'p')}});
    dir.write("loose_at.tif", std::string(64, 'l'));
    dir.write("loose_past.tif", std::string(65, 'l'));
    ASSERT_TRUE(resources.open(dir.path()));
    struct Row {
        const char* name;
        bool read;
        const char* line;  // the refusal's
    };
    const Row rows[] = {
        {"at", true, ""},
        {"past", false, "RSS blob past holds 65 bytes, more than a picture may (64): not read"},
        {"loose_at.tif", true, ""},
        {"loose_past.tif", false, "bytes, more than a picture may (64): not read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // On the second pass the blob is first loaded with no bound, so the bounded load must
        // still refuse it when the bytes are already cached.
        for (const bool cached_first : {false, true}) {
            if (cached_first) {
                ASSERT_NE(resources.load_shared(row.name), nullptr) << "no bound for resources";
            }
            LogCapture log;
            const SharedBytes bytes = resources.load_shared(row.name, picture);
            EXPECT_EQ(bytes != nullptr, row.read);
            EXPECT_EQ(resources.LoadResource(row.name, picture).has_value(), row.read);
            // A loose file's refusal is said once for the file.
            if (!row.read && !cached_first) {
                EXPECT_TRUE(log.contains(LogLevel::Warning, row.line));
            }
            // Evicting after each pass makes every pass and row start with nothing cached.
            resources.evict(row.name);
        }
    }
    EXPECT_EQ(resources.cached_blob_count(), 0u);
}

// A keeper that gives every wait up: the game is being left.
class LeavingKeeper final : public velkoran::WaitKeeper {
  public:
    // Returning false gives up every wait made under this keeper.
    bool keep_waiting() override { return false; }
};

TEST_F(ResourceManagerTest, ABlobNotReadAsTheGameIsLeftIsNoDamagedArchive) {
    // Larger than what the archive's stream holds from reading its index, so that the blob is read anew.
    write_rss_archive(dir / "block0.rss", {{"Pics\\room.tif", std::string(std::size_t{1} << 20, 'x')}});
    ASSERT_TRUE(resources.open(dir.path()));
    LeavingKeeper keeper;
    const velkoran::WaitKeeperScope scope(keeper);
    // A wait of the thread is given up while its job still runs; the job ends on its own afterwards.
    auto gate = std::make_shared<std::promise<void>>();
    const std::shared_future<void> opened = gate->get_future().share();
    // run_kept returns false because the keeper gives the wait up at once; setting the gate
    // afterwards lets the job finish, and the thread is left marked as having given up a wait.
    EXPECT_FALSE(velkoran::run_kept([opened] { opened.wait(); }));
    gate->set_value();
    ASSERT_TRUE(velkoran::wait_given_up_here());

    // With that mark set, the blob read is declined with an Info line, no Error is logged and
    // nothing is cached.
    LogCapture log;
    EXPECT_FALSE(resources.LoadResource("Pics/room.tif"));
    EXPECT_TRUE(log.contains(LogLevel::Info, "RSS blob Pics\\room.tif not read: the game is being left"));
    EXPECT_EQ(log.count(LogLevel::Error), 0u);
    EXPECT_EQ(resources.cached_blob_count(), 0u);
}

// Empty names are turned away silently by all four calls, without even a log line.
TEST_F(ResourceManagerTest, EmptyNamesDoNothing) {
    write_rss_archive(dir / "block0.rss", {{"a", "x"}});
    ASSERT_TRUE(resources.open(dir.path()));
    LogCapture log;
    EXPECT_FALSE(resources.LoadResource(""));
    EXPECT_EQ(resources.load_mult(""), nullptr);
    resources.evict("");
    resources.trim_mult("");
    EXPECT_TRUE(log.lines().empty());
}

// A name held by an archive is served from the archive even when a loose file with the same path
// exists; loose files are used only for names the index lacks.
TEST_F(ResourceManagerTest, LooseFilesAfterTheArchives) {
    write_rss_archive(dir / "block0.rss", {{"Sound\\a.wav", "archived"}});
    dir.write("Sound/a.wav", "loose copy");
    dir.write("Sound/b.wav", "loose b");
    dir.write("Data/Sub/Deep.TXT", "deep");
    dir.write("Sound\\odd.wav", "stored with a backslash");  // one file name on Linux
    ASSERT_TRUE(resources.open(dir.path()));
    LogCapture log;
    EXPECT_EQ(text(resources.LoadResource("Sound/a.wav")), "archived");
    EXPECT_EQ(text(resources.LoadResource("Sound\\b.wav")), "loose b");
    EXPECT_TRUE(log.contains(LogLevel::Debug, "LoadResource loose: " + (dir / "Sound" / "b.wav").string()));
    // Loose lookup folds case in every path component, so this finds Data/Sub/Deep.TXT.
    EXPECT_EQ(text(resources.LoadResource("DATA\\sub\\deep.txt")), "deep");
    // A file whose single name contains a backslash is found only by its exact case, unlike files
    // found through folders.
    EXPECT_EQ(text(resources.LoadResource("sound\\odd.wav")), "<none>");
    EXPECT_EQ(text(resources.LoadResource("Sound\\odd.wav")), "stored with a backslash");
    log.clear();
    EXPECT_FALSE(resources.LoadResource("Sound\\c.wav"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "LoadResource miss: Sound\\c.wav"));
}

// find_loose_file accepts "." components and folded case but refuses any name that leaves the game
// folder through "..", as well as empty files, folders, missing paths and the empty name.
TEST(FindLooseFile, RefusesNamesOutsideTheGameFolder) {
    TempDir root;
    root.write("secret.txt", "secret");
    root.write("game/Data/file.bin", "data");
    root.write("game/empty.bin", "");
    fs::create_directories(root / "game" / "folder.bin");
    const fs::path game = root / "game";
    struct Case {
        const char* name;
        bool found;
    };
    const Case cases[] = {
        {"Data\\file.bin", true},
        {"data/FILE.BIN", true},
        {".\\Data\\.\\file.bin", true},
        {"..\\secret.txt", false},
        {"Data\\..\\..\\secret.txt", false},
        {"../secret.txt", false},
        {"empty.bin", false},   // empty files do not count
        {"folder.bin", false},  // nor do folders
        {"Data\\missing.bin", false},
        {"Missing\\file.bin", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_loose_file(game, c.name).has_value(), c.found);
    }
    // An absolute path is refused even though the file it names exists.
    const std::string absolute = (root / "secret.txt").string();
    EXPECT_FALSE(find_loose_file(game, absolute));
}

// Mult readers are cached by the exact name asked for: "a.mult" and "A.mult" find the same record
// but get two readers, and neither puts its bytes in the blob cache.
TEST_F(ResourceManagerTest, MultReadersAreSharedPerExactName) {
    write_rss_archive(dir / "block0.rss", {{"a.mult", small_mult()}});
    dir.write("Loose/b.mult", small_mult());
    ASSERT_TRUE(resources.open(dir.path()));
    LogCapture log;
    auto lower = resources.load_mult("a.mult");
    auto upper = resources.load_mult("A.mult");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_NE(lower, upper);
    EXPECT_EQ(resources.load_mult("a.mult"), lower);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "load_mult RSS lazy: a.mult"));
    EXPECT_EQ(resources.cached_mult_count(), 2u);
    EXPECT_EQ(resources.cached_blob_count(), 0u);  // archive-held mults never pass through the blob cache

    // Evicting by exact name drops only the "A.mult" reader; the "a.mult" reader stays cached.
    resources.evict("A.mult");
    EXPECT_EQ(resources.cached_mult_count(), 1u);
    EXPECT_EQ(resources.load_mult("a.mult"), lower);

    // Loose mult files are found with the same case folding as other loose files.
    auto loose = resources.load_mult("loose\\B.MULT");
    ASSERT_NE(loose, nullptr);
    ASSERT_NE(loose->entry(1, 0), nullptr);
    EXPECT_EQ(loose->entry(1, 0)->texts, std::vector<std::string>{"12"});
    EXPECT_TRUE(log.contains(LogLevel::Debug, "load_mult loose: " + (dir / "Loose" / "b.mult").string()));
    EXPECT_EQ(resources.load_mult("none.mult"), nullptr);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "load_mult miss: none.mult"));
}

// Reopening on an empty folder clears the mult cache, but a reader held by the caller keeps its
// archive alive.
TEST_F(ResourceManagerTest, MultReaderOutlivesReopen) {
    write_rss_archive(dir / "block0.rss", {{"a.mult", small_mult()}});
    ASSERT_TRUE(resources.open(dir.path()));
    auto reader = resources.load_mult("a.mult");
    ASSERT_NE(reader, nullptr);
    TempDir other;
    ASSERT_TRUE(resources.open(other.path()));
    EXPECT_EQ(resources.cached_mult_count(), 0u);
    // The reader shares its archive, so the stream it reads through is still there.
    const mult::MultEntry* entry = reader->entry(1, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "Hero");
}

// Blob eviction folds case ("A.BIN" frees a.bin, 3000 to 2000 bytes), whereas trim_mult needs the
// exact reader name.
TEST_F(ResourceManagerTest, EvictAndTrimReleaseCachedData) {
    write_rss_archive(
        dir / "block0.rss",
        {{"a.bin", std::string(1000, 'a')}, {"b.bin", std::string(2000, 'b')}, {"m.mult", small_mult()}});
    ASSERT_TRUE(resources.open(dir.path()));
    ASSERT_TRUE(resources.LoadResource("a.bin"));
    ASSERT_TRUE(resources.LoadResource("b.bin"));
    EXPECT_EQ(resources.cached_blob_bytes(), 3000u);
    resources.evict("A.BIN");
    EXPECT_EQ(resources.cached_blob_bytes(), 2000u);

    auto reader = resources.load_mult("m.mult");
    ASSERT_TRUE(reader->open());
    resources.trim_mult("M.mult");  // another name: nothing happens
    // generation counts how often the reader was trimmed; trim_mult on its exact name raises it
    // from 0 to 1 and closes it.
    EXPECT_EQ(reader->generation(), 0u);
    resources.trim_mult("m.mult");
    EXPECT_EQ(reader->generation(), 1u);
    EXPECT_FALSE(reader->is_open());

    ASSERT_TRUE(reader->open());
    // trim empties the blob cache and trims each cached reader once more, to generation 2, but
    // keeps the reader itself in the cache.
    resources.trim();
    EXPECT_EQ(resources.cached_blob_count(), 0u);
    EXPECT_EQ(reader->generation(), 2u);
    EXPECT_EQ(resources.load_mult("m.mult"), reader);  // the reader itself stays
}

// Offsets are relative to the blob's start: read(6, 4) ends at 10 and succeeds, read(7, 4) would
// end at 11, inside the next blob "abc", and is refused.
TEST(RssBlobSource, ReadsOnlyInsideTheBlob) {
    TempDir dir;
    auto opened = open_rss_archive(write_rss_archive(dir / "a.rss", {{"a", "0123456789"}, {"b", "abc"}}));
    ASSERT_TRUE(opened);
    auto archive = std::make_shared<RssArchive>(std::move(opened->archive));
    RssBlobSource source(archive, opened->entries[0].offset, opened->entries[0].size);
    EXPECT_EQ(source.size(), 10u);
    char out[10] = {};
    EXPECT_TRUE(source.read(6, out, 4));
    EXPECT_EQ(std::string(out, 4), "6789");
    EXPECT_FALSE(source.read(7, out, 4));  // would read into the next blob
    EXPECT_FALSE(source.read(0, out, 11));
    // An offset of ~0 must be refused although offset + 1 would wrap around to 0; a read of zero
    // bytes exactly at the end succeeds.
    EXPECT_FALSE(source.read(~0ull, out, 1));
    EXPECT_TRUE(source.read(10, out, 0));
}

}  // namespace
}  // namespace tamrel
