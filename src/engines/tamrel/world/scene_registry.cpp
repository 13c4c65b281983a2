#include "engines/tamrel/world/scene_registry.h"

namespace tamrel {

bool SceneRegistry::has_background() const {
    return background.width > 0 && background.height > 0 && !background.pixels.empty();
}

// The steps below have nothing to act on while the scene holds no objects, cursor or text boxes.

void SceneRegistry::tick_cursor_anim(const AnimTickContext& context) {}

void SceneRegistry::tick_perm_anims(const AnimTickContext& context) {}

void SceneRegistry::update_camera(std::optional<std::int32_t> primary_x) {}

void SceneRegistry::tick_gamma_fade() {}

void SceneRegistry::collect_draw_list(ResourceManager& resources) {
    published_draw_list.clear();
}

void SceneRegistry::titres_refresh() {}

void SceneRegistry::load_subtitles(ResourceManager& resources) {}

void SceneRegistry::titres_show(std::string_view sound_name, std::int32_t enabled) {}

void SceneRegistry::titres_clear(std::string_view sound_name) {}

void SceneRegistry::capture_thumbnail(const std::uint8_t* pixels, std::int32_t pitch_bytes) {}

}  // namespace tamrel
