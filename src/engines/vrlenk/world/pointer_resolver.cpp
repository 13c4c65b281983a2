/*
 * Turns the pointer position into a pointer target by trying sources in a fixed order, the first
 * match winning: busy state, the interface panel hook, the action panel's button boxes, the focus
 * object's key, then the zone map at the scene position. Empty hooks count as pointer 0,0 and not
 * busy. CursorKind maps the engine mode, route state and target to a pointer sprite kind.
 */
#include "engines/vrlenk/world/pointer_resolver.h"

#include <array>
#include <limits>

#include "engines/vrlenk/world/route_resolver.h"
#include "engines/vrlenk/world/zone_map.h"

namespace vrlenk {

namespace {

// The action panel's buttons, offsets from its top-left corner, edges included.
struct ButtonBox {
    std::int32_t x0, x1, y0, y1;
};
constexpr std::array<ButtonBox, kActionPanelButtons> kActionPanelBoxes{{
    {23, 72, 23, 78},
    {74, 125, 23, 81},
    {128, 180, 23, 81},
    {185, 226, 23, 81},
    {230, 263, 23, 79},
}};

constexpr std::int32_t kEngineModePlay = 1;

}  // namespace

PointerResolver::PointerResolver(const Scene& scene, const Hero& hero, Hooks hooks)
    : scene_(scene), hero_(hero), hooks_(std::move(hooks)) {}

std::int32_t PointerResolver::Target() const {
    const std::int32_t x = hooks_.pointer_x ? hooks_.pointer_x() : 0;
    const std::int32_t y = hooks_.pointer_y ? hooks_.pointer_y() : 0;
    const bool busy = hooks_.busy && hooks_.busy();
    const bool suspended = hooks_.suspended && hooks_.suspended();
    // A target walk counts as busy only while a target id is set and the walking flag is up
    // together.
    if ((hero_.target_id != -1 && (hero_.flags & kHeroWalkingToTarget) != 0) || busy || suspended)
        return kTargetBusy;

    if (hooks_.panel_test) {
        if (const std::optional<std::int32_t> panel = hooks_.panel_test(x, y)) return *panel;
    }

    if (scene_.panel_open != 0) {
        // 64-bit differences keep a far-off pointer or panel position from overflowing before the
        // box test.
        const std::int64_t dx = std::int64_t{x} - scene_.panel_pos[0];
        const std::int64_t dy = std::int64_t{y} - scene_.panel_pos[1];
        for (int n = 0; n < kActionPanelButtons; ++n) {
            const ButtonBox& box = kActionPanelBoxes[static_cast<std::size_t>(n)];
            if (dx < box.x0 || dx > box.x1 || dy < box.y0 || dy > box.y1) continue;
            // In that variant, button 3's box answers busy rather than falling through to the
            // focus object or the zone map.
            if (n == 3 && scene_.panel_variant == kActionPanelNoButton3Variant) return kTargetBusy;
            return kTargetActionPanelButton + n;
        }
    }

    if (scene_.focus_object != nullptr) {
        const std::int32_t key = scene_.focus_object->key;
        if (key >= 0 && FindInteraction(scene_.interactions, key) >= 0) return key;
    }

    // The zone map is in scene coordinates; a scene x outside the int32 range answers 0 instead of
    // being truncated.
    const std::int64_t scene_x = std::int64_t{x} - scene_.view_offset;
    if (scene_x < std::numeric_limits<std::int32_t>::min() ||
        scene_x > std::numeric_limits<std::int32_t>::max())
        return 0;
    const std::int32_t zone =
        ZoneAt(scene_.zone_rows, scene_.zone_map, static_cast<std::int32_t>(scene_x), y);
    // A zone value the scene has no interaction for answers 0.
    return FindInteraction(scene_.interactions, zone) >= 0 ? zone : 0;
}

int CursorKind(std::int32_t mode, bool busy, bool blocked, std::int32_t route_state, std::int32_t target) {
    if (mode != kEngineModePlay || busy || blocked) return kCursorPlain;
    // A held item shows the item sprite whatever the target, but only in play mode while neither
    // busy nor blocked.
    if (route_state == kRouteItemHeld) return kCursorItem;
    return target <= 0 ? kCursorPlain : kCursorUsable;
}

}  // namespace vrlenk
