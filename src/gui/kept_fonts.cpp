/*
 * Keeps ImGui's built font atlas on disk between runs so a later start can load it instead of
 * building it again, and keeps a small text file listing display sizes with their characters.
 * `take` runs before the build: it works out a key digest from the builder's identity and every
 * setting of the atlas's configs. It then reads the file and checks the magic, the key, a quick
 * check of the rest, and every number's bounds, and only then fills the atlas. When `take` returns
 * false the caller builds, `hold` turns the built atlas into bytes under the key `take` worked
 * out, and `write` adds the header and writes them. Both kinds of file are read through
 * `read_kept`.
 */
#include "gui/kept_fonts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <imgui.h>
#include <imgui_freetype.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "gui/kept_icons.h"
#include "platform/byte_reader.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/program_info.h"
#include "platform/sha256.h"
#include "platform/system_backend.h"

namespace velkoran::gui {

namespace {

namespace fs = std::filesystem;

// File: magic, the digest of the key (64 hex digits), a check of the rest (16 hex digits), then the rest:
// the texture's width and height, the count of line coordinates and the coordinates (scale, white pixel,
// lines), the fonts (size, ascent, descent, surface, sources, fallback and ellipsis characters, glyphs)
// and the pixels, one byte each, rows top to bottom. Numbers are 32-bit little-endian, floats by their bits.
constexpr char kAtlasMagic[8] = {'V', 'K', 'F', 'O', 'N', 'T', 'S', '1'};
// The key is kept as text: the 64 hex digits of `sha256_hex`.
constexpr std::size_t kAtlasDigestBytes = 64;
// The 16 hex digits of a 64-bit `quick_digest`, as `hex64` writes them.
constexpr std::size_t kAtlasCheckBytes = 16;
constexpr std::size_t kAtlasHeaderBytes = KeptFontAtlas::kHeaderBytes;
static_assert(kAtlasHeaderBytes == sizeof kAtlasMagic + kAtlasDigestBytes + kAtlasCheckBytes);
// Entries of `TexUvLines`; a file must carry exactly this many.
constexpr int kLineCount = IM_DRAWLIST_TEX_LINES_WIDTH_MAX + 1;
// Bounds each side, so the pixel count is at most 16384 × 16384 and the surface check has a limit.
constexpr std::uint32_t kMaxSide = 16384;
// Far above any atlas made ahead (its larger sizes hold only the characters drawn; 340 KB at a ratio of 1).
constexpr std::uint64_t kMaxFileBytes = 16ull << 20;
// A font's glyphs are found through 16-bit indices, of which the last means none.
constexpr std::uint32_t kMaxGlyphs = 0xFFFE;
// Eleven 4-byte numbers per glyph: codepoint, flags, advance, four corners and four texture
// coordinates.
constexpr std::size_t kGlyphBytes = 11 * 4;
// Glyph corners, advances and metrics beyond this many pixels are not a font's.
constexpr float kMaxCoordinate = 65536.0f;

// A quick check of many bytes: four lanes of 64-bit words multiplied in (0.04 ms for a face of 270 KB,
// where SHA-256 takes 1 ms), against damage, not against someone who means it.
std::uint64_t quick_digest(const std::uint8_t* data, std::size_t size) {
    // Each full 32-byte block gives one 8-byte word to each of the four lanes; the lanes are then
    // folded together, and the 0 to 31 bytes left over are mixed in one at a time. For 70 bytes
    // that is two blocks followed by 6 single bytes.
    constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
    std::uint64_t lanes[4] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull,
                              0x082EFA98EC4E6C89ull};
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (int lane = 0; lane < 4; ++lane) {
            std::uint64_t& h = lanes[lane];
            h = (h ^ load_le64(data + at + 8 * lane)) * kMul;
            h ^= h >> 29;
        }
    }
    // Starting from the size gives inputs of different lengths different starting values.
    std::uint64_t h = size * kMul;
    for (const std::uint64_t lane : lanes)
        h = (std::rotl(h, 23) ^ lane) * kMul;
    for (; at < size; ++at)
        h = (h ^ data[at]) * kMul;
    // A final round of shifts and a multiply spreads every bit over the whole result.
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

std::string hex64(std::uint64_t value) {
    char text[17];
    // Always 16 lowercase digits with leading zeros, so the check has the fixed width the header
    // expects.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Low byte first: 0x01020304 is written as the bytes 04 03 02 01.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Stored by its bits, so it reads back exactly and the exact comparisons in `parse` can hold.
void put_f32(std::string& out, float value) {
    put_u32(out, std::bit_cast<std::uint32_t>(value));
}

// Reads the numbers of a kept file in turn; once past its end every read fails.
class Cursor {
  public:
    // Each read either advances past what it took or, on failure, sets the bytes left to zero.
    // That makes every later read fail too, so a chain of reads joined by || stops at the first
    // bad one.
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
    bool u32(std::uint32_t& value) {
        if (left_ < 4) return fail();
        value = load_le32(data_);
        data_ += 4;
        left_ -= 4;
        return true;
    }
    bool f32(float& value) {
        std::uint32_t bits = 0;
        if (!u32(bits)) return false;
        value = std::bit_cast<float>(bits);
        // NaN and infinity count as failures.
        return std::isfinite(value) || fail();
    }
    // A coordinate within a font's bounds.
    bool coordinate(float& value) { return f32(value) && (std::fabs(value) <= kMaxCoordinate || fail()); }
    // A texture coordinate, 0 to 1.
    bool uv(float& value) { return f32(value) && ((value >= 0.0f && value <= 1.0f) || fail()); }
    // Returns a pointer into the buffer the cursor reads, not a copy; it stays valid only while
    // that buffer lives.
    const std::uint8_t* take(std::size_t size) {
        if (left_ < size) {
            fail();
            return nullptr;
        }
        const std::uint8_t* at = data_;
        data_ += size;
        left_ -= size;
        return at;
    }
    std::size_t left() const { return left_; }

  private:
    bool fail() {
        left_ = 0;
        return false;
    }
    const std::uint8_t* data_;
    std::size_t left_;
};

// One font as the file holds it, checked before the atlas is touched.
struct KeptFont {
    float size = 0.0f;
    float ascent = 0.0f;
    float descent = 0.0f;
    std::uint32_t surface = 0;
    std::uint32_t sources = 0;
    std::uint32_t fallback_char = 0;
    std::uint32_t ellipsis_char = 0;
    std::vector<ImFontGlyph> glyphs;
};

// `pixels` points into the bytes that were read, so `fill` has to run before those bytes are
// freed.
struct KeptAtlas {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float uv_scale[2] = {};
    float white[2] = {};
    float lines[kLineCount][4] = {};
    std::vector<KeptFont> fonts;
    const std::uint8_t* pixels = nullptr;
};

// The configs that make up `font` and the first of them.
int sources_of(const ImFontAtlas& atlas, const ImFont* font, const ImFontConfig** first) {
    int count = 0;
    for (const ImFontConfig& config : atlas.ConfigData) {
        if (config.DstFont != font) continue;
        // The first config that targets the font becomes `*first`; later ones are only counted.
        if (count++ == 0 && first != nullptr) *first = &config;
    }
    return count;
}

// Whether `c` is the character of one of the glyphs.
bool names_a_glyph(std::uint32_t c, const std::vector<ImFontGlyph>& glyphs) {
    for (const ImFontGlyph& glyph : glyphs) {
        if (glyph.Codepoint == c) return true;
    }
    return false;
}

// The atlas of the file's rest, every number checked against its bounds and `atlas`'s fonts as added;
// none when one is out of them.
std::optional<KeptAtlas> parse(Cursor in, const ImFontAtlas& atlas) {
    KeptAtlas kept;
    std::uint32_t lines = 0;
    // Any field missing or out of bounds rejects the whole file, and the atlas has not been
    // changed at that point.
    if (!in.u32(kept.width) || !in.u32(kept.height) || !in.u32(lines)) return std::nullopt;
    if (kept.width == 0 || kept.height == 0 || kept.width > kMaxSide || kept.height > kMaxSide ||
        lines != static_cast<std::uint32_t>(kLineCount))
        return std::nullopt;
    for (float& value : kept.uv_scale) {
        if (!in.f32(value)) return std::nullopt;
    }
    // Must equal the reciprocal of each side exactly, bit for bit: width 512 needs 1/512.
    if (kept.uv_scale[0] != 1.0f / static_cast<float>(kept.width) ||
        kept.uv_scale[1] != 1.0f / static_cast<float>(kept.height))
        return std::nullopt;
    for (float& value : kept.white) {
        if (!in.uv(value)) return std::nullopt;
    }
    for (auto& line : kept.lines) {
        for (float& value : line) {
            if (!in.uv(value)) return std::nullopt;
        }
    }
    std::uint32_t font_count = 0;
    // Kept fonts are paired with the atlas's current fonts by index, so the counts must match.
    if (!in.u32(font_count) || font_count != static_cast<std::uint32_t>(atlas.Fonts.Size))
        return std::nullopt;
    kept.fonts.resize(font_count);
    for (std::uint32_t i = 0; i < font_count; ++i) {
        KeptFont& font = kept.fonts[i];
        const ImFontConfig* first = nullptr;
        // The sources are counted from the configs added now, not taken from the file.
        const int sources = sources_of(atlas, atlas.Fonts[static_cast<int>(i)], &first);
        // Checked against kMaxGlyphs and the bytes left before `glyphs` is resized, so the count
        // cannot ask for more than the file holds; at most 65534 × 44 bytes, about 2.9 MB.
        std::uint32_t glyph_count = 0;
        if (!in.f32(font.size) || !in.coordinate(font.ascent) || !in.coordinate(font.descent) ||
            !in.u32(font.surface) || !in.u32(font.sources) || !in.u32(font.fallback_char) ||
            !in.u32(font.ellipsis_char) || !in.u32(glyph_count))
            return std::nullopt;
        // A font is built at its first source's size, from as many sources as it was added with.
        if (first == nullptr || font.size != first->SizePixels ||
            font.sources != static_cast<std::uint32_t>(sources) || font.surface > kMaxSide * kMaxSide ||
            glyph_count > kMaxGlyphs || glyph_count * kGlyphBytes > in.left())
            return std::nullopt;
        font.glyphs.resize(glyph_count);
        for (ImFontGlyph& glyph : font.glyphs) {
            std::uint32_t codepoint = 0;
            std::uint32_t flags = 0;
            float advance = 0.0f;
            if (!in.u32(codepoint) || !in.u32(flags) || !in.coordinate(advance) || !in.coordinate(glyph.X0) ||
                !in.coordinate(glyph.Y0) || !in.coordinate(glyph.X1) || !in.coordinate(glyph.Y1) ||
                !in.uv(glyph.U0) || !in.uv(glyph.V0) || !in.uv(glyph.U1) || !in.uv(glyph.V1))
                return std::nullopt;
            // Only the two flag bits `hold` writes may be set, and each box and its texture
            // rectangle must have min ≤ max.
            if (codepoint > IM_UNICODE_CODEPOINT_MAX || flags > 3 || glyph.X0 > glyph.X1 ||
                glyph.Y0 > glyph.Y1 || glyph.U0 > glyph.U1 || glyph.V0 > glyph.V1)
                return std::nullopt;
            glyph.Codepoint = codepoint;
            glyph.Colored = flags & 1u;
            glyph.Visible = (flags >> 1) & 1u;
            glyph.AdvanceX = advance;
        }
        // The fallback is one of the font's glyphs (a font without any would send ImGui's lookup tables
        // past their end); the ellipsis is one too, or none (ImGui's "not set").
        if (!names_a_glyph(font.fallback_char, font.glyphs) ||
            (font.ellipsis_char != 0xFFFF && !names_a_glyph(font.ellipsis_char, font.glyphs)))
            return std::nullopt;
    }
    // One byte per pixel; `take` fails when fewer bytes are left, and any bytes after the pixels
    // reject the file.
    const std::size_t pixel_bytes = static_cast<std::size_t>(kept.width) * kept.height;
    kept.pixels = in.take(pixel_bytes);
    if (kept.pixels == nullptr || in.left() != 0) return std::nullopt;
    return kept;
}

// Puts what `kept` holds into `atlas`, as its build would have.
void fill(ImFontAtlas& atlas, const KeptAtlas& kept) {
    // Drops the atlas's texture data before the new copy is put in.
    atlas.ClearTexData();
    const std::size_t pixel_bytes = static_cast<std::size_t>(kept.width) * kept.height;
    // Copied with ImGui's allocator so the atlas owns the pixels as if it had built them;
    // `kept.pixels` dies with the read buffer.
    atlas.TexPixelsAlpha8 = static_cast<unsigned char*>(IM_ALLOC(pixel_bytes));
    std::memcpy(atlas.TexPixelsAlpha8, kept.pixels, pixel_bytes);
    atlas.TexWidth = static_cast<int>(kept.width);
    atlas.TexHeight = static_cast<int>(kept.height);
    atlas.TexUvScale = ImVec2(kept.uv_scale[0], kept.uv_scale[1]);
    atlas.TexUvWhitePixel = ImVec2(kept.white[0], kept.white[1]);
    for (int i = 0; i < kLineCount; ++i)
        atlas.TexUvLines[i] = ImVec4(kept.lines[i][0], kept.lines[i][1], kept.lines[i][2], kept.lines[i][3]);
    for (int i = 0; i < atlas.Fonts.Size; ++i) {
        ImFont* font = atlas.Fonts[i];
        const KeptFont& from = kept.fonts[static_cast<std::size_t>(i)];
        const ImFontConfig* first = nullptr;
        sources_of(atlas, font, &first);
        // Resets the font's output before its fields are set again from the kept font.
        font->ClearOutputData();
        font->FontSize = from.size;
        // Points at the first of the font's configs in the atlas, with the count `parse` checked
        // against the configs.
        font->ConfigData = first;
        font->ConfigDataCount = static_cast<short>(from.sources);
        font->ContainerAtlas = &atlas;
        font->Ascent = from.ascent;
        font->Descent = from.descent;
        font->MetricsTotalSurface = static_cast<int>(from.surface);
        font->Glyphs.resize(static_cast<int>(from.glyphs.size()));
        if (!from.glyphs.empty())
            std::memcpy(font->Glyphs.Data, from.glyphs.data(), from.glyphs.size() * sizeof(ImFontGlyph));
        // The characters the build settled on, so the lookup tables settle on them again.
        font->FallbackChar = static_cast<ImWchar>(from.fallback_char);
        font->EllipsisChar = static_cast<ImWchar>(from.ellipsis_char);
        font->DirtyLookupTables = true;
        // Builds the lookup tables from the glyphs just copied; `parse` made sure the fallback is
        // among them.
        font->BuildLookupTable();
    }
    // With this set, `IsBuilt` reports the atlas built.
    atlas.TexReady = true;
}

// The kept file's bytes when it is a regular file (never through a link, never a FIFO) of at most
// kMaxFileBytes; `why` says why not when it is there.
std::optional<std::string> read_kept(const fs::path& file, std::string& why) {
    // O_NOFOLLOW makes a link fail with ELOOP, O_NONBLOCK keeps a FIFO from blocking the open, and
    // O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // None kept (or no folder to keep it in) is no news.
        if (errno != ENOENT && errno != ENOTDIR)
            why = errno == ELOOP ? "a link, not a file" : std::strerror(errno);
        return std::nullopt;
    }
    struct stat status {};
    std::optional<std::string> bytes;
    // The checks use the opened descriptor, so the file checked is the file read.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = "not a regular file";
    } else if (static_cast<std::uint64_t>(status.st_size) > kMaxFileBytes + kAtlasHeaderBytes) {
        why = "too large";
    } else {
        std::string read(static_cast<std::size_t>(status.st_size), '\0');
        std::size_t done = 0;
        while (done < read.size()) {
            const ssize_t got = ::read(fd, read.data() + done, read.size() - done);
            // An interrupted read is retried. An end before the size `fstat` gave, or an error,
            // stops the loop and gives "cut short".
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        if (done == read.size()) {
            bytes = std::move(read);
        } else {
            why = "cut short";
        }
    }
    ::close(fd);
    return bytes;
}

}  // namespace

namespace {

constexpr std::string_view kDisplayFileName = "first-frame.display";
constexpr std::string_view kDisplayMagic = "velkoran-display 1\n";
constexpr std::size_t kDisplayMaxBytes = 16384;

// One size's line: face, pixel size and the characters in hexadecimal, apart by spaces.
std::optional<DisplaySize> parse_display_line(std::string_view line) {
    std::vector<unsigned long> numbers;
    std::size_t at = 0;
    while (at < line.size()) {
        if (line[at] == ' ') {
            ++at;
            continue;
        }
        std::size_t end = at;
        unsigned long value = 0;
        const int base = numbers.size() < 2 ? 10 : 16;
        while (end < line.size() && line[end] != ' ') {
            const char c = line[end];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            // A sixth digit rejects the line, so a value cannot overflow; hex values above 0xFFFF
            // are rejected further down.
            if (digit < 0 || end - at >= 5) return std::nullopt;
            value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
            ++end;
        }
        numbers.push_back(value);
        at = end;
    }
    // A line needs at least one character, and no more than kMaxExpectedGlyphs of them.
    if (numbers.size() < 3 || numbers.size() - 2 > GuiFonts::kMaxExpectedGlyphs) return std::nullopt;
    // The pixel size must be above kTextSizeLimitPx and at most kMaxSizePx.
    if (numbers[0] >= static_cast<unsigned long>(kFontFaceCount) ||
        numbers[1] <= static_cast<unsigned long>(GuiFonts::kTextSizeLimitPx) ||
        numbers[1] > static_cast<unsigned long>(GuiFonts::kMaxSizePx))
        return std::nullopt;
    DisplaySize size{static_cast<FontFace>(numbers[0]), static_cast<int>(numbers[1]), {}};
    for (std::size_t i = 2; i < numbers.size(); ++i) {
        // Characters run from 0x20 to 0xFFFF, so each fits the 16-bit list.
        if (numbers[i] < 0x20 || numbers[i] > 0xFFFF) return std::nullopt;
        size.glyphs.push_back(static_cast<std::uint16_t>(numbers[i]));
    }
    return size;
}

}  // namespace

// All or nothing: one bad line drops every size. A missing file gives none without a log line; any
// other problem is logged at Info.
std::vector<DisplaySize> read_kept_display(const fs::path& folder) {
    if (folder.empty()) return {};
    std::string why;
    const fs::path file = folder / kDisplayFileName;
    const std::optional<std::string> bytes = read_kept(file, why);
    std::vector<DisplaySize> sizes;
    // Because the text ends in a newline, every `find` in the loop finds one and
    // `remove_prefix(end + 1)` stays in bounds.
    bool whole = bytes.has_value() && bytes->size() <= kDisplayMaxBytes &&
                 bytes->starts_with(kDisplayMagic) && bytes->ends_with('\n');
    if (whole) {
        std::string_view rest = std::string_view(*bytes).substr(kDisplayMagic.size());
        while (whole && !rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::optional<DisplaySize> size = parse_display_line(rest.substr(0, end));
            // More than kMaxExpectedSizes lines rejects the file.
            whole = size.has_value() && sizes.size() < GuiFonts::kMaxExpectedSizes;
            if (whole) sizes.push_back(*size);
            rest.remove_prefix(end + 1);
        }
        if (!whole) why = "not in the expected form";
    } else if (bytes.has_value()) {
        why = "not in the expected form";
    }
    if (!whole) {
        if (!why.empty()) {
            log(LogLevel::Info, "gui-host: the kept display sizes in '%s' are not taken (%s)", file.c_str(),
                why.c_str());
        }
        return {};
    }
    return sizes;
}

// Writes only what `read_kept_display` takes back: sizes without characters are skipped, at most
// kMaxExpectedSizes sizes are written, and each is cut to kMaxExpectedGlyphs characters.
bool write_kept_display(const fs::path& folder, const std::vector<DisplaySize>& sizes) {
    if (folder.empty()) return false;
    std::string text(kDisplayMagic);
    std::size_t count = 0;
    for (const DisplaySize& size : sizes) {
        if (size.glyphs.empty() || count == GuiFonts::kMaxExpectedSizes) continue;
        ++count;
        text += std::to_string(static_cast<int>(size.face)) + ' ' + std::to_string(size.px);
        std::size_t glyphs = 0;
        for (const std::uint16_t c : size.glyphs) {
            if (glyphs++ == GuiFonts::kMaxExpectedGlyphs) break;
            char hex[8];
            // Lowercase hex, the only letters the parser accepts.
            std::snprintf(hex, sizeof hex, " %x", static_cast<unsigned>(c));
            text += hex;
        }
        text += '\n';
    }
    return disk::write_all(folder / kDisplayFileName, text.data(), text.size());
}

fs::path kept_fonts_folder() {
    return kept_files_folder("fonts");
}

// The program's version, ImGui's version from its header and from the library, the sizes of its
// glyph and character types, FreeType's version, and the system library's identity, separated by
// NUL bytes. It goes at the front of the key, so a change in any of them gives another key.
std::string font_builder_identity() {
    std::string identity = kProgramVersion;
    identity += '\0';
    identity += IMGUI_VERSION;
    identity += ' ' + std::to_string(IMGUI_VERSION_NUM) + ' ' + ImGui::GetVersion();
    identity += ' ' + std::to_string(sizeof(ImFontGlyph)) + ' ' + std::to_string(sizeof(ImWchar));
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) == 0) {
        FT_Int major = 0;
        FT_Int minor = 0;
        FT_Int patch = 0;
        FT_Library_Version(library, &major, &minor, &patch);
        FT_Done_FreeType(library);
        // Left out when FreeType cannot be started.
        identity += '\0' + std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    }
    identity += '\0';
    identity += system_library_identity("libfreetype.so.6");
    return identity;
}

// Appends the raw bytes of the atlas's settings and of every config setting that shapes the build
// to `builder_`, and returns the SHA-256 of the result as 64 hex digits. Each face's bytes enter
// only through their quick digest.
std::string KeptFontAtlas::key_digest(const ImFontAtlas& atlas) const {
    std::string key = builder_;
    const auto put = [&key](const auto& value) {
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    put(atlas.Flags);
    put(atlas.TexDesiredWidth);
    put(atlas.TexGlyphPadding);
    put(atlas.FontBuilderFlags);
    put(atlas.FontBuilderIO == ImGuiFreeType::GetBuilderForFreeType());
    put(atlas.Fonts.Size);
    // A face shared by several sizes is read once.
    std::map<const void*, std::uint64_t> faces;
    for (const ImFontConfig& config : atlas.ConfigData) {
        auto [face, added] = faces.try_emplace(config.FontData);
        // A config with no font data keeps digest 0 for its face.
        if (added && config.FontDataSize > 0) {
            face->second = quick_digest(static_cast<const std::uint8_t*>(config.FontData),
                                        static_cast<std::size_t>(config.FontDataSize));
        }
        // The index of the config's target font, or -1 when the atlas holds no such font.
        int font_index = -1;
        for (int i = 0; i < atlas.Fonts.Size; ++i) {
            if (atlas.Fonts[i] == config.DstFont) font_index = i;
        }
        put(face->second);
        put(config.FontDataSize);
        put(config.FontNo);
        put(config.SizePixels);
        put(config.OversampleH);
        put(config.OversampleV);
        put(config.PixelSnapH);
        put(config.GlyphExtraSpacing.x);
        put(config.GlyphExtraSpacing.y);
        put(config.GlyphOffset.x);
        put(config.GlyphOffset.y);
        put(config.GlyphMinAdvanceX);
        put(config.GlyphMaxAdvanceX);
        put(config.MergeMode);
        put(config.FontBuilderFlags);
        put(config.RasterizerMultiply);
        put(config.EllipsisChar);
        put(font_index);
        // The name up to its NUL or the end of its buffer.
        key.append(config.Name, strnlen(config.Name, sizeof config.Name));
        key += '\0';
        // Each range list is closed with a 0, so one config's ranges cannot run into the next
        // config's fields.
        for (const ImWchar* range = config.GlyphRanges; range != nullptr && *range != 0; ++range)
            put(*range);
        put(ImWchar{0});
    }
    return sha256_hex(key.data(), key.size());
}

// Clears the key first, so an early return leaves `hold` nothing to keep.
bool KeptFontAtlas::take(ImFontAtlas& atlas) {
    key_.clear();
    // No folder, no fonts, or an atlas already built: nothing is taken.
    if (folder_.empty() || atlas.Fonts.empty() || atlas.IsBuilt()) return false;
    // Worked out before the build, whose atlas `hold` keeps under it.
    key_ = key_digest(atlas);
    const fs::path file = folder_ / kFileName;
    std::string why;
    const std::optional<std::string> bytes = read_kept(file, why);
    bool other_key = false;
    std::optional<KeptAtlas> kept;
    if (bytes) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        const std::string_view text(*bytes);
        // The checks run from cheapest to dearest: magic, then key, then quick check, then full
        // parse. Only a different key is logged at Info; the others are Warnings.
        if (bytes->size() < kAtlasHeaderBytes || std::memcmp(data, kAtlasMagic, sizeof kAtlasMagic) != 0) {
            why = "not a kept atlas";
        } else if (text.substr(sizeof kAtlasMagic, kAtlasDigestBytes) != key_) {
            other_key = true;
            why = "of other fonts or another build";
        } else if (text.substr(sizeof kAtlasMagic + kAtlasDigestBytes, kAtlasCheckBytes) !=
                   check_of(text.substr(kAtlasHeaderBytes))) {
            why = "damaged";
        } else {
            kept = parse(Cursor(data + kAtlasHeaderBytes, bytes->size() - kAtlasHeaderBytes), atlas);
            if (!kept) why = "a number out of bounds";
        }
    }
    if (!kept) {
        if (!why.empty()) {
            log(other_key ? LogLevel::Info : LogLevel::Warning,
                "gui-host: the kept font atlas '%s' is not taken (%s): it is built anew", file.c_str(),
                why.c_str());
        }
        return false;
    }
    // Reached only after every check has passed.
    fill(atlas, *kept);
    return true;
}

// Writes the built atlas in the order `parse` reads it, but only when a `take` before the build
// set a key.
void KeptFontAtlas::hold(const ImFontAtlas& atlas) {
    held_.clear();
    // Kept under the key the take before the build worked out.
    if (key_.empty() || !atlas.IsBuilt() || atlas.TexPixelsAlpha8 == nullptr || atlas.TexWidth <= 0 ||
        atlas.TexHeight <= 0)
        return;
    std::string rest;
    put_u32(rest, static_cast<std::uint32_t>(atlas.TexWidth));
    put_u32(rest, static_cast<std::uint32_t>(atlas.TexHeight));
    put_u32(rest, static_cast<std::uint32_t>(kLineCount));
    put_f32(rest, atlas.TexUvScale.x);
    put_f32(rest, atlas.TexUvScale.y);
    put_f32(rest, atlas.TexUvWhitePixel.x);
    put_f32(rest, atlas.TexUvWhitePixel.y);
    for (const ImVec4& line : atlas.TexUvLines) {
        for (const float value : {line.x, line.y, line.z, line.w})
            put_f32(rest, value);
    }
    put_u32(rest, static_cast<std::uint32_t>(atlas.Fonts.Size));
    for (const ImFont* font : atlas.Fonts) {
        put_f32(rest, font->FontSize);
        put_f32(rest, font->Ascent);
        put_f32(rest, font->Descent);
        put_u32(rest, static_cast<std::uint32_t>(font->MetricsTotalSurface));
        put_u32(rest, static_cast<std::uint32_t>(font->ConfigDataCount));
        put_u32(rest, static_cast<std::uint32_t>(font->FallbackChar));
        put_u32(rest, static_cast<std::uint32_t>(font->EllipsisChar));
        put_u32(rest, static_cast<std::uint32_t>(font->Glyphs.Size));
        for (const ImFontGlyph& glyph : font->Glyphs) {
            put_u32(rest, glyph.Codepoint);
            // Bit 0 is Colored and bit 1 is Visible, the only bits `parse` accepts.
            put_u32(rest, glyph.Colored | (glyph.Visible << 1));
            for (const float value : {glyph.AdvanceX, glyph.X0, glyph.Y0, glyph.X1, glyph.Y1, glyph.U0,
                                      glyph.V0, glyph.U1, glyph.V1})
                put_f32(rest, value);
        }
    }
    rest.append(reinterpret_cast<const char*>(atlas.TexPixelsAlpha8),
                static_cast<std::size_t>(atlas.TexWidth) * static_cast<std::size_t>(atlas.TexHeight));
    // The key is copied, so a later `take` does not change the key `write` writes.
    held_key_ = key_;
    held_ = std::move(rest);
}

// The quick digest of the body after the header, as 16 hex digits.
std::string KeptFontAtlas::check_of(std::string_view rest) {
    return hex64(quick_digest(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
}

// Writes magic, key, check and body, then clears what is held, so each `hold` is written at most
// once.
void KeptFontAtlas::write() {
    if (held_.empty()) return;
    std::string kept(kAtlasMagic, sizeof kAtlasMagic);
    kept += held_key_;
    kept += check_of(held_);
    kept += held_;
    held_.clear();
    // Through a new file renamed over the kept one (a link there is replaced, never followed).
    if (write_failed_ || disk::write_all(folder_ / kFileName, kept.data(), kept.size())) return;
    // Once set, later calls skip writing, so this warning appears at most once per object.
    write_failed_ = true;
    log(LogLevel::Warning, "gui-host: the font atlas cannot be kept in '%s': each start builds it",
        folder_.c_str());
}

}  // namespace velkoran::gui
