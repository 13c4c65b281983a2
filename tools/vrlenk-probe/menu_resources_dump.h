#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engines/vrlenk/data/menu_resources.h"

// What the executable's menu resources look like, for the developer tools: the glyphs of both fonts as
// a picture and the scene names as text.
namespace vrlenk {

// 8-bit RGBA, rows from the top.
struct RgbaPicture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The glyphs of font 1, then of font 2, on grey in lines of 32: glyph g of a font sits in column g % 32
// of its line g / 32, each cell as wide as the font's widest glyph plus 2. A missing glyph leaves its cell
// empty. Empty when neither font has a glyph to show.
RgbaPicture FontStrip(const MenuResources& menu);

// FontStrip as a PNG file, written through a temporary file renamed over the target.
bool WriteFontStripPng(const MenuResources& menu, const std::filesystem::path& path);

// Every scene with a name, one line each in chapter and scene order: "<chapter>_<scene> <name>\n", the
// name in UTF-8.
std::string SceneNameListing(std::span<const std::uint8_t> scene_names);

}  // namespace vrlenk
