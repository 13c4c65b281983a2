#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "engines/vrlenk/gfx/bitmap_font.h"
#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/gfx/rle_sprite.h"

// The save and load lists: a background picture and one row of text per save slot, the row under the
// pointer in the highlight font; in the save list that row shows the name being typed.
namespace vrlenk {

// Where the rows lie on the screen; the game profile supplies them. Row i spans left x to right x and
// top y + i x pitch to that + height, edges included.
struct SaveListRows {
    std::int32_t left_x = 0;
    std::int32_t right_x = 0;
    std::int32_t top_y = 0;
    std::int32_t pitch = 0;
    std::int32_t height = 0;
    std::int32_t count = 0;
};

// What the list draws with: the background (SAVE.RES or LOAD.RES) and the two menu fonts (either may be
// missing; its rows then stay blank).
struct SaveListAssets {
    RleSprite background;
    PaletteView palette;
    const BitmapFont* highlight_font = nullptr;
    const BitmapFont* normal_font = nullptr;
};

// One per engine; re-initialised each time the save or load list opens.
struct SaveList {
    static constexpr std::size_t kNameBytes = 64;
    // Called with the row chosen.
    using RowAction = std::function<void(std::int32_t row)>;
    // The name stored in a row's slot (NUL-terminated, code page 866, alive until the frame is drawn), or
    // null for none.
    using RowName = std::function<const char*(std::int32_t row)>;

    bool save_mode = false;  // the save list (rows can be named), else the load list
    std::int32_t hovered_row = -1;
    std::array<char, kNameBytes> name{};  // the name being typed for a save, NUL-terminated
    RowAction save_action;
    RowAction load_action;
    std::int32_t background_x = 0;
    std::int32_t background_y = 0;
    SaveListRows rows;

    // Sets the mode and the hovered row for the pointer at (x, y).
    void SetMode(bool save, std::int32_t x, std::int32_t y);
    // The hovered row for the pointer at (x, y): the first row holding the point, else -1.
    void Hover(std::int32_t x, std::int32_t y);
    // On a press over a row, the save action (save list) or the load action (load list) for that row.
    void Select(bool pressed) const;
    // The background into the sprite list and each row's text into the text list: the hovered row in the
    // highlight font, the others in the normal font; the hovered row of the save list shows the typed
    // name, every other row the name `row_name` gives, each cut to its row. Rows without a font or a text
    // are left out.
    void Queue(DrawList& sprites, DrawList& texts, const SaveListAssets& assets,
               const RowName& row_name) const;
};

// The scene's name as the default name of a new save: the scene-name table's 32-byte slot of (chapter,
// scene), both from 1, at (chapter - 1) x 640 + (scene - 1) x 32, copied up to its NUL, 32 characters,
// the buffer's size - 1 or the end of the table, whichever comes first, and NUL-terminated. A slot outside
// the table gives an empty name; an empty buffer is left alone.
void DefaultSaveName(std::span<const std::uint8_t> table, int chapter, int scene, std::span<char> buffer);

}  // namespace vrlenk
