/*
 * Checks open_rss_archive and the archive it returns against files built by write_rss_archive.
 * Each such file holds a 4-byte record count, then 100-byte index records whose name field is 80
 * bytes, then the blobs. Opening gives an optional holding the archive (its name, its count word
 * and the block taken from the first record) and the entries kept after checking. read_entry and
 * read_at then read blobs by offset. A refused file comes back as an empty optional with a
 * warning, which LogCapture collects for the assertions.
 */
#include "engines/tamrel/resources/rss_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "format_writers/rss_archive_writer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::RssArchiveLayout;
using velkoran::test::RssRecord;
using velkoran::test::TempDir;
using velkoran::test::write_rss_archive;

// Copies the blob bytes into a string so they compare directly with text literals.
std::string as_text(const BlobBytes& bytes) {
    return std::string(bytes.data(), bytes.data() + bytes.size());
}

TEST(RssArchive, ReadsRecordsAndBlobs) {
    TempDir dir;
    const auto path = write_rss_archive(
        dir / "block2.rss",
        {{"Sound\\intro.wav", "RIFFdata", 2}, {"Masks\\room.tif", "II*", 2}, {"empty", "", 2}});
    auto opened = open_rss_archive(path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->archive.entry_count, 3u);
    EXPECT_EQ(opened->archive.block, 2);
    EXPECT_EQ(opened->archive.name, path.string());
    ASSERT_EQ(opened->entries.size(), 3u);
    EXPECT_EQ(opened->entries[0].name, "Sound\\intro.wav");
    // Three records put the blob area at 4 + 3 x 100 = 304, and blobs follow in record order, so
    // the second starts 8 bytes later, right after RIFFdata.
    EXPECT_EQ(opened->entries[0].offset, 4u + 100u * 3u);
    EXPECT_EQ(opened->entries[0].size, 8u);
    EXPECT_EQ(opened->entries[1].offset, 4u + 100u * 3u + 8u);
    EXPECT_EQ(as_text(opened->archive.read_entry(opened->entries[0])), "RIFFdata");
    EXPECT_EQ(as_text(opened->archive.read_entry(opened->entries[1])), "II*");

    char part[4] = {};
    // Offset 304 + 4 skips RIFF and leaves the last four bytes of the first blob.
    EXPECT_TRUE(opened->archive.read_at(opened->entries[0].offset + 4, part, 4));
    EXPECT_EQ(std::string(part, 4), "data");
    EXPECT_TRUE(opened->archive.read_at(1u << 30, part, 0));  // nothing asked, nothing read
    // The second blob is the last data in the file because the third is empty, so reading 4 bytes
    // from 313 passes its end at 315.
    EXPECT_FALSE(opened->archive.read_at(opened->entries[1].offset + 1, part, 4));  // runs past the end

    // A size of 0 is refused only at read time: the record was still kept among the entries at
    // open.
    try {
        opened->archive.read_entry(opened->entries[2]);
        FAIL() << "a record of size 0 must throw";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()), "RSS blob has invalid size in " + path.string());
    }
}

TEST(RssArchive, EmptyIndexIsValid) {
    TempDir dir;
    const auto path = write_rss_archive(dir / "block0.rss", {});
    auto opened = open_rss_archive(path);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->archive.entry_count, 0u);
    // With no record there is no block to take from it, so the block reads -1.
    EXPECT_EQ(opened->archive.block, -1);
    EXPECT_TRUE(opened->entries.empty());
}

TEST(RssArchive, FirstOffsetMustStartTheBlobArea) {
    TempDir dir;
    // 4 + 92 x count is where a packer without the spare bytes would put the blobs: refused.
    RssArchiveLayout no_gap;
    no_gap.no_gap = true;
    // Without the gap the single blob would start at 4 + 92 = 96, but the reader wants exactly 4 +
    // 100 = 104, so an explicit 105 below is refused as well.
    EXPECT_FALSE(open_rss_archive(write_rss_archive(dir / "a.rss", {{"a", "xyz"}}, no_gap)));
    auto good = open_rss_archive(write_rss_archive(dir / "b.rss", {{"a", "xyz"}}));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->entries[0].offset, 104u);
    EXPECT_FALSE(open_rss_archive(write_rss_archive(dir / "c.rss", {{"a", "xyz", 0, 105u}})));
}

TEST(RssArchive, NameOfEightyBytesWithoutNul) {
    TempDir dir;
    const std::string name(80, 'N');
    auto opened = open_rss_archive(write_rss_archive(dir / "a.rss", {{name + "tail", "x"}}));
    ASSERT_TRUE(opened);
    // Only 80 bytes fit the name field, and with no NUL among them the name is all 80.
    EXPECT_EQ(opened->entries[0].name, name);
}

TEST(RssArchive, CountWhoseRecordsDoNotFitIsRefused) {
    TempDir dir;
    struct Case {
        const char* label;
        std::uint32_t count;
    };
    // One real record (a 196-byte file with its blob): none of these counts fits. 92 x 2^30 is 0 in
    // 32-bit arithmetic.
    for (const Case& c :
         {Case{"three", 3}, Case{"huge", 0xffffffffu}, Case{"wraps in 32 bits", 0x40000000u}}) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        RssArchiveLayout layout;
        // Only the count word is changed; the file keeps one record and its 92-byte blob, 4 + 100
        // + 92 = 196 bytes. Three records would need 304, and 100 x 2^30 also wraps to 0 in 32
        // bits, so only a size check that does not wrap refuses every case.
        layout.count = c.count;
        auto path = write_rss_archive(dir / "a.rss", {{"a", std::string(92, 'x')}}, layout);
        EXPECT_FALSE(open_rss_archive(path));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "index records do not fit"));
    }
    // A file shorter than the count word is no archive either.
    EXPECT_FALSE(open_rss_archive(dir.write("short.rss", "ab")));
}

TEST(RssArchive, CountAboveTheRoomLeftIsRefused) {
    TempDir dir;
    // Records of zeros are records as good as any, and a hole in the file costs no disk: a count is bound
    // by the room the game's other archives left, before any record is read.
    struct Case {
        const char* label;
        std::uint32_t blank_records;
        std::uint64_t room;
        bool opens;
    };
    const Case cases[] = {
        {"fills the room", 2, 3, true},
        {"one past the room", 3, 3, false},
        {"no room left", 0, 0, false},
        {"millions of zeros", static_cast<std::uint32_t>(kMaxRssRecords), kMaxRssRecords, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture log;
        RssArchiveLayout layout;
        layout.blank_records = c.blank_records;
        const auto path = write_rss_archive(dir / "a.rss", {{"a", "x"}}, layout);
        // The second argument is the room left, and the count (blank records plus the real one)
        // must not exceed it. So 3 records fit a room of 3, 4 do not, and even one record is
        // refused when the room is 0.
        auto opened = open_rss_archive(path, c.room);
        EXPECT_EQ(opened.has_value(), c.opens);
        if (opened) {
            // Blank records are kept as entries after the real one, which stays at index 0.
            EXPECT_EQ(opened->entries.size(), c.blank_records + 1u);
            EXPECT_EQ(as_text(opened->archive.read_entry(opened->entries[0])), "x");
        } else {
            EXPECT_TRUE(log.contains(LogLevel::Warning,
                                     path.string() + ": " + std::to_string(c.blank_records + 1) +
                                         " index records, more than the " + std::to_string(c.room) +
                                         " the game's archives may still hold"));
        }
    }
}

TEST(RssArchive, RecordsOutsideTheFileAreRefused) {
    TempDir dir;
    LogCapture log;
    // Five records put the blob area at 504, and the only blob is ten bytes, so the file ends at
    // 514.
    const std::uint32_t blob_area = 4 + 100 * 5;
    auto opened = open_rss_archive(
        write_rss_archive(dir / "a.rss", {{"first", "0123456789"},
                                          {"too long", "", 0, blob_area, 11u},   // one byte past the end
                                          {"wraps", "", 0, 0xfffffff0u, 0x20u},  // offset + size passes 2^32
                                          {"last byte", "", 0, blob_area + 9, 1u},  // ends exactly at the end
                                          {"elsewhere", "", 3, 1u << 20, 16u}}));   // in block 3's archive
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->archive.entry_count, 5u);
    // The count word still says 5, but two records are dropped: 504 + 11 passes 514, and
    // 0xfffffff0 + 0x20 wraps. The block-3 record stays although its offset lies past this file.
    ASSERT_EQ(opened->entries.size(), 3u);
    EXPECT_EQ(opened->entries[0].name, "first");
    EXPECT_EQ(opened->entries[1].name, "last byte");
    EXPECT_EQ(opened->entries[2].name, "elsewhere");
    // Offset 513 with size 1 ends exactly at 514, on the blob's last byte.
    EXPECT_EQ(as_text(opened->archive.read_entry(opened->entries[1])), "9");
    EXPECT_TRUE(log.contains(LogLevel::Warning, "2 record(s) refused"));
    // The warning gives the number refused and names the first of them.
    EXPECT_TRUE(log.contains(LogLevel::Warning, "first: too long"));
}

TEST(RssArchive, BlockNumbersOutsideTheRangeAreRefused) {
    TempDir dir;
    for (std::int32_t block :
         {-1, kMaxRssBlockNumber + 1, 0x7fffffff, static_cast<std::int32_t>(0x80000000u)}) {
        SCOPED_TRACE(block);
        LogCapture log;
        // The first record names the archive: the whole archive is refused.
        EXPECT_FALSE(open_rss_archive(write_rss_archive(dir / "a.rss", {{"a", "x", block}, {"b", "y", 0}})));
        EXPECT_TRUE(log.contains(LogLevel::Warning, "outside 0.."));
        // A later record alone is left out.
        auto opened = open_rss_archive(write_rss_archive(dir / "b.rss", {{"a", "x", 3}, {"b", "y", block}}));
        ASSERT_TRUE(opened);
        // The archive's block comes from the first record, which is in range here.
        EXPECT_EQ(opened->archive.block, 3);
        ASSERT_EQ(opened->entries.size(), 1u);
        EXPECT_EQ(opened->entries[0].name, "a");
    }
    // The maximum itself lies inside the range.
    auto edge = open_rss_archive(write_rss_archive(dir / "c.rss", {{"a", "x", kMaxRssBlockNumber}}));
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->archive.block, kMaxRssBlockNumber);
}

TEST(RssArchive, ReadEntryChecksTheRangeBeforeAllocating) {
    TempDir dir;
    auto opened = open_rss_archive(write_rss_archive(dir / "a.rss", {{"a", "abc"}}));
    ASSERT_TRUE(opened);
    // A record taken from another archive's index may point anywhere in this one.
    RssIndexEntry foreign{"foreign", 100, 0xfffffff0u, 0};
    // The file is 4 + 100 + 3 = 107 bytes, so a record carrying 0xfffffff0 reaches far past it,
    // and the read is expected to throw out_of_range saying past the end.
    try {
        opened->archive.read_entry(foreign);
        FAIL() << "a blob past the end must throw";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("past the end"), std::string::npos);
    }
}

TEST(RssArchive, MissingFileIsNone) {
    TempDir dir;
    EXPECT_FALSE(open_rss_archive(dir / "none.rss"));
    // A folder at the path is refused like a missing file.
    EXPECT_FALSE(open_rss_archive(dir.path()));
}

}  // namespace
}  // namespace tamrel
