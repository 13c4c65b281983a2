#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/gfx/rle_sprite.h"
#include "engines/vrlenk/render/frame_record.h"
#include "engines/vrlenk/world/object.h"
#include "engines/vrlenk/world/perspective_table.h"
#include "engines/vrlenk/world/scene.h"

// The second family's frame: the scene's layers back to front, the objects and the hero of each layer in
// baseline order, the three draw lists, the blinds transition and the software cursor.
namespace vrlenk {

// Bit of HeroFrame::flags: the hero is drawn.
inline constexpr std::uint8_t kHeroFrameVisible = 0x40;
// The hero model's frame height: a hero at perspective scale s is drawn trunc(s x 249) rows tall.
inline constexpr double kHeroFrameHeight = 249.0;
// While the panel is shown the scene ends at this row; the panel covers what lies below.
inline constexpr std::int32_t kSceneBottomWithPanel = 470;
inline constexpr std::int32_t kCursorSide = 32;
inline constexpr std::int32_t kFallbackCursorSide = 10;
// An object's baseline is at most 32767 + 65535; a hero placed lower sorts with the lowest objects.
inline constexpr std::int32_t kMaxBaseline = 32767 + 65535;

// The drawable part of the hero, filled by the engine from the walking hero before each frame.
struct HeroFrame {
    RleSprite frame;  // indexed
    PaletteView palette;
    std::int32_t x = 0;             // left edge, in walking-layer coordinates
    std::int32_t drawn_height = 0;  // from the top of the frame to the feet
    std::int32_t top = 0;           // the frame's top row
    std::uint8_t flags = 0;
};

// One thing to draw in baseline order.
struct DepthEntry {
    static constexpr std::int32_t kHero = -1;  // any other kind is the object's kind (1, 3 or 4)

    const Object* object = nullptr;  // null for the hero
    std::int32_t x = 0;              // screen position of the top-left corner
    std::int32_t y = 0;
    std::int32_t kind = 0;
};

// The engine keeps one for its lifetime and sets the inputs before every frame; the depth buckets, the
// cursor background and the hooks persist. Main thread only.
class SceneRenderer {
  public:
    // Inputs, set before every frame. The objects, layers, hero and perspective must outlive the frame.
    std::span<const Object> objects;
    std::span<const SceneLayer> layers;
    const HeroFrame* hero = nullptr;
    const PerspectiveTable* perspective = nullptr;
    std::int32_t cursor_x = 0;
    std::int32_t cursor_y = 0;
    bool panel_shown = false;
    // The blinds transition: 5 starts opening, -5 closing; each drawn scene frame moves it on, 0 is idle.
    std::int32_t blinds = 0;
    // Indexed; an empty sprite draws a white 10 by 10 square instead.
    RleSprite cursor_sprite;
    PaletteView cursor_palette;
    bool cursor_shown = true;

    // Filled during a frame, played back in this order and emptied by Render.
    DrawList sprite_list;
    DrawList overlay_list;
    DrawList text_list;
    // Called by DrawScene: the overlay hook while the panel is shown, the sprite hook always.
    std::function<void(DrawList&)> overlay_hook;
    std::function<void(DrawList&)> sprite_hook;

    // One frame. Modes 1, 3 and 4 draw the scene; every mode erases the previous cursor, plays back the
    // lists and draws the cursor over a freshly saved background.
    void Render(Canvas& canvas, std::int32_t mode);
    // Writes down what a Render in `mode` would draw now: the inputs, the lists queued so far and what
    // the hooks would queue. The same record twice draws the same frame, over the frame the first left.
    void Record(FrameRecord& record, std::int32_t mode);
    // Empties the lists without drawing them: a frame that is not drawn again.
    void DropLists();
    // Layers, their objects and the hero, the hooks and the blinds; finds the hovered object.
    void DrawScene(Canvas& canvas);
    // The active objects of one layer (and the hero on the walking layer) in baseline order.
    void DrawLayerObjects(Canvas& canvas, std::int32_t layer_x, std::int32_t layer_index);
    void DrawEntry(Canvas& canvas, const DepthEntry& entry);
    // The hero at (x, y), scaled by the perspective row of its top edge.
    void DrawHero(Canvas& canvas, std::int32_t x, std::int32_t y);

    // The topmost object whose opaque pixel lay under the cursor in the last scene drawn, or null.
    const Object* Hovered() const { return hovered_; }
    // Its index in `objects`, or -1.
    std::int32_t HoveredIndex() const;

  private:
    void Enqueue(std::int64_t baseline, const DepthEntry& entry);

    const Object* hovered_ = nullptr;
    // Indexed by baseline; kept between frames so steady frames allocate nothing. Only the range touched
    // by the current layer is walked.
    std::vector<std::vector<DepthEntry>> buckets_;
    std::int64_t lowest_ = 0;
    std::int64_t highest_ = -1;
    DrawList hook_items_;  // what the hooks would queue, for a record
    std::array<std::uint16_t, kCursorSide * kCursorSide> cursor_background_{};
    std::int32_t saved_x_ = 0;
    std::int32_t saved_y_ = 0;
    bool saved_ = false;
};

}  // namespace vrlenk
