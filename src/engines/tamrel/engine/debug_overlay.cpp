/*
 * Draws the debug views over a scene frame (the status bar, the depth mask, hotspot outlines, hero
 * paths and hero footprints) and takes the keys that toggle them or move the camera. handle_key
 * flips the switches only when the configuration enables debug tools, but still consumes those
 * keys. draw is given the scroll offset and converts every scene point through offset. The mask
 * layer is rebuilt lazily: note_mask_changed rebuilds it at once when the mask is shown and
 * otherwise marks it stale for the next draw. attach and detach bind the layer to the graphics
 * backend or release it.
 */
#include "engines/tamrel/engine/debug_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>

#include "backends/graphics/graphics_backend.h"
#include "backends/input/input_backend.h"
#include "engines/tamrel/engine/application.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/render/debug_bar.h"
#include "engines/tamrel/resources/game_profile.h"
#include "platform/log.h"
#include "platform/system_backend.h"

namespace tamrel {

namespace {

using velkoran::Key;

constexpr std::uint32_t kRectHotspotColor = 0xdc60ff40u;
constexpr std::uint32_t kPolygonHotspotColor = 0xdc4040ffu;
constexpr std::uint32_t kPrimaryPathColor = 0xff80ff40u;
constexpr std::uint32_t kOtherPathColor = 0xffffc060u;
constexpr std::uint32_t kDestinationColor = 0xff40ffffu;
constexpr std::uint32_t kRadiusColor = 0xdc4060ffu;
// Key::A plus the letter's distance from 'a': 'm' is Key::A + 12.
constexpr std::int32_t kKeyM = Key::A + ('m' - 'a');
constexpr std::int32_t kKeyO = Key::A + ('o' - 'a');
constexpr std::int32_t kKeyP = Key::A + ('p' - 'a');
// 45 points 8 degrees apart go round the full 360 degrees.
constexpr int kEllipsePoints = 45;
constexpr double kEllipseStepDeg = 8.0;

// Scene coordinates become canvas ones; a far-off point from a script must not wrap around.
std::int32_t offset(std::int64_t value, std::int32_t scroll) {
    // The difference is taken in 64 bits and then clamped: a point at 3,000,000,000 with no scroll
    // lands at INT32_MAX instead of a negative number.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value - scroll, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Kinds 1 to 4 and 6 to 8 have their own names; any other kind, 5 among them, reads "object".
const char* hover_kind_name(std::int32_t kind) {
    switch (kind) {
        case 1:
            return "visible";
        case 2:
            return "stable";
        case 3:
            return "titres";
        case 4:
            return "dialog";
        case 6:
            return "hero";
        case 7:
            return "active";
        case 8:
            return "passive";
        default:
            return "object";
    }
}

// With no pick only the canvas point is shown. Otherwise the world point is computed in 64 bits so
// a large camera offset cannot overflow (x 10 with camera_x 300 gives world 310), and the position
// appears only when the pick has one.
std::string hover_inspector_line(const std::optional<PickResult>& picked, std::int32_t x, std::int32_t y,
                                 std::int32_t camera_x, std::int32_t camera_y) {
    const std::string at = std::to_string(x) + "," + std::to_string(y);
    if (!picked) return "hover: - @ " + at;
    std::string line = "hover: ";
    line += hover_kind_name(picked->kind);
    line += ":" + picked->name + " @ " + at;
    line += " world " + std::to_string(std::int64_t{x} + camera_x) + "," +
            std::to_string(std::int64_t{y} + camera_y);
    if (picked->has_position) line += " x=" + std::to_string(picked->x) + " y=" + std::to_string(picked->y);
    line += " z=" + std::to_string(picked->z);
    char scale[64];
    std::snprintf(scale, sizeof scale, "%f", static_cast<double>(picked->scale));
    line += " scale=";
    line += scale;
    return line;
}

DebugOverlay::DebugOverlay(Engine& engine, Application& application, velkoran::GraphicsBackend& graphics)
    : engine_(engine), application_(application), graphics_(graphics) {}

bool DebugOverlay::debug_tools() const {
    return application_.config().debug_tools;
}

bool DebugOverlay::handle_key(std::int32_t key) {
    // F5 is consumed even while debug tools are off, so it never reaches the game. On a platform
    // that forces debug, the cursor is shown and hidden together with the bar.
    if (key == Key::F5) {
        if (debug_tools()) {
            show_status_bar_ = !show_status_bar_;
            if (velkoran::platform_forces_debug()) graphics_.show_cursor(show_status_bar_);
        }
        return true;
    }
    SceneRegistry& registry = engine_.scene_registry();
    // Camera and overlay keys act only while the scene has a background; otherwise false leaves
    // the key to other handlers.
    if (!registry.has_background()) return false;
    switch (key) {
        case Key::Home:
            registry.camera.camera_x = 0;
            return true;
        case Key::End: {
            const std::int32_t width = canvas_size().width;
            // Scrolls to the right edge: a 1600 px background on an 800 px canvas gives 800, and a
            // background no wider than the canvas gives 0.
            registry.camera.camera_x =
                registry.background.width > width ? registry.background.width - width : 0;
            return true;
        }
        case Key::A:
            registry.camera.camera_x = -1;
            return true;
        case kKeyM:
        case kKeyO:
        case kKeyP:
            // Kept from the game even while the switches cannot be turned on.
            if (debug_tools()) {
                // The chained condition picks which of the three switches this key flips.
                bool& shown = key == kKeyM ? show_mask_ : key == kKeyO ? show_hotspots_ : show_heroes_;
                shown = !shown;
            }
            return true;
        default:
            return false;
    }
}

void DebugOverlay::draw(std::int32_t scroll_x, std::int32_t scroll_y) {
    // The mask is rebuilt only when it is both shown and stale, and an empty layer draws nothing.
    if (show_mask_ && mask_stale_) refresh_mask();
    if (show_mask_ && !mask_layer_.pixels().empty()) mask_layer_.draw(scroll_x, scroll_y);
    if (show_hotspots_) {
        graphics_.set_draw_blend(velkoran::BlendMode::Blend);
        draw_hotspots(scroll_x, scroll_y);
    }
    if (show_heroes_) {
        // Paths are drawn without blending and footprints with it, so draw leaves the blend mode
        // at Blend whenever heroes are shown.
        graphics_.set_draw_blend(velkoran::BlendMode::None);
        draw_hero_paths(scroll_x, scroll_y);
        graphics_.set_draw_blend(velkoran::BlendMode::Blend);
        draw_hero_radii(scroll_x, scroll_y);
    }
}

void DebugOverlay::draw_hotspots(std::int32_t scroll_x, std::int32_t scroll_y) {
    const SceneRegistry& registry = engine_.scene_registry();
    for (const auto& object : registry.objects) {
        if (!object->is_visible()) continue;
        // A null level means the object belongs to every level; an object tied to another level is
        // skipped.
        if (object->level != nullptr && object->level != registry.current_level) continue;
        if (object->kind() == object_kind::kRectHotspot) {
            const SceneRect& rect = object->rect;
            const std::int64_t width = std::int64_t{rect.right} - rect.left;
            const std::int64_t height = std::int64_t{rect.bottom} - rect.top;
            // Width and height are computed in 64 bits; empty, inverted or oversized rectangles
            // are skipped rather than drawn wrongly.
            if (width <= 0 || height <= 0 || width > std::numeric_limits<std::int32_t>::max() ||
                height > std::numeric_limits<std::int32_t>::max())
                continue;
            graphics_.set_draw_color(kRectHotspotColor);
            graphics_.draw_rect(velkoran::Rect{offset(rect.left, scroll_x), offset(rect.top, scroll_y),
                                               static_cast<std::int32_t>(width),
                                               static_cast<std::int32_t>(height)});
        } else if (object->kind() == object_kind::kPolygonHotspot) {
            const auto* hotspot = dynamic_cast<const PassiveObject*>(object.get());
            if (hotspot == nullptr) continue;
            const std::vector<std::int32_t>& points = hotspot->polygon;
            // The polygon is a flat x,y list and needs at least three points; the modulo closes
            // the outline from the last point back to the first.
            if (points.size() % 2 != 0 || points.size() < 6) continue;
            graphics_.set_draw_color(kPolygonHotspotColor);
            const std::size_t count = points.size() / 2;
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t next = (i + 1) % count;
                graphics_.draw_line(offset(points[2 * i], scroll_x), offset(points[2 * i + 1], scroll_y),
                                    offset(points[2 * next], scroll_x),
                                    offset(points[2 * next + 1], scroll_y));
            }
        }
    }
}

void DebugOverlay::draw_hero_paths(std::int32_t scroll_x, std::int32_t scroll_y) {
    const HeroScene& heroes = engine_.hero_scene();
    for (const auto& hero : heroes.heroes()) {
        if (!hero->present || hero->point_count <= 0) continue;
        graphics_.set_draw_color(hero.get() == heroes.primary() ? kPrimaryPathColor : kOtherPathColor);
        // Never reads past either the stored path or point_count. Each point gets a 4x4 square
        // centred on it, consecutive points are joined by lines, and the destination gets a 6x6
        // outline.
        const std::size_t count = std::min(hero->path.size(), static_cast<std::size_t>(hero->point_count));
        for (std::size_t i = 0; i < count; ++i) {
            const PathPoint& point = hero->path[i];
            graphics_.fill_rect(velkoran::Rect{offset(std::int64_t{point.x} - 2, scroll_x),
                                               offset(std::int64_t{point.y} - 2, scroll_y), 4, 4});
            if (i + 1 < count) {
                const PathPoint& next = hero->path[i + 1];
                graphics_.draw_line(offset(point.x, scroll_x), offset(point.y, scroll_y),
                                    offset(next.x, scroll_x), offset(next.y, scroll_y));
            }
        }
        graphics_.set_draw_color(kDestinationColor);
        graphics_.draw_rect(velkoran::Rect{offset(std::int64_t{hero->destination_x} - 3, scroll_x),
                                           offset(std::int64_t{hero->destination_y} - 3, scroll_y), 6, 6});
    }
}

void DebugOverlay::draw_hero_radii(std::int32_t scroll_x, std::int32_t scroll_y) {
    for (const auto& hero : engine_.hero_scene().heroes()) {
        if (!hero->present || hero->radius <= 0) continue;
        graphics_.set_draw_color(kRadiusColor);
        const double across = hero->radius;
        // The footprint is seen from above at a slant: a third as deep as it is wide, never flat.
        const double deep = hero->radius <= 5 ? 1.0 : static_cast<double>(hero->radius / 3);
        for (int i = 0; i < kEllipsePoints; ++i) {
            const double angle = i * kEllipseStepDeg * std::numbers::pi / 180.0;
            // Offsets are truncated toward zero and added to the hero's position in 64 bits before
            // offset clamps them.
            const auto dx = static_cast<std::int64_t>(std::trunc(std::cos(angle) * across));
            const auto dy = static_cast<std::int64_t>(std::trunc(std::sin(angle) * deep));
            graphics_.draw_point(offset(hero->x + dx, scroll_x), offset(hero->y + dy, scroll_y));
        }
    }
}

void DebugOverlay::draw_status_bar(std::string_view text) {
    // Nothing is drawn while the bar is switched off.
    if (show_status_bar_) draw_debug_bar(graphics_, text.data(), text.size());
}

void DebugOverlay::refresh_mask() {
    SceneRegistry& registry = engine_.scene_registry();
    // An invalid mask clears the layer. A failed upload is only logged; both stale flags are still
    // cleared, so the build is not retried until the mask changes again.
    if (SceneMask::is_valid(registry.mask.full)) {
        if (!mask_layer_.build(registry.mask.full)) {
            velkoran::log(velkoran::LogLevel::Warning, "%s", "depth mask overlay upload failed");
        }
    } else {
        mask_layer_.clear();
    }
    registry.mask_changed = false;
    mask_stale_ = false;
}

void DebugOverlay::note_mask_changed() {
    // While the mask is shown it is rebuilt now; otherwise it is only marked stale. Either way the
    // registry's change flag is cleared.
    if (show_mask_) {
        refresh_mask();
        return;
    }
    mask_stale_ = true;
    engine_.scene_registry().mask_changed = false;
}

void DebugOverlay::attach() {
    mask_layer_.attach(&graphics_);
}

void DebugOverlay::detach() {
    // The layer is cleared while it still holds the graphics backend, and only then released from
    // it.
    mask_layer_.clear();
    mask_layer_.attach(nullptr);
}

}  // namespace tamrel
