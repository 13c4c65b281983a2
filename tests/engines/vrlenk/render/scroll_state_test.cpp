/*
 * Checks ScrollState and DriftLayers against tables of expected offsets and layer positions. Each
 * test builds SceneLayer vectors with the Layer helper and sets the public ScrollState fields
 * directly. It then calls Update, PlaceLayers or DriftLayers and compares the offset, tracked_x
 * and each layer's x, read back through Xs. Update edge-scrolls by 32 when the cursor is at x 0 or
 * 799, lets hero follow adjust that result and clamps to [minimum_offset, 0]. It places the layers
 * again only when the offset changed or force is set.
 */
#include "engines/vrlenk/render/scroll_state.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <string>
#include <vector>

namespace vrlenk {
namespace {

// Fills only the fields the tests read; the rest keep SceneLayer's defaults, so drift_counter
// starts at 0, as the hidden-layer check in the drift test shows.
SceneLayer Layer(std::uint8_t enabled, float factor, std::int32_t width, std::int32_t drift_period = 0,
                 std::int32_t x = 0) {
    SceneLayer layer;
    layer.enabled = enabled;
    layer.factor = factor;
    layer.width = width;
    layer.drift_period = drift_period;
    layer.x = x;
    return layer;
}

// A 1400-pixel walking layer (minimum offset -600), a 1100-pixel back layer at half speed and a sky layer
// that does not scroll.
std::vector<SceneLayer> ThreeLayers() {
    // Enabled values 4 and 3 both count as enabled, while 0 hides a layer. The factors give
    // expected x values of 0, offset/2 and offset.
    return {Layer(4, 0.0f, 800), Layer(3, 0.5f, 1100), Layer(3, 1.0f, 1400)};
}

std::vector<std::int32_t> Xs(const std::vector<SceneLayer>& layers) {
    std::vector<std::int32_t> xs;
    for (const SceneLayer& layer : layers)
        xs.push_back(layer.x);
    return xs;
}

TEST(ScrollStateTest, EdgeScrollingAndHeroFollowWithinTheLimits) {
    struct Case {
        const char* name;
        std::int32_t offset;
        bool follow;
        std::int32_t cursor_x;
        std::int32_t hero_x;
        bool force;
        std::int32_t want_offset;
        bool moved;  // the layers were placed again
    };
    // Hero follow takes the centre as hero_x + offset + 82 and keeps it in [100, 700]. Hero 313 at
    // offset -300 gives centre 95, so the offset rises by 5 to -295; hero 919 gives 701, so it
    // drops by 1 to -301. Follow runs after the edge step: at cursor 0 and offset -100 the edge
    // step makes -68, then hero 718 has centre 732 and pulls it back to -100, so nothing moves.
    const Case cases[] = {
        {"pointer at the left edge", -100, false, 0, 0, false, -68, true},
        {"left edge near the start", -20, false, 0, 0, false, 0, true},
        {"left edge at the start", 0, false, 0, 0, false, 0, false},
        {"pointer at the right edge", -100, false, 799, 0, false, -132, true},
        {"right edge near the end", -590, false, 799, 0, false, -600, true},
        {"right edge at the end", -600, false, 799, 0, false, -600, false},
        {"right edge at the end, forced", -600, false, 799, 0, true, -600, true},
        {"pointer elsewhere", -100, false, 798, 0, false, -100, false},
        {"hero centre at 95", -300, true, 400, 313, false, -295, true},
        {"hero centre at 82, past the start", -10, true, 400, 10, false, 0, true},
        {"hero centre at 100", -300, true, 400, 318, false, -300, false},
        {"hero centre at 700", -300, true, 400, 918, false, -300, false},
        {"hero centre at 701", -300, true, 400, 919, false, -301, true},
        {"hero centre past the end", -590, true, 400, 1300, false, -600, true},
        {"follow undoes the edge scroll", -100, true, 0, 718, false, -100, false},
        {"follow overrides the edge scroll", -100, true, 0, 700, false, -82, true},
        {"hero in view, edge scroll stands", -100, true, 799, 400, false, -132, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SceneLayer> layers = ThreeLayers();
        // The sentinel shows whether placement ran, since a placed layer without drift ignores its
        // old x.
        for (SceneLayer& layer : layers)
            layer.x = 12345;  // not where any placement puts it
        ScrollState scroll;
        scroll.offset = c.offset;
        scroll.minimum_offset = -600;
        scroll.follow = c.follow;
        scroll.Update(layers, c.cursor_x, c.hero_x, c.force);
        EXPECT_EQ(scroll.offset, c.want_offset);
        // Moved cases expect offset times factor, truncated toward zero; integer halving matches
        // that for the 0.5 layer.
        const std::vector<std::int32_t> want =
            c.moved ? std::vector<std::int32_t>{0, c.want_offset / 2, c.want_offset}
                    : std::vector<std::int32_t>{12345, 12345, 12345};
        EXPECT_EQ(Xs(layers), want);
    }
}

TEST(ScrollStateTest, TheOpenActionPanelMovesWithTheScroll) {
    std::vector<SceneLayer> layers = ThreeLayers();
    ScrollState scroll;
    scroll.offset = -100;
    scroll.minimum_offset = -600;
    scroll.tracked_x = 250;
    scroll.tracking = true;
    // tracked_x moves by the change in offset: -100 to -132 takes 250 to 218.
    scroll.Update(layers, 799, 0, false);
    EXPECT_EQ(scroll.tracked_x, 218);
    // The edge step would be +32, but the clamp at 0 limits the change to +20, and tracked_x
    // follows the 20.
    scroll.offset = -20;
    scroll.Update(layers, 0, 0, false);
    EXPECT_EQ(scroll.offset, 0);
    EXPECT_EQ(scroll.tracked_x, 238) << "by the offset's change, not the step";

    // With tracking off, tracked_x stays put even though the offset changes.
    scroll.tracking = false;
    scroll.Update(layers, 799, 0, false);
    EXPECT_EQ(scroll.tracked_x, 238);
}

TEST(ScrollStateTest, PlaceLayersMovesTheFirstFourEnabledLayersByTheirFactors) {
    std::vector<SceneLayer> layers = {Layer(4, 0.25f, 900), Layer(0, 0.5f, 900, 0, 77), Layer(3, 1.0f, 1400),
                                      Layer(3, 1.5f, 2000), Layer(3, 2.0f, 2000, 0, 55)};
    ScrollState scroll;
    scroll.offset = -301;
    scroll.PlaceLayers(layers);
    // 0.25 x -301 = -75.25 gives -75, and 1.5 x -301 = -451.5 gives -451.
    EXPECT_EQ(Xs(layers), (std::vector<std::int32_t>{-75, 77, -301, -451, 55}))
        << "truncated toward zero; a hidden layer and a fifth one stay";
}

// A drifting layer keeps its drift through a scroll: x = offset x factor + drift, back by its width once
// that reaches 0.
TEST(ScrollStateTest, ScrollingKeepsEachLayersDrift) {
    std::vector<SceneLayer> layers = {Layer(4, 0.5f, 1000, 3, -130), Layer(3, 0.5f, 1000),
                                      Layer(3, 1.0f, 1400)};
    ScrollState scroll;
    scroll.offset = -100;
    scroll.minimum_offset = -600;
    scroll.Update(layers, 799, 0, false);  // drift -130 - (-50) = -80; new x = -66 - 80
    EXPECT_EQ(layers[0].x, -146);
    EXPECT_EQ(layers[1].x, -66);

    layers[0].x = 10;  // drifted far right: drift 10 + 66 = 76
    scroll.Update(layers, 0, 0, false);
    // The cursor at 0 moves the offset from -132 back by 32.
    EXPECT_EQ(scroll.offset, -100);
    EXPECT_EQ(layers[0].x, -50 + 76 - 1000) << "at or past 0 the layer jumps back by its width";
}

TEST(ScrollStateTest, DriftingLayerMovesEveryPeriodAndWrapsByItsWidth) {
    std::vector<SceneLayer> layers = {Layer(4, 0.0f, 900, 3, -2), Layer(4, 0.0f, 900, 0, -2),
                                      Layer(0, 0.0f, 900, 3, -2)};
    std::vector<std::int32_t> xs;
    // With period 3 the counter reaches the period on every third call, moves x right by 1 and
    // restarts; at frame 5 x reaches 0 and wraps to -900.
    for (int frame = 0; frame < 9; ++frame) {
        DriftLayers(layers);
        xs.push_back(layers[0].x);
    }
    EXPECT_EQ(xs, (std::vector<std::int32_t>{-2, -2, -1, -1, -1, -900, -900, -900, -899}));
    EXPECT_EQ(layers[1].x, -2) << "no drift period";
    EXPECT_EQ(layers[2].x, -2) << "hidden";
    EXPECT_EQ(layers[2].drift_counter, 0);

    // Period 1 makes every enabled layer step on the first call.
    std::vector<SceneLayer> five(5, Layer(4, 0.0f, 900, 1, -5));
    DriftLayers(five);
    EXPECT_EQ(Xs(five), (std::vector<std::int32_t>{-4, -4, -4, -4, -5})) << "only the first four drift";
}

// Factors, widths and offsets at the ends of their ranges saturate instead of overflowing.
TEST(ScrollStateTest, ExtremeValuesSaturate) {
    std::vector<SceneLayer> layers = {Layer(4, 1e30f, 100, 1, INT_MAX), Layer(3, -1e30f, INT_MIN),
                                      Layer(3, std::numeric_limits<float>::quiet_NaN(), 1400)};
    ScrollState scroll;
    scroll.offset = -1;
    scroll.minimum_offset = INT_MIN;
    scroll.tracking = true;
    scroll.tracked_x = INT_MAX;
    scroll.follow = true;
    // Cursor 0 asks for +32 from -1, and the hero at INT_MIN asks for far more; both clamp at 0, a
    // change of +1 that tracked_x saturates at INT_MAX. Layer 1's factor times an offset of 0
    // gives 0.
    scroll.Update(layers, 0, INT_MIN, true);
    EXPECT_EQ(scroll.offset, 0) << "the hero far left asks for a huge offset, held at 0";
    EXPECT_EQ(scroll.tracked_x, INT_MAX);
    EXPECT_EQ(layers[1].x, 0);
    EXPECT_EQ(layers[2].x, 0) << "a NaN factor places the layer at 0";

    // A hero at INT_MAX puts the centre at INT_MAX + 82, and the offset lands exactly where the
    // centre is 700: 700 - 82 - INT_MAX. Layer 1's -1e30 factor times that negative offset
    // saturates to INT_MAX.
    scroll.Update(layers, 0, INT_MAX, true);
    EXPECT_EQ(scroll.offset, 618 - INT_MAX);
    EXPECT_EQ(layers[1].x, INT_MAX);

    // With a negative period and the counter already at INT_MAX, the counter must neither advance
    // nor wrap.
    layers[0].drift_counter = INT_MAX;
    layers[0].drift_period = -1;
    DriftLayers(layers);
    EXPECT_EQ(layers[0].drift_counter, INT_MAX);
}

}  // namespace
}  // namespace vrlenk
