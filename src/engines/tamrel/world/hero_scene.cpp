#include "engines/tamrel/world/hero_scene.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engines/tamrel/world/scene_registry.h"

namespace tamrel {

void HeroScene::set_callbacks(WalkEndCallback walk_end, SceneChangeCallback scene_change) {
    walk_end_ = std::move(walk_end);
    scene_change_ = std::move(scene_change);
}

void HeroScene::tick(const AnimTickContext& context, std::int32_t speed) {
    // No hero walks, so no walk ends here and the speed has nothing to pace.
    anims_.tick(context);
}

void HeroScene::place_scene_heroes(ResourceManager& resources, const RuntimeConfig& config,
                                   const Perspective& perspective, const SceneMask& mask) {
    // No hero to place yet: heroes come with the walking.
}

void HeroScene::block(bool raise, SceneRegistry* registry) {
    const std::int32_t before = block_count_;
    if (raise) {
        if (block_count_ < INT32_MAX) ++block_count_;
    } else {
        block_count_ = std::max(0, block_count_ - 1);
    }
    if (registry == nullptr) return;
    SceneObjectBase* cursor = registry->find("Cursor");
    if (cursor == nullptr) return;
    if (before == 0 && block_count_ == 1) cursor->hide();
    if (before == 1 && block_count_ == 0) cursor->show();
}

}  // namespace tamrel
