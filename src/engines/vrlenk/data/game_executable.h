#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/read_limit.h"

// The menu fonts and the scene names live only inside the game's own Windows executable. It is read here
// as a plain byte image: checked to be a 32-bit PE file, its sections listed, and the pieces taken out at
// virtual addresses the game profile supplies. Nothing of the executable is run. All address arithmetic
// is done in 64 bits, so no value near 2^32 can wrap past a check.
namespace vrlenk {

struct GameProfile;

// Where the pieces lie in the executable's loaded image.
struct MenuAddresses {
    std::uint32_t font1_va = 0;
    std::uint32_t font2_va = 0;
    std::uint32_t scene_names_va = 0;
};

MenuAddresses MenuAddressesOf(const GameProfile& profile);

// One section header, as the file gives it (addresses relative to the image base).
struct ExecutableSection {
    std::uint32_t virtual_address = 0;
    std::uint32_t virtual_size = 0;
    std::uint32_t raw_offset = 0;
    std::uint32_t raw_size = 0;
};

// The executable while it is read: a view of the whole file, its sections in header order and the image
// base.
struct ExecutableImage {
    std::span<const std::uint8_t> bytes;
    std::vector<ExecutableSection> sections;
    std::uint32_t image_base = 0;
};

// 7 chapters of 20 scenes, a 32-byte slot each.
inline constexpr std::size_t kSceneNameBytes = 32;
inline constexpr int kSceneNameChapters = 7;
inline constexpr int kSceneNamesPerChapter = 20;
inline constexpr std::size_t kSceneNameBlockBytes =
    kSceneNameChapters * kSceneNamesPerChapter * kSceneNameBytes;

// Marks a glyph the executable does not hold in ExecutableFont::glyph_offsets.
inline constexpr std::uint32_t kMissingGlyph = 0xFFFFFFFF;

// A font as taken out of the executable: glyph i draws the character first + i; its serialised sprite
// (RGB555 pixels, as stored) starts at glyph_offsets[i] in glyph_data.
struct ExecutableFont {
    std::uint8_t first = 0;
    std::uint16_t glyph_count = 0;
    std::uint16_t missing_advance = 0;
    std::vector<std::uint32_t> glyph_offsets;
    std::vector<std::uint8_t> glyph_data;
    // Table entries that name a glyph the file does not hold whole (an entry of 0 means "no glyph" and is
    // not one): "glyph of code 143 (0x8F): its address 0x00437A10 is not in the file". Their characters
    // are not drawn.
    std::vector<std::string> problems;
};

// What is wrong with a font read from the executable, one line each: the table entries of its problems,
// then glyphs whose rows do not fit them (RleSpriteProblem), and glyphs wider or taller than twice the
// font's height (the middle height of its glyphs) and 32 pixels more, which no font of the menus has.
std::vector<std::string> FontProblems(const ExecutableFont& font);

struct ExecutableResources {
    ExecutableFont fonts[2];
    std::vector<std::uint8_t> scene_names;  // kSceneNameBlockBytes when read, else empty
    // Why the last read failed, for tools and tests (the engine logs only its own warning).
    std::string_view problem;
};

// Executables above this size are refused before they are read; the games' own are below one megabyte.
inline constexpr std::uint64_t kMaxExecutableBytes = velkoran::kExecutableReadLimit.max_bytes;
// A font's glyph bytes stop growing here: glyphs past it count as missing, so a table whose entries all
// name one large glyph cannot make the reader copy it hundreds of times.
inline constexpr std::size_t kMaxFontGlyphBytes = 16u << 20;

// On disk, little-endian:
//   0x00  "MZ"            0x3C  u32 e (e_lfanew)
//   e     "PE\0\0"         e + 6   u16 section count     e + 20  u16 n (optional header size)
//   e + 24  u16 0x10B (32-bit optional header)           e + 52  u32 image base
//   e + 24 + n  section headers, 40 bytes each: +8 virtual size, +12 virtual address, +16 raw size,
//               +20 raw offset
// None, with the reason in `problem`, at the first check that fails.
std::optional<ExecutableImage> ParseExecutableImage(std::span<const std::uint8_t> bytes,
                                                    std::string_view* problem = nullptr);

// The file offset of `length` bytes at virtual address `va`: the first section in header order whose
// virtual range (the larger of its virtual and raw sizes) covers the address decides; none when there is
// none, when the address lies past the section's raw size, or when the bytes run past the end of the file.
std::optional<std::uint64_t> ImageOffset(const ExecutableImage& image, std::uint64_t va,
                                         std::uint64_t length);

// Font header at its address, little-endian:
//   u8 first, u8 glyph count + 1 (0 and 1: no glyphs), u16 missing advance, u32 glyph address[count]
//   (0: no glyph). A glyph is a serialised direct-colour sprite (u16 width, u16 height h, u16 row size[h],
//   the rows) of 4 + 2h + the sum of its row sizes bytes.
// Glyphs whose address, row table or bytes are not in the file are marked kMissingGlyph.
ExecutableFont ReadExecutableFont(const ExecutableImage& image, std::uint64_t va);

// Reads both fonts and the 4480-byte scene-name block out of the executable. True only when both fonts
// have glyphs and the block was read; `out` is reset first and keeps what was read either way.
bool ReadExecutable(std::span<const std::uint8_t> file, const MenuAddresses& addresses,
                    ExecutableResources& out);
bool ReadExecutable(const std::filesystem::path& path, const MenuAddresses& addresses,
                    ExecutableResources& out);

// The name of (chapter, scene), both from 1, in the block: the bytes of its 32-byte slot up to the first
// NUL (code page 866), cut at the end of the block; empty when the slot lies outside the block.
std::string_view SceneName(std::span<const std::uint8_t> scene_names, int chapter, int scene);

}  // namespace vrlenk
