#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/render/mask_overlay_layer.h"
#include "engines/tamrel/world/draw_entry.h"

namespace velkoran {
class GraphicsBackend;
}

namespace tamrel {

class Application;
class Engine;

// The name the hover line gives an object kind (6 is a hero; toolbars and unknown kinds are "object").
const char* hover_kind_name(std::int32_t kind);

// The hover inspector's line for canvas point (x, y) and what a pick found there: kind, name, the
// point in the canvas and in the scene (camera added), the position when it has one, z and scale.
std::string hover_inspector_line(const std::optional<PickResult>& picked, std::int32_t x, std::int32_t y,
                                 std::int32_t camera_x, std::int32_t camera_y);

// Diagnostic drawing over the composed frame (the walk mask, hotspot outlines, the heroes' paths and
// footprints) and the status bar with the level, the hover line and the frame rate; also the debug keys.
// With debug tools off the switches stay off and only the camera keys act.
class DebugOverlay {
  public:
    DebugOverlay(Engine& engine, Application& application, velkoran::GraphicsBackend& graphics);
    DebugOverlay(const DebugOverlay&) = delete;
    DebugOverlay& operator=(const DebugOverlay&) = delete;

    // Offered every key before the game sees it; true when the overlay took it.
    bool handle_key(std::int32_t key);
    // Over the composed scene, at the camera's offset.
    void draw(std::int32_t scroll_x, std::int32_t scroll_y);
    // The status bar, while it is shown.
    void draw_status_bar(std::string_view text);
    // Rebuilds the mask picture from the scene's walk mask (a new one was loaded).
    void refresh_mask();
    // A new walk mask was loaded: the picture is rebuilt now while it is shown, else when it is next
    // drawn (most runs never show it).
    void note_mask_changed();

    // The mask picture draws through the graphics backend from the window's opening to its close.
    void attach();
    void detach();

    bool show_status_bar() const { return show_status_bar_; }
    void set_show_status_bar(bool shown) { show_status_bar_ = shown; }
    bool show_mask() const { return show_mask_; }
    bool show_hotspots() const { return show_hotspots_; }
    bool show_heroes() const { return show_heroes_; }
    const MaskOverlayLayer& mask_layer() const { return mask_layer_; }

  private:
    bool debug_tools() const;
    void draw_hotspots(std::int32_t scroll_x, std::int32_t scroll_y);
    void draw_hero_paths(std::int32_t scroll_x, std::int32_t scroll_y);
    void draw_hero_radii(std::int32_t scroll_x, std::int32_t scroll_y);

    Engine& engine_;
    Application& application_;
    velkoran::GraphicsBackend& graphics_;
    MaskOverlayLayer mask_layer_;
    bool show_mask_ = false;
    bool mask_stale_ = false;  // the picture is not of the scene's mask any more
    bool show_hotspots_ = false;
    bool show_heroes_ = false;
    bool show_status_bar_ = false;
};

}  // namespace tamrel
