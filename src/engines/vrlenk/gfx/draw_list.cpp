/*
 * Plays back a DrawList's queued items onto a Canvas in three passes: sprites, overlay items and
 * texts. Each pass sets the item's own clip before drawing it, so no item's clip carries over into
 * the next one.
 */
#include "engines/vrlenk/gfx/draw_list.h"

namespace vrlenk {

namespace {

// Mode 0 takes the direct-colour blitter. Any other mode value is drawn indexed through the item's
// palette.
void DrawSprite(Canvas& canvas, const DrawItem& item) {
    if (item.mode == DrawMode::Direct) {
        canvas.DrawRleDirect(item.sprite, item.x, item.y);
    } else {
        canvas.DrawRle(item.sprite, item.palette, item.x, item.y);
    }
}

}  // namespace

void DrawList::DrawSprites(Canvas& canvas) const {
    for (const DrawItem& item : items_) {
        canvas.SetClip(item.clip);
        DrawSprite(canvas, item);
    }
}

void DrawList::DrawItems(Canvas& canvas) const {
    for (const DrawItem& item : items_) {
        canvas.SetClip(item.clip);
        if (item.mode == DrawMode::KeyedBlock) {
            // The block's size is the clip as the producer gave it, before it is cut to the frame.
            const std::int64_t w = std::int64_t{item.clip.x1} - item.clip.x0 + 1;
            const std::int64_t h = std::int64_t{item.clip.y1} - item.clip.y0 + 1;
            // Skips an empty or inverted clip (x1 < x0 gives w <= 0) and any size beyond 32 bits.
            // For example, a clip of 10..19 gives w = 10.
            if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) continue;
            canvas.BlitKeyed(item.block, item.x, item.y, static_cast<std::int32_t>(w),
                             static_cast<std::int32_t>(h));
        } else {
            DrawSprite(canvas, item);
        }
    }
}

void DrawList::DrawTexts(Canvas& canvas) const {
    for (const DrawItem& item : items_) {
        canvas.SetClip(item.clip);
        // Items without both a font and a text draw nothing in this pass, though their clip is
        // still set.
        if (item.font != nullptr && item.text != nullptr)
            canvas.DrawText(*item.font, item.text, item.x, item.y);
    }
}

}  // namespace vrlenk
