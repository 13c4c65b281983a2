/*
 * Queues the interface's pictures into draw lists: the bottom panel into the overlay list and the
 * action panel's picture into the sprite list. QueuePanel reads and writes the PanelState that
 * InterfacePanel shares. It draws the button `last_action` names as pressed, then clears it so
 * that button shows pressed for one drawing only. It also records in `slots_shown` how many slots
 * it filled, which HitTest uses to decide which slots can be hit. Every panel picture goes through
 * QueuePanelItem, which skips empty sprites and clips to the panel area.
 */
#include "engines/vrlenk/render/panel_drawing.h"

#include <algorithm>
#include <limits>

namespace vrlenk {

namespace {

// Builds one indexed-mode item drawn with the sprite's own palette at (x, y) under the given clip.
DrawItem IndexedItem(const InterfaceSprite& sprite, std::int32_t x, std::int32_t y, const ClipRect& clip) {
    DrawItem item;
    item.sprite = sprite.sprite;
    item.palette = sprite.palette;
    item.mode = DrawMode::Indexed;
    item.x = x;
    item.y = y;
    item.clip = clip;
    return item;
}

// The volume comes from saved games too: a level far out of range puts the knob off the frame rather
// than past the range of a position.
std::int32_t KnobX(std::int32_t base_x, std::int32_t volume) {
    // The product is taken in 64 bits so any int32 volume fits before clamping. Example: base 600
    // and volume 3 give 633.
    const std::int64_t x = std::int64_t{base_x} + std::int64_t{kVolumeKnobStep} * volume;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(x, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void QueuePanelItem(DrawList& list, const InterfaceSprite& sprite, std::int32_t x, std::int32_t y) {
    // An empty sprite adds nothing, so a game lacking a picture just leaves that spot bare.
    if (sprite.Empty()) return;
    list.Add(IndexedItem(sprite, x, y, kPanelClip));
}

void QueuePanel(DrawList& list, const InterfaceSprites& sprites, std::span<const std::uint8_t> item_states,
                PanelState& panel, std::int32_t volume, const PanelPositions& at) {
    // Pressed pictures sit one index before their normal ones. Example: after ScrollBack sprite 2
    // is drawn, otherwise sprite 3.
    const auto pressed_or_normal = [&panel, &sprites](std::int32_t action,
                                                      int pressed) -> const InterfaceSprite& {
        return sprites.Fixed(panel.last_action == action ? pressed : pressed + 1);
    };
    // The background is queued first, ahead of every button, knob and slot item.
    QueuePanelItem(list, sprites.Fixed(0), 0, kPanelTop);
    QueuePanelItem(list, pressed_or_normal(PanelAction::ScrollBack, 2), at.scroll_back_x, at.scroll_back_y);
    QueuePanelItem(list, pressed_or_normal(PanelAction::ScrollForward, 4), at.scroll_forward_x,
                   at.scroll_forward_y);
    if (at.extra_buttons) {
        // The first extra button has one picture, since Act never records it as the last action.
        QueuePanelItem(list, sprites.Fixed(6), at.first_extra_x, at.first_extra_y);
        QueuePanelItem(list, pressed_or_normal(PanelAction::SecondExtra, 7), at.second_extra_x,
                       at.second_extra_y);
        QueuePanelItem(list, pressed_or_normal(PanelAction::ThirdExtra, 9), at.third_extra_x,
                       at.third_extra_y);
    }
    QueuePanelItem(list, sprites.Fixed(FixedSprite::VolumeKnob), KnobX(at.knob_base_x, volume), at.knob_y);

    std::int32_t skipped = 0;
    std::int32_t slots = 0;
    std::int32_t slot_x = at.slot_x;
    // Stops at five filled slots or at the end of the item states, whichever comes first.
    for (std::size_t index = 0; index < item_states.size() && slots < kPanelSlots; ++index) {
        if ((item_states[index] & kItemCarried) == 0) continue;
        // Skips the first `panel.first` carried items. Example: first 2 with carried items at
        // indices 1, 4, 7 and 9 skips 1 and 4 and fills slots with 7 and 9.
        if (skipped < panel.first) {
            ++skipped;
            continue;
        }
        // A carried item whose sprite is empty still takes its slot and counts, so the slots after
        // it keep their places and hit areas.
        QueuePanelItem(list, sprites.ItemSprite(static_cast<std::int64_t>(index)), slot_x, at.slot_y);
        slot_x += kPanelSlotPitch;
        ++slots;
    }
    // HitTest reads this until the next drawing; fewer than five also blocks scrolling forward in
    // Act.
    panel.slots_shown = slots;
    // Cleared after use, so a pressed button reverts on the next drawing unless another click sets
    // it again.
    panel.last_action = PanelAction::None;
}

void QueueActionPanel(DrawList& list, const InterfaceSprite& first, const InterfaceSprite& second,
                      const ActionPanel& panel) {
    if (!panel.open) return;
    // Only variant 2 selects the second picture; every other value, including 0, selects the
    // first.
    const InterfaceSprite& picture = panel.variant == 2 ? second : first;
    if (picture.Empty()) return;
    // Clipped to the whole frame rather than the panel area, so the pop-up may draw over the
    // scene.
    list.Add(IndexedItem(picture, panel.x, panel.y, kFrameClip));
}

}  // namespace vrlenk
