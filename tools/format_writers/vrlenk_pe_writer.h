#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// Writer of minimal 32-bit Windows executables (PE32) holding what the second family reads out of its
// game's executable: two bitmap fonts with their glyph tables and the 4480-byte scene-name block, at
// chosen virtual addresses. Nothing in them is meant to run.
//
// File layout: a 64-byte DOS header ("MZ", e_lfanew at 0x3C), zeros up to e_lfanew, "PE\0\0", the
// 20-byte file header, the optional header (magic 0x10B, image base at its byte 28), the 40-byte section
// headers, then each section's raw data at a 0x200-aligned file offset.
namespace velkoran::test {

inline constexpr std::uint32_t kPeDefaultImageBase = 0x400000;

struct PeSection {
    std::string name = ".data";         // up to 8 characters
    std::uint32_t virtual_address = 0;  // relative to the image base
    std::uint32_t virtual_size = 0;
    std::vector<std::uint8_t> data;  // the raw bytes, written at the next aligned file offset
    // What the header says instead of the real raw size or file offset, for broken files.
    std::optional<std::uint32_t> raw_size;
    std::optional<std::uint32_t> raw_offset;
};

// Every header field a test may want to break, with the values of a well-formed file.
struct PeLayout {
    std::uint32_t e_lfanew = 0x80;
    std::uint32_t pe_signature = 0x00004550;
    std::uint16_t optional_magic = 0x10B;
    std::uint16_t optional_header_size = 224;
    std::uint32_t image_base = kPeDefaultImageBase;
    std::optional<std::uint16_t> section_count;  // the header's count instead of sections.size()
    std::vector<PeSection> sections;
};

std::vector<std::uint8_t> write_pe32(const PeLayout& layout);

// A font as the executable stores it: byte 0 first, byte 1 the glyph count + 1, u16 missing advance,
// one u32 glyph address per glyph. Glyphs are serialised direct-colour sprites with RGB555 pixels (see
// rle_sprite_writer.h); an empty one gets the table entry 0.
struct PeFont {
    std::uint8_t first = 0x20;
    std::uint16_t missing_advance = 4;
    std::vector<std::vector<std::uint8_t>> glyphs;
    std::optional<std::uint8_t> count_byte;  // byte 1 instead of glyphs.size() + 1
};

// Scene names by (chapter, scene), both from 1, in code page 866.
using PeSceneNames = std::map<std::pair<int, int>, std::string>;

// The 4480-byte block: 7 chapters of 20 slots of 32 bytes, each name cut to 32 bytes (a name of 32 bytes
// has no NUL).
std::vector<std::uint8_t> scene_name_block(const PeSceneNames& names);

// Places fonts, the scene names and any other bytes at virtual addresses and lays them out in sections:
// placements closer than a page share one section, whose virtual address is page-aligned. Glyphs go right
// after the highest placement, in the order the fonts were added. Bytes given to put() are written last,
// over fonts and names, so a test can overwrite any table entry.
class PeBuilder {
  public:
    explicit PeBuilder(std::uint32_t image_base = kPeDefaultImageBase) : image_base_(image_base) {}

    PeBuilder& put_font(std::uint32_t va, PeFont font);
    PeBuilder& put_scene_names(std::uint32_t va, const PeSceneNames& names);
    PeBuilder& put(std::uint32_t va, std::vector<std::uint8_t> bytes);
    PeBuilder& put_u32(std::uint32_t va, std::uint32_t value);

    // The virtual address of glyph `index` of the font put at `font_va` (0 for an empty glyph).
    std::uint32_t glyph_address(std::uint32_t font_va, std::size_t index) const;

    PeLayout layout() const;
    std::vector<std::uint8_t> bytes() const { return write_pe32(layout()); }

  private:
    struct Placement {
        std::uint32_t va;
        std::vector<std::uint8_t> bytes;
    };
    struct Font {
        std::uint32_t va;
        PeFont font;
    };

    std::map<std::uint32_t, std::vector<std::uint32_t>> glyph_addresses() const;

    std::uint32_t image_base_;
    std::vector<Font> fonts_;
    std::vector<Placement> names_;
    std::vector<Placement> patches_;
};

// A font of `count` glyphs of random widths (4 to 9) and the given height, in RGB555 colours, some glyphs
// with transparent pixels; glyph i draws the character first + i. The same seed gives the same font.
PeFont random_pe_font(std::uint8_t first, int count, int height, std::uint32_t seed);

// An executable with the two fonts and the scene names at the given addresses (a game profile's).
std::vector<std::uint8_t> write_menu_executable(std::uint32_t font1_va, const PeFont& font1,
                                                std::uint32_t font2_va, const PeFont& font2,
                                                std::uint32_t scene_names_va, const PeSceneNames& names);

}  // namespace velkoran::test
