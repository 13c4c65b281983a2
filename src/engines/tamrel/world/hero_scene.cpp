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

std::int32_t HeroScene::add_anim(std::string_view name, std::string_view mult_path, std::int32_t fps,
                                 std::shared_ptr<DialogScript> script, ResourceManager& resources) {
    auto anim = std::make_unique<AnimObject>();
    anim->init(name, mult_path, fps, std::move(script), resources);
    anims_.add(std::move(anim));
    return 1;
}

void HeroScene::a_start(std::int32_t first, std::string_view name, bool loop,
                        std::optional<std::string_view> handler, std::int32_t last) {
    anims_.start(name, first, last, loop, handler, false);
}

bool HeroScene::start_anim(std::string_view name, std::int32_t first, std::int32_t last) {
    return anims_.start(name, first, last, false, std::nullopt, true) != 0;
}

bool HeroScene::anim_running(std::string_view name, ResourceManager* resources) const {
    return anims_.is_running(name, resources);
}

std::int32_t HeroScene::a_stop(std::string_view name, const AnimTickContext& context) {
    AnimObject* anim = anims_.find(name);
    if (anim == nullptr) return -1;
    // A dialog animation's entries drive no talk animation yet, so there is none to wind up here.
    return anim->stop();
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
