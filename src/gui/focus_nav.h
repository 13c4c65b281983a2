#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "gui/ui_tree.h"

namespace velkoran::gui {

// Keyboard focus: to the first element of a screen, cyclically with Tab, and spatially with the arrow
// keys by scoring every focusable element in the arrow's direction.
//
// Focusable: visible with all its ancestors, a tab stop, no "disabled" attribute, and a rectangle wider
// and taller than 0.
class FocusNav {
  public:
    static constexpr std::int32_t up = 0;
    static constexpr std::int32_t down = 1;
    static constexpr std::int32_t left = 2;
    static constexpr std::int32_t right = 3;

    // The focusable elements inside root (not root itself), in document order.
    static std::vector<UiElement*> collect(const UiElement& root);
    static void collect(const UiElement& root, std::vector<UiElement*>& out);
    // Focuses with a visible focus ring and scrolls the element into view with the least movement.
    static bool focus(UiElement* element);
    // The first focusable element with "data-autofocus", else the first one.
    static bool focus_first(UiElement* root);
    // Tab wraps around in both directions; from nothing (or from outside) to the first or the last.
    static bool tab(UiElement* root, UiElement* current, bool forward);
    // Spatial move; from nothing, from root or from outside root it is `focus_first`. False when
    // nothing lies in that direction (focus stays).
    static bool move(UiElement* root, UiElement* current, std::int32_t direction);
    // Index of the best candidate in the direction from `from`, or -1.
    static int best_candidate(const UiRect& from, std::span<const UiRect> candidates, std::int32_t direction);
};

}  // namespace velkoran::gui
