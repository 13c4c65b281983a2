#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/decoded_image.h"
#include "engines/tamrel/resources/perspective.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/anim_registry.h"
#include "engines/tamrel/world/draw_entry.h"

namespace tamrel {

class ResourceManager;
struct LevelRecord;

// The scene's background picture and the resource name it came from.
struct BackgroundImage : DecodedImage {
    std::string name;
};

// Everything a scene shows besides the heroes and the level animations: the background, the walk mask,
// the draw list, the camera and the gamma fade, the text boxes, the cursor's and toolbars' animations,
// the save thumbnail. One per engine; the scripts reach it through the engine module.
class SceneRegistry {
  public:
    SceneRegistry() = default;
    SceneRegistry(const SceneRegistry&) = delete;
    SceneRegistry& operator=(const SceneRegistry&) = delete;

    // A background with a positive size and pixels is loaded.
    bool has_background() const;

    // --- Per-frame steps of the engine and the application ---
    // One step of the cursor's current animation and of the toolbars' animations.
    void tick_cursor_anim(const AnimTickContext& context);
    void tick_perm_anims(const AnimTickContext& context);
    // Moves the camera towards the primary hero (none: towards the reference point).
    void update_camera(std::optional<std::int32_t> primary_x);
    void tick_gamma_fade();
    // Builds this frame's draw list and publishes it in `published_draw_list`.
    void collect_draw_list(ResourceManager& resources);
    // Shows the subtitle that goes with the playing sounds again (their timing moves on).
    void titres_refresh();

    // --- Subtitles and text boxes ---
    void load_subtitles(ResourceManager& resources);
    // A sound started or resumed: its subtitle, when `enabled` (game option 5).
    void titres_show(std::string_view sound_name, std::int32_t enabled);
    // A sound paused or ended: its subtitle goes.
    void titres_clear(std::string_view sound_name);

    // --- Save thumbnail ---
    // Whether the next drawn frame must be captured; reading clears the request.
    bool take_capture_request() { return std::exchange(capture_requested, false); }
    // Takes the save thumbnail from a captured canvas-sized BGRA frame.
    void capture_thumbnail(const std::uint8_t* pixels, std::int32_t pitch_bytes);

    // --- For the engine's memory report ---
    std::size_t object_count() const { return 0; }
    std::size_t objects_memory_estimate() const { return 0; }
    std::size_t perm_anims_memory() const { return AnimRegistry::memory_estimate(perm_anims); }

    BackgroundImage background;
    std::int32_t scroll_x = 0;
    std::int32_t scroll_y = 0;
    std::int32_t camera_x = -1;  // -1: the camera follows the primary hero
    std::int32_t scroll_speed = 0;
    SceneMask mask;
    Perspective perspective;
    std::vector<DrawEntry> draw_list;
    std::vector<DrawEntry> published_draw_list;
    bool scene_changed = false;
    bool background_loaded = false;  // the application uploads the background and clears it
    bool mask_changed = false;       // the debug overlay rebuilds its mask picture and clears it
    LevelRecord* current_level = nullptr;
    AnimList perm_anims;
    AnimList cursor_anims;
    std::int32_t cursor_index = 0;  // -1 while a named cursor is shown
    std::vector<std::uint8_t> thumbnail;
    bool capture_requested = false;
    std::string font_path;
    std::array<std::int32_t, 4> titres_layout{115, 20, 400, 0};  // x, y, width, height
    std::array<std::int32_t, 4> dialog_layout{40, 580, 400, 0};
    float gamma_from = 1.0f;
    float gamma_to = 1.0f;
    float gamma = 1.0f;
    std::int32_t gamma_start_ms = 0;
    std::int32_t gamma_duration_ms = 0;
    std::int32_t clock_ms = 0;  // the engine's game clock, copied every tick
};

}  // namespace tamrel
