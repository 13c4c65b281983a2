#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Writer of the second family's animation streams and of the resources that hold them: 32-bit
// little-endian words, operation in the top 8 bits and value L in the low 24 (0 end with the frame count,
// 1 inline frame of L bytes, 2 pooled frame at stream offset L, 3 sound cue of L bytes, others skip L
// bytes), and the 512-byte palette (256 little-endian colours) in front of animations and indexed stills.
namespace velkoran::test {

class AnimStreamWriter {
  public:
    // Operation 1 with the sprite's bytes.
    AnimStreamWriter& inline_frame(std::span<const std::uint8_t> sprite);
    // Operation 2 pointing at a pool entry (u32 length, then the sprite) that bytes() places after every
    // word written.
    AnimStreamWriter& pooled_frame(std::span<const std::uint8_t> sprite);
    // Operation 2 with an explicit offset, wherever it points.
    AnimStreamWriter& pooled_at(std::uint32_t offset);
    // Operation 3 with the PCM bytes.
    AnimStreamWriter& sound_cue(std::span<const std::uint8_t> pcm);
    // Any operation followed by `data`, L = its size.
    AnimStreamWriter& op(std::uint8_t operation, std::span<const std::uint8_t> data);
    // Operation 0: the frame count.
    AnimStreamWriter& end(std::uint32_t frame_count);
    // A word as given and loose bytes, for streams that lie.
    AnimStreamWriter& word(std::uint32_t value);
    AnimStreamWriter& raw(std::span<const std::uint8_t> bytes);

    std::vector<std::uint8_t> bytes() const;

  private:
    struct Pooled {
        std::size_t word_at;  // where the pooled word is, patched by bytes()
        std::vector<std::uint8_t> sprite;
    };
    std::vector<std::uint8_t> words_;
    std::vector<Pooled> pool_;
};

// 256 colours as 512 little-endian bytes; missing colours are 0.
std::vector<std::uint8_t> palette_bytes(std::span<const std::uint16_t> colours);
// A palette of distinct RGB555 colours (colour i = i x 127 masked to 15 bits), so tests can tell them apart.
std::vector<std::uint16_t> test_palette_555();

// Resource bytes: the palette, then the body (an animation stream or one indexed sprite).
std::vector<std::uint8_t> paletted_resource(std::span<const std::uint16_t> palette,
                                            std::span<const std::uint8_t> body);

}  // namespace velkoran::test
