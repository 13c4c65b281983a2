#include "engines/tamrel/engine/debug_overlay.h"

#include <string>

#include "backends/graphics_backend.h"
#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/render/debug_bar.h"
#include "platform/log.h"

namespace tamrel {

DebugOverlay::DebugOverlay(Engine& engine, Application& application, velkoran::GraphicsBackend& graphics)
    : engine_(engine), application_(application), graphics_(graphics) {}

bool DebugOverlay::handle_key(std::int32_t key) {
    // No debug key is taken from the game yet.
    return false;
}

void DebugOverlay::draw(std::int32_t scroll_x, std::int32_t scroll_y) {
    if (show_mask_ && !mask_layer_.pixels().empty()) mask_layer_.draw(scroll_x, scroll_y);
}

void DebugOverlay::draw_status_bar(std::string_view text) {
    if (show_status_bar_) draw_debug_bar(graphics_, text.data(), text.size());
}

void DebugOverlay::refresh_mask() {
    SceneRegistry& registry = engine_.scene_registry();
    if (SceneMask::is_valid(registry.mask.full)) {
        if (!mask_layer_.build(registry.mask.full)) {
            velkoran::log(velkoran::LogLevel::Warning, "%s", "depth mask overlay upload failed");
        }
    } else {
        mask_layer_.clear();
    }
    registry.mask_changed = false;
}

void DebugOverlay::attach() {
    mask_layer_.attach(&graphics_);
}

void DebugOverlay::detach() {
    mask_layer_.clear();
    mask_layer_.attach(nullptr);
}

}  // namespace tamrel
