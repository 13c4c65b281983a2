#pragma once

#include <cstdint>
#include <string_view>

#include "engines/tamrel/render/mask_overlay_layer.h"

namespace velkoran {
class GraphicsBackend;
}

namespace tamrel {

class Application;
class Engine;

// Diagnostic drawing over the composed frame (the walk mask) and the status bar with the level, the
// hover line and the frame rate; also the debug keys. With debug tools off the status bar stays off.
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

    // The mask picture draws through the graphics backend from the window's opening to its close.
    void attach();
    void detach();

    bool show_status_bar() const { return show_status_bar_; }
    void set_show_status_bar(bool shown) { show_status_bar_ = shown; }
    bool show_mask() const { return show_mask_; }
    const MaskOverlayLayer& mask_layer() const { return mask_layer_; }

  private:
    Engine& engine_;
    Application& application_;
    velkoran::GraphicsBackend& graphics_;
    MaskOverlayLayer mask_layer_;
    bool show_mask_ = false;
    bool show_hotspots_ = false;
    bool show_heroes_ = false;
    bool show_status_bar_ = false;
};

}  // namespace tamrel
