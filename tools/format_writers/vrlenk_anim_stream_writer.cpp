/*
 * Builds the second family's animation streams in memory. Operation words and their payloads are
 * appended to words_ as they are called. A pooled frame writes a placeholder word and keeps its
 * sprite aside. bytes() copies the words and appends each kept sprite, patching its word with the
 * sprite's final offset. bytes() leaves the writer unchanged, so it can be called more than once.
 * palette_bytes and paletted_resource build the 512-byte palette that goes in front of a stream or
 * still.
 */
#include "format_writers/vrlenk_anim_stream_writer.h"

#include "format_writers/le_bytes.h"

namespace velkoran::test {

namespace {

std::uint32_t op_word(std::uint8_t operation, std::size_t value) {
    // Values above 24 bits are cut to their low 24: 0x1000005 is stored as 5.
    return (std::uint32_t{operation} << 24) | (static_cast<std::uint32_t>(value) & 0xFFFFFF);
}

}  // namespace

AnimStreamWriter& AnimStreamWriter::inline_frame(std::span<const std::uint8_t> sprite) {
    return op(1, sprite);
}

AnimStreamWriter& AnimStreamWriter::pooled_frame(std::span<const std::uint8_t> sprite) {
    // word_at is the offset where the placeholder word will start, taken before put_le32 appends
    // it.
    pool_.push_back(Pooled{words_.size(), std::vector<std::uint8_t>(sprite.begin(), sprite.end())});
    put_le32(words_, op_word(2, 0));
    return *this;
}

AnimStreamWriter& AnimStreamWriter::pooled_at(std::uint32_t offset) {
    return word(op_word(2, offset));
}

AnimStreamWriter& AnimStreamWriter::sound_cue(std::span<const std::uint8_t> pcm) {
    return op(3, pcm);
}

AnimStreamWriter& AnimStreamWriter::op(std::uint8_t operation, std::span<const std::uint8_t> data) {
    put_le32(words_, op_word(operation, data.size()));
    return raw(data);
}

AnimStreamWriter& AnimStreamWriter::end(std::uint32_t frame_count) {
    return word(op_word(0, frame_count));
}

AnimStreamWriter& AnimStreamWriter::word(std::uint32_t value) {
    put_le32(words_, value);
    return *this;
}

AnimStreamWriter& AnimStreamWriter::raw(std::span<const std::uint8_t> bytes) {
    words_.insert(words_.end(), bytes.begin(), bytes.end());
    return *this;
}

std::vector<std::uint8_t> AnimStreamWriter::bytes() const {
    std::vector<std::uint8_t> out = words_;
    for (const Pooled& entry : pool_) {
        // Each entry is placed at the output's size at its turn, so entries follow in pool order:
        // with 40 bytes of words and a 10-byte first sprite, the first word gets 40 and the second
        // 40 + 4 + 10 = 54.
        set_le32(out, entry.word_at, op_word(2, out.size()));
        put_le32(out, static_cast<std::uint32_t>(entry.sprite.size()));
        out.insert(out.end(), entry.sprite.begin(), entry.sprite.end());
    }
    return out;
}

std::vector<std::uint8_t> palette_bytes(std::span<const std::uint16_t> colours) {
    std::vector<std::uint8_t> out(512, 0);
    // Colours beyond the 256th are ignored, and slots with no colour stay 0.
    for (std::size_t i = 0; i < colours.size() && i < 256; ++i) {
        out[2 * i] = static_cast<std::uint8_t>(colours[i]);
        out[2 * i + 1] = static_cast<std::uint8_t>(colours[i] >> 8);
    }
    return out;
}

std::vector<std::uint16_t> test_palette_555() {
    std::vector<std::uint16_t> colours(256);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i] = static_cast<std::uint16_t>((i * 127) & 0x7FFF);
    return colours;
}

std::vector<std::uint8_t> paletted_resource(std::span<const std::uint16_t> palette,
                                            std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out = palette_bytes(palette);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace velkoran::test
