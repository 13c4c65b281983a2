/*
 * Hit-tests, selects and draws the rows of the save and load lists, and builds a new save's
 * default name. Hover stores the row under the pointer in `hovered_row`; Select acts on that row,
 * and Queue uses it to choose font and text. So Hover, or SetMode, must run with the current
 * pointer before Select or Queue. Row positions are computed in 64 bits and clamped to int32 only
 * when handed to the draw list, so any profile values stay in range.
 */
#include "engines/vrlenk/render/save_list.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "engines/vrlenk/data/game_executable.h"
#include "engines/vrlenk/render/panel_drawing.h"

namespace vrlenk {

namespace {

// Row i's top edge, in 64 bits so no layout can wrap it.
std::int64_t RowTop(const SaveListRows& rows, std::int32_t i) {
    // Example: top_y 100, pitch 30 and i 2 give 160.
    return std::int64_t{rows.top_y} + std::int64_t{i} * rows.pitch;
}

// Saturates rather than wraps: values past the int32 range become its minimum or maximum.
std::int32_t ToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Where row i's text may draw: across the row, and down to the next row (a font may stand taller than
// the row's hit area). A name of any length is cut there, never drawn over the list's frame.
ClipRect RowClip(const SaveListRows& rows, std::int32_t i) {
    const std::int64_t top = RowTop(rows, i);
    // The clip reaches one pixel short of the next row when the pitch exceeds the height. Example:
    // height 20, pitch 30 gives bottom = top + 29; a height past pitch - 1 is used as is.
    const std::int64_t bottom = top + std::max<std::int64_t>(rows.height, std::int64_t{rows.pitch} - 1);
    return ClipRect{rows.left_x, ToInt32(top), rows.right_x, ToInt32(bottom)};
}

}  // namespace

// Re-runs Hover so the hovered row fits the pointer as the list opens.
void SaveList::SetMode(bool save, std::int32_t x, std::int32_t y) {
    save_mode = save;
    Hover(x, y);
}

void SaveList::Hover(std::int32_t x, std::int32_t y) {
    // Reset first, so a pointer outside every row, or a list with no rows, leaves -1.
    hovered_row = -1;
    // Both side edges belong to the rows.
    if (x < rows.left_x || x > rows.right_x) return;
    for (std::int32_t i = 0; i < rows.count; ++i) {
        const std::int64_t top = RowTop(rows, i);
        // Edges are inclusive and the scan runs from row 0, so where rows overlap (height at least
        // pitch) the lower-numbered row wins.
        if (y >= top && y <= top + rows.height) {
            hovered_row = i;
            return;
        }
    }
}

void SaveList::Select(bool pressed) const {
    // Only a press over a row acts; with the pointer off the rows nothing is called.
    if (!pressed || hovered_row < 0) return;
    const RowAction& action = save_mode ? save_action : load_action;
    // An unset action makes the press do nothing.
    if (action) action(hovered_row);
}

void SaveList::Queue(DrawList& sprites, DrawList& texts, const SaveListAssets& assets,
                     const RowName& row_name) const {
    // A background with zero width or height, as when its resource is missing, is not queued; the
    // rows still are.
    if (assets.background.width != 0 && assets.background.height != 0) {
        DrawItem background;
        background.sprite = assets.background;
        background.palette = assets.palette;
        background.mode = DrawMode::Indexed;
        background.x = background_x;
        background.y = background_y;
        background.clip = kFrameClip;
        sprites.Add(background);
    }
    for (std::int32_t i = 0; i < rows.count; ++i) {
        const bool hovered = i == hovered_row;
        const BitmapFont* font = hovered ? assets.highlight_font : assets.normal_font;
        // In save mode the hovered row shows the typed name instead of the stored one; without a
        // `row_name` function every other row has no text.
        const char* text = hovered && save_mode ? name.data() : row_name ? row_name(i) : nullptr;
        // An empty string counts as no text, so a hovered save row shows blank until a name is
        // typed.
        if (font == nullptr || text == nullptr || *text == '\0') continue;
        DrawItem item;
        item.font = font;
        item.text = text;
        item.mode = DrawMode::Direct;
        item.x = rows.left_x;
        // Rows pushed past the int32 range by an odd layout are clamped, not wrapped.
        item.y = ToInt32(RowTop(rows, i));
        item.clip = RowClip(rows, i);
        texts.Add(item);
    }
}

void DefaultSaveName(std::span<const std::uint8_t> table, int chapter, int scene, std::span<char> buffer) {
    // No byte is written, not even a NUL, into an empty buffer.
    if (buffer.empty()) return;
    const std::string_view slot = SceneName(table, chapter, scene);
    // One byte is kept for the NUL. Example: a 16-byte buffer and a 20-character name copy 15
    // characters.
    const std::size_t length = std::min(slot.size(), buffer.size() - 1);
    std::copy_n(slot.begin(), length, buffer.begin());
    buffer[length] = '\0';
}

}  // namespace vrlenk
