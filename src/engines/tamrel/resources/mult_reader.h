#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tamrel::mult {

// The bytes of one mult file, wherever they live.
class BlobSource {
  public:
    virtual ~BlobSource() = default;
    virtual std::uint64_t size() const = 0;
    // Copies `count` bytes from `offset`; false without copying when the range is not inside the source.
    virtual bool read(std::uint64_t offset, void* destination, std::uint64_t count) = 0;
    // The file's bytes the source itself holds in memory.
    virtual std::uint64_t held_bytes() const { return 0; }
};

// A mult file held in memory (a loose file read whole).
class MemoryBlobSource final : public BlobSource {
  public:
    explicit MemoryBlobSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, void* destination, std::uint64_t count) override;
    std::uint64_t held_bytes() const override { return bytes_.size(); }

  private:
    std::vector<std::uint8_t> bytes_;
};

inline constexpr std::int32_t kEntryTypeAnim = -16;
inline constexpr std::int32_t kEntryTypeLink = -13;
inline constexpr std::uint64_t kHeaderSizeBytes = 16384;
inline constexpr std::size_t kPaletteColors = 4094;
inline constexpr std::size_t kEntryHeaderBytes = 64;
// Links followed by resolve_entry before it gives up (cycles end here too).
inline constexpr std::int32_t kMaxLinkDepth = 32;
// Caps far above what the games' files hold. They bind only on damaged or hostile files, whose chunk
// table and parsed entries would otherwise cost many times the file's own size.
inline constexpr std::uint32_t kMaxChunkCount = 1u << 16;
// Parsed entries a reader keeps at one time, over all its loaded chunks.
inline constexpr std::size_t kMaxParsedEntries = std::size_t{1} << 16;

// One parsed entry. `data` points into its chunk's bytes and is valid until the reader drops them.
struct MultEntry {
    std::int32_t chunk = 0;  // from 1
    std::int32_t index = 0;  // from 0
    std::string name;
    std::vector<std::string> texts;
    std::int32_t type = 0;
    std::int32_t size = 0;  // after clamping to the bytes left in the chunk
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t link_chunk = 0;
    std::int32_t link_index = 0;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;

    // The packed frame of an ANIM entry: bytes 64 .. size - 8. A null span when there is none; an entry of
    // exactly 72 bytes gives an empty span that still points at byte 64.
    std::span<const std::uint8_t> anim_payload() const;
};

struct MultChunk {
    std::int32_t number = 0;  // from 1
    std::uint32_t byte_size = 0;
    std::uint32_t entry_count = 0;  // as declared; may exceed entries.size()
    std::vector<std::uint8_t> bytes;
    std::vector<MultEntry> entries;
    bool loaded = false;
};

// Reads one mult file lazily: the 16384-byte header (chunk count, palette) on first use, then only the
// chunks asked for and those before them whose offsets are not yet known. Always held by shared_ptr.
//
// Layout (little-endian):
//   0      u32 chunk count
//   4      u32 (kept, not interpreted)
//   8      4094 palette colours, bytes B, G, R, A
//   16384  chunk 1: u32 size n, n body bytes; chunk 2 follows, and so on
class MultReader {
  public:
    explicit MultReader(std::unique_ptr<BlobSource> source);
    MultReader(const MultReader&) = delete;
    MultReader& operator=(const MultReader&) = delete;
    ~MultReader();

    // What every reader of the process holds now: its source's bytes, its chunk table, palette and decoded
    // chunks. A game's scripts decide how many readers there are, so this counts toward their budget.
    static std::uint64_t held_bytes_of_all();

    bool open();
    bool load_chunk(std::int32_t number);
    bool load_all_chunks();
    // The declared entry count of a chunk, or -1.
    int entry_count(std::int32_t chunk);
    const MultEntry* entry(std::int32_t chunk, std::int32_t position);
    // Follows link entries (at most kMaxLinkDepth of them); callers pass depth 0.
    const MultEntry* resolve_entry(std::int32_t chunk, std::int32_t position, std::int32_t depth = 0);
    // Frees every decoded chunk and the palette; entry pointers become stale and generation() moves on.
    void drop_decoded();
    std::uint64_t memory_bytes() const;

    bool is_open() const { return is_open_; }
    // The header's chunk count, cut to kMaxChunkCount.
    std::uint32_t chunk_count() const { return chunk_count_; }
    std::uint32_t header_word1() const { return header_word1_; }
    // 4094 colours while open, else empty.
    const std::vector<std::uint32_t>& palette() const { return palette_; }
    std::uint32_t generation() const { return generation_; }
    // Known file offsets: slot k holds the offset of chunk k + 1 (0 while unknown).
    const std::vector<std::uint64_t>& chunk_offsets() const { return chunk_offsets_; }
    // Counts source reads, so callers (and tests) can see what a request cost.
    std::uint64_t source_reads() const { return source_reads_; }

  private:
    // Brings this reader's share of held_bytes_of_all() up to date when the scope it guards ends.
    struct Recount {
        MultReader& reader;
        ~Recount() { reader.count_held(); }
    };
    void count_held();
    bool read_source(std::uint64_t offset, void* destination, std::uint64_t count);

    std::unique_ptr<BlobSource> source_;
    std::uint32_t chunk_count_ = 0;
    std::uint32_t header_word1_ = 0;
    std::vector<std::uint32_t> palette_;
    bool is_open_ = false;
    bool chunk_table_ready_ = false;
    bool reported_bad_header_ = false;
    bool reported_chunk_cap_ = false;
    bool reported_entry_cap_ = false;
    std::size_t parsed_entries_ = 0;  // over the loaded chunks
    std::vector<std::uint64_t> chunk_offsets_;
    std::uint32_t generation_ = 0;
    std::vector<MultChunk> chunks_;
    std::uint64_t source_reads_ = 0;
    std::uint64_t decoded_bytes_ = 0;  // the loaded chunks' bytes and entries
    std::uint64_t counted_bytes_ = 0;  // this reader's share of held_bytes_of_all()
};

// Parses one chunk body into entries, at most `max_entries` of them (exposed for the tests and the
// fuzzer). True when that limit stopped it before the declared count.
bool parse_chunk_body(MultChunk& chunk, std::size_t max_entries = kMaxParsedEntries);

}  // namespace tamrel::mult
