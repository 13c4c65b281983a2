#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/world/visible_object.h"

namespace tamrel {

// A screen-fixed sprite (the toolbar picture) that lays tool sprites out in a grid of cells over itself
// and scrolls through them. Made hidden, with cursor 0 and z 3, with no tools and scroll 0.
//
// The tools are sprites the scene registry owns; the toolbar only points at them, in the order added.
// A tool is placed only while it is enabled and not scrolled past; the rest are hidden.
class CToolbar : public VisibleObject {
  public:
    // The saved tool flags: one byte per tool for the first this many tools.
    static constexpr std::size_t kToolFlagBytes = 200;

    CToolbar(std::string name_, std::int32_t columns_, std::int32_t rows_, std::int32_t cell_width_,
             std::int32_t cell_height_, std::int32_t origin_x_, std::int32_t origin_y_);

    std::int32_t kind() const override { return object_kind::kToolbar; }
    // The sprite's body, then the 200 tool-flag bytes: the tools' enabled flags as 0 or 1 for the tools
    // there are, the bytes the last load read for the rest.
    void save(velkoran::WriteStream& out) const override;
    // The flags of tools that do not exist yet stay in saved_flags for the next save.
    void load(velkoran::ReadStream& in) override;
    std::size_t memory_estimate() const override;
    // Shows the toolbar and its enabled tools, and arranges them when its frame is bound.
    void show() override;
    // Hides the toolbar and every tool, enabled or not.
    void hide() override;

    // Appends a tool, disabled until a script enables it.
    void add_item(StableSpriteObject* tool);
    std::size_t item_count() const { return items.size(); }
    // False, null or 0 (or nothing done) for an index out of range.
    bool enabled_at(std::int32_t i) const;
    void set_enabled(std::int32_t i, bool enabled_);
    StableSpriteObject* item_at(std::int32_t i) const;
    std::int32_t item_x_at(std::int32_t i) const;
    std::int32_t item_y_at(std::int32_t i) const;
    // The first tool whose name equals `name` byte for byte (case counts); -1 when none.
    std::int32_t find_item(std::string_view name) const;
    // Moves the scroll offset by n enabled tools, never below 0.
    void scroll_by(std::int32_t n);
    // Places the tools in the grid from its first cell, which the frame's placement pair and the origin
    // fix: disabled tools and the first `scroll` enabled ones are hidden, the next fill the cells row by
    // row. False as soon as the last cell is filled (every tool after it is hidden), whether or not more
    // tools follow; true otherwise.
    bool arrange();
    // Arranges while the toolbar is visible and its frame is bound; true otherwise.
    bool relayout();
    // The name of the placed, visible, enabled tool whose cell holds canvas point (x, y) (strictly within
    // half a cell of its centre, measured from the canvas centre); empty when none.
    std::string tool_at(std::int32_t x, std::int32_t y) const;

    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t cell_width = 0;   // between tool centres, left to right
    std::int32_t cell_height = 0;  // between tool centres, rows going down
    std::int32_t origin_x = 0;     // the first cell from the picture's top-left corner
    std::int32_t origin_y = 0;
    std::int32_t scroll = 0;  // enabled tools skipped before the first placed one
    std::vector<StableSpriteObject*> items;
    std::vector<std::uint8_t> enabled;
    std::array<std::uint8_t, kToolFlagBytes> saved_flags{};
    // Centre coordinates each tool was given by the last arrangement that placed it.
    std::vector<std::int32_t> item_x;
    std::vector<std::int32_t> item_y;

  private:
    bool in_range(std::int32_t i) const { return i >= 0 && static_cast<std::size_t>(i) < items.size(); }
};

}  // namespace tamrel
