/*
 * Tests MultReader over files built in memory by MultFileWriter. open reads a header holding the
 * chunk count, a word and a 4094-colour palette; the first chunk starts at offset 16384. Chunks
 * load lazily in order, each a size word and a body, and their offsets are remembered so a later
 * request after drop_decoded can seek straight to one. Entries are parsed within their chunk's
 * bytes, links resolve up to 32 steps, and caps on chunks and parsed entries hold against counts a
 * file cannot back. A process-wide tally tracks what every reader holds.
 */
#include "engines/tamrel/resources/mult_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "format_writers/mult_writer.h"
#include "support/log_capture.h"

namespace tamrel::mult {
namespace {

using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::MultEntrySpec;
using velkoran::test::MultFileWriter;

// Remembers every read, so a test can see which chunks a request touched.
class RecordingSource final : public BlobSource {
  public:
    // reads is not owned; the vector must outlive the source.
    explicit RecordingSource(std::vector<std::uint8_t> bytes, std::vector<std::uint64_t>* reads)
        : inner_(std::move(bytes)), reads_(reads) {}
    std::uint64_t size() const override { return inner_.size(); }
    // Records the offset before delegating, so failed reads are recorded too.
    bool read(std::uint64_t offset, void* destination, std::uint64_t count) override {
        reads_->push_back(offset);
        return inner_.read(offset, destination, count);
    }

  private:
    MemoryBlobSource inner_;
    std::vector<std::uint64_t>* reads_;
};

// The reader owns its source through the unique_ptr it is given.
std::shared_ptr<MultReader> reader_over(std::vector<std::uint8_t> bytes) {
    return std::make_shared<MultReader>(std::make_unique<MemoryBlobSource>(std::move(bytes)));
}

// Five chunks of one plain entry each, named "c1".."c5".
MultFileWriter five_chunks() {
    // add_chunk's numbers start at 1, so the names match the chunk numbers.
    MultFileWriter w;
    for (int c = 1; c <= 5; ++c)
        w.add_entry(w.add_chunk(), MultEntrySpec::plain("c" + std::to_string(c)));
    return w;
}

// A read passes only when offset plus count stays within the four bytes. Zero bytes at the end
// passes. An all-ones offset fails rather than wrapping around.
TEST(MemoryBlobSource, ReadsOnlyInsideTheBytes) {
    MemoryBlobSource source({1, 2, 3, 4});
    std::array<std::uint8_t, 4> out{};
    EXPECT_TRUE(source.read(1, out.data(), 3));
    EXPECT_EQ(out[2], 4);
    EXPECT_TRUE(source.read(4, out.data(), 0));
    EXPECT_FALSE(source.read(2, out.data(), 3));
    EXPECT_FALSE(source.read(~0ull, out.data(), 2));
    EXPECT_FALSE(source.read(0, out.data(), 5));
}

// memory_bytes stays 0 until open, then counts the palette: 4094 colours × 4 = 16376. Colour bytes
// 1,2,3,4 read as the little-endian word 0x04030201. A file of 16383 bytes fails to open, and
// entry queries then give -1 and null.
TEST(MultReader, HeaderPaletteAndOpenFailures) {
    MultFileWriter w = five_chunks();
    w.set_color(0, 1, 2, 3, 4);
    w.set_color(4093, 0xAA, 0xBB, 0xCC, 0xDD);
    w.set_header_word1(77);
    auto reader = reader_over(w.build());
    EXPECT_EQ(reader->memory_bytes(), 0u);
    ASSERT_TRUE(reader->open());
    EXPECT_EQ(reader->chunk_count(), 5u);
    EXPECT_EQ(reader->header_word1(), 77u);
    ASSERT_EQ(reader->palette().size(), 4094u);
    EXPECT_EQ(reader->palette()[0], 0x04030201u);
    EXPECT_EQ(reader->palette()[4093], 0xDDCCBBAAu);
    EXPECT_EQ(reader->memory_bytes(), 16376u);

    std::vector<std::uint8_t> short_file = w.build();
    short_file.resize(16383);
    auto short_reader = reader_over(short_file);
    EXPECT_FALSE(short_reader->open());
    EXPECT_EQ(short_reader->entry_count(1), -1);
    EXPECT_EQ(short_reader->entry(1, 0), nullptr);

    MultFileWriter zero;
    auto zero_reader = reader_over(zero.build());
    EXPECT_FALSE(zero_reader->open());
    EXPECT_FALSE(zero_reader->is_open());

    // With a null source, open fails instead of reading.
    MultReader no_source(nullptr);
    EXPECT_FALSE(no_source.open());
}

// A count of 0xFFFFFFFF chunks cannot fit in the file, so open fails before any offset table is
// sized. Later entry calls add no second warning.
TEST(MultReader, ChunkCountThatCannotFitIsRefusedOnce) {
    MultFileWriter w;
    w.add_entry(w.add_chunk(), MultEntrySpec::plain("only"));
    w.set_chunk_count_override(0xFFFFFFFFu);
    auto reader = reader_over(w.build());
    LogCapture log;
    EXPECT_FALSE(reader->open());
    EXPECT_EQ(reader->entry(1, 0), nullptr);
    EXPECT_EQ(reader->entry_count(1), -1);
    EXPECT_TRUE(reader->chunk_offsets().empty());  // nothing sized after the bad count
    EXPECT_EQ(log.count(LogLevel::Warning), 1u);
    EXPECT_TRUE(log.contains("MultReader: chunk count 4294967295 cannot fit in"));
}

// A count 100 over kMaxChunkCount is cut to the cap (65636 to 65536). chunk_offsets holds one more
// than the count, for the end of the last chunk. The last capped chunk exists with zero entries;
// the one past it is out of range.
TEST(MultReader, ChunkCountAboveTheCapIsCutWithOneWarning) {
    MultFileWriter w;
    w.add_entry(w.add_chunk(), MultEntrySpec::plain("first"));
    constexpr std::uint32_t kDeclared = kMaxChunkCount + 100;
    w.set_chunk_count_override(kDeclared);
    std::vector<std::uint8_t> file = w.build();
    // Each extra chunk is only a 4-byte size word of 0, so the file really holds every declared
    // chunk.
    file.resize(file.size() + 4 * (kDeclared - 1), 0);  // every further chunk: a size word of 0
    auto reader = reader_over(std::move(file));
    LogCapture log;
    ASSERT_TRUE(reader->open());
    EXPECT_EQ(reader->chunk_count(), kMaxChunkCount);
    EXPECT_EQ(reader->chunk_offsets().size(), kMaxChunkCount + 1u);
    EXPECT_EQ(reader->entry(1, 0)->name, "first");
    EXPECT_EQ(reader->entry_count(static_cast<std::int32_t>(kMaxChunkCount)), 0);
    EXPECT_EQ(reader->entry_count(static_cast<std::int32_t>(kMaxChunkCount) + 1), -1);
    reader->drop_decoded();
    ASSERT_TRUE(reader->open());  // the header is read again: still one warning
    EXPECT_EQ(log.count(LogLevel::Warning), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "MultReader: chunk count 65636 cut to 65536"));
}

// kMaxParsedEntries is counted over every chunk currently loaded. The big chunk keeps entries
// 0..65535, entry_count still reports its declared count, and the later chunk then parses none,
// with a single warning.
TEST(MultReader, ParsedEntriesAreCappedOverTheLoadedChunks) {
    MultFileWriter w;
    const std::int32_t big = w.add_chunk();
    for (std::size_t i = 0; i < kMaxParsedEntries + 10; ++i)
        w.add_entry(big, MultEntrySpec::plain("e", {"1"}));
    const std::int32_t later = w.add_chunk();
    w.add_entry(later, MultEntrySpec::plain("later"));
    auto reader = reader_over(w.build());
    LogCapture log;
    EXPECT_EQ(reader->entry_count(big), static_cast<int>(kMaxParsedEntries + 10));
    EXPECT_NE(reader->entry(big, static_cast<std::int32_t>(kMaxParsedEntries) - 1), nullptr);
    EXPECT_EQ(reader->entry(big, static_cast<std::int32_t>(kMaxParsedEntries)), nullptr);
    EXPECT_EQ(reader->entry(later, 0), nullptr);  // the cap holds over every loaded chunk
    EXPECT_EQ(log.count(LogLevel::Warning), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "MultReader: more than 65536 entries; chunk 1 keeps 65536"));

    // What counts is what is held: once the chunks are dropped, a later chunk reads whole.
    reader->drop_decoded();
    ASSERT_NE(reader->entry(later, 0), nullptr);
    EXPECT_EQ(reader->entry(later, 0)->name, "later");
}

TEST(MultReader, OverlappingEntriesAreBoundByTheBytesOfTheirChunk) {
    // Every word of the body is 4, so every entry's size word says 4 and the next entry starts four bytes
    // into it. The 1020 bytes hold 15 entries of 64 bytes; no more are read, however many are declared.
    std::vector<std::uint8_t> body(1024, 0);
    for (std::size_t i = 0; i < body.size(); i += 4)
        body[i] = 4;
    body[0] = 0xE8;  // declared: 1000
    body[1] = 0x03;
    MultFileWriter w;
    const std::int32_t chunk = w.add_chunk();
    w.set_raw_body(chunk, body);
    auto reader = reader_over(w.build());
    // entry_count reports the declared number, not how many entries fit.
    EXPECT_EQ(reader->entry_count(chunk), 1000);
    ASSERT_NE(reader->entry(chunk, 14), nullptr);
    EXPECT_EQ(reader->entry(chunk, 14)->size, 4);
    EXPECT_EQ(reader->entry(chunk, 15), nullptr);
}

// The first request for chunk 5 reads the header, then a size word and a body for each of chunks
// 1..5, because a chunk's offset is known only once the earlier chunks are measured. After
// drop_decoded, the generation goes up, the reader is closed and the palette is empty. The next
// request then needs only three reads, starting at the remembered offset.
TEST(MultReader, ReadsChunksLazilyAndRemembersOffsets) {
    std::vector<std::uint64_t> reads;
    auto reader =
        std::make_shared<MultReader>(std::make_unique<RecordingSource>(five_chunks().build(), &reads));
    const MultEntry* e = reader->entry(5, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "c5");
    EXPECT_EQ(e->chunk, 5);
    EXPECT_EQ(reads.size(), 1u + 5 * 2);  // header, then size word and body of chunks 1..5
    EXPECT_EQ(reads[1], 16384u);

    reads.clear();
    reader->drop_decoded();
    EXPECT_EQ(reader->generation(), 1u);
    EXPECT_FALSE(reader->is_open());
    EXPECT_TRUE(reader->palette().empty());
    ASSERT_NE(reader->entry(5, 0), nullptr);
    EXPECT_EQ(reads.size(), 3u);  // header, chunk 5's size word and body
    // Index 4 of chunk_offsets is where chunk 5 starts.
    EXPECT_EQ(reads[1], reader->chunk_offsets()[4]);
    EXPECT_EQ(reader->entry(5, 0)->name, "c5");

    // Chunk 3 after a drop starts from chunk 2's known end.
    reads.clear();
    reader->drop_decoded();
    ASSERT_NE(reader->entry(3, 0), nullptr);
    EXPECT_EQ(reads.size(), 3u);
    // Each drop_decoded adds one to the generation.
    EXPECT_EQ(reader->generation(), 2u);
}

// A size word of 0xFFFFFFF0 on chunk 3 runs past the bytes left, so chunk 3 fails without
// allocating and chunk 4 cannot be reached. Index 2 (chunk 3's start) stays recorded; index 3
// stays 0.
TEST(MultReader, ChunkRunningPastTheSourceFailsWithoutAllocating) {
    MultFileWriter w = five_chunks();
    w.set_size_override(3, 0xFFFFFFF0u);
    auto reader = reader_over(w.build());
    EXPECT_EQ(reader->entry(3, 0), nullptr);
    EXPECT_EQ(reader->entry_count(4), -1);
    // The chunks before it stay loaded and measured.
    ASSERT_NE(reader->entry(2, 0), nullptr);
    EXPECT_NE(reader->chunk_offsets()[2], 0u);
    EXPECT_EQ(reader->chunk_offsets()[3], 0u);
    // load_all_chunks fails at the bad chunk.
    EXPECT_FALSE(reader->load_all_chunks());

    std::vector<std::uint8_t> cut = five_chunks().build();
    // Cutting the last byte leaves chunk 5 short, while chunk 4 still reads.
    cut.resize(cut.size() - 1);
    auto cut_reader = reader_over(cut);
    EXPECT_NE(cut_reader->entry(4, 0), nullptr);
    EXPECT_EQ(cut_reader->entry(5, 0), nullptr);
}

// Chunks run from 1 to chunk_count and entries from 0 to count - 1. Requests outside those ranges
// give null or -1, while load_all_chunks still succeeds.
TEST(MultReader, RangeChecks) {
    auto reader = reader_over(five_chunks().build());
    EXPECT_EQ(reader->entry(0, 0), nullptr);
    EXPECT_EQ(reader->entry(6, 0), nullptr);
    EXPECT_EQ(reader->entry(1, -1), nullptr);
    EXPECT_EQ(reader->entry(1, 1), nullptr);
    EXPECT_EQ(reader->entry_count(0), -1);
    EXPECT_EQ(reader->entry_count(6), -1);
    EXPECT_EQ(reader->entry_count(2), 1);
    EXPECT_FALSE(reader->load_chunk(6));
    EXPECT_TRUE(reader->load_all_chunks());
    EXPECT_EQ(reader->resolve_entry(1, -1), nullptr);
}

// A size word of 0, a negative one, or one past the chunk is clamped to the rest of the chunk. The
// first entry therefore spans both 72-byte entries (144 bytes), and the second is never parsed,
// though entry_count still says 2.
TEST(MultReader, EntrySizesAreClampedToTheChunk) {
    struct Case {
        const char* label;
        std::int32_t size_word;
    };
    const Case cases[] = {{"zero", 0}, {"negative", -5}, {"past the chunk", 1 << 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        MultFileWriter w;
        const std::int32_t chunk = w.add_chunk();
        MultEntrySpec first = MultEntrySpec::plain("first");
        first.size_override = c.size_word;
        first.offset_x = 1.5f;
        w.add_entry(chunk, first);
        w.add_entry(chunk, MultEntrySpec::plain("second"));
        auto reader = reader_over(w.build());
        ASSERT_EQ(reader->entry_count(chunk), 2);
        const MultEntry* e = reader->entry(chunk, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->size, 2 * 72);  // the rest of the chunk: both entries
        EXPECT_EQ(e->length, 144u);
        EXPECT_EQ(reader->entry(chunk, 1), nullptr);  // swallowed by the first
    }
}

// The 67-byte body declares 3 entries but has too few bytes for even one. A 3-byte body has no
// whole count word and reports 0. A declared million still parses only the one entry present, and
// a declared 1 hides the second entry written.
TEST(MultReader, ShortBodiesAndDeclaredCounts) {
    MultFileWriter w;
    const std::int32_t tiny = w.add_chunk();
    std::vector<std::uint8_t> body(67, 0);
    body[0] = 3;
    w.set_raw_body(tiny, body);
    const std::int32_t three_bytes = w.add_chunk();
    w.set_raw_body(three_bytes, {9, 9, 9});
    const std::int32_t overcounted = w.add_chunk();
    w.add_entry(overcounted, MultEntrySpec::plain("a"));
    w.set_declared_count(overcounted, 1000000);
    const std::int32_t undercounted = w.add_chunk();
    w.add_entry(undercounted, MultEntrySpec::plain("a"));
    w.add_entry(undercounted, MultEntrySpec::plain("b"));
    w.set_declared_count(undercounted, 1);

    auto reader = reader_over(w.build());
    EXPECT_EQ(reader->entry_count(tiny), 3);
    EXPECT_EQ(reader->entry(tiny, 0), nullptr);
    EXPECT_EQ(reader->entry_count(three_bytes), 0);
    EXPECT_EQ(reader->entry_count(overcounted), 1000000);
    EXPECT_NE(reader->entry(overcounted, 0), nullptr);
    EXPECT_EQ(reader->entry(overcounted, 1), nullptr);
    EXPECT_EQ(reader->entry_count(undercounted), 1);
    EXPECT_EQ(reader->entry(undercounted, 1), nullptr);
}

// The 44-byte name field holds the name followed by NUL-separated texts, and only some pieces are
// kept as texts: from the first field only "12", and an empty piece is dropped from Ivan, "", 42.
// A field with no NUL becomes a 44-character name with no texts.
TEST(MultReader, NamesTextsAndTrailingOffsets) {
    MultFileWriter w;
    const std::int32_t chunk = w.add_chunk();
    std::array<std::uint8_t, 44> raw{};
    const char field[] =
        "Walk\0"
        "12\0"
        "a\x01z\0"
        "\tok";  // the last string has no NUL before byte 44
    std::memcpy(raw.data(), field, sizeof field - 1);
    for (std::size_t i = sizeof field - 1; i < 44; ++i)
        raw[i] = 'x';
    MultEntrySpec walk = MultEntrySpec::plain("");
    walk.raw_name = raw;
    walk.offset_x = -3.25f;
    walk.offset_y = 8.0f;
    w.add_entry(chunk, walk);

    std::array<std::uint8_t, 44> full{};
    full.fill('N');
    MultEntrySpec no_nul = MultEntrySpec::plain("");
    no_nul.raw_name = full;
    w.add_entry(chunk, no_nul);
    w.add_entry(chunk, MultEntrySpec::plain("Hero", {"Ivan", "", "42"}));

    auto reader = reader_over(w.build());
    const MultEntry* e = reader->entry(chunk, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->name, "Walk");
    EXPECT_EQ(e->texts, std::vector<std::string>{"12"});
    EXPECT_FLOAT_EQ(e->offset_x, -3.25f);
    EXPECT_FLOAT_EQ(e->offset_y, 8.0f);
    EXPECT_EQ(reader->entry(chunk, 1)->name, std::string(44, 'N'));
    EXPECT_TRUE(reader->entry(chunk, 1)->texts.empty());
    EXPECT_EQ(reader->entry(chunk, 2)->texts, (std::vector<std::string>{"Ivan", "42"}));
}

// Chunk 1's entries 0..32 each link to the next, and entry 33 is an ANIM entry. From entry 1,
// resolve_entry takes 32 links and reaches it; from entry 0 it would need 33 and returns null. A
// non-link resolves to itself. A self-link, a negative index and chunk 99 all give null.
TEST(MultReader, LinksResolveUpToThirtyTwoDeep) {
    // Chunk 1: entries 0..33 where entry i links to i + 1, except the last, an ANIM frame.
    // Chunk 2: a link to itself.
    MultFileWriter w;
    const std::int32_t chain = w.add_chunk();
    for (int i = 0; i < 33; ++i)
        w.add_entry(chain, MultEntrySpec::link("l" + std::to_string(i), chain, i + 1));
    w.add_entry(chain, MultEntrySpec::anim("end", 1, 1, {}));
    const std::int32_t loop = w.add_chunk();
    w.add_entry(loop, MultEntrySpec::link("self", loop, 0));
    w.add_entry(loop, MultEntrySpec::link("negative", chain, -1));
    w.add_entry(loop, MultEntrySpec::link("nowhere", 99, 0));
    auto reader = reader_over(w.build());

    const MultEntry* link = reader->entry(chain, 0);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->link_chunk, chain);
    EXPECT_EQ(link->link_index, 1);

    const MultEntry* end = reader->resolve_entry(chain, 1);  // 32 links
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->name, "end");
    EXPECT_EQ(reader->resolve_entry(chain, 0), nullptr);  // 33 links
    EXPECT_EQ(reader->resolve_entry(chain, 33)->name, "end");
    EXPECT_EQ(reader->resolve_entry(loop, 0), nullptr);
    EXPECT_EQ(reader->resolve_entry(loop, 1), nullptr);
    EXPECT_EQ(reader->resolve_entry(loop, 2), nullptr);
    EXPECT_EQ(reader->entry(chain, 33)->link_chunk, 0);  // only links copy the words
}

// For ANIM entries the payload starts 64 bytes in, and its length is the size minus 72: sizes 72,
// 73 and 200 give 0, 1 and 128. A size of 71 gives null data, as does any non-ANIM entry.
TEST(MultEntry, AnimPayloadBounds) {
    struct Case {
        std::int32_t size;
        bool present;
        std::size_t length;
    };
    const Case cases[] = {{71, false, 0}, {72, true, 0}, {73, true, 1}, {200, true, 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.size), 0);
        MultEntry e;
        e.type = kEntryTypeAnim;
        e.size = c.size;
        e.length = static_cast<std::uint64_t>(c.size);
        e.data = bytes.data();
        const auto payload = e.anim_payload();
        EXPECT_EQ(payload.data() != nullptr, c.present);
        EXPECT_EQ(payload.size(), c.length);
        if (c.present) {
            EXPECT_EQ(payload.data(), bytes.data() + 64);
        }
    }
    MultEntry plain;
    std::vector<std::uint8_t> bytes(100);
    plain.type = 0;
    plain.size = 100;
    plain.length = 100;
    plain.data = bytes.data();
    EXPECT_EQ(plain.anim_payload().data(), nullptr);
}

// Asking for chunk 2 loads chunk 1 too. Each loaded chunk adds 4 + 72 bytes on top of the
// palette's 16376.
TEST(MultReader, MemoryCountsLoadedChunks) {
    MultFileWriter w = five_chunks();
    auto reader = reader_over(w.build());
    ASSERT_NE(reader->entry(2, 0), nullptr);
    EXPECT_EQ(reader->memory_bytes(), 16376u + 2 * (4 + 72));
    reader->drop_decoded();
    EXPECT_EQ(reader->memory_bytes(), 0u);
}

// What all readers hold, which a game's scripts decide the number of: a loose file's bytes from the
// reader's making, the chunk table a header sizes (a small file may declare 65536 chunks), the palette and
// the decoded chunks; dropping the decoded part and then the reader gives it all back.
TEST(MultReader, HeldBytesOfAllReadersFollowWhatEachHolds) {
    // The tally is shared by every reader in the process, so the test measures differences from
    // this starting value.
    const std::uint64_t before = MultReader::held_bytes_of_all();
    MultFileWriter w;
    w.add_entry(w.add_chunk(), MultEntrySpec::plain("first"));
    w.set_chunk_count_override(kMaxChunkCount);
    std::vector<std::uint8_t> file = w.build();
    file.resize(file.size() + 4 * (kMaxChunkCount - 1), 0);
    const std::uint64_t file_bytes = file.size();
    auto reader = reader_over(std::move(file));
    // A memory source's bytes count from the moment the reader is built.
    EXPECT_EQ(MultReader::held_bytes_of_all() - before, file_bytes);

    ASSERT_TRUE(reader->open());
    // One MultChunk per chunk, plus 65537 offsets of 8 bytes each.
    const std::uint64_t tables = kMaxChunkCount * sizeof(MultChunk) + (kMaxChunkCount + 1) * 8u;
    const std::uint64_t opened = MultReader::held_bytes_of_all() - before;
    EXPECT_GE(opened, file_bytes + tables + kPaletteColors * 4u);
    EXPECT_LT(opened, file_bytes + 2 * tables + kPaletteColors * 8u);

    ASSERT_TRUE(reader->load_all_chunks());
    EXPECT_GT(MultReader::held_bytes_of_all() - before, opened);
    reader->drop_decoded();
    EXPECT_LE(MultReader::held_bytes_of_all() - before, opened);
    // Dropping the decoded chunks keeps the chunk tables, so the tally stays at least the file
    // plus the tables.
    EXPECT_GE(MultReader::held_bytes_of_all() - before, file_bytes + tables);
    reader.reset();
    // Destroying the only owner gives back every byte it held.
    EXPECT_EQ(MultReader::held_bytes_of_all(), before);

    // A reader over a block archive's bytes holds none of the file until it reads.
    std::vector<std::uint64_t> reads;
    // Wrapped in RecordingSource, the same bytes add nothing until a chunk is read.
    auto lazy =
        std::make_shared<MultReader>(std::make_unique<RecordingSource>(five_chunks().build(), &reads));
    EXPECT_EQ(MultReader::held_bytes_of_all(), before);
    ASSERT_NE(lazy->entry(3, 0), nullptr);
    EXPECT_GT(MultReader::held_bytes_of_all(), before);
    lazy.reset();
    EXPECT_EQ(MultReader::held_bytes_of_all(), before);
}

}  // namespace
}  // namespace tamrel::mult
