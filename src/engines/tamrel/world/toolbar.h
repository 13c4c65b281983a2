#pragma once

#include <cstdint>
#include <string>

#include "engines/tamrel/world/visible_object.h"

namespace tamrel {

// A screen-fixed sprite (the toolbar picture) that lays tool sprites out in a grid over itself. Made
// hidden, with cursor 0 and z 3. Its grid, tools, scrolling and saved tool flags come with the toolbars.
class CToolbar : public VisibleObject {
  public:
    CToolbar(std::string name_, std::int32_t columns_, std::int32_t rows_, std::int32_t cell_width_,
             std::int32_t cell_height_, std::int32_t origin_x_, std::int32_t origin_y_)
        : VisibleObject(std::move(name_), 0, 3, false),
          columns(columns_),
          rows(rows_),
          cell_width(cell_width_),
          cell_height(cell_height_),
          origin_x(origin_x_),
          origin_y(origin_y_) {
        set_screen_fixed(true);
    }

    std::int32_t kind() const override { return object_kind::kToolbar; }

    std::int32_t columns = 0;
    std::int32_t rows = 0;
    std::int32_t cell_width = 0;
    std::int32_t cell_height = 0;
    std::int32_t origin_x = 0;
    std::int32_t origin_y = 0;
};

}  // namespace tamrel
