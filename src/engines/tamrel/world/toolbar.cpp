/*
 * Lays out tool sprites in a grid over a screen-fixed toolbar picture, keeps per-tool enabled
 * flags through saved games, and finds the tool under a pointer. items, enabled, item_x and item_y
 * are parallel vectors that add_item grows together, so one index is valid in all four. arrange
 * places the enabled tools after the first `scroll` of them row by row from the first cell, and
 * records each position for tool_at. tool_at therefore reflects only the last arrange, which show
 * and relayout run only once the picture's frame is bound.
 */
#include "engines/tamrel/world/toolbar.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engines/tamrel/resources/game_profile.h"

namespace tamrel {

namespace {

// Grid positions are worked out in double precision and saturated to int32, so that an absurd grid from
// a script or a damaged frame cannot overflow.
std::int32_t saturate(double value) {
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined behaviour.
    return static_cast<std::int32_t>(std::clamp(value, kLowest, kHighest));
}

// Null slots are tolerated because add_item accepts null tools.
void hide_tool(StableSpriteObject* tool) {
    if (tool != nullptr) tool->visible = false;
}

}  // namespace

CToolbar::CToolbar(std::string name_, std::int32_t columns_, std::int32_t rows_, std::int32_t cell_width_,
                   std::int32_t cell_height_, std::int32_t origin_x_, std::int32_t origin_y_)
    : VisibleObject(std::move(name_), 0, 3, false),
      columns(columns_),
      rows(rows_),
      cell_width(cell_width_),
      cell_height(cell_height_),
      origin_x(origin_x_),
      origin_y(origin_y_) {
    // Screen-fixed layout places the picture by its frame's placement pair, keeping its place on
    // the canvas as the camera moves.
    set_screen_fixed(true);
}

// Toolbar body: base body | visible body | u8 tool flags[200]
void CToolbar::save(velkoran::WriteStream& out) const {
    VisibleObject::save(out);
    // Starting from saved_flags writes bytes past the known tools back unchanged: with 12 tools,
    // bytes 12 to 199 keep what was last loaded.
    std::array<std::uint8_t, kToolFlagBytes> flags = saved_flags;
    const std::size_t known = std::min(enabled.size(), kToolFlagBytes);
    for (std::size_t i = 0; i < known; ++i)
        flags[i] = enabled[i] != 0 ? 1 : 0;
    out.write(flags.data(), flags.size());
}

void CToolbar::load(velkoran::ReadStream& in) {
    VisibleObject::load(in);
    // A file that ends early leaves the missing flags 0, as every value of a saved game.
    saved_flags.fill(0);
    // Only tools already added take the loaded flags; later add_item calls start at 0, and their
    // bytes stay in saved_flags for the next save.
    in.read(saved_flags.data(), saved_flags.size());
    const std::size_t known = std::min(enabled.size(), kToolFlagBytes);
    for (std::size_t i = 0; i < known; ++i)
        enabled[i] = saved_flags[i] != 0 ? 1 : 0;
}

std::size_t CToolbar::memory_estimate() const {
    return VisibleObject::memory_estimate() + items.capacity() * sizeof(StableSpriteObject*) +
           enabled.capacity() + (item_x.capacity() + item_y.capacity()) * sizeof(std::int32_t);
}

void CToolbar::show() {
    visible = true;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (enabled[i] != 0 && items[i] != nullptr) items[i]->visible = true;
    // arrange needs the frame's size and placement pair; it may hide tools again (scrolled off or
    // past the last row).
    if (has_frame()) arrange();
}

void CToolbar::hide() {
    visible = false;
    for (StableSpriteObject* tool : items)
        hide_tool(tool);
}

// A new tool starts disabled with position (0, 0) until arrange places it.
void CToolbar::add_item(StableSpriteObject* tool) {
    items.push_back(tool);
    enabled.push_back(0);
    item_x.push_back(0);
    item_y.push_back(0);
}

bool CToolbar::enabled_at(std::int32_t i) const {
    // Out-of-range indices give false here, nullptr or 0 in the getters below, and are ignored by
    // set_enabled.
    return in_range(i) && enabled[static_cast<std::size_t>(i)] != 0;
}

void CToolbar::set_enabled(std::int32_t i, bool enabled_) {
    if (in_range(i)) enabled[static_cast<std::size_t>(i)] = enabled_ ? 1 : 0;
}

StableSpriteObject* CToolbar::item_at(std::int32_t i) const {
    return in_range(i) ? items[static_cast<std::size_t>(i)] : nullptr;
}

std::int32_t CToolbar::item_x_at(std::int32_t i) const {
    return in_range(i) ? item_x[static_cast<std::size_t>(i)] : 0;
}

std::int32_t CToolbar::item_y_at(std::int32_t i) const {
    return in_range(i) ? item_y[static_cast<std::size_t>(i)] : 0;
}

std::int32_t CToolbar::find_item(std::string_view wanted) const {
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] != nullptr && items[i]->name == wanted) return static_cast<std::int32_t>(i);
    return -1;
}

void CToolbar::scroll_by(std::int32_t n) {
    // The sum is taken in double so a large n cannot overflow, and scroll never goes below 0:
    // scroll 2 and n = -5 give 0. Nothing is laid out again until relayout or show.
    scroll = saturate(std::max(0.0, static_cast<double>(scroll) + n));
}

bool CToolbar::arrange() {
    // The first cell's centre in centre coordinates (y up): the picture is centred on its placement
    // pair, so its top-left corner is at (px - W/2, py + H/2).
    const double px = frame.offset_x;
    const double py = frame.offset_y;
    // Halves of cell_width and cell_height use integer division (41 / 2 = 20). Example: cell_width
    // 40, origin_x 10, frame width 200, px 0 give floor(20 + 10 - 100 + 0.5) = -70.
    const std::int32_t x0 =
        saturate(std::floor(static_cast<double>(cell_width / 2) + origin_x - frame.width / 2 + px + 0.5));
    // Example: frame height 60, cell_height 40, origin_y 5, py 0 give floor(30 - 25 + 0.5) = 5.
    const std::int32_t y0 =
        saturate(std::floor(static_cast<double>(frame.height / 2) -
                            (static_cast<double>(cell_height / 2) + origin_y) + py + 0.5));
    if (items.empty()) return true;

    std::int32_t col = 0;
    std::int32_t row = 0;
    std::int64_t seen = 0;
    std::int32_t x = x0;
    std::int32_t y = y0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        StableSpriteObject* tool = items[i];
        // Short-circuit means seen counts only enabled tools, so disabled tools never use up the
        // scroll.
        if (enabled[i] == 0 || ++seen <= scroll) {
            hide_tool(tool);
            continue;
        }
        ++col;
        item_x[i] = x;
        item_y[i] = y;
        if (tool != nullptr) {
            tool->visible = true;
            // Anchoring to the view's centre clears frame_placed, so layout uses the position set
            // next.
            tool->set_screen_anchored(true);
            tool->set_position(x, y);
        }
        // col counts the cells used in this row. With columns 3, tools go to x0, x0 + cw and x0 +
        // 2cw, then wrap to x0 one cell_height lower, since y points up.
        if (col < columns) {
            x = saturate(static_cast<double>(x) + cell_width);
        } else {
            y = saturate(static_cast<double>(y) - cell_height);
            ++row;
            col = 0;
            x = x0;
        }
        // Once the rows are full, the remaining tools are hidden and false reports that not every
        // tool fitted.
        if (row >= rows) {
            for (std::size_t j = i + 1; j < items.size(); ++j)
                hide_tool(items[j]);
            return false;
        }
    }
    return true;
}

bool CToolbar::relayout() {
    // A hidden toolbar or an unbound frame counts as success and leaves the tools untouched.
    if (!visible || !has_frame()) return true;
    return arrange();
}

std::string CToolbar::tool_at(std::int32_t x, std::int32_t y) const {
    // The centre the tools are drawn around: that of the game's canvas.
    const CanvasSize canvas = canvas_size();
    const std::int64_t cx = canvas.width / 2;
    const std::int64_t cy = canvas.height / 2;
    const std::int64_t half_width = cell_width / 2;
    const std::int64_t half_height = cell_height / 2;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const StableSpriteObject* tool = items[i];
        if (enabled[i] == 0 || tool == nullptr || !tool->is_visible()) continue;
        // The pointer is turned into centre coordinates (x - cx, cy - y). Example: canvas 640x480
        // and pointer (330, 200) give (10, 40); a tool at (0, 40) with a 40x40 cell has |dx| 10 <
        // 20 and dy 0, so it is hit.
        const std::int64_t dx = item_x[i] - (std::int64_t{x} - cx);
        const std::int64_t dy = item_y[i] - (cy - y);
        // The tests are strict, so a point exactly on a cell's edge misses; an empty string means
        // no tool was hit.
        if (std::llabs(dx) < half_width && std::llabs(dy) < half_height) return tool->name;
    }
    return {};
}

}  // namespace tamrel
