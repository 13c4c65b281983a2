// Stand-in for the walk planner until it lands: the primary hero heads straight for the point.
#include "engines/tamrel/world/hero_scene.h"

namespace tamrel {

bool HeroScene::walk_to(ResourceManager&, std::string_view name, std::int32_t x, std::int32_t y,
                        const SceneMask&) {
    Hero* hero = name.empty() ? primary_ : find_hero(name);
    if (hero == nullptr || !hero->present) return false;
    hero->path = {PathPoint{x, y, 0}};
    hero->point_count = 1;
    hero->point_index = 0;
    return true;
}

}  // namespace tamrel
