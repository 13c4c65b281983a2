#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/tamrel/world/anim_object.h"

namespace tamrel {

class HeroScene;
class ResourceManager;
class RuntimeConfig;
class SceneRegistry;

// What a tick of the animations reaches: the world they drive and the game clock.
struct AnimTickContext {
    HeroScene* heroes = nullptr;
    SceneRegistry* registry = nullptr;
    ResourceManager* resources = nullptr;
    const RuntimeConfig* config = nullptr;
    std::int32_t clock_ms = 0;
};

// The animations of the scene being played. It points at the current list: the current level's, or
// its own while no level is current.
class AnimRegistry {
  public:
    AnimRegistry() = default;
    AnimRegistry(const AnimRegistry&) = delete;
    AnimRegistry& operator=(const AnimRegistry&) = delete;

    AnimList& own() { return own_; }
    AnimList& current() { return *current_; }
    const AnimList& current() const { return *current_; }
    // Null points the registry back at its own list.
    void set_current(AnimList* list) { current_ = list != nullptr ? list : &own_; }

    // One step of every animation of the current list.
    void tick(const AnimTickContext& context);

    // Animations in the current list (null slots not counted).
    std::size_t size() const;
    std::size_t memory_estimate() const { return memory_estimate(*current_); }
    static std::size_t memory_estimate(const AnimList& list);

  private:
    AnimList own_;
    AnimList* current_ = &own_;
};

}  // namespace tamrel
