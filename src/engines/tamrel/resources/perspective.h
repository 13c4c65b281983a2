#pragma once

#include <cstdint>

namespace tamrel {

class SceneMask;

// Turns the mask's depth at a point into the scale a hero is drawn at there and into its drawing depth.
// The game's script sets the three numbers with SetFocus.
class Perspective {
  public:
    float focus = 120.0f;       // depth at which the scale falls to half of max_scale
    float depth_factor = 1.1f;  // multiplies the mask's depth value
    float max_scale = 1.0f;     // scale at depth 0, before the clamp to 1

    struct DepthAndScale {
        float scale = 1.0f;
        std::int32_t z = 0;
    };

    // The scaled depth of the nearest walkable spot, or -1 when there is none.
    float nearest_depth(const SceneMask& mask, std::int32_t x, std::int32_t y) const;
    float scale_at(const SceneMask& mask, std::int32_t x, std::int32_t y) const;
    DepthAndScale depth_and_scale_at(const SceneMask& mask, std::int32_t x, std::int32_t y) const;

  private:
    float scale_for(float depth) const;
};

}  // namespace tamrel
