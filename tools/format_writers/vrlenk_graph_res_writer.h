#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Writer of the second family's GRAPH.RES and the hero blobs in it, little-endian:
//   K interface blobs (u32 size, bytes); the item table (200 records of 16 bytes: u32 first size, u32
//   second size, int16 id, 6 unused bytes); the item data; hero blob 0 and hero blob 1 (u32 size, bytes).
// A hero blob: 512-byte palette, 32 records of 52 bytes (record = action x 8 + heading: u32 frame count,
// 12 u32 frame offsets counted from byte 2176), then the frames' indexed sprites.
namespace velkoran::test {

struct HeroBlobSpec {
    std::vector<std::uint16_t> palette;  // up to 256 colours
    // frames[action][heading]: serialised indexed sprites, at most 12 are addressable.
    std::array<std::array<std::vector<std::vector<std::uint8_t>>, 8>, 4> frames;
    // Written in place of a record's frame count, for blobs that lie: key action x 8 + heading.
    std::optional<std::pair<int, std::uint32_t>> count_override;
    // Written in place of frame 0's offset of record 0.
    std::optional<std::uint32_t> first_offset_override;
};

std::vector<std::uint8_t> write_hero_blob(const HeroBlobSpec& spec);

// A hero whose frame i of action a in heading h is a (w x h) picture of colour index 1 + a x 8 + h,
// `frames_per_action[a]` frames per heading.
HeroBlobSpec sample_hero(std::array<int, 4> frames_per_action, int width = 6, int height = 9);

struct GraphItem {
    std::uint32_t first_size = 0;
    std::uint32_t second_size = 0;
    std::int16_t id = 0;
};

struct GraphResSpec {
    std::vector<std::vector<std::uint8_t>> interface_blobs;
    std::vector<GraphItem> items;         // up to 200 records; the rest zero
    std::vector<std::uint8_t> item_data;  // written as given (it may disagree with the table)
    std::vector<std::uint8_t> hero0;
    std::vector<std::uint8_t> hero1;
    // Written in place of the hero blobs' sizes.
    std::optional<std::uint32_t> hero0_size;
    std::optional<std::uint32_t> hero1_size;
    bool omit_hero1 = false;
};

std::vector<std::uint8_t> write_graph_res(const GraphResSpec& spec);

// Appends an item: its record and its two pictures (the first is never drawn; the second is a paletted
// picture blob, see paletted_resource() in vrlenk_anim_stream_writer.h) to the item data.
void add_graph_item(GraphResSpec& spec, std::int16_t id, std::span<const std::uint8_t> first_picture,
                    std::span<const std::uint8_t> second_picture);

// The item data a table asks for (first and second sizes of every record whose first size is not 0),
// filled with a pattern.
std::vector<std::uint8_t> item_data_for(const std::vector<GraphItem>& items);

}  // namespace velkoran::test
