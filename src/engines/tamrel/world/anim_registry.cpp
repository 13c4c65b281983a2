#include "engines/tamrel/world/anim_registry.h"

namespace tamrel {

void AnimRegistry::tick(const AnimTickContext& context) {
    // Nothing to step: an animation object has no frames of its own to play.
}

std::size_t AnimRegistry::size() const {
    std::size_t count = 0;
    for (const auto& anim : *current_)
        if (anim) ++count;
    return count;
}

std::size_t AnimRegistry::memory_estimate(const AnimList& list) {
    std::size_t bytes = 0;
    for (const auto& anim : list)
        if (anim) bytes += anim->memory_estimate();
    return bytes;
}

}  // namespace tamrel
