/*
 * Parses the hero's two sprite sets and serves their animation frames. LoadHeroModel finds the
 * hero blobs after the item data of GRAPH.RES, converts each palette at depth 16 and hands the
 * bytes to HeroModel::SetBlob. SetBlob keeps the bytes in a slot, parses a HeroBlob that views
 * them and rebuilds the flat table of frame counts and offsets. Frame and FrameCount answer
 * lookups with bounds checks, and HeroModelProblems walks every usable frame.
 */
#include "engines/vrlenk/data/hero_model.h"

#include <algorithm>
#include <memory>

#include "engines/vrlenk/data/graph_archive.h"
#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/byte_reader.h"
#include "platform/file_lookup.h"

namespace vrlenk {

// The record index is action x 8 + heading, so heading is checked before it is computed and action
// after. usable_count limits index to the 12 stored offsets, whatever the stored count says.
RleSprite HeroBlob::Frame(int action, int heading, int index) const {
    if (!ok || action < 0 || index < 0 || heading < 0 || heading >= kHeroHeadings) return {};
    const int record_index = action * kHeroHeadings + heading;
    if (action >= kHeroActions || record_index >= kHeroRecordCount) return {};
    const HeroBlobRecord& record = records[static_cast<std::size_t>(record_index)];
    if (static_cast<std::uint32_t>(index) >= record.usable_count) return {};
    const std::uint64_t p = kHeroFramesStart + std::uint64_t{record.offsets[static_cast<std::size_t>(index)]};
    const std::uint64_t n = bytes.size();
    // Bytes 2-3 of the sprite hold its height, and each row needs a 2-byte entry after the 4-byte
    // header. For example, offset 0 with height 100 needs 204 bytes from 2176, so the blob must
    // hold at least 2380 bytes.
    if (p >= n || n - p < 4) return {};
    const std::uint64_t height = velkoran::load_le16(bytes.data() + p + 2);
    if (n - p < 4 + 2 * height) return {};
    return ParseRleSprite(bytes.data() + p, static_cast<std::size_t>(n - p));
}

HeroBlob ParseHeroBlob(const std::uint8_t* bytes, std::size_t size) {
    HeroBlob blob;
    // The blob is ok only when the palette and all 32 records fit. Record k lies at 512 + 52 x k,
    // so record 31 ends at byte 2175.
    if (bytes == nullptr || size < kHeroFramesStart) return blob;
    blob.ok = true;
    blob.bytes = std::span<const std::uint8_t>(bytes, size);
    blob.palette = ReadPalette(blob.bytes);
    for (std::size_t k = 0; k < kHeroRecordCount; ++k) {
        const std::uint8_t* p = bytes + kPaletteBytes + kHeroRecordBytes * k;
        HeroBlobRecord& record = blob.records[k];
        record.frame_count = velkoran::load_le32(p);
        for (std::size_t i = 0; i < kHeroFramesPerRecord; ++i)
            record.offsets[i] = velkoran::load_le32(p + 4 + 4 * i);
        record.usable_count = std::min<std::uint32_t>(record.frame_count, kHeroFramesPerRecord);
    }
    return blob;
}

bool HeroModel::SetBlob(int slot, std::vector<std::uint8_t> bytes) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= kVariants) return false;
    Slot& target = slots_[static_cast<std::size_t>(slot)];
    // The bytes move into the slot before parsing, so the blob's span and RebuildTable both read
    // the slot's own storage.
    target.bytes = std::move(bytes);
    target.blob = ParseHeroBlob(target.bytes.data(), target.bytes.size());
    RebuildTable();
    return true;
}

void HeroModel::RebuildTable() {
    table_.fill(0);
    for (std::size_t v = 0; v < kVariants; ++v) {
        const Slot& slot = slots_[v];
        // The 416 u32 entries copied per variant are exactly the 1664 bytes of the 32 records.
        // Entry record x 13 is therefore a stored, uncapped frame count, and the 12 entries after
        // it are that record's offsets.
        if (!slot.blob.ok || slot.bytes.size() < kHeroFramesStart) continue;
        for (std::size_t i = 0; i < kEntriesPerVariant; ++i)
            table_[v * kEntriesPerVariant + i] =
                velkoran::load_le32(slot.bytes.data() + kPaletteBytes + 4 * i);
    }
}

const HeroBlob& HeroModel::Blob(int variant) const {
    static const HeroBlob kNone;
    if (variant < 0 || static_cast<std::size_t>(variant) >= kVariants) return kNone;
    return slots_[static_cast<std::size_t>(variant)].blob;
}

std::uint32_t HeroModel::FrameCount(int variant, int action, int heading) const {
    // The index is computed in 64 bits so that large or negative arguments cannot overflow before
    // the single range check on the whole index. For example, variant 1, action 2, heading 4 gives
    // 416 + 208 + 52 = 676.
    const std::int64_t index = std::int64_t{variant} * kEntriesPerVariant +
                               std::int64_t{action} * kHeroHeadings * kEntriesPerRecord +
                               std::int64_t{heading} * kEntriesPerRecord;
    if (index < 0 || index >= static_cast<std::int64_t>(kTableEntries)) return 0;
    return table_[static_cast<std::size_t>(index)];
}

// GRAPH.RES: K interface blobs (u32 size, bytes), the 3200-byte item table, the item data, then hero
// blob 0 and hero blob 1 (u32 size, bytes). Every size is checked against the bytes left in the file
// before it is skipped or read, and a hero blob's against what a hero may hold.
bool LoadHeroModel(velkoran::FileSystem& fs, const std::filesystem::path& path, int depth, HeroModel& model,
                   int interface_blob_count) {
    std::unique_ptr<velkoran::ReadStream> stream = velkoran::open_read_any_case(fs, path);
    if (!stream) return false;
    GraphArchiveLayout layout;
    if (!ReadGraphArchiveLayout(*stream, interface_blob_count, layout)) return false;
    const std::uint64_t file_size = stream->size();
    std::uint64_t position = layout.hero_blobs_offset;
    std::vector<std::uint8_t> size_field;
    for (int variant = 0; variant < 2; ++variant) {
        if (!stream->seek(position) || !ReadExact(*stream, 4, size_field)) return false;
        position += 4;
        const std::uint64_t size = velkoran::load_le32(size_field.data());
        // A blob too short for its palette and records, or longer than the bytes left after its
        // size field, fails the load without a log line.
        if (size < kHeroFramesStart || size > file_size - position) return false;
        if (size > kMaxHeroBlobBytes) {
            Log("[warn] GRAPH.RES: hero %d claims %llu bytes, more than the %llu MiB a hero may hold\n", variant,
                static_cast<unsigned long long>(size), static_cast<unsigned long long>(kMaxHeroBlobBytes >> 20));
            return false;
        }
        std::vector<std::uint8_t> blob;
        if (!ReadExact(*stream, static_cast<std::size_t>(size), blob)) return false;
        position += size;
        // The palette is converted before SetBlob parses the blob, so the palette the blob copies
        // is already RGB565.
        if (depth == 16) Rgb555To565(blob, kPaletteColours);
        model.SetBlob(variant, std::move(blob));
    }
    return true;
}

std::vector<std::string> HeroModelProblems(const HeroModel& model) {
    std::vector<std::string> problems;
    for (int variant = 0; variant < static_cast<int>(HeroModel::kVariants); ++variant) {
        const HeroBlob& blob = model.Blob(variant);
        for (int action = 0; action < kHeroActions; ++action) {
            for (int heading = 0; heading < kHeroHeadings; ++heading) {
                const HeroBlobRecord& record =
                    blob.records[static_cast<std::size_t>(action * kHeroHeadings + heading)];
                // Records of a blob that never parsed have usable_count 0, so that variant adds no
                // lines.
                for (std::uint32_t i = 0; i < record.usable_count; ++i) {
                    const std::string problem =
                        RleSpriteProblem(blob.Frame(action, heading, static_cast<int>(i)), 1);
                    if (!problem.empty())
                        problems.push_back("hero " + std::to_string(variant) + ", action " +
                                           std::to_string(action) + ", heading " + std::to_string(heading) +
                                           ", frame " + std::to_string(i) + ": " + problem);
                }
            }
        }
    }
    return problems;
}

}  // namespace vrlenk
