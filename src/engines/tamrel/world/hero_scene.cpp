#include "engines/tamrel/world/hero_scene.h"

#include <utility>

namespace tamrel {

void HeroScene::set_callbacks(WalkEndCallback walk_end, SceneChangeCallback scene_change) {
    walk_end_ = std::move(walk_end);
    scene_change_ = std::move(scene_change);
}

void HeroScene::tick(const AnimTickContext& context, std::int32_t speed) {
    // No hero walks, so no walk ends here and the speed has nothing to pace.
    anims_.tick(context);
}

}  // namespace tamrel
