/*
 * Parses mult files. MultReader reads the 16384-byte header through its BlobSource on first use,
 * then loads chunks in file order, because a chunk's offset is known only once every chunk before
 * it has been sized. parse_chunk_body splits each chunk's bytes into MultEntry records through
 * parse_entry. Chunk offsets, once learned, outlive drop_decoded, so a reload after a drop reads
 * the header again and then only the chunk asked for. Each reader keeps its share of a
 * process-wide byte tally current through a Recount guard on every method that changes what it
 * holds, and the destructor takes that share back out.
 */
#include "engines/tamrel/resources/mult_reader.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>

#include "platform/byte_reader.h"
#include "platform/log.h"

namespace tamrel::mult {

using velkoran::LogLevel;

namespace {

// The name-and-texts field at the start of each entry; texts never reach past it, however long the
// entry is.
constexpr std::size_t kNameFieldBytes = 44;
// A 4-byte count word plus one 64-byte entry header: a body shorter than this holds no entry.
constexpr std::size_t kSmallestEntryChunk = 68;

// Accepts tab and every byte from 0x20 up, so bytes of 0x80 and above pass; any other control byte
// makes parse_entry drop the whole text.
bool is_text_byte(std::uint8_t c) {
    return c >= 0x20 || c == 0x09;
}

// Entry, offsets from its start:
//   0   44 bytes: name, NUL, then NUL-terminated texts
//   44  i32 (not interpreted)
//   48  i32 type (-16 ANIM, -13 link)
//   52  i32 size of the whole entry
//   56  i32 width, or target chunk of a link
//   60  i32 height, or target entry of a link
//   64  payload ... size - 8: f32 offset x, size - 4: f32 offset y
MultEntry parse_entry(const std::uint8_t* start, std::size_t left) {
    MultEntry e;
    // The caller guarantees at least 64 bytes from start, which covers the fixed reads at 48..63.
    // With no NUL in the 44 bytes the whole field is the name and no texts are read.
    const auto* name_end = static_cast<const std::uint8_t*>(std::memchr(start, 0, kNameFieldBytes));
    if (name_end == nullptr) {
        e.name.assign(reinterpret_cast<const char*>(start), kNameFieldBytes);
    } else {
        e.name.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(name_end - start));
        // Found first and stored at once, so the vector holds no spare room.
        std::pair<std::size_t, std::size_t> found[kNameFieldBytes / 2];
        // At most 21 texts fit: the name's NUL takes at least byte 0 and each text needs one byte
        // plus its NUL, so 22 slots are enough.
        std::size_t found_count = 0;
        std::size_t pos = static_cast<std::size_t>(name_end - start) + 1;
        while (pos < kNameFieldBytes) {
            const auto* nul =
                static_cast<const std::uint8_t*>(std::memchr(start + pos, 0, kNameFieldBytes - pos));
            // A text still unterminated at byte 44 is dropped, and the scan stops.
            if (nul == nullptr) break;
            const auto end = static_cast<std::size_t>(nul - start);
            // Empty texts (two NULs in a row) are skipped, as is any text holding a control byte
            // other than tab.
            bool text = end > pos;
            for (std::size_t i = pos; text && i < end; ++i)
                text = is_text_byte(start[i]);
            if (text) found[found_count++] = {pos, end - pos};
            pos = end + 1;
        }
        e.texts.reserve(found_count);
        for (std::size_t i = 0; i < found_count; ++i)
            e.texts.emplace_back(reinterpret_cast<const char*>(start + found[i].first), found[i].second);
    }
    e.type = static_cast<std::int32_t>(velkoran::load_le32(start + 48));
    std::int32_t size = static_cast<std::int32_t>(velkoran::load_le32(start + 52));
    e.width = static_cast<std::int32_t>(velkoran::load_le32(start + 56));
    e.height = static_cast<std::int32_t>(velkoran::load_le32(start + 60));
    // A size that is not positive or runs past the chunk takes the rest of the chunk.
    if (size <= 0 || static_cast<std::uint64_t>(size) > left) size = static_cast<std::int32_t>(left);
    // Example: with left 200, a size word of 0 or of 500 both give 200. A size below 64 is kept,
    // so the next entry starts inside this one's header; every size is at least 1, so
    // parse_chunk_body always moves forward.
    e.size = size;
    e.data = start;
    e.length = static_cast<std::uint64_t>(size);
    // For a link the width and height words name the target chunk (from 1) and entry (from 0);
    // width and height keep those same values.
    if (e.type == kEntryTypeLink) {
        e.link_chunk = e.width;
        e.link_index = e.height;
    }
    // The offsets are the last 8 bytes of the clamped entry; a size of 8 to 63 makes them overlap
    // the header or name field.
    if (size > 7) {
        e.offset_x = std::bit_cast<float>(velkoran::load_le32(start + size - 8));
        e.offset_y = std::bit_cast<float>(velkoran::load_le32(start + size - 4));
    }
    return e;
}

}  // namespace

// Testing count first keeps size - count from wrapping. Example: 100 bytes, offset 90, count 20
// gives 90 > 80, so false; count 0 at offset 100 is true and copies nothing.
bool MemoryBlobSource::read(std::uint64_t offset, void* destination, std::uint64_t count) {
    if (count > bytes_.size() || offset > bytes_.size() - count) return false;
    if (count != 0) std::memcpy(destination, bytes_.data() + offset, static_cast<std::size_t>(count));
    return true;
}

std::span<const std::uint8_t> MultEntry::anim_payload() const {
    // An ANIM entry needs 72 bytes: the 64-byte header plus the two trailing floats. Example: size
    // 100 gives 28 payload bytes at 64..91, with the offsets at 92..99.
    if (type != kEntryTypeAnim || size <= 71 || data == nullptr) return {};
    if (length < static_cast<std::uint64_t>(size) - 8) return {};
    return {data + kEntryHeaderBytes, static_cast<std::size_t>(size) - 72};
}

// Chunk body: u32 declared entry count, then the entries back to back.
bool parse_chunk_body(MultChunk& chunk, std::size_t max_entries) {
    // Starts from an empty result, so a chunk parsed again never keeps old entries.
    chunk.entries.clear();
    chunk.entry_count = 0;
    const std::size_t body = chunk.bytes.size();
    if (body < 4) return false;
    chunk.entry_count = velkoran::load_le32(chunk.bytes.data());
    // A zero count, or a body with no room for one entry, yields no entries and false.
    if (chunk.entry_count == 0 || body < kSmallestEntryChunk) return false;
    // No entry is shorter than its header, so no more than this many fit; smaller size words only make
    // entries overlap.
    const std::size_t fit = (body - 4) / kEntryHeaderBytes;
    const std::size_t wanted = std::min<std::size_t>(chunk.entry_count, fit);
    std::size_t offset = 4;
    // Stopping because fewer than 64 bytes remain also returns false, so true only means
    // max_entries was reached. A max_entries of 0 returns true at once with no entries.
    while (chunk.entries.size() < wanted && body - offset >= kEntryHeaderBytes) {
        if (chunk.entries.size() == max_entries) return true;
        MultEntry e = parse_entry(chunk.bytes.data() + offset, body - offset);
        e.chunk = chunk.number;
        // The entry's place in entries, the value entry() takes as position.
        e.index = static_cast<std::int32_t>(chunk.entries.size());
        offset += static_cast<std::size_t>(e.size);
        chunk.entries.push_back(std::move(e));
    }
    return false;
}

namespace {

// Sum of every live reader's counted_bytes_; relaxed ordering suffices for a tally that publishes
// no other data.
std::atomic<std::uint64_t> g_held_bytes{0};

std::uint64_t decoded_size(const MultChunk& chunk) {
    // Raw body bytes plus the fixed size of each MultEntry; the heap storage of names and texts is
    // not included.
    return chunk.bytes.size() + chunk.entries.size() * sizeof(MultEntry);
}

}  // namespace

MultReader::MultReader(std::unique_ptr<BlobSource> source) : source_(std::move(source)) {
    count_held();
}

MultReader::~MultReader() {
    g_held_bytes.fetch_sub(counted_bytes_, std::memory_order_relaxed);
}

std::uint64_t MultReader::held_bytes_of_all() {
    return g_held_bytes.load(std::memory_order_relaxed);
}

void MultReader::count_held() {
    // Capacities, not sizes, since that is what the vectors have allocated. The new share is added
    // and the previous one subtracted, and counted_bytes_ keeps what to subtract next time.
    const std::uint64_t held = (source_ ? source_->held_bytes() : 0) +
                               chunks_.capacity() * sizeof(MultChunk) +
                               chunk_offsets_.capacity() * sizeof(std::uint64_t) +
                               palette_.capacity() * sizeof(std::uint32_t) + decoded_bytes_;
    g_held_bytes.fetch_add(held, std::memory_order_relaxed);
    g_held_bytes.fetch_sub(counted_bytes_, std::memory_order_relaxed);
    counted_bytes_ = held;
}

bool MultReader::read_source(std::uint64_t offset, void* destination, std::uint64_t count) {
    // Counted even when the read fails.
    ++source_reads_;
    return source_->read(offset, destination, count);
}

bool MultReader::open() {
    if (is_open_) return true;
    if (!source_) return false;
    // The guard recounts on every return below, so a palette filled before a later check fails is
    // still counted.
    const Recount recount{*this};
    const std::uint64_t size = source_->size();
    if (size < kHeaderSizeBytes) return false;
    std::vector<std::uint8_t> header(kHeaderSizeBytes, 0);
    if (!read_source(0, header.data(), kHeaderSizeBytes)) return false;
    chunk_count_ = velkoran::load_le32(header.data());
    header_word1_ = velkoran::load_le32(header.data() + 4);
    // 8 + 4094 * 4 = 16384: the palette fills the header to its end.
    palette_.resize(kPaletteColors);
    for (std::size_t i = 0; i < kPaletteColors; ++i)
        palette_[i] = velkoran::load_le32(header.data() + 8 + 4 * i);
    // A zero count fails after the palette is filled; that palette stays held until drop_decoded,
    // and each later call reads the header again.
    if (chunk_count_ == 0) return false;
    // Every chunk takes at least its 4-byte size word: a count that cannot fit is a damaged header, and
    // trusting it would size the chunk table after it.
    if (chunk_count_ > (size - kHeaderSizeBytes) / 4) {
        // Example: a 16424-byte file has 40 bytes after the header, room for at most 10 size
        // words, so a count of 11 fails. Each warning here is logged once per reader.
        if (!reported_bad_header_) {
            velkoran::log(LogLevel::Warning, "MultReader: chunk count %u cannot fit in %llu bytes",
                          chunk_count_, static_cast<unsigned long long>(size));
            reported_bad_header_ = true;
        }
        palette_.clear();
        return false;
    }
    if (chunk_count_ > kMaxChunkCount) {
        if (!reported_chunk_cap_) {
            velkoran::log(LogLevel::Warning, "MultReader: chunk count %u cut to %u", chunk_count_,
                          kMaxChunkCount);
            reported_chunk_cap_ = true;
        }
        // Chunks past the cap are never reached by load_chunk or entry.
        chunk_count_ = kMaxChunkCount;
    }
    // Built only once: a reopen after drop_decoded keeps the table and every chunk offset learned
    // so far.
    if (!chunk_table_ready_) {
        chunks_.assign(chunk_count_, MultChunk{});
        chunk_offsets_.assign(static_cast<std::size_t>(chunk_count_) + 1, 0);
        chunk_offsets_[0] = kHeaderSizeBytes;
        chunk_table_ready_ = true;
    }
    is_open_ = true;
    return true;
}

bool MultReader::load_chunk(std::int32_t number) {
    if (!open()) return false;
    // Chunk numbers run from 1 to chunk_count_.
    if (number < 1 || static_cast<std::uint32_t>(number) > chunk_count_) return false;
    if (chunks_[static_cast<std::size_t>(number) - 1].loaded) return true;
    const Recount recount{*this};

    // Walks back to the nearest known offset. Example: asking for chunk 5 with only slots 0..2
    // known loads chunks 3, 4 and 5 in turn, each parsed, not just sized; after drop_decoded slot
    // 4 is known and only chunk 5 is read.
    std::size_t k = static_cast<std::size_t>(number) - 1;
    while (k > 0 && chunk_offsets_[k] == 0)
        --k;
    std::uint64_t offset = k == 0 ? kHeaderSizeBytes : chunk_offsets_[k];
    const std::uint64_t total = source_->size();

    for (std::size_t c = k + 1; c <= static_cast<std::size_t>(number); ++c) {
        std::uint8_t size_word[4];
        // A failure partway leaves the chunks read before it loaded and their offsets recorded.
        if (!read_source(offset, size_word, 4)) return false;
        const std::uint32_t size = velkoran::load_le32(size_word);
        const std::uint64_t body_start = offset + 4;
        // Checked before any room is taken for the body.
        if (body_start > total || size > total - body_start) return false;
        std::vector<std::uint8_t> bytes(size);
        if (size != 0 && !read_source(body_start, bytes.data(), size)) return false;
        MultChunk& chunk = chunks_[c - 1];
        // Keeps decoded_bytes_ from counting a chunk twice should one in the range already be
        // loaded.
        if (chunk.loaded) decoded_bytes_ -= decoded_size(chunk);
        chunk = MultChunk{};
        chunk.number = static_cast<std::int32_t>(c);
        chunk.byte_size = size;
        chunk.bytes = std::move(bytes);
        // The quota left over all loaded chunks; once it reaches 0, later chunks load with no
        // entries. The warning is logged once per reader.
        if (parse_chunk_body(chunk, kMaxParsedEntries - parsed_entries_) && !reported_entry_cap_) {
            velkoran::log(LogLevel::Warning,
                          "MultReader: more than %zu entries; chunk %zu keeps %zu of its %u, later ones "
                          "are not read",
                          kMaxParsedEntries, c, chunk.entries.size(), chunk.entry_count);
            reported_entry_cap_ = true;
        }
        parsed_entries_ += chunk.entries.size();
        chunk.loaded = true;
        decoded_bytes_ += decoded_size(chunk);
        offset = body_start + size;
        // The next chunk starts right after this body; recording it lets later calls start here.
        chunk_offsets_[c] = offset;
    }
    return true;
}

bool MultReader::load_all_chunks() {
    if (!open()) return false;
    // Loading the last chunk walks through every chunk before it.
    return load_chunk(static_cast<std::int32_t>(chunk_count_));
}

int MultReader::entry_count(std::int32_t chunk) {
    if (!open()) return -1;
    if (chunk <= 0 || static_cast<std::uint32_t>(chunk) > chunk_count_) return -1;
    if (!chunks_[static_cast<std::size_t>(chunk) - 1].loaded && !load_chunk(chunk)) return -1;
    // The declared count, which can exceed the entries parsed and so what entry() serves.
    return static_cast<int>(chunks_[static_cast<std::size_t>(chunk) - 1].entry_count);
}

const MultEntry* MultReader::entry(std::int32_t chunk, std::int32_t position) {
    if (position < 0) return nullptr;
    if (!open()) return nullptr;
    if (chunk <= 0 || static_cast<std::uint32_t>(chunk) > chunk_count_) return nullptr;
    MultChunk& c = chunks_[static_cast<std::size_t>(chunk) - 1];
    if (!c.loaded && !load_chunk(chunk)) return nullptr;
    if (static_cast<std::size_t>(position) >= c.entries.size()) return nullptr;
    // Valid until drop_decoded resets this chunk; chunks_ is not resized after open builds it.
    return &c.entries[static_cast<std::size_t>(position)];
}

const MultEntry* MultReader::resolve_entry(std::int32_t chunk, std::int32_t position, std::int32_t depth) {
    if (position < 0) return nullptr;
    // From depth 0 this makes up to 33 lookups: 32 links followed, then one more entry. A chain
    // still on a link after that, a cycle included, gives nullptr, as does a link to a bad chunk
    // or position.
    while (depth <= kMaxLinkDepth) {
        const MultEntry* e = entry(chunk, position);
        if (e == nullptr) return nullptr;
        if (e->type != kEntryTypeLink) return e;
        chunk = e->link_chunk;
        position = e->link_index;
        ++depth;
        if (position < 0) return nullptr;
    }
    return nullptr;
}

void MultReader::drop_decoded() {
    const Recount recount{*this};
    for (MultChunk& chunk : chunks_) {
        // Chunks are reset in place, and chunk_offsets_ is kept, so later loads seek straight to a
        // known offset.
        if (!chunk.loaded) continue;
        chunk = MultChunk{};
    }
    parsed_entries_ = 0;
    decoded_bytes_ = 0;
    palette_.clear();
    palette_.shrink_to_fit();
    // Holders of entry pointers compare generation() to see they are stale; with is_open_ false
    // the next access reads the header again.
    ++generation_;
    is_open_ = false;
}

std::uint64_t MultReader::memory_bytes() const {
    // Counts only the palette and raw chunk bytes, not entries, tables or the source, so it is
    // below this reader's share of held_bytes_of_all().
    std::uint64_t total = is_open_ ? palette_.size() * sizeof(std::uint32_t) : 0;
    for (const MultChunk& chunk : chunks_) {
        if (chunk.loaded) total += chunk.bytes.size();
    }
    return total;
}

}  // namespace tamrel::mult
