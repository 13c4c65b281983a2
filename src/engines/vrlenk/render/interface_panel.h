#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/render/panel_drawing.h"

// The interface panel's controls at the bottom of the screen: which of them lies under the pointer, and
// what a click on one does. The panel's drawing reads and writes the same state.
namespace vrlenk {

// Panel targets (see pointer_resolver.h for the whole range of pointer targets).
inline constexpr std::int32_t kPanelVolume = 0x10000;
inline constexpr std::int32_t kPanelFirstExtra = 0x20000;
inline constexpr std::int32_t kPanelSlot = 0x30000;
inline constexpr std::int32_t kPanelScrollBack = 0x40000;
inline constexpr std::int32_t kPanelSecondExtra = 0x50000;
inline constexpr std::int32_t kPanelScrollForward = 0x60000;
inline constexpr std::int32_t kPanelThirdExtra = 0x70000;
inline constexpr std::int32_t kPanelNoControl = -1;

// A rectangle whose edges lie outside it: (x, y) is inside when x0 < x < x1 and y0 < y < y1.
struct PanelRect {
    std::int32_t x0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y0 = 0;
    std::int32_t y1 = 0;

    bool Contains(std::int32_t x, std::int32_t y) const { return x0 < x && x < x1 && y0 < y && y < y1; }
};

// The panel's hit areas in screen pixels, from the game profile's layout.
struct PanelHitAreas {
    std::int32_t volume_left = 0;  // each 11 pixels right of it is one volume level more
    bool extra_buttons = false;
    std::int32_t slot_left = 0;  // slots are 64 pixels wide
    std::int32_t slot_top = 0;
    std::int32_t slot_bottom = 0;
    PanelRect scroll_back;
    PanelRect scroll_forward;
    std::int32_t volume_right = 0;
    std::int32_t volume_top = 0;
    std::int32_t volume_bottom = 0;
    PanelRect first_extra;
    PanelRect second_extra;
    PanelRect third_extra;
    std::int32_t panel_top = 0;  // below it the pointer is on the panel
};

// The layout's values 4 (volume left) and 8 (extra buttons), which the drawing uses too, and 15-41.
PanelHitAreas PanelHitAreasFrom(const UiLayout& layout);

class InterfacePanel {
  public:
    struct Hooks {
        std::function<void(std::int32_t level)> volume;
        std::function<void()> first_extra;
        std::function<void()> second_extra;
        std::function<void()> third_extra;
        // The position of the chosen item among the carried ones.
        std::function<void(std::int32_t position)> slot_chosen;
    };

    explicit InterfacePanel(Hooks hooks = {}) : hooks_(std::move(hooks)) {}

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // The panel target at screen point (x, y): a control, -1 elsewhere below the panel's top, none above
    // it. Slots count only as far as the last drawing showed items.
    std::optional<std::int32_t> HitTest(std::int32_t x, std::int32_t y, const PanelHitAreas& areas) const;

    // A click on panel target `code` (its low 16 bits cleared) with its low half `value`.
    void Act(std::int32_t code, std::int32_t value);

    PanelState& State() { return state_; }
    const PanelState& State() const { return state_; }

  private:
    PanelState state_;
    Hooks hooks_;
};

}  // namespace vrlenk
