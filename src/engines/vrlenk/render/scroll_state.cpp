/*
 * Repositions up to kSceneLayerCount scene layers as the view scrolls. Update chooses a new offset
 * from the pointer resting on a screen edge and from the hero-following window, then clamps it to
 * the range from minimum_offset to 0. It carries the open panel's x along by the same amount and
 * places each enabled layer at offset times its factor, keeping whatever a drifting layer has
 * crept on its own. PlaceLayers sets the plain parallax positions after a load, and DriftLayers
 * advances drifting layers one pixel every drift_period calls.
 */
#include "engines/vrlenk/render/scroll_state.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vrlenk {

namespace {

constexpr std::int32_t kLastScreenColumn = 799;

// Truncated toward zero and held inside int32, so no factor or drift a scene holds can overflow.
std::int32_t TruncToInt32(double value) {
    // NaN becomes 0, and values past either int32 bound saturate there instead of going through an
    // undefined conversion.
    if (std::isnan(value)) return 0;
    const double t = std::trunc(value);
    if (t <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (t >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(t);
}

std::int32_t ClampToInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Layers past kSceneLayerCount are never touched; a shorter span limits the loops to its size.
std::size_t MovedLayers(std::span<SceneLayer> layers) {
    return std::min(layers.size(), kSceneLayerCount);
}

// The layer's x after a drift step or a scroll: back by its width once it reaches 0.
std::int32_t WrapDrift(std::int64_t x, std::int32_t width) {
    // Example: width 640 and x 0 give -640, while x -1 is kept, so a drifting layer stays in the
    // range from -width to -1.
    if (x >= 0) x -= width;
    return ClampToInt32(x);
}

}  // namespace

void ScrollState::Update(std::span<SceneLayer> layers, std::int32_t cursor_x, std::int32_t hero_x,
                         bool force) {
    const std::int32_t old_offset = offset;
    std::int64_t target = old_offset;
    bool changed = false;
    // The pointer on column 0 scrolls toward 0 and on column 799 toward the minimum, each only
    // while there is room; an overshoot is clamped below.
    if (cursor_x == 0 && old_offset < 0) {
        target = std::int64_t{old_offset} + kEdgeScrollStep;
        changed = true;
    } else if (cursor_x == kLastScreenColumn && old_offset > minimum_offset) {
        target = std::int64_t{old_offset} - kEdgeScrollStep;
        changed = true;
    }
    if (follow) {
        // Example: offset -100 and hero_x 50 give centre 32, left of 100, so target becomes 18 -
        // 50 = -32. changed is recomputed, so a follow that lands back on the old offset cancels
        // an edge scroll's change.
        const std::int64_t centre = target + hero_x + kHeroCentreOffset;
        if (centre < kFollowLeft) {
            target = std::int64_t{kFollowLeft - kHeroCentreOffset} - hero_x;
            changed = target != old_offset;
        } else if (centre > kFollowRight) {
            target = std::int64_t{kFollowRight - kHeroCentreOffset} - hero_x;
            changed = target != old_offset;
        }
    }
    if (!force && !changed) return;

    const std::size_t count = MovedLayers(layers);
    // Each drifting layer's drift is its x minus its parallax part at the old offset. Example:
    // factor 0.5, offset -100 and x -30 give drift -30 - (-50) = 20. It must be taken before
    // offset changes.
    std::array<std::int32_t, kSceneLayerCount> drift{};
    for (std::size_t i = 0; i < count; ++i) {
        const SceneLayer& layer = layers[i];
        if (layer.enabled != 0 && layer.drift_period != 0)
            drift[i] = TruncToInt32(layer.x - static_cast<double>(old_offset) * layer.factor);
    }

    // Raised to the minimum first, then lowered to 0, so a minimum above 0 still ends at 0.
    if (target < minimum_offset) target = minimum_offset;
    if (target > 0) target = 0;
    offset = static_cast<std::int32_t>(target);
    // The panel shifts by exactly the offset's change, so it stays over the same scene spot.
    if (tracking) tracked_x = ClampToInt32(std::int64_t{tracked_x} + offset - old_offset);

    for (std::size_t i = 0; i < count; ++i) {
        SceneLayer& layer = layers[i];
        if (layer.enabled == 0) continue;
        layer.x = TruncToInt32(static_cast<double>(offset) * layer.factor);
        // Continuing the example, a new offset of -132 gives -66 + 20 = -46, then wraps if it
        // reached 0.
        if (layer.drift_period != 0) layer.x = WrapDrift(std::int64_t{layer.x} + drift[i], layer.width);
    }
}

void ScrollState::PlaceLayers(std::span<SceneLayer> layers) const {
    for (std::size_t i = 0; i < MovedLayers(layers); ++i) {
        SceneLayer& layer = layers[i];
        if (layer.enabled != 0) layer.x = TruncToInt32(static_cast<double>(offset) * layer.factor);
    }
}

void DriftLayers(std::span<SceneLayer> layers) {
    for (std::size_t i = 0; i < MovedLayers(layers); ++i) {
        SceneLayer& layer = layers[i];
        if (layer.enabled == 0 || layer.drift_period == 0) continue;
        // The step fires when the counter reaches period - 1. The int64 comparison avoids
        // overflow, and a period the counter never equals leaves it saturated at int32 max.
        if (layer.drift_period == std::int64_t{layer.drift_counter} + 1) {
            layer.drift_counter = 0;
            layer.x = WrapDrift(std::int64_t{layer.x} + 1, layer.width);
        } else if (layer.drift_counter < std::numeric_limits<std::int32_t>::max()) {
            ++layer.drift_counter;
        }
    }
}

}  // namespace vrlenk
