#include "engines/vrlenk/data/menu_resources.h"

#include <string>

#include "engines/vrlenk/data/game_file_lookup.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/gfx/engine_log.h"
#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

// The glyphs' pixels are stored as RGB555; the frame is RGB565. Each channel keeps its five bits.
void ConvertPixels555(std::span<std::uint8_t> pixels) {
    for (std::size_t at = 0; at + 1 < pixels.size(); at += 2) {
        const std::uint16_t v = velkoran::load_le16(pixels.data() + at);
        const auto converted = static_cast<std::uint16_t>(((v >> 5) << 6) | (v & 0x1F));
        pixels[at] = static_cast<std::uint8_t>(converted);
        pixels[at + 1] = static_cast<std::uint8_t>(converted >> 8);
    }
}

// Converts the opaque pixels of the serialised direct-colour sprite at the start of `sprite`, row by row
// as its row sizes lay them out. A row size of 0, a run that overruns its row or a row past the bytes
// stops the conversion there, so nothing outside the sprite's own rows is touched.
void ConvertGlyph555(std::span<std::uint8_t> sprite) {
    if (sprite.size() < 4) return;
    const std::size_t height = velkoran::load_le16(sprite.data() + 2);
    const std::size_t table_end = 4 + 2 * height;
    if (height == 0 || table_end > sprite.size()) return;
    std::size_t pos = table_end;
    for (std::size_t row = 0; row < height; ++row) {
        const std::size_t row_size = velkoran::load_le16(sprite.data() + 4 + 2 * row);
        if (row_size == 0 || row_size > sprite.size() - pos) return;
        std::size_t counter = row_size - 1;  // the row's end byte is passed over after its runs
        while (counter != 0) {
            const std::uint8_t control = sprite[pos];
            const std::size_t cost = (control & 0x80) != 0 ? 1 : 2 * std::size_t{control} + 1;
            if (cost > counter) return;
            if ((control & 0x80) == 0) ConvertPixels555(sprite.subspan(pos + 1, cost - 1));
            pos += cost;
            counter -= cost;
        }
        ++pos;
    }
}

bool BuildFonts(int depth, MenuResources& out) {
    for (int i = 0; i < 2; ++i) {
        out.glyph_bytes[i] = out.executable.fonts[i].glyph_data;
        out.fonts[i] = BuildFont(out.executable.fonts[i], depth, out.glyph_bytes[i]);
    }
    out.font1 = &out.fonts[0];
    out.font2 = &out.fonts[1];
    return true;
}

void Clear(MenuResources& out) {
    out.font1 = nullptr;
    out.font2 = nullptr;
    for (int i = 0; i < 2; ++i) {
        out.fonts[i] = BitmapFont{};
        out.glyph_bytes[i].clear();
    }
}

}  // namespace

BitmapFont BuildFont(const ExecutableFont& parsed, int depth, std::vector<std::uint8_t>& glyph_bytes) {
    BitmapFont font;
    font.first = parsed.first;
    font.missing_advance = parsed.missing_advance;
    font.glyphs.resize(parsed.glyph_count);
    for (std::size_t i = 0; i < font.glyphs.size() && i < parsed.glyph_offsets.size(); ++i) {
        const std::uint32_t offset = parsed.glyph_offsets[i];
        if (offset == kMissingGlyph || offset >= glyph_bytes.size()) continue;
        const std::span<std::uint8_t> rest = std::span<std::uint8_t>(glyph_bytes).subspan(offset);
        if (depth == 16) ConvertGlyph555(rest);
        font.glyphs[i] = ParseRleSprite(rest.data(), rest.size());
    }
    return font;
}

bool LoadMenuResources(const std::filesystem::path& executable, const MenuAddresses& addresses, int depth,
                       MenuResources& out) {
    Clear(out);
    return ReadExecutable(executable, addresses, out.executable) && BuildFonts(depth, out);
}

bool LoadMenuResources(std::span<const std::uint8_t> executable_bytes, const MenuAddresses& addresses,
                       int depth, MenuResources& out) {
    Clear(out);
    return ReadExecutable(executable_bytes, addresses, out.executable) && BuildFonts(depth, out);
}

bool LoadGameMenuResources(const std::filesystem::path& game_folder, const GameProfile& profile,
                           MenuResources& out) {
    const std::optional<std::filesystem::path> path = GameFilePath(game_folder, profile.exe_name);
    const bool loaded = path && LoadMenuResources(*path, MenuAddressesOf(profile), 16, out);
    if (!loaded) {
        Clear(out);
        const std::string name = path ? path->filename().string() : profile.exe_name;
        Log("[warn] menu fonts/scene names not read from %s (menu text hidden)\n", name.c_str());
    }
    return loaded;
}

}  // namespace vrlenk
