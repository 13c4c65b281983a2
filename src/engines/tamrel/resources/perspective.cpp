#include "engines/tamrel/resources/perspective.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engines/tamrel/resources/scene_mask.h"

namespace tamrel {

namespace {

constexpr int kRayCount = 20;
constexpr int kRaySteps = 1600;

// floor(v + 0.5) as an integer; a depth factor from a script may be anything.
std::int32_t round_to_int(float v) {
    const double rounded = std::floor(static_cast<double>(v) + 0.5);
    if (!(rounded >= -2147483648.0)) return std::numeric_limits<std::int32_t>::min();
    if (rounded > 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

}  // namespace

// The depth of the nearest walkable spot: five probes first; when none of them is walkable, 20 rays
// of up to 1599 steps from the point, the hit with the fewest steps winning (the lower ray on a tie).
float Perspective::nearest_depth(const SceneMask& mask, std::int32_t x, std::int32_t y) const {
    // 64-bit coordinates: a point near the edge of the int range must not overflow the probe offsets.
    const std::int64_t px = x;
    const std::int64_t py = y;
    const std::int64_t probes[5][2] = {
        {px, py}, {px + 4, py + 4}, {px - 4, py + 4}, {px + 4, py - 4}, {px - 4, py - 4}};
    for (const auto& probe : probes) {
        const std::uint8_t v = mask.depth_at(probe[0], probe[1]);
        const float scaled = static_cast<float>(v) * depth_factor;
        if (v != 0 && !(scaled < 0.0f)) return scaled;
    }

    std::int64_t spot_x = px;
    std::int64_t spot_y = py;
    if (mask.valid() && mask.depth_at(px, py) == 0) {
        double cos_of[kRayCount];
        double sin_of[kRayCount];
        for (int i = 0; i < kRayCount; ++i) {
            const double theta = i * (2.0 * std::numbers::pi) / kRayCount;
            cos_of[i] = i == 0 ? 1.0 : std::cos(theta);
            sin_of[i] = i == 0 ? 0.0 : std::sin(theta);
        }
        // Step by step over all rays at once: the first hit has the fewest steps and, among those, the
        // lowest ray, which is the winner the ray-by-ray search would pick.
        bool hit = false;
        for (int j = 0; j < kRaySteps && !hit; ++j) {
            for (int i = 0; i < kRayCount; ++i) {
                const auto tx = static_cast<std::int64_t>(std::floor(px + cos_of[i] * j + 0.5));
                const auto ty = static_cast<std::int64_t>(std::floor(py + sin_of[i] * j + 0.5));
                if (mask.depth_at(tx, ty) != 0) {
                    spot_x = tx;
                    spot_y = ty;
                    hit = true;
                    break;
                }
            }
        }
    }
    const std::uint8_t v = mask.depth_at(spot_x, spot_y);
    if (v == 0) return -1.0f;
    return static_cast<float>(v) * depth_factor;
}

float Perspective::scale_for(float depth) const {
    const float quotient = focus / (depth + focus);
    return std::min(1.0f, quotient * max_scale);
}

float Perspective::scale_at(const SceneMask& mask, std::int32_t x, std::int32_t y) const {
    const float d = nearest_depth(mask, x, y);
    if (d < 0.0f) return 1.0f;
    return scale_for(d);
}

Perspective::DepthAndScale Perspective::depth_and_scale_at(const SceneMask& mask, std::int32_t x,
                                                           std::int32_t y) const {
    const float d = nearest_depth(mask, x, y);
    if (d < 0.0f) return {};
    return {scale_for(d), round_to_int(d)};
}

}  // namespace tamrel
