#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velkoran::test {

// One entry of a mult chunk as the writer lays it out:
//   0 name, NUL, texts (44 bytes) | 44 i32 0 | 48 type | 52 size | 56 width | 60 height | 64 payload |
//   f32 offset x | f32 offset y
struct MultEntrySpec {
    std::string name;
    std::vector<std::string> texts;
    std::int32_t type = 0;
    std::int32_t width = 0;   // or the target chunk of a link
    std::int32_t height = 0;  // or the target entry of a link
    std::vector<std::uint8_t> payload;
    float offset_x = 0.0f;
    float offset_y = 0.0f;
    // Written instead of the real size when set (damaged files).
    std::optional<std::int32_t> size_override;
    // The 44 name bytes as given, instead of name and texts.
    std::optional<std::array<std::uint8_t, 44>> raw_name;

    static MultEntrySpec anim(std::string name, std::int32_t width, std::int32_t height,
                              std::vector<std::uint8_t> packed, float offset_x = 0.0f, float offset_y = 0.0f);
    // An ANIM entry whose packed frame holds these indices.
    static MultEntrySpec anim_indices(std::string name, std::int32_t width, std::int32_t height,
                                      const std::vector<std::uint16_t>& indices);
    // An ANIM entry of one palette index all over, with a placement pair: a plain sprite.
    static MultEntrySpec sprite(std::string name, std::int32_t width, std::int32_t height,
                                float offset_x = 0.0f, float offset_y = 0.0f, std::uint16_t index = 1);
    static MultEntrySpec link(std::string name, std::int32_t chunk, std::int32_t index);
    static MultEntrySpec plain(std::string name, std::vector<std::string> texts = {});
};

// Builds a mult file: a 16384-byte header (chunk count, a word, 4094 palette colours B, G, R, A), then
// every chunk as a u32 size and a body (u32 declared entry count, entries).
class MultFileWriter {
  public:
    MultFileWriter();

    void set_color(std::size_t index, std::uint8_t blue, std::uint8_t green, std::uint8_t red,
                   std::uint8_t alpha);
    void set_header_word1(std::uint32_t value) { header_word1_ = value; }
    // Written instead of the number of chunks when set.
    void set_chunk_count_override(std::uint32_t count) { chunk_count_override_ = count; }

    // Adds an empty chunk and returns its number (from 1).
    std::int32_t add_chunk();
    void add_entry(std::int32_t chunk, MultEntrySpec entry);
    // Written instead of the number of entries when set.
    void set_declared_count(std::int32_t chunk, std::uint32_t count);
    // The chunk's body as given, instead of its entries.
    void set_raw_body(std::int32_t chunk, std::vector<std::uint8_t> body);
    // Written instead of the body's size when set.
    void set_size_override(std::int32_t chunk, std::uint32_t size);

    std::vector<std::uint8_t> build() const;

    // Bytes of one entry / one chunk body as the writer lays them out.
    static std::vector<std::uint8_t> entry_bytes(const MultEntrySpec& entry);
    std::vector<std::uint8_t> chunk_body(std::int32_t chunk) const;

  private:
    struct Chunk {
        std::vector<MultEntrySpec> entries;
        std::optional<std::uint32_t> declared_count;
        std::optional<std::vector<std::uint8_t>> raw_body;
        std::optional<std::uint32_t> size_override;
    };

    std::vector<std::uint32_t> palette_;
    std::uint32_t header_word1_ = 0;
    std::optional<std::uint32_t> chunk_count_override_;
    std::vector<Chunk> chunks_;
};

// A hero's animation: `frames` chunks of one figure each (a body of palette index 1 under a head of index 2,
// transparent elsewhere), every frame with the trailer pair (trailer_x, trailer_y): the first value is the
// stride of a walk frame at scale 1, and a pair of two different values makes a frame that places itself.
struct HeroAnimSpec {
    std::int32_t width = 20;
    std::int32_t height = 40;
    std::int32_t walk_frames = 4;
    float trailer_x = 2.5f;
    float trailer_y = 2.5f;
    std::array<std::uint8_t, 3> body_rgb{40, 90, 200};
    std::array<std::uint8_t, 3> head_rgb{240, 200, 160};
};
MultFileWriter hero_anim_mult(const HeroAnimSpec& spec, std::int32_t frames);

// A grown hero as the scripted games' tests walk it: a 40 x 80 figure whose walk frames step 10 pixels.
inline HeroAnimSpec grown_hero_anim() {
    HeroAnimSpec spec;
    spec.width = 40;
    spec.height = 80;
    spec.trailer_x = 10.0f;
    spec.trailer_y = 10.0f;
    return spec;
}

}  // namespace velkoran::test
