#include "engines/tamrel/resources/perspective.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/scene_mask.h"

namespace tamrel {
namespace {

// A mask that is unwalkable (255) everywhere except the listed pixels.
SceneMask make_mask(std::int32_t width, std::int32_t height,
                    const std::vector<std::pair<std::pair<int, int>, std::uint8_t>>& pixels) {
    SceneMask mask;
    mask.full.width = width;
    mask.full.height = height;
    mask.full.values.assign(static_cast<std::size_t>(width) * height, 255);
    for (const auto& [at, value] : pixels)
        mask.full.values[static_cast<std::size_t>(at.second) * width + at.first] = value;
    return mask;
}

TEST(Perspective, StartingValuesScaleByFocusOverDepth) {
    const SceneMask mask = make_mask(20, 20, {{{5, 5}, 155}});
    const Perspective perspective;
    EXPECT_FLOAT_EQ(perspective.nearest_depth(mask, 5, 5), 100 * 1.1f);
    EXPECT_FLOAT_EQ(perspective.scale_at(mask, 5, 5), 120.0f / 230.0f);
    const auto both = perspective.depth_and_scale_at(mask, 5, 5);
    EXPECT_EQ(both.z, 110);
    EXPECT_FLOAT_EQ(both.scale, 120.0f / 230.0f);

    const SceneMask near = make_mask(20, 20, {{{5, 5}, 254}});  // depth 1: scale clamped to 1
    EXPECT_FLOAT_EQ(perspective.scale_at(near, 5, 5), 120.0f / (1.1f + 120.0f));
    Perspective big;
    big.max_scale = 4.0f;
    EXPECT_FLOAT_EQ(big.scale_at(near, 5, 5), 1.0f);
}

TEST(Perspective, ProbesBeforeTheRaySearch) {
    const Perspective perspective;
    struct Case {
        int px, py;  // the walkable pixel, relative to the asked point (10, 10)
    };
    // In probe order the first walkable one wins; each case has only one walkable probe.
    for (const Case c : {Case{4, 4}, Case{-4, 4}, Case{4, -4}, Case{-4, -4}}) {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py);
        const SceneMask mask = make_mask(30, 30, {{{10 + c.px, 10 + c.py}, 200}});
        EXPECT_FLOAT_EQ(perspective.nearest_depth(mask, 10, 10), 55 * 1.1f);
    }
    // With two walkable probes, the earlier one in the order is taken.
    const SceneMask two = make_mask(30, 30, {{{6, 14}, 200}, {{14, 6}, 100}});
    EXPECT_FLOAT_EQ(perspective.nearest_depth(two, 10, 10), 55 * 1.1f);
}

TEST(Perspective, RaySearchTakesTheNearestHitAndTheLowerRayOnATie) {
    const Perspective perspective;
    // Ten pixels to the right (ray 0) and ten to the left (ray 10): the right one wins.
    const SceneMask tie = make_mask(40, 20, {{{30, 10}, 250}, {{10, 10}, 200}});
    EXPECT_FLOAT_EQ(perspective.nearest_depth(tie, 20, 10), 5 * 1.1f);
    // Nearer on the left: the left one wins.
    const SceneMask left = make_mask(40, 20, {{{30, 10}, 250}, {{12, 10}, 200}});
    EXPECT_FLOAT_EQ(perspective.nearest_depth(left, 20, 10), 55 * 1.1f);
    // Straight down is ray 5.
    const SceneMask down = make_mask(40, 40, {{{20, 35}, 0}});
    EXPECT_FLOAT_EQ(perspective.nearest_depth(down, 20, 10), 255 * 1.1f);
    // A pixel between the rays is never seen.
    const SceneMask missed = make_mask(60, 40, {{{50, 15}, 0}});
    EXPECT_FLOAT_EQ(perspective.nearest_depth(missed, 20, 10), -1.0f);
    // A point left of the mask still finds it along ray 0.
    const SceneMask outside = make_mask(10, 10, {{{3, 4}, 100}});
    EXPECT_FLOAT_EQ(perspective.nearest_depth(outside, -50, 4), 155 * 1.1f);
}

TEST(Perspective, NoMaskOrNoWalkableSpot) {
    const Perspective perspective;
    const SceneMask none;
    EXPECT_FLOAT_EQ(perspective.nearest_depth(none, 5, 5), -1.0f);
    EXPECT_FLOAT_EQ(perspective.scale_at(none, 5, 5), 1.0f);
    const auto both = perspective.depth_and_scale_at(none, 5, 5);
    EXPECT_EQ(both.z, 0);
    EXPECT_FLOAT_EQ(both.scale, 1.0f);

    const SceneMask blocked = make_mask(8, 8, {});
    EXPECT_FLOAT_EQ(perspective.scale_at(blocked, 3, 3), 1.0f);
    // Points at the ends of the int range must neither overflow nor find anything.
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    EXPECT_FLOAT_EQ(perspective.nearest_depth(blocked, kMax, kMax), -1.0f);
    EXPECT_FLOAT_EQ(perspective.nearest_depth(blocked, kMin, kMin), -1.0f);
}

TEST(Perspective, NegativeDepthFactorIsNoDepth) {
    Perspective perspective;
    perspective.depth_factor = -1.0f;
    const SceneMask mask = make_mask(20, 20, {{{5, 5}, 155}});
    // The probes skip a negative depth; the spot itself is walkable, so its (negative) depth comes back
    // and the scale falls back to 1.
    EXPECT_FLOAT_EQ(perspective.nearest_depth(mask, 5, 5), -100.0f);
    EXPECT_FLOAT_EQ(perspective.scale_at(mask, 5, 5), 1.0f);
    EXPECT_EQ(perspective.depth_and_scale_at(mask, 5, 5).z, 0);

    perspective.depth_factor = 1e30f;  // z saturates instead of overflowing
    EXPECT_EQ(perspective.depth_and_scale_at(mask, 5, 5).z, std::numeric_limits<std::int32_t>::max());
}

}  // namespace
}  // namespace tamrel
