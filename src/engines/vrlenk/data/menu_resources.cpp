/*
 * Builds the menus' two bitmap fonts from the fonts parsed out of the game's executable. Both
 * loaders clear the record, read the executable into `executable`, and then run BuildFonts.
 * BuildFonts copies each font's glyph data into `glyph_bytes`, converts it and parses glyph
 * sprites that view those copies, and sets the two font pointers last. LoadGameMenuResources finds
 * the executable the profile names, logs a failed load, and warns about damaged fonts from the
 * parsed font data.
 */
#include "engines/vrlenk/data/menu_resources.h"

#include <string>

#include "engines/vrlenk/data/game_file_lookup.h"
#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/readable_text.h"

namespace vrlenk {

namespace {

// Glyph data is copied before the build because the build converts it in place and the sprites
// keep viewing it, so the parsed fonts in `executable` stay unconverted. Always succeeds; the
// pointers are set only after both fonts exist.
bool BuildFonts(int depth, MenuResources& out) {
    for (int i = 0; i < 2; ++i) {
        out.glyph_bytes[i] = out.executable.fonts[i].glyph_data;
        out.fonts[i] = BuildFont(out.executable.fonts[i], depth, out.glyph_bytes[i]);
    }
    out.font1 = &out.fonts[0];
    out.font2 = &out.fonts[1];
    return true;
}

// Resets the fonts and glyph bytes but leaves `executable` as it was.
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
    // Bounded by both the glyph count and the offset table, so glyphs without an offset stay empty
    // sprites.
    for (std::size_t i = 0; i < font.glyphs.size() && i < parsed.glyph_offsets.size(); ++i) {
        const std::uint32_t offset = parsed.glyph_offsets[i];
        if (offset == kMissingGlyph || offset >= glyph_bytes.size()) continue;
        // The span runs from the glyph's offset to the end of all the glyph bytes, and the sprite
        // parser gets that whole remainder.
        const std::span<std::uint8_t> rest = std::span<std::uint8_t>(glyph_bytes).subspan(offset);
        if (depth == 16) ConvertRleSprite555(rest);
        font.glyphs[i] = ParseRleSprite(rest.data(), rest.size());
    }
    return font;
}

bool LoadMenuResources(const std::filesystem::path& executable, const MenuAddresses& addresses, int depth,
                       MenuResources& out) {
    // Clearing first means a failed read leaves both font pointers null.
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
    // Messages use the name of the file found, or the profile's name when no file was found.
    const std::string name = path ? path->filename().string() : profile.exe_name;
    if (!loaded) {
        // Needed when no path was found, because the loader, which clears the record itself, never
        // ran in that case.
        Clear(out);
        Log("[warn] menu fonts/scene names not read from %s (menu text hidden)\n",
            velkoran::loggable_name(name).c_str());
        return false;
    }
    // A damaged font loses characters or draws garbage in the menus.
    for (int i = 0; i < 2; ++i)
        WarnProblems(name + ": menu font " + std::to_string(i + 1), FontProblems(out.executable.fonts[i]));
    return true;
}

}  // namespace vrlenk
