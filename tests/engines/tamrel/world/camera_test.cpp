// The camera over a wide background (pinned, or trailing the primary hero by a sixth of what it lacks of
// the 200 px margins), the brightness fade on the engine clock, and the record SetCamera fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "engines/tamrel/world/scene_registry.h"

namespace tamrel {
namespace {

// A registry over a background of that width (0: none) on the 800 x 600 canvas.
void give_background(SceneRegistry& registry, std::int32_t width) {
    // A width of 0 or less leaves the background empty, which the camera treats as no background.
    if (width <= 0) return;
    registry.background.width = width;
    registry.background.height = 600;
    registry.background.pixels.assign(4, 0xFF);
}

// (scroll_x, scroll_speed) after each update.
using Steps = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Calls update_camera the given number of times with the same hero position and records the state
// after each call.
Steps run_camera(SceneRegistry& registry, std::optional<std::int32_t> hero_x, int updates) {
    Steps steps;
    for (int i = 0; i < updates; ++i) {
        registry.camera.update_camera(hero_x);
        steps.emplace_back(registry.camera.scroll_x, registry.camera.scroll_speed);
    }
    return steps;
}

TEST(Camera, TheMaximumScrollIsTheBackgroundPastTheCanvas) {
    // The limit is the width less the 800 px canvas, and 0 when it fits: 801 gives 1, 1600 gives
    // 800.
    const std::pair<std::int32_t, std::int32_t> rows[] = {{0, 0}, {640, 0}, {800, 0}, {801, 1}, {1600, 800}};
    for (const auto& [width, limit] : rows) {
        SceneRegistry registry;
        give_background(registry, width);
        EXPECT_EQ(registry.camera.max_scroll(), limit) << width;
    }
    SceneRegistry no_pixels;
    no_pixels.background.width = 1600;
    no_pixels.background.height = 600;
    EXPECT_EQ(no_pixels.camera.max_scroll(), 0) << "a background without pixels is none";
}

TEST(Camera, TheViewTrailsAHeroNearTheRightEdgeOneTickLate) {
    SceneRegistry registry;
    give_background(registry, 1600);
    const Steps steps = run_camera(registry, 1500, 40);
    // (200 - (0 + 800 - 1500)) / 6 = 150, moved by in the next update, and so on.
    const Steps first{{0, 150}, {150, 125}, {275, 104}, {379, 86}, {465, 72}};
    EXPECT_EQ(Steps(steps.begin(), steps.begin() + 5), first);
    for (const auto& [scroll, speed] : steps)
        EXPECT_LE(scroll, 800);
    EXPECT_EQ(steps.back().first, 800) << "held at the maximum";
}

TEST(Camera, TheSpeedRulesAtBothMargins) {
    struct Row {
        std::int32_t scroll;
        std::int32_t hero_x;
        std::int32_t speed;
    };
    const Row rows[] = {
        // Left margin: (d - 200) / 6 toward zero, d = hero - scroll.
        {100, 299, 0},  // d = 199
        {100, 295, 0},  // d = 195
        {100, 294, -1},
        {100, 90, -35},  // d = -10
        {100, 300, 0},   // d = 200: right margin checked, far away
        // Right margin: (200 - e) / 6 rounded down, e = scroll + 800 - hero.
        {100, 700, 0},   // e = 200
        {100, 701, 0},   // e = 199
        {100, 706, 1},   // e = 194
        {100, 910, 35},  // e = -10
    };
    for (const Row& row : rows) {
        SceneRegistry registry;
        give_background(registry, 1600);
        registry.camera.scroll_x = row.scroll;
        // One update only computes the new speed; the scroll moves by it on the next update, so it
        // is still the starting value here.
        registry.camera.update_camera(row.hero_x);
        EXPECT_EQ(registry.camera.scroll_x, row.scroll);
        EXPECT_EQ(registry.camera.scroll_speed, row.speed) << "hero at " << row.hero_x;
    }
}

TEST(Camera, WithoutAPrimaryHeroTheViewEasesBackTowardTheReferencePoint) {
    SceneRegistry registry;
    give_background(registry, 1600);
    registry.camera.scroll_x = 800;
    const Steps steps = run_camera(registry, std::nullopt, 40);
    // The numbers match a hero held at x = 400: d = 400 - 800 = -400 gives (-400 - 200) / 6 =
    // -100, then from 700, -500 / 6 = -83.
    const Steps first{{800, -100}, {700, -83}, {617, -69}, {548, -58}, {490, -48}, {442, -40}, {402, -33}};
    EXPECT_EQ(Steps(steps.begin(), steps.begin() + 7), first);
    // It stops once x = 400 is less than six pixels short of the margin.
    EXPECT_EQ(steps[29], (std::pair{205, 0}));
    EXPECT_EQ(steps.back(), (std::pair{205, 0}));
}

TEST(Camera, ANarrowSceneNeverScrolls) {
    for (const std::int32_t width : {0, 640, 800}) {
        SceneRegistry registry;
        give_background(registry, width);
        for (const auto& [scroll, speed] : run_camera(registry, 1500, 10))
            EXPECT_EQ(scroll, 0) << width;
        // Even a pinned camera_x cannot scroll a background that fits the canvas, since max_scroll
        // is 0.
        registry.camera.camera_x = 300;
        registry.camera.update_camera(1500);
        EXPECT_EQ(registry.camera.scroll_x, 0);
    }
}

TEST(Camera, APinnedCameraIsHeldWithinTheBackgroundAndStopsFollowing) {
    // A pinned camera_x is clamped to [0, max_scroll]: 1000 and INT32_MAX both give 800.
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {0, 0}, {300, 300}, {800, 800}, {1000, 800}, {std::numeric_limits<std::int32_t>::max(), 800}};
    for (const auto& [pinned, scroll] : rows) {
        SceneRegistry registry;
        give_background(registry, 1600);
        registry.camera.scroll_speed = 40;
        registry.camera.camera_x = pinned;
        registry.camera.update_camera(1500);
        EXPECT_EQ(registry.camera.scroll_x, scroll) << pinned;
        // Pinning also zeroes the speed, so a leftover 40 cannot move the view further.
        EXPECT_EQ(registry.camera.scroll_speed, 0);
        registry.camera.update_camera(10);
        EXPECT_EQ(registry.camera.scroll_x, scroll) << "the hero no longer moves the view";
    }
}

TEST(Camera, AbsurdPositionsStayInRange) {
    SceneRegistry registry;
    give_background(registry, 1600);
    for (const std::int32_t hero_x :
         {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        // The speed is set to the same extreme value so that both applying the old speed and
        // computing a new one from a far-off hero are exercised.
        registry.camera.scroll_speed = hero_x;
        for (int i = 0; i < 3; ++i) {
            registry.camera.update_camera(hero_x);
            EXPECT_GE(registry.camera.scroll_x, 0);
            EXPECT_LE(registry.camera.scroll_x, 800);
        }
    }
}

// A fade on a registry whose engine clock the test sets.
class GammaFadeTest : public ::testing::Test {
  protected:
    // Sets the engine clock, runs one fade tick and returns the gamma reached.
    float at(std::int32_t clock_ms) {
        registry_.clock_ms = clock_ms;
        registry_.camera.tick_gamma_fade();
        return registry_.camera.gamma;
    }

    SceneRegistry registry_;
};

TEST_F(GammaFadeTest, AFadeIsLinearOnTheEngineClockAndEndsExactlyAtItsTarget) {
    registry_.clock_ms = 1000;
    registry_.camera.anim_gamma(100, 0.0f);
    // The duration is n × 10 ms: 100 gives 1000, starting at the clock's 1000.
    EXPECT_EQ(registry_.camera.gamma_duration_ms, 1000);
    EXPECT_EQ(registry_.camera.gamma_start_ms, 1000);
    // Linear from 1.0 toward 0.0 over 1000 ms: at 1250, 250 ms in, 1.0 - 0.25 = 0.75.
    const std::pair<std::int32_t, float> rows[] = {{1000, 1.0f}, {1250, 0.75f}, {1500, 0.5f}, {1900, 0.1f}};
    for (const auto& [clock, gamma] : rows)
        EXPECT_FLOAT_EQ(at(clock), gamma) << clock;
    EXPECT_EQ(registry_.camera.gamma_from, 1.0f) << "still running";
    EXPECT_EQ(at(2000), 0.0f);
    // At the end gamma_from is set to the target, which marks the fade as over; later ticks leave
    // gamma at 0.
    EXPECT_EQ(registry_.camera.gamma_from, 0.0f) << "over";
    EXPECT_EQ(at(2500), 0.0f);

    // A fade of no length takes its target at the next tick.
    registry_.camera.anim_gamma(0, 1.0f);
    // A fade of zero or negative length changes nothing when set; gamma is still 0 until the next
    // tick.
    EXPECT_EQ(registry_.camera.gamma, 0.0f);
    EXPECT_EQ(at(2510), 1.0f);
    registry_.camera.anim_gamma(-5, 0.25f);
    EXPECT_EQ(at(2520), 0.25f);
}

TEST_F(GammaFadeTest, ANewFadeStartsFromTheValueReached) {
    registry_.clock_ms = 0;
    registry_.camera.anim_gamma(100, 0.0f);
    EXPECT_FLOAT_EQ(at(500), 0.5f);
    // A new fade starts from the gamma reached, 0.5, over 500 ms: at 750, 0.5 + 0.5 × 250 / 500 =
    // 0.75.
    registry_.camera.anim_gamma(50, 1.0f);
    EXPECT_EQ(registry_.camera.gamma_from, 0.5f);
    EXPECT_FLOAT_EQ(at(750), 0.75f);
    EXPECT_EQ(at(1000), 1.0f);

    // A fade to the value already shown is none.
    registry_.camera.anim_gamma(100, 1.0f);
    EXPECT_EQ(registry_.camera.gamma_from, registry_.camera.gamma_to);
    EXPECT_EQ(at(1100), 1.0f);
}

TEST_F(GammaFadeTest, TheClockMayWrapDuringAFade) {
    registry_.clock_ms = std::numeric_limits<std::int32_t>::max() - 99;
    // The 200 ms fade starts 100 ms before the clock wraps, so the elapsed time must be taken
    // across the wrap: INT32_MIN is 100 ms in, halfway.
    registry_.camera.anim_gamma(20, 0.0f);
    EXPECT_FLOAT_EQ(at(std::numeric_limits<std::int32_t>::min() + 0), 0.5f) << "100 ms later, past the wrap";
    EXPECT_EQ(at(std::numeric_limits<std::int32_t>::min() + 100), 0.0f);
    registry_.camera.anim_gamma(std::numeric_limits<std::int32_t>::max(), 1.0f);
    EXPECT_EQ(registry_.camera.gamma_duration_ms, std::numeric_limits<std::int32_t>::max())
        << "n x 10 saturates";
}

TEST(SetCamera, StoresThePanAndMovesNothing) {
    set_canvas_size({1024, 768});
    SceneRegistry registry;
    reset_profile_state_for_testing();
    EXPECT_EQ(registry.camera.camera_pan.current, (std::array<std::int32_t, 3>{0, 0, 1024}));
    EXPECT_EQ(registry.camera.camera_pan.target, (std::array<std::int32_t, 3>{0, 0, 1024}));
    registry.clock_ms = 300;
    // set_camera only records the pan: the start is the current pan, the target the new values,
    // and the end is 300 + 5 × 10 = 350 ms.
    registry.camera.set_camera(10, 20, 400, 5);
    EXPECT_EQ(registry.camera.camera_pan.start, (std::array<std::int32_t, 3>{0, 0, 1024}));
    EXPECT_EQ(registry.camera.camera_pan.target, (std::array<std::int32_t, 3>{10, 20, 400}));
    EXPECT_EQ(registry.camera.camera_pan.current, (std::array<std::int32_t, 3>{0, 0, 1024}));
    EXPECT_EQ(registry.camera.camera_pan.start_ms, 300);
    EXPECT_EQ(registry.camera.camera_pan.end_ms, 350);
    EXPECT_EQ(registry.camera.scroll_x, 0);
    // scroll_x and camera_x are left alone; -1 is the unpinned camera_x, so SetCamera does not pin
    // the view.
    EXPECT_EQ(registry.camera.camera_x, -1);
}

}  // namespace
}  // namespace tamrel
