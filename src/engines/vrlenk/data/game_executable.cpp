/*
 * Takes the two menu fonts and the scene-name block out of the game's 32-bit PE executable without
 * running it. The path overload of ReadExecutable loads the file under a size limit and passes the
 * bytes to the span overload. There, ParseExecutableImage checks the headers and lists the
 * sections, ImageOffset turns each virtual address into a file offset, ReadExecutableFont walks a
 * font's glyph table, and the name block is copied whole. ExecutableImage only views the file's
 * bytes, so everything kept in ExecutableResources is copied out of them. FontProblems and
 * SceneName work later on those copies.
 */
#include "engines/vrlenk/data/game_executable.h"

#include <algorithm>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/gfx/rle_sprite.h"
#include "platform/byte_reader.h"
#include "platform/file_system.h"

namespace vrlenk {

namespace {

// Compared against little-endian reads, so the two ASCII letters "MZ" read as 0x5A4D and "PE\0\0"
// as 0x4550.
constexpr std::uint16_t kDosMagic = 0x5A4D;     // "MZ"
constexpr std::uint32_t kPeSignature = 0x4550;  // "PE\0\0"
constexpr std::uint16_t kPe32Magic = 0x10B;     // the 32-bit optional header
// The smallest file accepted: the e_lfanew word at 0x3C..0x3F always lies inside it, so reading it
// cannot fail.
constexpr std::uint64_t kDosHeaderBytes = 64;
constexpr std::uint64_t kLfanewAt = 0x3C;
constexpr std::uint64_t kSectionHeaderBytes = 40;

// Callers may pass nullptr when they do not want the reason.
void SetProblem(std::string_view* problem, std::string_view text) {
    if (problem != nullptr) *problem = text;
}

// A reader standing at `offset`, which may lie anywhere in 64 bits: past the end it has nothing to read.
velkoran::ByteReader ReaderAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    // The offset stays 64-bit until it is known to be below the size, so the narrowing cast never
    // truncates it.
    return velkoran::ByteReader(offset < bytes.size() ? bytes.subspan(static_cast<std::size_t>(offset))
                                                      : std::span<const std::uint8_t>());
}

// These return the reader's optional. ParseExecutableImage dereferences them only where its own
// checks have already put the bytes inside the file.
std::optional<std::uint16_t> U16At(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return ReaderAt(bytes, offset).u16();
}

std::optional<std::uint32_t> U32At(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return ReaderAt(bytes, offset).u32();
}

// The `length` bytes at `va`, or none.
std::optional<std::span<const std::uint8_t>> ImageBytes(const ExecutableImage& image, std::uint64_t va,
                                                        std::uint64_t length) {
    // ImageOffset has already checked that offset + length fits in the file, so the subspan is in
    // bounds and both casts keep their values.
    const std::optional<std::uint64_t> offset = ImageOffset(image, va, length);
    if (!offset) return std::nullopt;
    return image.bytes.subspan(static_cast<std::size_t>(*offset), static_cast<std::size_t>(length));
}

std::optional<std::uint32_t> ImageU32(const ExecutableImage& image, std::uint64_t va) {
    const auto bytes = ImageBytes(image, va, 4);
    if (!bytes) return std::nullopt;
    // Read little-endian, like every field of the file.
    return velkoran::load_le32(bytes->data());
}

// Fills from the right and stops at `digits`, dropping higher digits: Hex(0x8F, 2) is "8F",
// Hex(0x1234, 2) is "34", Hex(0x401000, 8) is "00401000".
std::string Hex(std::uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && value != 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

// With first = 32 and glyph 111 the code is 143: "glyph of code 143 (0x8F)".
std::string GlyphName(const ExecutableFont& font, std::uint64_t glyph) {
    const std::uint64_t code = font.first + glyph;
    return "glyph of code " + std::to_string(code) + " (0x" + Hex(code, 2) + ")";
}

// The bytes of the glyph at `va`, or none, with the reason in `why`, when any part of it is not in the
// file.
std::optional<std::span<const std::uint8_t>> GlyphBytes(const ExecutableImage& image, std::uint64_t va,
                                                        std::string& why) {
    const auto header = ImageBytes(image, va, 4);
    if (!header) {
        why = "its address 0x" + Hex(va, 8) + " is not in the file";
        return std::nullopt;
    }
    // The width in bytes 0..1 does not affect the size. For example, height 3 with row sizes 10,
    // 12 and 8 gives 4 + 6 + 30 = 40 bytes.
    const std::uint64_t height = velkoran::load_le16(header->data() + 2);
    std::uint64_t length = 4 + 2 * height;
    if (height > 0) {
        // The row table is fetched on its own so that a failure can be reported as the table's
        // rather than as the whole glyph's.
        const auto row_sizes = ImageBytes(image, va + 4, 2 * height);
        if (!row_sizes) {
            why = "the row table of its " + std::to_string(height) + " rows runs past the end of the file";
            return std::nullopt;
        }
        for (std::uint64_t row = 0; row < height; ++row)
            length += velkoran::load_le16(row_sizes->data() + 2 * row);
    }
    // The whole glyph is looked up again from `va`, because its rows may run past the section's
    // raw bytes even when the header and table did not.
    const auto bytes = ImageBytes(image, va, length);
    if (!bytes) why = "its " + std::to_string(length) + " bytes run past the end of the file";
    return bytes;
}

}  // namespace

// Copies the profile's three virtual addresses unchanged.
MenuAddresses MenuAddressesOf(const GameProfile& profile) {
    return MenuAddresses{profile.font1_va, profile.font2_va, profile.scene_names_va};
}

std::optional<ExecutableImage> ParseExecutableImage(std::span<const std::uint8_t> bytes,
                                                    std::string_view* problem) {
    const std::uint64_t size = bytes.size();
    if (size < kDosHeaderBytes || U16At(bytes, 0) != kDosMagic) {
        SetProblem(problem, "no DOS header (\"MZ\")");
        return std::nullopt;
    }
    // e may be anything up to 2^32 - 1; the 64-bit sums below cannot wrap.
    const std::uint64_t e = *U32At(bytes, kLfanewAt);
    // Once e + 24 fits, the signature, the section count at e + 6 and the optional-header size at
    // e + 20 are all inside the file, so the dereferences that follow hold.
    if (e + 24 > size || U32At(bytes, e) != kPeSignature) {
        SetProblem(problem, "no PE header where the DOS header points");
        return std::nullopt;
    }
    const std::uint16_t section_count = *U16At(bytes, e + 6);
    const std::uint64_t optional_size = *U16At(bytes, e + 20);
    // For example, e = 0x80 and n = 0xE0 put the section headers at 0x80 + 24 + 0xE0 = 0x178.
    const std::uint64_t sections_at = e + 24 + optional_size;
    if (sections_at > size) {
        SetProblem(problem, "the optional header runs past the end of the file");
        return std::nullopt;
    }
    // A short optional header may leave the magic or the image base outside the file: read, never assumed.
    if (U16At(bytes, e + 24) != kPe32Magic) {
        SetProblem(problem, "not a 32-bit PE file");
        return std::nullopt;
    }
    // Bytes e + 52..e + 55 may still lie past a short optional header's end, so this one is
    // checked.
    const std::optional<std::uint32_t> image_base = U32At(bytes, e + 52);
    if (!image_base) {
        SetProblem(problem, "the image base lies past the end of the file");
        return std::nullopt;
    }
    // The product is taken in 64 bits, and the subtraction cannot underflow because sections_at <=
    // size was checked above.
    if (std::uint64_t{section_count} * kSectionHeaderBytes > size - sections_at) {
        SetProblem(problem, "the section headers run past the end of the file");
        return std::nullopt;
    }
    ExecutableImage image;
    image.bytes = bytes;
    image.image_base = *image_base;
    image.sections.reserve(section_count);
    // This check puts every 40-byte header inside the file, so each read at +8..+23 succeeds.
    for (std::uint64_t i = 0; i < section_count; ++i) {
        const std::uint64_t at = sections_at + i * kSectionHeaderBytes;
        ExecutableSection section;
        section.virtual_size = *U32At(bytes, at + 8);
        section.virtual_address = *U32At(bytes, at + 12);
        section.raw_size = *U32At(bytes, at + 16);
        section.raw_offset = *U32At(bytes, at + 20);
        image.sections.push_back(section);
    }
    return image;
}

std::optional<std::uint64_t> ImageOffset(const ExecutableImage& image, std::uint64_t va,
                                         std::uint64_t length) {
    // Addresses below the image base are in no section. r is the address relative to the base, as
    // the section headers give theirs.
    if (va < image.image_base) return std::nullopt;
    const std::uint64_t r = va - image.image_base;
    const auto covering =
        std::find_if(image.sections.begin(), image.sections.end(), [r](const auto& section) {
            const std::uint64_t start = section.virtual_address;
            // A section covers up to the larger of its two sizes, so file bytes beyond a short
            // virtual size are still found. When sections overlap, the first one in header order
            // wins.
            return start <= r && r < start + std::max(section.virtual_size, section.raw_size);
        });
    if (covering == image.sections.end()) return std::nullopt;
    const std::uint64_t within = r - covering->virtual_address;
    // The part of a section beyond its raw size has no bytes in the file.
    if (within >= covering->raw_size) return std::nullopt;
    const std::uint64_t offset = covering->raw_offset + within;
    // Written so that nothing can overflow: length is bounded by the size before size - length is
    // formed. Example: base 0x400000, a section at 0x1000 with raw offset 0x400, and va 0x401010
    // give r = 0x1010, within = 0x10 and offset 0x410.
    if (length > image.bytes.size() || offset > image.bytes.size() - length) return std::nullopt;
    return offset;
}

ExecutableFont ReadExecutableFont(const ExecutableImage& image, std::uint64_t va) {
    ExecutableFont font;
    const auto header = ImageBytes(image, va, 4);
    // Without a header the font stays empty with glyph_count 0, which ReadExecutable reports as
    // "no glyphs".
    if (!header) return font;
    font.first = (*header)[0];
    font.missing_advance = velkoran::load_le16(header->data() + 2);
    if ((*header)[1] <= 1) return font;
    // The byte holds the count plus one. For example, 97 gives 96 glyphs, whose table entries are
    // at va + 4, va + 8, … va + 384.
    font.glyph_count = static_cast<std::uint16_t>((*header)[1] - 1);
    // Every glyph starts as missing; only a glyph copied below receives a real offset.
    font.glyph_offsets.assign(font.glyph_count, kMissingGlyph);
    for (std::uint64_t i = 0; i < font.glyph_count; ++i) {
        const std::optional<std::uint32_t> entry = ImageU32(image, va + 4 + 4 * i);
        if (!entry) {
            font.problems.push_back(GlyphName(font, i) + ": the glyph table runs past the end of the file");
            continue;
        }
        // An entry of 0 means the font has no glyph there and is not reported.
        if (*entry == 0) continue;
        // An entry below the base is reported on its own, because ImageOffset would only return
        // none without saying why.
        if (*entry < image.image_base) {
            font.problems.push_back(GlyphName(font, i) + ": its address 0x" + Hex(*entry, 8) +
                                    " lies below the image");
            continue;
        }
        std::string why;
        const auto glyph = GlyphBytes(image, *entry, why);
        if (!glyph) {
            font.problems.push_back(GlyphName(font, i) + ": " + why);
            continue;
        }
        // Written as a subtraction, which cannot underflow because glyph_data never grows past
        // kMaxFontGlyphBytes. A glyph that would cross the limit is left missing.
        if (glyph->size() > kMaxFontGlyphBytes - font.glyph_data.size()) {
            font.problems.push_back(GlyphName(font, i) + ": past the font's " +
                                    std::to_string(kMaxFontGlyphBytes) + " bytes of glyphs");
            continue;
        }
        // The offset is the data size before the insert, which fits in 32 bits because the data
        // stays at most 16 MiB.
        font.glyph_offsets[i] = static_cast<std::uint32_t>(font.glyph_data.size());
        font.glyph_data.insert(font.glyph_data.end(), glyph->begin(), glyph->end());
    }
    return font;
}

namespace {

// No glyph of a menu font is this much wider or taller than the font's glyphs are tall: a width or
// height past it is a damaged one (a flipped high bit of the width makes it hundreds of pixels).
constexpr std::uint32_t OutsizedGlyphSide(std::uint32_t typical_height) {
    return 2 * typical_height + 32;
}

}  // namespace

// The reader's table problems come first, then one line for each glyph found faulty here.
std::vector<std::string> FontProblems(const ExecutableFont& font) {
    std::vector<std::string> problems = font.problems;
    struct Glyph {
        std::size_t index;
        RleSprite sprite;
    };
    std::vector<Glyph> glyphs;
    std::vector<std::uint16_t> heights;
    for (std::size_t i = 0; i < font.glyph_offsets.size(); ++i) {
        const std::uint32_t offset = font.glyph_offsets[i];
        // A glyph left missing by the reader, or one whose offset is outside the data, is not
        // checked.
        if (offset == kMissingGlyph || offset >= font.glyph_data.size()) continue;
        const RleSprite sprite =
            ParseRleSprite(font.glyph_data.data() + offset, font.glyph_data.size() - offset);
        glyphs.push_back({i, sprite});
        // Zero-height glyphs are checked but do not count toward the typical height.
        if (sprite.height != 0) heights.push_back(sprite.height);
    }
    std::uint32_t typical = 0;
    if (!heights.empty()) {
        // The typical height is the element at index size / 2: heights 10, 12, 14, 16 give 14.
        // That allows sides up to 2 * 14 + 32 = 60 pixels, so a glyph 61 wide is reported.
        std::nth_element(heights.begin(), heights.begin() + heights.size() / 2, heights.end());
        typical = heights[heights.size() / 2];
    }
    for (const Glyph& glyph : glyphs) {
        // The reader took each glyph's bytes by its own row sizes, so its rows always lie within them.
        const RleSprite& sprite = glyph.sprite;
        // Each glyph gets at most one line: the sprite's own problem first, then its width, then
        // its height.
        std::string problem = RleSpriteProblem(sprite, 2);
        if (problem.empty() && typical != 0 && sprite.width > OutsizedGlyphSide(typical))
            problem = std::to_string(sprite.width) + " pixels wide in a font " + std::to_string(typical) +
                      " pixels tall";
        if (problem.empty() && typical != 0 && sprite.height > OutsizedGlyphSide(typical))
            problem = std::to_string(sprite.height) + " pixels tall in a font " + std::to_string(typical) +
                      " pixels tall";
        if (!problem.empty()) problems.push_back(GlyphName(font, glyph.index) + ": " + problem);
    }
    return problems;
}

bool ReadExecutable(std::span<const std::uint8_t> file, const MenuAddresses& addresses,
                    ExecutableResources& out) {
    // The reset leaves nothing from an earlier read behind, even when this read fails at the
    // header.
    out = ExecutableResources{};
    const std::optional<ExecutableImage> image = ParseExecutableImage(file, &out.problem);
    if (!image) return false;
    out.fonts[0] = ReadExecutableFont(*image, addresses.font1_va);
    out.fonts[1] = ReadExecutableFont(*image, addresses.font2_va);
    // The block is copied only when all 4480 bytes are in the file; otherwise scene_names stays
    // empty and the read fails below.
    if (const auto names = ImageBytes(*image, addresses.scene_names_va, kSceneNameBlockBytes))
        out.scene_names.assign(names->begin(), names->end());
    constexpr std::string_view kNoGlyphs[] = {"font 1 has no glyphs", "font 2 has no glyphs"};
    for (int i = 0; i < 2; ++i) {
        // A table whose entries were all 0 or missing leaves glyph_count set but no glyph data,
        // and that counts as having no glyphs too.
        if (out.fonts[i].glyph_count == 0 || out.fonts[i].glyph_data.empty()) {
            out.problem = kNoGlyphs[i];
            return false;
        }
    }
    if (out.scene_names.empty()) {
        out.problem = "the scene names are not in the file";
        return false;
    }
    return true;
}

bool ReadExecutable(const std::filesystem::path& path, const MenuAddresses& addresses,
                    ExecutableResources& out) {
    out = ExecutableResources{};
    const std::optional<std::vector<std::uint8_t>> bytes =
        velkoran::disk::read_all(path, velkoran::kExecutableReadLimit);
    if (!bytes || bytes->empty()) {
        out.problem = velkoran::disk::file_size(path) > kMaxExecutableBytes
                          ? "too large for a game executable"
                          : "missing, unreadable or empty";
        return false;
    }
    // The vector lives until this call returns; the fonts and names in `out` are copies, and
    // `problem` only views string literals.
    return ReadExecutable(std::span<const std::uint8_t>(*bytes), addresses, out);
}

std::string_view SceneName(std::span<const std::uint8_t> scene_names, int chapter, int scene) {
    // Chapters and scenes count from 1; 0 or a negative value yields an empty name.
    if (chapter < 1 || scene < 1) return {};
    // Computed in 64 bits. For example, chapter 2, scene 3 starts at 1 * 20 * 32 + 2 * 32 = 704. A
    // scene above 20 runs on into the next chapter's slots.
    const std::uint64_t start = std::uint64_t(chapter - 1) * kSceneNamesPerChapter * kSceneNameBytes +
                                std::uint64_t(scene - 1) * kSceneNameBytes;
    if (start >= scene_names.size()) return {};
    const std::size_t limit =
        static_cast<std::size_t>(std::min<std::uint64_t>(kSceneNameBytes, scene_names.size() - start));
    const auto* chars = reinterpret_cast<const char*>(scene_names.data() + start);
    // The name stops at the first NUL, or after 32 bytes, or at the end of the block, whichever
    // comes first.
    return std::string_view(chars, std::find(chars, chars + limit, '\0') - chars);
}

}  // namespace vrlenk
