/*
 * Builds byte images of the hero model blob and of the interface resource file, for tests and the
 * demo game. A hero blob is a palette, then a fixed table of frame records, then the RLE frames
 * those records point into. The resource file holds size-prefixed interface blobs, a fixed
 * 200-entry item table, the item bytes, and the two hero blobs. `add_graph_item` keeps the item
 * table and the item bytes in step, and `item_data_for` makes filler bytes for items declared
 * without pictures.
 */
#include "format_writers/vrlenk_graph_res_writer.h"

#include "format_writers/le_bytes.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"

namespace velkoran::test {

namespace {

constexpr std::size_t kRecordsAt = 512;
// Each record is a 32-bit frame count followed by 12 frame offsets of 32 bits each.
constexpr std::size_t kRecordBytes = 52;
// Frame data starts right after the 32 records: 512 + 32 * 52 = 2176.
constexpr std::size_t kFramesAt = 2176;

void put_blob(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& blob,
              std::optional<std::uint32_t> size) {
    // A given size replaces the real length in the prefix, so the declared size can differ from
    // the bytes that follow.
    put_le32(out, size.value_or(static_cast<std::uint32_t>(blob.size())));
    out.insert(out.end(), blob.begin(), blob.end());
}

}  // namespace

std::vector<std::uint8_t> write_hero_blob(const HeroBlobSpec& spec) {
    std::vector<std::uint8_t> out = palette_bytes(spec.palette);
    out.resize(kFramesAt, 0);
    for (std::size_t action = 0; action < 4; ++action) {
        for (std::size_t heading = 0; heading < 8; ++heading) {
            // Records run action-major: action 2, heading 3 is record 19.
            const std::size_t record = action * 8 + heading;
            const std::size_t at = kRecordsAt + kRecordBytes * record;
            const auto& frames = spec.frames[action][heading];
            std::uint32_t count = static_cast<std::uint32_t>(frames.size());
            if (spec.count_override && spec.count_override->first == static_cast<int>(record))
                count = spec.count_override->second;
            set_le32(out, at, count);
            for (std::size_t i = 0; i < frames.size() && i < 12; ++i) {
                // Offsets count from the start of the frame data, not from the start of the blob.
                set_le32(out, at + 4 + 4 * i, static_cast<std::uint32_t>(out.size() - kFramesAt));
                out.insert(out.end(), frames[i].begin(), frames[i].end());
            }
        }
    }
    // Overwrites the first offset slot of record 0, after every frame has been placed.
    if (spec.first_offset_override) set_le32(out, kRecordsAt + 4, *spec.first_offset_override);
    return out;
}

HeroBlobSpec sample_hero(std::array<int, 4> frames_per_action, int width, int height) {
    HeroBlobSpec spec;
    spec.palette = test_palette_555();
    for (int action = 0; action < 4; ++action) {
        for (int heading = 0; heading < 8; ++heading) {
            for (int i = 0; i < frames_per_action[static_cast<std::size_t>(action)]; ++i) {
                // Frame i is i pixels wider than the first, so frames differ in size; every pixel
                // takes colour 1 + action * 8 + heading, e.g. 20 for action 2, heading 3.
                RlePicture picture{width + i, height, {}};
                picture.pixels.assign(static_cast<std::size_t>((width + i) * height),
                                      1 + action * 8 + heading);
                picture.pixels[0] = kRleClear;
                spec.frames[static_cast<std::size_t>(action)][static_cast<std::size_t>(heading)].push_back(
                    write_indexed_rle_sprite(picture));
            }
        }
    }
    return spec;
}

std::vector<std::uint8_t> write_graph_res(const GraphResSpec& spec) {
    std::vector<std::uint8_t> out;
    for (const std::vector<std::uint8_t>& blob : spec.interface_blobs)
        put_blob(out, blob, std::nullopt);
    const std::size_t table_at = out.size();
    // 200 entries of 16 bytes each, zero-filled; bytes 10 to 15 of each entry stay zero.
    out.resize(table_at + 3200, 0);
    for (std::size_t i = 0; i < spec.items.size() && i < 200; ++i) {
        const std::size_t at = table_at + 16 * i;
        set_le32(out, at, spec.items[i].first_size);
        set_le32(out, at + 4, spec.items[i].second_size);
        // The id is stored little-endian in two bytes.
        out[at + 8] = static_cast<std::uint8_t>(spec.items[i].id);
        out[at + 9] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(spec.items[i].id) >> 8);
    }
    out.insert(out.end(), spec.item_data.begin(), spec.item_data.end());
    put_blob(out, spec.hero0, spec.hero0_size);
    // With `omit_hero1` set, the file ends after the first hero blob.
    if (!spec.omit_hero1) put_blob(out, spec.hero1, spec.hero1_size);
    return out;
}

void add_graph_item(GraphResSpec& spec, std::int16_t id, std::span<const std::uint8_t> first_picture,
                    std::span<const std::uint8_t> second_picture) {
    // The recorded sizes are the picture lengths, so the table matches the bytes appended below.
    spec.items.push_back(GraphItem{static_cast<std::uint32_t>(first_picture.size()),
                                   static_cast<std::uint32_t>(second_picture.size()), id});
    spec.item_data.insert(spec.item_data.end(), first_picture.begin(), first_picture.end());
    spec.item_data.insert(spec.item_data.end(), second_picture.begin(), second_picture.end());
}

std::vector<std::uint8_t> item_data_for(const std::vector<GraphItem>& items) {
    std::vector<std::uint8_t> data;
    for (const GraphItem& item : items) {
        // Items with a zero first size get no bytes at all.
        if (item.first_size == 0) continue;
        const std::uint64_t size = std::uint64_t{item.first_size} + item.second_size;
        // Byte k is k * 7 + first_size, cut to 8 bits; for sizes 3 and 2 this gives 3, 10, 17, 24,
        // 31.
        for (std::uint64_t k = 0; k < size; ++k)
            data.push_back(static_cast<std::uint8_t>(k * 7 + item.first_size));
    }
    return data;
}

}  // namespace velkoran::test
