#pragma once

// Clicks on the pause menu's buttons as a player makes them over a running game: the point of the game's
// canvas (where the game's input events are) over the middle of a button of the menu's context.
// Header-only; whoever includes it links velkoran_gui_overlay.

#include <cmath>
#include <string_view>
#include <utility>

#include "gui/overlay/esc_menu_overlay.h"
#include "gui/ui_tree.h"
#include "support/scripted_input_backend.h"

namespace velkoran::test {

// The rectangle of the menu's element with that id, in the context's pixels; empty when there is none.
inline gui::UiRect rect_of(const gui::EscMenuOverlay& overlay, std::string_view id) {
    const gui::UiElement* element = overlay.tree().get_element_by_id(id);
    return element != nullptr ? element->rect() : gui::UiRect{};
}

// The point of the game's canvas over the middle of a rectangle of the context.
inline std::pair<int, int> canvas_point(const gui::EscMenuOverlay& overlay, const gui::UiRect& r) {
    const gui::WindowSize context = overlay.context_size();
    const gui::WindowSize window = overlay.window_size();
    const float x =
        (r.left + r.right) * 0.5f * static_cast<float>(window.width) / static_cast<float>(context.width);
    const float y =
        (r.top + r.bottom) * 0.5f * static_cast<float>(window.height) / static_cast<float>(context.height);
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
}

inline void push_click(ScriptedInputBackend& input, const gui::EscMenuOverlay& overlay,
                       const gui::UiRect& r) {
    const auto [x, y] = canvas_point(overlay, r);
    input.push_click(x, y);
}

}  // namespace velkoran::test
