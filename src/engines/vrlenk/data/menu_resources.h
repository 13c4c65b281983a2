#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "engines/vrlenk/data/game_executable.h"
#include "engines/vrlenk/gfx/bitmap_font.h"

// The menus' two bitmap fonts and the scene names, made from the game's executable once at start-up.
namespace vrlenk {

struct GameProfile;

// Held by the engine for its lifetime. The fonts' glyph sprites view the glyph bytes held here, and the
// two pointers point at the fonts held here, so the record stays where it was made.
struct MenuResources {
    MenuResources() = default;
    MenuResources(const MenuResources&) = delete;
    MenuResources& operator=(const MenuResources&) = delete;

    // Both set by a successful load, else null: the menus then draw no text.
    const BitmapFont* font1 = nullptr;
    const BitmapFont* font2 = nullptr;
    ExecutableResources executable;
    BitmapFont fonts[2];
    // The fonts' glyph bytes, converted to the frame's colours.
    std::vector<std::uint8_t> glyph_bytes[2];

    std::span<const std::uint8_t> SceneNames() const { return executable.scene_names; }
};

// A font over `glyph_bytes` (a copy of the parsed font's glyph data, which the font's sprites then view).
// At depth 16 each present glyph's pixels are converted in place from RGB555 to RGB565 first; a missing
// glyph, or one whose offset lies outside the bytes, is an empty sprite.
BitmapFont BuildFont(const ExecutableFont& parsed, int depth, std::vector<std::uint8_t>& glyph_bytes);

// Reads the executable and builds both fonts. False, with both font pointers null, when the executable
// could not be read; nothing is logged here.
bool LoadMenuResources(const std::filesystem::path& executable, const MenuAddresses& addresses, int depth,
                       MenuResources& out);
bool LoadMenuResources(std::span<const std::uint8_t> executable_bytes, const MenuAddresses& addresses,
                       int depth, MenuResources& out);

// The engine's start-up step: the executable the profile names, found in the game folder whatever its
// letter case, read at the profile's addresses at depth 16. On failure logs
// "[warn] menu fonts/scene names not read from <name> (menu text hidden)" and the game goes on without
// menu texts.
bool LoadGameMenuResources(const std::filesystem::path& game_folder, const GameProfile& profile,
                           MenuResources& out);

}  // namespace vrlenk
