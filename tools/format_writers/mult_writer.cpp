/*
 * Assembles mult files in memory. The MultEntrySpec factories fill an entry's fields: ANIM entries
 * of type -16 with a packed frame, links of type -13 whose width and height carry the target chunk
 * and entry, and plain entries with texts. MultFileWriter gathers entries into chunks numbered
 * from 1. build then writes the header and palette, and each chunk as its size and body. Overrides
 * for chunk count, entry count, body and sizes let damaged files be written. hero_anim_mult draws
 * one simple figure and repeats it in every frame.
 */
#include "format_writers/mult_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "format_writers/anim_frame_writer.h"
#include "format_writers/le_bytes.h"

namespace velkoran::test {

MultEntrySpec MultEntrySpec::anim(std::string name, std::int32_t width, std::int32_t height,
                                  std::vector<std::uint8_t> packed, float offset_x, float offset_y) {
    MultEntrySpec e;
    e.name = std::move(name);
    // Type -16 marks an ANIM entry whose payload is the packed frame.
    e.type = -16;
    e.width = width;
    e.height = height;
    e.payload = std::move(packed);
    e.offset_x = offset_x;
    e.offset_y = offset_y;
    return e;
}

MultEntrySpec MultEntrySpec::anim_indices(std::string name, std::int32_t width, std::int32_t height,
                                          const std::vector<std::uint16_t>& indices) {
    return anim(std::move(name), width, height, pack_anim_frame(indices));
}

MultEntrySpec MultEntrySpec::sprite(std::string name, std::int32_t width, std::int32_t height, float offset_x,
                                    float offset_y, std::uint16_t index) {
    const std::vector<std::uint16_t> indices(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height), index);
    MultEntrySpec e = anim_indices(std::move(name), width, height, indices);
    // anim_indices leaves the offsets at zero, so the placement pair is set afterwards.
    e.offset_x = offset_x;
    e.offset_y = offset_y;
    return e;
}

MultEntrySpec MultEntrySpec::link(std::string name, std::int32_t chunk, std::int32_t index) {
    MultEntrySpec e;
    e.name = std::move(name);
    // A link carries no payload: its target chunk goes in the width field and its target entry in
    // the height field.
    e.type = -13;
    e.width = chunk;
    e.height = index;
    return e;
}

MultEntrySpec MultEntrySpec::plain(std::string name, std::vector<std::string> texts) {
    MultEntrySpec e;
    e.name = std::move(name);
    e.texts = std::move(texts);
    return e;
}

// 4094 colours of 4 bytes plus the two header words make the 16384-byte header: 16376 + 8.
MultFileWriter::MultFileWriter() : palette_(4094, 0) {}

void MultFileWriter::set_color(std::size_t index, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                               std::uint8_t alpha) {
    // Blue sits in the low byte, so the little-endian word is written as B, G, R, A; an index of
    // 4094 or above throws std::out_of_range.
    palette_.at(index) = static_cast<std::uint32_t>(blue) | (static_cast<std::uint32_t>(green) << 8) |
                         (static_cast<std::uint32_t>(red) << 16) | (static_cast<std::uint32_t>(alpha) << 24);
}

std::int32_t MultFileWriter::add_chunk() {
    chunks_.emplace_back();
    // The size after adding is the new chunk's number, so numbering starts at 1. The setters
    // subtract 1, and chunk 0 wraps to the largest size_t, which at() rejects.
    return static_cast<std::int32_t>(chunks_.size());
}

void MultFileWriter::add_entry(std::int32_t chunk, MultEntrySpec entry) {
    chunks_.at(static_cast<std::size_t>(chunk) - 1).entries.push_back(std::move(entry));
}

void MultFileWriter::set_declared_count(std::int32_t chunk, std::uint32_t count) {
    chunks_.at(static_cast<std::size_t>(chunk) - 1).declared_count = count;
}

void MultFileWriter::set_raw_body(std::int32_t chunk, std::vector<std::uint8_t> body) {
    chunks_.at(static_cast<std::size_t>(chunk) - 1).raw_body = std::move(body);
}

void MultFileWriter::set_size_override(std::int32_t chunk, std::uint32_t size) {
    chunks_.at(static_cast<std::size_t>(chunk) - 1).size_override = size;
}

std::vector<std::uint8_t> MultFileWriter::entry_bytes(const MultEntrySpec& e) {
    // The 44-byte name field starts zeroed, so a short name is padded with NULs.
    std::vector<std::uint8_t> out(44, 0);
    if (e.raw_name) {
        std::memcpy(out.data(), e.raw_name->data(), 44);
    } else {
        std::string field = e.name;
        for (const std::string& text : e.texts)
            field += '\0' + text;
        if (field.size() > 44) throw std::invalid_argument("mult entry name and texts exceed 44 bytes");
        std::memcpy(out.data(), field.data(), field.size());
    }
    // 72 bytes are the 44-byte name, five 4-byte words and the two floats, so a 10-byte payload
    // gives size 82, the whole entry.
    const std::uint32_t size = static_cast<std::uint32_t>(72 + e.payload.size());
    put_le32(out, 0);
    put_le32(out, static_cast<std::uint32_t>(e.type));
    put_le32(out, e.size_override ? static_cast<std::uint32_t>(*e.size_override) : size);
    put_le32(out, static_cast<std::uint32_t>(e.width));
    put_le32(out, static_cast<std::uint32_t>(e.height));
    out.insert(out.end(), e.payload.begin(), e.payload.end());
    // The floats are stored as their IEEE bit patterns, not converted to integers.
    put_le32(out, std::bit_cast<std::uint32_t>(e.offset_x));
    put_le32(out, std::bit_cast<std::uint32_t>(e.offset_y));
    return out;
}

std::vector<std::uint8_t> MultFileWriter::chunk_body(std::int32_t number) const {
    const Chunk& chunk = chunks_.at(static_cast<std::size_t>(number) - 1);
    // A raw body replaces both the declared count and the entries.
    if (chunk.raw_body) return *chunk.raw_body;
    std::vector<std::uint8_t> body;
    put_le32(body,
             chunk.declared_count ? *chunk.declared_count : static_cast<std::uint32_t>(chunk.entries.size()));
    for (const MultEntrySpec& e : chunk.entries) {
        const std::vector<std::uint8_t> bytes = entry_bytes(e);
        body.insert(body.end(), bytes.begin(), bytes.end());
    }
    return body;
}

std::vector<std::uint8_t> MultFileWriter::build() const {
    std::vector<std::uint8_t> out;
    // Reserves the header size, which is always written before any chunk.
    out.reserve(16384);
    put_le32(out,
             chunk_count_override_ ? *chunk_count_override_ : static_cast<std::uint32_t>(chunks_.size()));
    put_le32(out, header_word1_);
    for (const std::uint32_t colour : palette_)
        put_le32(out, colour);
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        const std::vector<std::uint8_t> body = chunk_body(static_cast<std::int32_t>(i + 1));
        // The size word counts only the body, not itself.
        put_le32(out, chunks_[i].size_override ? *chunks_[i].size_override
                                               : static_cast<std::uint32_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

MultFileWriter hero_anim_mult(const HeroAnimSpec& spec, std::int32_t frames) {
    MultFileWriter mult;
    // set_color takes blue, green and red in that order, so the RGB triple is passed reversed.
    mult.set_color(1, spec.body_rgb[2], spec.body_rgb[1], spec.body_rgb[0], 255);
    mult.set_color(2, spec.head_rgb[2], spec.head_rgb[1], spec.head_rgb[0], 255);
    // Negative sizes count as zero, which gives an empty index list.
    const auto w = static_cast<std::size_t>(std::max(spec.width, 0));
    const auto h = static_cast<std::size_t>(std::max(spec.height, 0));
    std::vector<std::uint16_t> indices(w * h, 0);
    // At the default 20 x 40, the head is rows 0 to 9 at x 5 to 14, and the body is rows 10 to 39
    // at x 2 to 17; index 0 is left elsewhere.
    const std::size_t head = h / 4;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const bool in_head = y < head && x >= w / 4 && x < w - w / 4;
            const bool in_body = y >= head && x >= w / 8 && x < w - w / 8;
            indices[y * w + x] = in_head ? 2 : in_body ? 1 : 0;
        }
    }
    // Each frame is its own chunk with one entry named frame1, frame2 and so on, all with the same
    // picture; zero frames give no chunks.
    for (std::int32_t f = 0; f < frames; ++f) {
        const std::int32_t chunk = mult.add_chunk();
        MultEntrySpec entry =
            MultEntrySpec::anim_indices("frame" + std::to_string(f + 1), spec.width, spec.height, indices);
        entry.offset_x = spec.trailer_x;
        entry.offset_y = spec.trailer_y;
        mult.add_entry(chunk, std::move(entry));
    }
    return mult;
}

}  // namespace velkoran::test
