#include "engines/vrlenk/world/pointer_resolver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/render/interface_panel.h"

namespace vrlenk {
namespace {

// Screen rows 0-99 of the scene: zone 9 up to scene x 300, zone 4 to 600, zone 0 after. Interaction keys
// 4, 21 and -30 (switched off); the hero stands idle; the pointer is where `x_` and `y_` say.
class PointerResolverTest : public ::testing::Test {
  protected:
    PointerResolverTest() {
        scene_.zone_map = {9, 200, 9, 100, 4, 250, 4, 50, 0, 0};
        scene_.zone_rows.assign(600, -1);
        for (int y = 0; y < 100; ++y)
            scene_.zone_rows[static_cast<std::size_t>(y)] = 0;
        scene_.interactions = {{4, 0, 0}, {21, 0, 0}, {-30, 0, 0}};
        resolver_.SetHooks(Hooks());
    }

    PointerResolver::Hooks Hooks() {
        return {
            [this] { return x_; },
            [this] { return y_; },
            [this] { return busy_; },
            [this] { return suspended_; },
            {},
        };
    }

    std::int32_t TargetAt(std::int32_t x, std::int32_t y) {
        x_ = x;
        y_ = y;
        return resolver_.Target();
    }

    Scene scene_;
    Hero hero_;
    PointerResolver resolver_{scene_, hero_};
    std::int32_t x_ = 0;
    std::int32_t y_ = 0;
    bool busy_ = false;
    bool suspended_ = false;
};

TEST_F(PointerResolverTest, ZoneKeysCountOnlyWithAnInteraction) {
    struct Case {
        std::int32_t x;
        std::int32_t y;
        std::int32_t view_offset;
        std::int32_t target;
    };
    const Case cases[] = {
        {10, 50, 0, 0},       // zone 9 has no interaction
        {299, 50, 0, 0},      //
        {300, 50, 0, 4},      // zone 4 has one
        {599, 50, 0, 4},      //
        {600, 50, 0, 0},      // zone 0
        {10, 50, -300, 4},    // scrolled: scene x 310
        {10, 50, -600, 0},    //
        {300, 150, 0, 0},     // a row without data
        {300, -1, 0, 0},      // rows outside the table
        {300, 600, 0, 0},     //
        {-400, 50, -700, 4},  // scene x 300
    };
    for (const Case& c : cases) {
        scene_.view_offset = c.view_offset;
        EXPECT_EQ(TargetAt(c.x, c.y), c.target) << c.x << "," << c.y << " offset " << c.view_offset;
    }

    resolver_.SetHooks({});
    scene_.view_offset = 0;
    EXPECT_EQ(resolver_.Target(), 0) << "unbound pointer hooks: (0, 0), zone 9";
    scene_.interactions.push_back({9, 0, 0});
    EXPECT_EQ(resolver_.Target(), 9);
}

TEST_F(PointerResolverTest, TheFocusObjectsKeyComesBeforeTheZone) {
    std::vector<Object> objects(4);
    objects[0].key = 21;
    objects[1].key = 22;   // no interaction
    objects[2].key = 30;   // switched off
    objects[3].key = -21;  // no key
    const std::int32_t expected[] = {21, 4, 4, 4};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        scene_.focus_object = &objects[i];
        EXPECT_EQ(TargetAt(400, 50), expected[i]) << "object " << i;
    }
}

TEST_F(PointerResolverTest, BusyWhileTheHeroWalksToATargetOrAHookSaysSo) {
    struct Case {
        const char* what;
        std::int32_t target_id;
        std::uint32_t flags;
        bool busy;
        bool suspended;
        std::int32_t target;
    };
    const Case cases[] = {
        {"idle", -1, 0, false, false, 4},
        {"walking to a target", 7, kHeroWalkingToTarget, false, false, -1},
        {"flag without target", -1, kHeroWalkingToTarget, false, false, 4},
        {"target without flag (arrived)", 7, 0, false, false, 4},
        {"busy", -1, 0, true, false, -1},
        {"suspended", -1, 0, false, true, -1},
    };
    for (const Case& c : cases) {
        hero_.target_id = c.target_id;
        hero_.flags = c.flags;
        busy_ = c.busy;
        suspended_ = c.suspended;
        EXPECT_EQ(TargetAt(400, 50), c.target) << c.what;
    }
}

TEST_F(PointerResolverTest, ActionPanelButtonsIncludeTheirEdges) {
    scene_.panel_pos = {200, 30};
    scene_.zone_rows.assign(600, 0);
    struct Case {
        std::int32_t dx;
        std::int32_t dy;
        std::int32_t target;  // in variant 0
    };
    const Case cases[] = {
        {23, 23, 0x80000},  {72, 78, 0x80000},  {22, 50, 0},        {50, 22, 0},        {50, 79, 0},
        {73, 50, 0},        {74, 81, 0x80001},  {125, 23, 0x80001}, {126, 50, 0},       {128, 23, 0x80002},
        {180, 81, 0x80002}, {180, 82, 0},       {185, 23, 0x80003}, {226, 81, 0x80003}, {227, 50, 0},
        {230, 23, 0x80004}, {263, 79, 0x80004}, {263, 80, 0},       {264, 50, 0},
    };
    // Off the buttons the zone map decides: zone 9 (no interaction) left of x 300, zone 4 from there.
    for (const Case& c : cases) {
        for (const std::int32_t variant : {0, 2}) {
            scene_.panel_open = 1;
            scene_.panel_variant = variant;
            const std::int32_t x = 200 + c.dx;
            const std::int32_t y = 30 + c.dy;
            const std::int32_t zone = x >= 300 ? 4 : 0;
            std::int32_t expected = c.target == 0 ? zone : c.target;
            if (variant == 2 && c.target == 0x80003) expected = -1;
            EXPECT_EQ(TargetAt(x, y), expected)
                << "dx " << c.dx << ", dy " << c.dy << ", variant " << variant;
            scene_.panel_open = 0;
            EXPECT_EQ(TargetAt(x, y), zone) << "closed";
        }
    }
}

// The interface panel tests its controls with strict edges, the action panel its buttons with inclusive
// ones; the panel comes first.
TEST_F(PointerResolverTest, ThePanelsStrictEdgesAgainstTheActionPanelsInclusiveOnes) {
    InterfacePanel panel;
    const PanelHitAreas areas = PanelHitAreasFrom(MakeGameProfile(1).ui_layout);
    PointerResolver::Hooks hooks = Hooks();
    hooks.panel_test = [&](std::int32_t x, std::int32_t y) { return panel.HitTest(x, y, areas); };
    resolver_.SetHooks(hooks);
    scene_.zone_rows.assign(600, 0);  // zone 9 up to 300 and zone 4 after on every row
    scene_.interactions.push_back({9, 0, 0});

    // Game 1's scroll-back button: x 362-395, y 514-558, and the panel's top at 470.
    EXPECT_EQ(TargetAt(363, 515), 0x40000);
    EXPECT_EQ(TargetAt(394, 557), 0x40000);
    EXPECT_EQ(TargetAt(362, 530), -1) << "on the edge: the panel without a control";
    EXPECT_EQ(TargetAt(380, 558), -1);
    EXPECT_EQ(TargetAt(380, 470), 4) << "on the panel's top: the scene";
    EXPECT_EQ(TargetAt(380, 471), -1);

    // The action panel laid over the same spot: the panel still wins there, and the action panel's edge
    // counts above the panel's top.
    scene_.panel_open = 1;
    scene_.panel_pos = {362 - 23, 440 - 23};
    EXPECT_EQ(TargetAt(362, 440), 0x80000) << "the button's corner";
    EXPECT_EQ(TargetAt(362, 530), -1);
    EXPECT_EQ(TargetAt(363, 515), 0x40000);
}

TEST(CursorKind, Table) {
    struct Case {
        std::int32_t mode;
        bool busy;
        bool blocked;
        std::int32_t route_state;
        std::int32_t target;
        int kind;
    };
    const Case cases[] = {
        {1, false, false, 0, 4, 0},  {1, false, false, 1, 0x30002, 0}, {1, false, false, 0, 0, 1},
        {1, false, false, 1, -1, 1}, {1, false, false, 2, 4, 2},       {1, false, false, 2, -1, 2},
        {0, false, false, 2, 4, 1},  {3, false, false, 0, 4, 1},       {1, true, false, 2, 4, 1},
        {1, false, true, 0, 4, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CursorKind(c.mode, c.busy, c.blocked, c.route_state, c.target), c.kind)
            << c.mode << " " << c.busy << " " << c.blocked << " " << c.route_state << " " << c.target;
}

}  // namespace
}  // namespace vrlenk
