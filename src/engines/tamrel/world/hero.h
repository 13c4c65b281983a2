#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "engines/tamrel/resources/anim_frame.h"
#include "engines/tamrel/world/scene_rect.h"

namespace tamrel {

class ResourceManager;

// A walking character of the game, owned by the hero scene; the scene registry's name index points at it.
// For now it holds what the registry and the draw list use of it: its name, picture and placement. The
// walking, the animation set and the saved record join it with the heroes themselves.
class Hero {
  public:
    explicit Hero(std::string name_) : name(std::move(name_)) {}
    Hero(const Hero&) = delete;
    Hero& operator=(const Hero&) = delete;

    // Shows entry `entry` of chunk `chunk` of a mult file; false when no frame could be had.
    bool set_frame(ResourceManager& resources, std::string_view path, std::int32_t chunk, std::int32_t entry);
    // Takes the current frame again from its reader when that was dropped or trimmed.
    void refresh_frame(ResourceManager& resources);
    // Recomputes `rect` for the scene's reference size.
    void update_rect(std::int32_t reference_width, std::int32_t reference_height);
    // Forgets the frame: the hero is neither drawn nor picked until it gets one again.
    void clear_frame();

    std::string name;
    SceneRect rect;
    std::int32_t z = 0;
    std::int32_t cursor = 0;
    bool present = true;  // drawn and picked; the registry's Show and Hide set it
    float scale = 1.0f;
    AnimFrame frame;
    bool has_frame = false;
};

}  // namespace tamrel
