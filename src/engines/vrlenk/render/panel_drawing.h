#pragma once

#include <cstdint>
#include <span>

#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/world/scene.h"  // kItemCarried

// What the engine's draw hooks queue for the interface: the bottom panel with its buttons, volume knob and
// item slots into the overlay list, and the action panel's picture into the sprite list.
//
// The panel's pictures are fixed interface sprites 0-10:
//   0 background; 1 volume knob; 2, 3 scroll-back button pressed, normal; 4, 5 scroll-forward pressed,
//   normal; 6 first extra button; 7, 8 second extra button pressed, normal; 9, 10 third extra button
//   pressed, normal.
namespace vrlenk {

inline constexpr std::int32_t kPanelTop = 366;
inline constexpr ClipRect kPanelClip{0, kPanelTop, kFrameWidth - 1, kFrameHeight - 1};
inline constexpr ClipRect kFrameClip{0, 0, kFrameWidth - 1, kFrameHeight - 1};
inline constexpr int kPanelSlots = 5;
inline constexpr std::int32_t kPanelSlotPitch = 64;
inline constexpr std::int32_t kVolumeKnobStep = 11;

// The panel button last acted on; it shows pressed for one frame.
struct PanelAction {
    static constexpr std::int32_t None = 0;
    static constexpr std::int32_t ScrollForward = 1;
    static constexpr std::int32_t ScrollBack = 2;
    static constexpr std::int32_t SecondExtra = 3;
    static constexpr std::int32_t ThirdExtra = 4;
};

// Where the panel's pictures are drawn (screen pixels, top-left corners); the game profile supplies them.
struct PanelPositions {
    std::int32_t scroll_back_x = 0;
    std::int32_t scroll_back_y = 0;
    std::int32_t scroll_forward_x = 0;
    std::int32_t scroll_forward_y = 0;
    std::int32_t knob_base_x = 0;  // the knob at volume 0; each level moves it 11 pixels right
    std::int32_t knob_y = 0;
    std::int32_t slot_x = 0;  // the first item slot; the others follow 64 pixels apart
    std::int32_t slot_y = 0;
    bool extra_buttons = false;  // the game has the three extra buttons
    std::int32_t first_extra_x = 0;
    std::int32_t first_extra_y = 0;
    std::int32_t second_extra_x = 0;
    std::int32_t second_extra_y = 0;
    std::int32_t third_extra_x = 0;
    std::int32_t third_extra_y = 0;
};

// The interface panel's state that its drawing reads and writes.
struct PanelState {
    std::int32_t last_action = PanelAction::None;  // set by the panel's actions, cleared by each drawing
    std::int32_t first = 0;                        // carried items scrolled out to the left
    std::int32_t slots_shown = 0;                  // written by each drawing
};

// The pop-up action panel: open, which picture (variant 2 the second, anything else the first) and where.
struct ActionPanel {
    bool open = false;
    std::int32_t variant = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Appends {sprite, its palette, mode 1, (x, y), clip (0, 366, 799, 599)} unless the sprite is empty.
void QueuePanelItem(DrawList& list, const InterfaceSprite& sprite, std::int32_t x, std::int32_t y);

// The overlay hook's work: background at (0, 366); the scroll buttons and, when the layout has them, the
// extra buttons (pressed for the last action); the knob at knob base x + 11 x volume; then up to five item
// slots: the carried items (state bit 0x40, in item order) after the first `panel.first` of them, each at
// the next slot, drawn when its index has an item sprite. Sets slots shown and clears the last action.
void QueuePanel(DrawList& list, const InterfaceSprites& sprites, std::span<const std::uint8_t> item_states,
                PanelState& panel, std::int32_t volume, const PanelPositions& positions);

// The sprite hook's work: while the action panel is open, its picture for the variant at its position,
// clipped to the frame, unless that picture is empty.
void QueueActionPanel(DrawList& list, const InterfaceSprite& first, const InterfaceSprite& second,
                      const ActionPanel& panel);

}  // namespace vrlenk
