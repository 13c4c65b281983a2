#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gui/ui_tree.h"

namespace velkoran::gui::launcher {

// Keyboard and gamepad navigation of the settings screen: the arrow keys move between the section list,
// the rows of the active section, the back button of the top bar and the footer buttons; left and right
// on a row step its value. Every call reads the document anew; nothing is kept between calls.
class SettingsNav {
  public:
    enum Direction : std::int32_t { up = 0, down = 1, left = 2, right = 3, back = 4 };

    // Moves the focus or steps a value; true when the key was used.
    bool handle(std::int32_t direction, UiElement* focused);
    // Focuses the section `step` places after (before, for a negative step) the active one, which
    // shows it; false at either end of the list.
    bool step_section(std::int32_t step);
    // Focuses the active item of the section list; false without a document or an active item.
    bool focus_section(bool focus_visible);

    UiTree* document = nullptr;
    // Steps the row with that key by one (direction -1 or +1); true when the row took it.
    std::function<bool(const std::string& key, std::int32_t direction)> on_step;
};

}  // namespace velkoran::gui::launcher
