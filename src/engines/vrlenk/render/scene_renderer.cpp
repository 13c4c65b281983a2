/*
 * Composes each frame on the canvas: restores the pixels under the previous cursor and, in scene
 * modes, draws the layers, each followed by its objects and the hero in depth order. It then draws
 * the queued sprite, overlay and text lists, and saves the background under the new cursor before
 * drawing it. The draw hooks run inside DrawScene and queue the panel and action panel into those
 * lists, so they appear in the same frame. While objects draw, the canvas hit point tracks the
 * cursor and `hovered_` keeps the last object drawn under it, which HoveredIndex turns into an
 * index. Record writes a frame's inputs to a FrameRecord, running the hooks into a scratch list
 * instead of drawing.
 */
#include "engines/vrlenk/render/scene_renderer.h"

#include <algorithm>

#include "engines/vrlenk/gfx/sprite_scaler.h"

namespace vrlenk {

namespace {

constexpr std::int32_t kLastColumn = kFrameWidth - 1;
constexpr std::int32_t kLastRow = kFrameHeight - 1;
constexpr std::uint16_t kWhite = 0xFFFF;
constexpr std::uint16_t kBlack = 0x0000;
// The hero is drawn as long as some of a full-width figure could still show at the left edge.
constexpr std::int32_t kHeroLeftmost = -164;

// Sixteen stripes 50 columns apart span 800 columns, the frame's full width; each step moves the
// blinds value 5, up to 25 either way.
constexpr int kBlindsStripes = 16;
constexpr std::int32_t kBlindsColumn = 50;
constexpr std::int32_t kBlindsStep = 5;
constexpr std::int32_t kBlindsEnd = 25;

// Only modes 1, 3 and 4 draw the scene; the lists are drawn in every mode.
bool SceneMode(std::int32_t mode) {
    return mode == 1 || mode == 3 || mode == 4;
}

// Object kinds 1, 3 and 4 are drawn and enter the depth order; every other kind is skipped.
bool DrawnKind(std::int32_t kind) {
    return kind == 1 || kind == 3 || kind == 4;
}

// A black stripe from x over w columns, the whole frame tall; computed wide so any blinds value stays
// exact, and cut to the frame before the canvas sees it.
void FillStripe(Canvas& canvas, std::int64_t x, std::int64_t w) {
    // Example: x -10 and w 30 fill columns 0 to 19; a stripe wholly off the frame draws nothing.
    const std::int64_t left = std::max<std::int64_t>(x, 0);
    const std::int64_t right = std::min<std::int64_t>(x + w, kFrameWidth);
    if (right <= left) return;
    canvas.FillRect(static_cast<std::int32_t>(left), 0, static_cast<std::int32_t>(right - left), kFrameHeight,
                    kBlack);
}

}  // namespace

void SceneRenderer::Render(Canvas& canvas, std::int32_t mode) {
    // Cleared every frame, so outside scene modes nothing counts as hovered.
    hovered_ = nullptr;
    canvas.SetClip(0, 0, kLastColumn, kLastRow);
    // Erases last frame's cursor before anything else draws; skipped on the first frame, when
    // nothing was saved yet.
    if (saved_) canvas.RestoreRect(cursor_background_.data(), saved_x_, saved_y_, kCursorSide, kCursorSide);

    if (SceneMode(mode)) DrawScene(canvas);

    sprite_list.DrawSprites(canvas);
    overlay_list.DrawItems(canvas);
    text_list.DrawTexts(canvas);
    // The lists are emptied once drawn, so every item must be queued again for each frame.
    DropLists();

    // DrawScene left the clip at the scene area; the cursor may reach over the panel, so the full
    // frame is set again.
    canvas.SetClip(0, 0, kLastColumn, kLastRow);
    saved_x_ = cursor_x;
    saved_y_ = cursor_y;
    // Saved even while the cursor is hidden, so the next frame always has a background to restore.
    canvas.SaveRect(cursor_background_.data(), cursor_x, cursor_y, kCursorSide, kCursorSide);
    saved_ = true;
    if (!cursor_shown) return;
    // A cursor sprite with no size falls back to a plain white square.
    if (cursor_sprite.width != 0 && cursor_sprite.height != 0)
        canvas.DrawRle(cursor_sprite, cursor_palette, cursor_x, cursor_y);
    else
        canvas.FillRect(cursor_x, cursor_y, kFallbackCursorSide, kFallbackCursorSide, kWhite);
}

void SceneRenderer::Record(FrameRecord& record, std::int32_t mode) {
    record.Add(std::int64_t{mode});
    // y is cast through uint32 so a negative y does not sign-extend over x in the high half; the
    // later packed words use the same cast.
    record.Add(std::int64_t{cursor_x} << 32 | static_cast<std::uint32_t>(cursor_y));
    record.Add(std::int64_t{cursor_shown} << 1 | std::int64_t{panel_shown});
    record.Add(cursor_sprite);
    record.Add(cursor_palette);
    record.Add(sprite_list);
    record.Add(overlay_list);
    record.Add(text_list);
    // The remaining words describe only what DrawScene would draw, so they are left out in other
    // modes.
    if (!SceneMode(mode)) return;
    record.Add(std::int64_t{blinds});
    // Where they lie too: the hovered object is kept as a pointer into them.
    record.Add(objects.data());
    record.Add(static_cast<std::int64_t>(objects.size()));
    for (const SceneLayer& layer : layers) {
        record.Add(std::int64_t{layer.enabled} << 32 | static_cast<std::uint32_t>(layer.drift_period));
        // A disabled layer adds only its enabled and drift word, which still tells it apart from
        // an enabled one.
        if (layer.enabled == 0) continue;
        record.Add(layer.sprite);
        record.Add(layer.palette.View());
        record.Add(std::int64_t{layer.x} << 32 | static_cast<std::uint32_t>(layer.y));
        record.Add(std::int64_t{layer.width});
    }
    for (const Object& object : objects) {
        // The layer goes in the low byte, the flags above it; inactive and undrawn objects stop
        // here.
        record.Add(std::int64_t{object.flags} << 8 | static_cast<std::uint8_t>(object.layer));
        if (!object.Active() || !DrawnKind(object.Kind())) continue;
        record.Add(object.frame);
        record.Add(object.PaletteColours());
        record.Add(std::int64_t{object.x} << 48 | std::int64_t{static_cast<std::uint16_t>(object.y)} << 32 |
                   std::int64_t{object.width} << 16 | object.height);
    }
    // The hero pointer is recorded as well as its fields, so a null hero differs from any hero.
    record.Add(hero);
    if (hero != nullptr) {
        record.Add(hero->frame);
        record.Add(hero->palette);
        record.Add(std::int64_t{hero->x} << 32 | static_cast<std::uint32_t>(hero->top));
        record.Add(std::int64_t{hero->drawn_height} << 8 | hero->flags);
    }
    record.Add(perspective);
    if (perspective != nullptr) {
        record.Add(std::span<const float>(perspective->Scale()));
        record.Add(std::span<const std::int32_t>(perspective->Width()));
    }
    // The hooks queue their items by what the game's state is now, and draw nothing themselves.
    hook_items_.Clear();
    // The overlay hook runs only while the panel is shown, as in DrawScene; clearing between the
    // hooks records each one's items separately.
    if (panel_shown && overlay_hook) overlay_hook(hook_items_);
    record.Add(hook_items_);
    hook_items_.Clear();
    if (sprite_hook) sprite_hook(hook_items_);
    record.Add(hook_items_);
    hook_items_.Clear();
}

void SceneRenderer::DropLists() {
    sprite_list.Clear();
    overlay_list.Clear();
    text_list.Clear();
}

void SceneRenderer::DrawScene(Canvas& canvas) {
    // Sets the point that HitTestRle checks in DrawEntry.
    canvas.SetHitPoint(cursor_x, cursor_y);
    hovered_ = nullptr;
    // With the panel shown, the scene is cut at kSceneBottomWithPanel so it never draws into the
    // panel strip.
    const ClipRect clip{0, 0, kLastColumn, panel_shown ? kSceneBottomWithPanel : kLastRow};
    canvas.SetClip(clip);

    for (std::size_t i = 0; i < layers.size(); ++i) {
        const SceneLayer& layer = layers[i];
        if (layer.enabled != 0) {
            // Only the kind bits select drawing: kind 3 uses the layer's palette, every other
            // value draws direct.
            const bool indexed = (layer.enabled & kObjectKindMask) == 3;
            const auto draw = [&](std::int32_t x) {
                if (indexed)
                    canvas.DrawRle(layer.sprite, layer.palette.View(), x, layer.y);
                else
                    canvas.DrawRleDirect(layer.sprite, x, layer.y);
            };
            draw(layer.x);
            // A drifting layer repeats at its right end. Example: x -300 and width 800 draw a
            // second copy at 500, filling what the first leaves bare.
            const std::int64_t repeat_x = std::int64_t{layer.x} + layer.width;
            if (layer.drift_period != 0 && repeat_x <= kLastColumn) draw(static_cast<std::int32_t>(repeat_x));
        }
        // Objects are drawn for every layer index, including disabled layers whose picture was
        // skipped.
        DrawLayerObjects(canvas, layer.x, static_cast<std::int32_t>(i));
    }

    // The hooks only queue; their items draw after DrawScene returns, sprite list first, then
    // overlay, then text.
    if (panel_shown && overlay_hook) overlay_hook(overlay_list);
    if (sprite_hook) sprite_hook(sprite_list);

    // Positive values shrink the stripes each frame: 5 gives 40-column stripes at 5, 55, and so
    // on, while 25 gives width 0 and then stops. Negative values grow them about column 25 of each
    // 50: -5 fills 20 to 29, and -25 fills whole columns before resetting to 0.
    if (blinds != 0) {
        const std::int64_t c = blinds;
        std::int64_t width = 0;
        std::int64_t first = 0;
        if (c > 0) {
            width = kBlindsColumn - 2 * c;
            first = c;
            blinds = c + kBlindsStep > kBlindsEnd ? 0 : static_cast<std::int32_t>(c + kBlindsStep);
        } else {
            width = -2 * c;
            first = c + kBlindsEnd;
            blinds = c - kBlindsStep < -kBlindsEnd ? 0 : static_cast<std::int32_t>(c - kBlindsStep);
        }
        // Keeps the stripes inside the scene area, off the panel.
        canvas.SetClip(clip);
        for (int k = 0; k < kBlindsStripes; ++k)
            FillStripe(canvas, first + std::int64_t{kBlindsColumn} * k, width);
    }
}

// Baselines past kMaxBaseline share its bucket, and buckets grow on demand. `highest_ < lowest_`
// marks the range empty, so the first entry sets both ends.
void SceneRenderer::Enqueue(std::int64_t baseline, const DepthEntry& entry) {
    const auto index = static_cast<std::size_t>(std::min<std::int64_t>(baseline, kMaxBaseline));
    if (buckets_.size() <= index) buckets_.resize(index + 1);
    buckets_[index].push_back(entry);
    if (highest_ < lowest_) {
        lowest_ = highest_ = static_cast<std::int64_t>(index);
    } else {
        lowest_ = std::min<std::int64_t>(lowest_, static_cast<std::int64_t>(index));
        highest_ = std::max<std::int64_t>(highest_, static_cast<std::int64_t>(index));
    }
}

void SceneRenderer::DrawLayerObjects(Canvas& canvas, std::int32_t layer_x, std::int32_t layer_index) {
    lowest_ = 0;
    highest_ = -1;
    for (const Object& object : objects) {
        if (!object.Active() || object.layer != layer_index || !DrawnKind(object.Kind())) continue;
        const std::int64_t x = std::int64_t{layer_x} + object.x;
        // Skips objects wholly off the frame's sides.
        if (x > kLastColumn || x + object.width <= 0) continue;
        const std::int64_t baseline = std::int64_t{object.y} + object.height;
        // A negative baseline is skipped, which also keeps every bucket index non-negative.
        if (baseline < 0) continue;
        Enqueue(baseline, DepthEntry{&object, static_cast<std::int32_t>(x), object.y, object.Kind()});
    }
    // The hero draws only on the walking layer, and only while its frame-visible flag is set.
    if (layer_index == static_cast<std::int32_t>(kWalkingLayer) && hero != nullptr &&
        (hero->flags & kHeroFrameVisible) != 0) {
        const std::int64_t x = std::int64_t{layer_x} + hero->x;
        const std::int64_t baseline = std::int64_t{hero->top} + hero->drawn_height;
        if (x >= kHeroLeftmost && x <= kLastColumn && baseline >= 0)
            Enqueue(baseline,
                    DepthEntry{nullptr, static_cast<std::int32_t>(x), hero->top, DepthEntry::kHero});
    }

    // Buckets are drawn from the lowest baseline up, so figures standing lower on the screen cover
    // those above.
    for (std::int64_t b = lowest_; b <= highest_; ++b) {
        std::vector<DepthEntry>& bucket = buckets_[static_cast<std::size_t>(b)];
        if (bucket.empty()) continue;
        // The first entry, then the rest from the last: of two objects sharing the hero's baseline the
        // first goes behind the hero and the second in front of it.
        DrawEntry(canvas, bucket.front());
        // The bucket is never empty here, so k starts at 0 or more; a bucket of one skips the loop
        // without wrapping.
        for (std::size_t k = bucket.size() - 1; k >= 1; --k)
            DrawEntry(canvas, bucket[k]);
        // Cleared rather than freed, so the bucket's storage is reused for the next layer.
        bucket.clear();
    }
    // Leaves the range empty for the next layer's Enqueue calls.
    lowest_ = 0;
    highest_ = -1;
}

void SceneRenderer::DrawEntry(Canvas& canvas, const DepthEntry& entry) {
    if (entry.kind == DepthEntry::kHero) {
        DrawHero(canvas, entry.x, entry.y);
        return;
    }
    if (entry.object == nullptr || !DrawnKind(entry.kind)) return;
    const Object& object = *entry.object;
    RleSprite sprite = object.frame;
    // Objects flagged for perspective are scaled to their stored width and height before drawing.
    if ((object.flags & kObjectPerspective) != 0)
        sprite = ScaleRleSprite(canvas, sprite, object.width, object.height);
    // Kind 4 draws direct and is never hit-tested, so it cannot become the hovered object.
    if (entry.kind == 4) {
        canvas.DrawRleDirect(sprite, entry.x, entry.y);
        return;
    }
    // Later entries overwrite earlier ones, so the hovered object is the front-most one hit; the
    // hero is never tested.
    if (canvas.HitTestRle(sprite, entry.x, entry.y)) hovered_ = &object;
    canvas.DrawRle(sprite, object.PaletteColours(), entry.x, entry.y);
}

void SceneRenderer::DrawHero(Canvas& canvas, std::int32_t x, std::int32_t y) {
    if (hero == nullptr) return;
    // The scale row is the hero's top line, clamped to 0 for figures starting above the frame.
    const std::size_t row = static_cast<std::size_t>(std::max(y, 0));
    // A scale of exactly 1, or a row past the table, draws the frame unscaled.
    if (perspective != nullptr && row < perspective->Scale().size() && perspective->Scale()[row] != 1.0f) {
        const double scale = perspective->Scale()[row];
        const double height = scale * kHeroFrameHeight;
        // The scaler refuses sizes it cannot make; a scale past them draws nothing, as a zero one does.
        const auto new_height =
            height > 0.0 && height < kMaxScaledSide + 1.0 ? static_cast<std::int32_t>(height) : 0;
        // A row past the width table gives width 0.
        const std::int32_t new_width = row < perspective->Width().size() ? perspective->Width()[row] : 0;
        canvas.DrawRle(ScaleRleSprite(canvas, hero->frame, new_width, new_height), hero->palette, x, y);
        return;
    }
    canvas.DrawRle(hero->frame, hero->palette, x, y);
}

// Matches by address, so the index is valid only while `objects` is the vector drawn in the last
// scene frame; no hit gives -1.
std::int32_t SceneRenderer::HoveredIndex() const {
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (&objects[i] == hovered_) return static_cast<std::int32_t>(i);
    return -1;
}

}  // namespace vrlenk
