#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engines/vrlenk/gfx/bitmap_font.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/rle_sprite.h"

namespace vrlenk {

// What a draw item's mode asks for.
struct DrawMode {
    static constexpr std::int32_t KeyedBlock = -1;  // raw RGB565 block, 0 transparent
    static constexpr std::int32_t Direct = 0;       // direct-colour sprite
    static constexpr std::int32_t Indexed = 1;      // any other value: indexed sprite through the palette
};

// One queued drawing. Producers fill whole items by value; fields an item does not use stay zero. The
// sprite, palette, block, font and text belong to someone else and must outlive the frame.
struct DrawItem {
    RleSprite sprite;
    PaletteView palette;
    // Mode -1: (clip.x1 - clip.x0 + 1) by (clip.y1 - clip.y0 + 1) pixels, row stride the block's width.
    const std::uint16_t* block = nullptr;
    const BitmapFont* font = nullptr;
    const char* text = nullptr;  // NUL-terminated, code page 866
    std::int32_t mode = DrawMode::Direct;
    std::int32_t x = 0;  // top-left corner (a text's pen start)
    std::int32_t y = 0;
    // Applied (cut to the frame) while the item is drawn; for a block also its size.
    ClipRect clip;
};

// Drawings queued during a frame and played back in order. The scene renderer owns three (sprites,
// overlay items, texts), plays them back in that order and empties them after the frame.
class DrawList {
  public:
    void Add(const DrawItem& item) { items_.push_back(item); }
    void Clear() { items_.clear(); }
    bool Empty() const { return items_.empty(); }
    std::size_t Size() const { return items_.size(); }
    const std::vector<DrawItem>& Items() const { return items_; }

    // Sprite pass: mode 0 direct colour, any other mode indexed through the item's palette.
    void DrawSprites(Canvas& canvas) const;
    // Overlay pass: mode -1 a keyed block at (x, y) sized by the item's clip, mode 0 direct colour, any
    // other mode indexed.
    void DrawItems(Canvas& canvas) const;
    // Text pass: items with both a font and a text.
    void DrawTexts(Canvas& canvas) const;

  private:
    std::vector<DrawItem> items_;
};

}  // namespace vrlenk
