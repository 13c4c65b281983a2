/*
 * Turns the game profile's layout values into the panel's hit areas, finds the panel target under
 * a screen point, and carries out a click on one. HitTest depends on `slots_shown`, which the
 * panel's drawing writes each frame, so slots count only as far as the last drawing filled them.
 * Act sets `last_action` and moves `first`; the next drawing reads both to pick pressed pictures
 * and the first carried item shown, then clears `last_action`. HitTest checks slots, extra
 * buttons, scroll buttons and the volume strip in that order, so where areas overlap the earlier
 * one wins.
 */
#include "engines/vrlenk/render/interface_panel.h"

namespace vrlenk {

namespace {

// Reads four consecutive layout values in PanelRect's field order x0, x1, y0, y1, so `layout[at +
// 3]` must exist.
PanelRect RectAt(const UiLayout& layout, std::size_t at) {
    return {layout[at], layout[at + 1], layout[at + 2], layout[at + 3]};
}

}  // namespace

// Indices 18-21, 22-25, 29-32, 33-36 and 37-40 each hold one rectangle; the rest are single edges
// or, at 8, a nonzero flag.
PanelHitAreas PanelHitAreasFrom(const UiLayout& layout) {
    PanelHitAreas areas;
    areas.volume_left = layout[4];
    areas.extra_buttons = layout[8] != 0;
    areas.slot_left = layout[15];
    areas.slot_top = layout[16];
    areas.slot_bottom = layout[17];
    areas.scroll_back = RectAt(layout, 18);
    areas.scroll_forward = RectAt(layout, 22);
    areas.volume_right = layout[26];
    areas.volume_top = layout[27];
    areas.volume_bottom = layout[28];
    areas.first_extra = RectAt(layout, 29);
    areas.second_extra = RectAt(layout, 33);
    areas.third_extra = RectAt(layout, 37);
    areas.panel_top = layout[41];
    return areas;
}

std::optional<std::int32_t> InterfacePanel::HitTest(std::int32_t x, std::int32_t y,
                                                    const PanelHitAreas& areas) const {
    // Held in 64 bits so `slot_left + 64 x slots` cannot wrap for any layout value.
    const std::int64_t slots = state_.slots_shown;
    if (slots > 0 && areas.slot_top < y && y < areas.slot_bottom && areas.slot_left < x &&
        x < std::int64_t{areas.slot_left} + kPanelSlotPitch * slots) {
        // All edges are exclusive, so the offset is at least 1. Example: slot_left 100, x 230
        // gives (230 - 100) / 64 = 2, i.e. kPanelSlot + 2, the third slot shown.
        return kPanelSlot + static_cast<std::int32_t>((std::int64_t{x} - areas.slot_left) / kPanelSlotPitch);
    }
    // Extra buttons are tested only when the layout has them, and before the scroll buttons.
    if (areas.extra_buttons) {
        if (areas.first_extra.Contains(x, y)) return kPanelFirstExtra;
        if (areas.second_extra.Contains(x, y)) return kPanelSecondExtra;
        if (areas.third_extra.Contains(x, y)) return kPanelThirdExtra;
    }
    if (areas.scroll_back.Contains(x, y)) return kPanelScrollBack;
    if (areas.scroll_forward.Contains(x, y)) return kPanelScrollForward;
    // The low half is the volume level under the pointer. Example: volume_left 500, x 534 gives 34
    // / 11 = 3, i.e. kPanelVolume + 3.
    if (areas.volume_left < x && x < areas.volume_right && areas.volume_top < y && y < areas.volume_bottom)
        return kPanelVolume +
               static_cast<std::int32_t>((std::int64_t{x} - areas.volume_left) / kVolumeKnobStep);
    // Strictly below the panel's top but on no control: the pointer is on the panel, not the
    // scene.
    if (y > areas.panel_top) return kPanelNoControl;
    return std::nullopt;
}

// Volume and the first extra button leave `last_action` alone, so they never show pressed; every
// hook is optional and an empty one is skipped.
void InterfacePanel::Act(std::int32_t code, std::int32_t value) {
    switch (code) {
        case kPanelVolume:
            if (hooks_.volume) hooks_.volume(value);
            break;
        case kPanelFirstExtra:
            if (hooks_.first_extra) hooks_.first_extra();
            break;
        case kPanelSlot:
            // The slot index is relative to the row shown. Example: first 2 and slot 1 choose the
            // carried item at position 3.
            if (hooks_.slot_chosen) hooks_.slot_chosen(value + state_.first);
            break;
        case kPanelScrollBack:
            state_.last_action = PanelAction::ScrollBack;
            // Scrolling back stops at the first carried item; the action is still recorded, so the
            // button shows pressed.
            if (state_.first > 0) --state_.first;
            break;
        case kPanelSecondExtra:
            state_.last_action = PanelAction::SecondExtra;
            if (hooks_.second_extra) hooks_.second_extra();
            break;
        case kPanelScrollForward:
            // Only a full row of slots can have more items after it.
            state_.last_action = PanelAction::ScrollForward;
            if (state_.slots_shown == kPanelSlots) ++state_.first;
            break;
        case kPanelThirdExtra:
            state_.last_action = PanelAction::ThirdExtra;
            if (hooks_.third_extra) hooks_.third_extra();
            break;
        default:
            break;
    }
}

}  // namespace vrlenk
