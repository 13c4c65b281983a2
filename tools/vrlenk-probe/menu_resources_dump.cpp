/*
 * Turns an executable's menu resources into things a developer can look at: the glyphs of both
 * menu fonts drawn on one picture, and the scene names as lines of text. GridOf sizes one font's
 * grid cells, and FontStrip stacks font 1's lines above font 2's. FontStrip draws them in 16-bit
 * colour through the engine's Canvas and then widens each pixel to 8-bit RGBA. WriteFontStripPng
 * encodes that picture to PNG in memory with stb_image_write and stores it with one write_all
 * call. SceneNameListing walks every chapter and scene slot and keeps the named ones.
 */
#include "vrlenk-probe/menu_resources_dump.h"

#include <stb_image_write.h>

#include <algorithm>

#include "engines/vrlenk/data/cp866.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "platform/file_system.h"

namespace vrlenk {

namespace {

constexpr int kGlyphsPerLine = 32;
constexpr std::uint16_t kBackground = 0x4208;  // dark grey, so black and white glyphs both show
// A glyph claiming a huge size is shown cut, so a strange font still gives a picture of sane size.
constexpr std::int32_t kMaxCellPixels = 64;

// The cell sizes include a one-pixel border on each side. lines is the number of 32-glyph rows the
// font takes.
struct FontGrid {
    const BitmapFont* font = nullptr;
    std::int32_t cell_width = 0;
    std::int32_t cell_height = 0;
    std::int32_t lines = 0;
};

// A null or glyphless font gives an all-zero grid, which adds no width or height to the picture.
// Otherwise each cell is the largest glyph side, capped at kMaxCellPixels, plus 2. For example,
// 100 glyphs whose widest is 9 pixels give cells 11 wide in (100 + 31) / 32 = 4 lines.
FontGrid GridOf(const BitmapFont* font) {
    FontGrid grid{font};
    if (font == nullptr || font->glyphs.empty()) return grid;
    for (const RleSprite& glyph : font->glyphs) {
        grid.cell_width = std::max<std::int32_t>(grid.cell_width, glyph.width);
        grid.cell_height = std::max<std::int32_t>(grid.cell_height, glyph.height);
    }
    grid.cell_width = std::min(grid.cell_width, kMaxCellPixels) + 2;
    grid.cell_height = std::min(grid.cell_height, kMaxCellPixels) + 2;
    grid.lines = static_cast<std::int32_t>((font->glyphs.size() + kGlyphsPerLine - 1) / kGlyphsPerLine);
    return grid;
}

}  // namespace

RgbaPicture FontStrip(const MenuResources& menu) {
    // The picture is as wide as the wider font's 32 cells and as tall as both fonts' lines
    // together. With cells 11 wide, that is 352 pixels.
    const FontGrid grids[] = {GridOf(menu.font1), GridOf(menu.font2)};
    RgbaPicture picture;
    for (const FontGrid& grid : grids) {
        picture.width = std::max(picture.width, grid.cell_width * kGlyphsPerLine);
        picture.height += grid.cell_height * grid.lines;
    }
    // With neither font holding a glyph, the result is an empty picture, which WriteFontStripPng
    // treats as failure.
    if (picture.width == 0 || picture.height == 0) return {};

    std::vector<std::uint16_t> frame(static_cast<std::size_t>(picture.width) * picture.height, kBackground);
    Canvas canvas;
    // The pitch is given in bytes: two per 16-bit pixel.
    canvas.SetTarget(frame.data(), picture.width * 2, picture.width, picture.height);
    std::int32_t top = 0;
    for (const FontGrid& grid : grids) {
        for (std::size_t g = 0; grid.font != nullptr && g < grid.font->glyphs.size(); ++g) {
            const auto column = static_cast<std::int32_t>(g % kGlyphsPerLine);
            const auto line = static_cast<std::int32_t>(g / kGlyphsPerLine);
            // Each glyph starts one pixel inside its cell. The clip keeps a glyph larger than 64
            // pixels within its own cell instead of spilling into its neighbours.
            const std::int32_t x = column * grid.cell_width + 1;
            const std::int32_t y = top + line * grid.cell_height + 1;
            canvas.SetClip(x, y, x + grid.cell_width - 3, y + grid.cell_height - 3);
            canvas.DrawRleDirect(grid.font->glyphs[g], x, y);
        }
        // The next font's rows begin below all the rows of this font.
        top += grid.cell_height * grid.lines;
    }

    picture.rgba.resize(frame.size() * 4);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::uint16_t c = frame[i];
        // Widens each 565 channel to 0-255. The 5-bit red and blue are scaled by 255 / 31 and the
        // 6-bit green by 255 / 63. kBackground, with red 8, green 16 and blue 8, becomes (65, 64,
        // 65). Alpha is always 255.
        picture.rgba[4 * i] = static_cast<std::uint8_t>((c >> 11) * 255 / 31);
        picture.rgba[4 * i + 1] = static_cast<std::uint8_t>(((c >> 5) & 0x3F) * 255 / 63);
        picture.rgba[4 * i + 2] = static_cast<std::uint8_t>((c & 0x1F) * 255 / 31);
        picture.rgba[4 * i + 3] = 255;
    }
    return picture;
}

bool WriteFontStripPng(const MenuResources& menu, const std::filesystem::path& path) {
    const RgbaPicture picture = FontStrip(menu);
    if (picture.rgba.empty()) return false;
    std::vector<std::uint8_t> png;
    // stb hands the encoded PNG over in chunks. Each chunk is appended to the vector passed as the
    // context pointer, so the whole file is in memory before anything is written.
    const auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    // stbi_write_png_to_func returns 0 on failure, and then no file is written.
    if (stbi_write_png_to_func(append, &png, picture.width, picture.height, 4, picture.rgba.data(),
                               picture.width * 4) == 0)
        return false;
    return velkoran::disk::write_all(path, png.data(), png.size());
}

// Chapters and scenes are both numbered from 1, and empty names are skipped. Chapter 2, scene 5
// gives the line "2_5 " followed by the name converted from CP866.
std::string SceneNameListing(std::span<const std::uint8_t> scene_names) {
    std::string listing;
    for (int chapter = 1; chapter <= kSceneNameChapters; ++chapter) {
        for (int scene = 1; scene <= kSceneNamesPerChapter; ++scene) {
            const std::string_view name = SceneName(scene_names, chapter, scene);
            if (name.empty()) continue;
            listing += std::to_string(chapter) + "_" + std::to_string(scene) + " " + Cp866ToUtf8(name) + "\n";
        }
    }
    return listing;
}

}  // namespace vrlenk
