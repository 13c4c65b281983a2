// The hero scene's heroes: creation and its refusals, lookups by name, chains (rotation, unlinking the
// head, relinking a follower), a primary hero of another scene, placement with and without snapping, walk
// planning (failure texts, the sidestep, followers, trimming) and the tick that walks the heroes.
#include "engines/tamrel/world/hero_scene.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "anim_world.h"
#include "engines/tamrel/resources/perspective.h"
#include "engines/tamrel/resources/resource_manager.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/resources/scene_mask.h"
#include "engines/tamrel/world/scene_registry.h"
#include "format_writers/mult_writer.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

class HeroSceneTest : public ::testing::Test {
  protected:
    // Adds a hero under the base "Heroes" with radius 60, no frame rates and no step cues, and
    // registers it in registry_; returns nullptr when the scene refuses the name.
    Hero* add(std::string_view name) {
        return scene_.add_hero(resources_, &registry_, name, "Heroes", 60, {}, {});
    }

    // Names from the chain's head.
    static std::string chain(const Hero* head) {
        // Follows the follower pointers from the given hero and joins the names, so "sqpr" means s
        // leads q, q leads p and p leads r.
        std::string out;
        for (const Hero* at = head; at != nullptr; at = at->follower)
            out += at->name;
        return out;
    }

    // Never opened on a directory in this fixture, so no animation file can be read; that is why
    // the stop frame counts as missing in the reload test.
    ResourceManager resources_;
    SceneRegistry registry_;
    HeroScene scene_;
};

// Refusals come from an empty name, a name equal to an existing one in any letter case, and a 33rd
// hero; lookups by name ignore case, and the registry is keyed by the lower-case name.
TEST_F(HeroSceneTest, AddHeroRefusesEmptyDuplicateAndThe33rd) {
    EXPECT_EQ(add(""), nullptr);
    Hero* ivan = add("Ivan");
    ASSERT_NE(ivan, nullptr);
    EXPECT_EQ(add("IVAN"), nullptr);
    EXPECT_EQ(scene_.find_hero("iVaN"), ivan);
    ASSERT_NE(registry_.find_entry("ivan"), nullptr);
    EXPECT_EQ(registry_.find_entry("ivan")->hero, ivan);
    // h1..h31 together with Ivan make 32 heroes, so "late" is the first one over the limit.
    for (int i = 1; i < 32; ++i)
        ASSERT_NE(add("h" + std::to_string(i)), nullptr);
    EXPECT_EQ(add("late"), nullptr);
    EXPECT_EQ(scene_.hero_count(), 32u);
    // A fresh hero has x = -1 and adding heroes never picks a primary by itself.
    EXPECT_EQ(ivan->x, -1);
    EXPECT_EQ(scene_.primary(), nullptr);
}

// get_heroes gives 1 only when the hero's scene equals the current scene with case ignored;
// set_radius accepts only positive radii; every setter returns false for an unknown name.
TEST_F(HeroSceneTest, LookupsAndSettersByName) {
    Hero* ivan = add("Ivan");
    scene_.set_current_scene("Izba");
    // Setting the current scene does not give the hero a scene; set_link does.
    EXPECT_EQ(scene_.get_heroes("ivan"), 0) << "no scene yet";
    EXPECT_TRUE(scene_.set_link("IVAN", "Izba"));
    EXPECT_EQ(scene_.get_heroes("ivan"), 1);
    scene_.set_current_scene("izba");
    EXPECT_EQ(scene_.get_heroes("ivan"), 1) << "the current scene's name in any letter case";
    scene_.set_current_scene("Les");
    EXPECT_EQ(scene_.get_heroes("ivan"), 0) << "another scene";
    EXPECT_EQ(scene_.get_heroes("nobody"), 0);
    EXPECT_FALSE(scene_.set_radius("ivan", 0));
    EXPECT_FALSE(scene_.set_radius("ivan", -5));
    EXPECT_TRUE(scene_.set_radius("ivan", 77));
    EXPECT_EQ(ivan->radius, 77);
    EXPECT_FALSE(scene_.set_radius("nobody", 10));
    EXPECT_TRUE(scene_.change_cursor("ivan", 3));
    EXPECT_EQ(ivan->cursor, 3);
    EXPECT_FALSE(scene_.change_cursor("nobody", 3));
    EXPECT_FALSE(scene_.primary_x());
}

// Making a chain member primary rotates the chain: the new head keeps its followers, and the
// members that led it are appended after the old tail. Traced: s q p r with p primary gives p r s
// q, so s's leader becomes r and q ends the chain.
TEST_F(HeroSceneTest, PrimaryRotatesTheChainAndUnlinkingTheHeadPassesItOn) {
    for (const char* name : {"s", "q", "p", "r"})
        add(name);
    ASSERT_TRUE(scene_.set_primary("s"));
    ASSERT_TRUE(scene_.link("s", "q"));
    ASSERT_TRUE(scene_.link("q", "p"));
    ASSERT_TRUE(scene_.link("p", "r"));
    EXPECT_EQ(chain(scene_.find_hero("s")), "sqpr");
    // Linking a hero that is already somewhere in the leader's chain returns true and leaves the
    // order alone.
    EXPECT_TRUE(scene_.link("s", "r")) << "already in the chain: nothing changes";
    EXPECT_EQ(chain(scene_.find_hero("s")), "sqpr");

    ASSERT_TRUE(scene_.set_primary("p"));
    EXPECT_EQ(scene_.primary()->name, "p");
    EXPECT_EQ(chain(scene_.primary()), "prsq");
    EXPECT_EQ(scene_.find_hero("s")->leader->name, "r");
    EXPECT_EQ(scene_.find_hero("q")->follower, nullptr);
    EXPECT_TRUE(scene_.in_primary_chain(*scene_.find_hero("q")));

    // Unlinking the head passes both the head role and the primary role to its follower r, and the
    // unlinked hero keeps no leader or follower.
    ASSERT_TRUE(scene_.unlink("p"));
    EXPECT_EQ(scene_.primary()->name, "r");
    EXPECT_EQ(chain(scene_.primary()), "rsq");
    const Hero* p = scene_.find_hero("p");
    EXPECT_EQ(p->leader, nullptr);
    EXPECT_EQ(p->follower, nullptr);
    EXPECT_FALSE(scene_.in_primary_chain(*p));
    EXPECT_FALSE(scene_.unlink("nobody"));
    EXPECT_FALSE(scene_.set_primary("nobody"));
}

// Taking b out of a-b-c leaves a-c, so c's leader becomes a before b joins d.
TEST_F(HeroSceneTest, LinkTakesTheFollowerOutOfItsOldChainFirst) {
    for (const char* name : {"a", "b", "c", "d"})
        add(name);
    ASSERT_TRUE(scene_.link("a", "b"));
    ASSERT_TRUE(scene_.link("b", "c"));
    ASSERT_TRUE(scene_.link("d", "b"));
    EXPECT_EQ(chain(scene_.find_hero("a")), "ac") << "the old chain closes the gap";
    EXPECT_EQ(chain(scene_.find_hero("d")), "db");
    EXPECT_EQ(scene_.find_hero("c")->leader->name, "a");
    // A hero cannot follow itself, and unknown names are refused.
    EXPECT_FALSE(scene_.link("a", "a"));
    EXPECT_FALSE(scene_.link("a", "nobody"));
}

// set_primary calls the second callback only when the hero's scene differs from the current scene
// in a case-sensitive comparison. "Izba" asks nothing, while "IZBA" asks once with the hero's
// scene as the level and "!" as the portal.
TEST_F(HeroSceneTest, APrimaryOfAnotherSceneAsksForItCaseSensitively) {
    std::vector<std::pair<std::string, std::string>> asked;
    scene_.set_callbacks({}, [&](std::string_view level, std::string_view portal) {
        asked.emplace_back(std::string(level), std::string(portal));
    });
    add("Ivan");
    scene_.set_current_scene("Izba");
    scene_.set_link("ivan", "Izba");
    ASSERT_TRUE(scene_.set_primary("ivan"));
    EXPECT_TRUE(asked.empty());
    scene_.set_link("ivan", "IZBA");
    ASSERT_TRUE(scene_.set_primary("ivan"));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"IZBA", "!"}));
}

SceneMask half_blocked_mask() {
    // Walkable left of x = 200, blocked from there on.
    SceneMask mask;
    // Row-major values, index y * width + x.
    mask.full.width = 400;
    mask.full.height = 300;
    mask.full.values.assign(400 * 300, 0);
    for (std::int32_t y = 0; y < 300; ++y)
        for (std::int32_t x = 200; x < 400; ++x)
            mask.full.values[y * 400 + x] = 0xFF;
    return mask;
}

// While the scene loads, set_xy stores the coordinates and the scene exactly. Otherwise a blocked
// point is snapped onto walkable ground: 205 lies in the blocked half, so it becomes (199, 102). A
// second hero asked onto the first one's spot is moved until it is at least r apart in x or r / 3
// apart in y.
TEST_F(HeroSceneTest, SetxySnapsExceptWhileTheSceneLoadsAndPlacementSeparatesHeroes) {
    const SceneMask mask = half_blocked_mask();
    const Perspective perspective;
    Hero* ivan = add("Ivan");
    Hero* masha = add("Masha");
    scene_.set_current_scene("Izba");

    scene_.set_scene_loading(true);
    ASSERT_TRUE(scene_.set_xy("ivan", 250, 100, resources_, perspective, mask, true));
    EXPECT_EQ(std::pair(ivan->x, ivan->y), std::pair(250, 100)) << "stored exactly while loading";
    EXPECT_EQ(ivan->scene, "Izba");
    scene_.set_scene_loading(false);

    ASSERT_TRUE(scene_.set_xy("ivan", 205, 100, resources_, perspective, mask, true));
    EXPECT_EQ(std::pair(ivan->x, ivan->y), std::pair(199, 102))
        << "snapped onto walkable ground (ray 9 at t = 6)";
    ASSERT_TRUE(scene_.set_xy("masha", 199, 102, resources_, perspective, mask, true));
    // The separation box size comes from the hero's radius 60 and its current scale.
    const std::int32_t r = obstacle_radius(60, ivan->scale, 1.0);
    EXPECT_TRUE(std::abs(masha->x - ivan->x) >= r || std::abs(masha->y - ivan->y) >= r / 3)
        << "clear of Ivan's box";
    // Neither placement leaves entries in the obstacle list.
    EXPECT_EQ(scene_.obstacles().size(), 0u);
    EXPECT_FALSE(scene_.set_xy("nobody", 1, 1, resources_, perspective, mask, true)) << "no primary either";

    // Stacks Masha on Ivan so place_scene_heroes has to pull them apart.
    masha->x = ivan->x;
    masha->y = ivan->y;
    RuntimeConfig config;
    scene_.place_scene_heroes(resources_, config, perspective, mask);
    EXPECT_NE(std::pair(masha->x, masha->y), std::pair(ivan->x, ivan->y));
    EXPECT_EQ(scene_.obstacles().size(), 0u);
}

// mark_all_absent clears present for every hero. restore_after_menu sets it again for all of them
// but keeps has_frame only for heroes of the current scene, compared without case. clear_heroes
// also drops the registry entries.
TEST_F(HeroSceneTest, MenuAndSceneLoadPresence) {
    Hero* ivan = add("Ivan");
    Hero* masha = add("Masha");
    scene_.set_current_scene("Izba");
    ivan->scene = "izba";
    masha->scene = "Les";
    masha->has_frame = true;
    ivan->has_frame = true;
    scene_.mark_all_absent();
    EXPECT_FALSE(ivan->present);
    EXPECT_FALSE(masha->present);
    scene_.restore_after_menu();
    EXPECT_TRUE(ivan->present && masha->present);
    EXPECT_TRUE(ivan->has_frame) << "same scene, whatever the case";
    EXPECT_FALSE(masha->has_frame);
    scene_.clear_heroes(&registry_);
    EXPECT_EQ(registry_.find_entry("ivan"), nullptr);
    EXPECT_EQ(scene_.hero_count(), 0u);
}

// stop_hero with an empty name stops only heroes of the current scene, and any_hero_walking counts
// only those heroes. reload_base loads a new animation set, radius and frame rates and ends the
// walk, and it fails for an unknown name or a current-scene hero whose stop frame cannot be shown.
TEST_F(HeroSceneTest, ReloadBaseAndStoppingActOnTheCurrentScene) {
    Hero* ivan = add("Ivan");
    Hero* masha = add("Masha");
    scene_.set_current_scene("Izba");
    ivan->scene = "Izba";
    masha->scene = "Les";
    for (Hero* hero : {ivan, masha}) {
        // One path point plus point_count 1 is enough for walked() to report walking.
        hero->path = {{1, 1, 0}};
        hero->point_count = 1;
    }
    EXPECT_TRUE(scene_.any_hero_walking());
    scene_.stop_hero(resources_, "");
    EXPECT_FALSE(ivan->walking());
    EXPECT_TRUE(masha->walking()) << "another scene";
    EXPECT_FALSE(scene_.any_hero_walking());
    // Naming a hero of another scene stops nothing either.
    scene_.stop_hero(resources_, "MASHA");
    EXPECT_TRUE(masha->walking());

    EXPECT_FALSE(scene_.reload_base(resources_, "nobody", "New", 40, {}));
    EXPECT_TRUE(scene_.reload_base(resources_, "masha", "New/Masha", 40, {10}));
    EXPECT_FALSE(masha->walking());
    // The new base is joined with backslashes, and the rate of 10 frames a second gives 1000 / 10
    // = 100 ms.
    EXPECT_EQ(masha->stop_anim, "New\\Masha\\stop.mult");
    EXPECT_EQ(masha->frame_delay_ms[0], 100);
    EXPECT_EQ(masha->radius, 40);
    EXPECT_FALSE(scene_.reload_base(resources_, "ivan", "New/Ivan", 40, {}))
        << "the current scene's hero shows its stop frame, which is missing";
}

// Writes a stop.mult with a single 40 x 100 sprite. Both heroes stand at y 300 with scale 1, so
// Front covers x 180..220 and Back covers x 190..230, from y 200 down to 300. Where both overlap,
// Front wins with z 4 against Back's 9.
TEST(HeroPick, TheLowerZWinsAnEdgePicksNothingAndADroppedReaderIsTakenAgain) {
    velkoran::test::LogRecorder log;
    velkoran::test::TempDir dir{"velkoran-hero-pick"};
    velkoran::test::MultFileWriter stop;
    stop.set_color(1, 10, 20, 30, 255);
    stop.add_entry(stop.add_chunk(), velkoran::test::MultEntrySpec::sprite("stand", 40, 100));
    const std::vector<std::uint8_t> bytes = stop.build();
    dir.write("Heroes/stop.mult", std::string(bytes.begin(), bytes.end()));
    ResourceManager resources;
    ASSERT_TRUE(resources.open(dir.path()));
    HeroScene scene;
    Hero* front = scene.add_hero(resources, nullptr, "Front", "Heroes", 60, {}, {});
    Hero* back = scene.add_hero(resources, nullptr, "Back", "Heroes", 60, {}, {});
    // move_to takes z, then x and y, then the scale.
    back->move_to(resources, 9, 210, 300, 1.0f);
    front->move_to(resources, 4, 200, 300, 1.0f);
    front->cursor = 3;
    ASSERT_TRUE(front->has_frame && back->has_frame);

    // Drops the cached reader so pick_hero has to take the frame again before it can test the
    // point.
    resources.evict("Heroes\\stop.mult");
    const std::optional<PickResult> hit = scene.pick_hero(resources, 205, 250, 800, 600, 800, 600, 0, 0);
    ASSERT_TRUE(hit);
    // 180 and 200 are Front's left and top (200 - 40 / 2 and 300 - 100), 4 is its z and 3 its
    // cursor.
    EXPECT_EQ(*hit, (PickResult{"Front", 6, 4, 3, true, 180, 200, 1.0f}));

    // x = 180 is Front's left edge and lies outside Back, so nothing is picked there.
    EXPECT_FALSE(scene.pick_hero(resources, 180, 250, 800, 600, 800, 600, 0, 0)) << "on the left edge";
    const std::optional<PickResult> back_only =
        scene.pick_hero(resources, 225, 250, 800, 600, 800, 600, 0, 0);
    ASSERT_TRUE(back_only);
    EXPECT_EQ(back_only->name, "Back");
    EXPECT_FALSE(scene.pick_hero(resources, -95, 250, 800, 600, 800, 600, 300, 0)) << "outside the view";
}

// A walkable mask with blocked rectangles {x0, y0, x1, y1} (ends excluded).
SceneMask walk_mask(std::int32_t width, std::int32_t height,
                    const std::vector<std::array<std::int32_t, 4>>& blocks) {
    SceneMask mask;
    mask.full.width = width;
    mask.full.height = height;
    // The size_t casts keep width * height and the row offset from overflowing int32.
    mask.full.values.assign(static_cast<std::size_t>(width) * height, 0);
    for (const auto& [x0, y0, x1, y1] : blocks)
        for (std::int32_t y = y0; y < y1; ++y)
            for (std::int32_t x = x0; x < x1; ++x)
                mask.full.values[static_cast<std::size_t>(y) * width + x] = 0xFF;
    return mask;
}

// Heroes with a real animation set (stride 10, 100 ms a frame) in scene "Izba".
class HeroWalkPlanTest : public test::AnimWorld {
  protected:
    // Registers the "Heroes\\Walker" set with both trailer values at 10, then runs the base setup
    // and enters scene "Izba".
    void SetUp() override {
        velkoran::test::HeroAnimSpec spec;
        spec.trailer_x = 10.0f;
        spec.trailer_y = 10.0f;
        game_.hero_anim_set("Heroes\\Walker", spec);
        test::AnimWorld::SetUp();
        scene_.set_current_scene("Izba");
        perspective_.max_scale = 1000.0f;  // scale 1 everywhere
    }
    // Adds a hero with eight frame rates of 10 (100 ms each). It places the hero while the scene
    // counts as loading, so the coordinates are kept exactly instead of snapped, then shows its
    // frame there with place_at. Returns nullptr when the add is refused.
    Hero* hero(std::string_view name, std::int32_t x, std::int32_t y, std::int32_t radius = 20) {
        Hero* added = scene_.add_hero(resources_, &registry_, name, "Heroes\\Walker", radius,
                                      std::vector<std::int32_t>(8, 10), {});
        if (added == nullptr) return nullptr;
        scene_.set_scene_loading(true);  // exactly where asked
        scene_.set_xy(name, x, y, resources_, perspective_, mask_, false);
        scene_.set_scene_loading(false);
        added->place_at(resources_, perspective_, mask_, x, y);
        return added;
    }
    // An empty name plans the primary hero's walk; follow is passed straight to goto_point.
    bool go(std::string_view name, std::int32_t x, std::int32_t y, bool follow = true) {
        return scene_.goto_point(resources_, name, x, y, mask_, follow);
    }
    // Engine frames 16 ms apart until no hero walks (or the frame cap).
    int walk_all(int max_frames = 5000) {
        // Returns the number of ticks run, which equals max_frames when some hero still walks at
        // the cap.
        int frames = 0;
        for (; frames < max_frames && scene_.any_hero_walking(); ++frames)
            tick();
        return frames;
    }
    // One engine frame 16 ms after the last; the tick reads the registry's mask and perspective.
    void tick() {
        // Copied on every tick, so a test that replaces mask_ or changes perspective_ is seen by
        // the next tick.
        registry_.mask = mask_;
        registry_.perspective = perspective_;
        clock_ms_ += 16;
        scene_.tick(AnimTickContext{&scene_, &registry_, &resources_, nullptr, clock_ms_}, 100);
    }

    HeroScene scene_;
    Perspective perspective_;
    // 400 x 200 and walkable everywhere unless a test replaces it.
    SceneMask mask_ = walk_mask(400, 200, {});
    // Starts at 1000 and moves 16 ms per tick.
    std::int32_t clock_ms_ = 1000;
};

// Every case must fail with its exact walk_failure text, leave no obstacles and leave Ivan without
// a path. Only the cases that name Ivan make Masha step aside. An empty name plans the primary,
// which does not sidestep. For "hero off mask" Ivan starts at x = -100, and the "sidestep snap
// failed" blocker has radius 60 on a 100 x 100 mask.
TEST_F(HeroWalkPlanTest, EachFailureText) {
    struct Case {
        const char* text;
        SceneMask mask;
        std::int32_t walker_x, walker_y, blocker_x, blocker_y, blocker_radius;
        std::string name;  // empty: the primary hero's walk
        std::int32_t target_x, target_y;
    };
    // A wall from top to bottom at x 150..170.
    const SceneMask walled = walk_mask(400, 200, {{150, 0, 170, 200}});
    const std::vector<Case> cases{
        {"no mask", SceneMask{}, 20, 50, 300, 150, 20, "", 300, 50},
        {"same point", walled, 20, 50, 300, 150, 20, "", 20, 50},
        {"dest unwalkable", walk_mask(400, 200, {{0, 0, 400, 200}}), 20, 50, 300, 150, 20, "", 300, 50},
        {"no path", walled, 20, 50, 300, 150, 20, "", 300, 50},
        {"hero off mask", walled, -100, 50, 300, 150, 20, "", 100, 50},
        {"sidestep", walled, 20, 50, 300, 150, 20, "Ivan", 300, 150},
        {"sidestep snap failed", walk_mask(100, 100, {}), 10, 10, 50, 50, 60, "Ivan", 50, 50},
        {"sidestep no path", walled, 20, 50, 140, 50, 20, "Ivan", 140, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Clearing first lets the same names be added again, since duplicates are refused.
        scene_.clear_heroes(&registry_);
        mask_ = c.mask;
        Hero* ivan = hero("Ivan", c.walker_x, c.walker_y);
        Hero* masha = hero("Masha", c.blocker_x, c.blocker_y, c.blocker_radius);
        ASSERT_TRUE(ivan && masha);
        scene_.set_primary("Ivan");
        EXPECT_FALSE(go(c.name, c.target_x, c.target_y));
        EXPECT_EQ(scene_.walk_failure(), c.text);
        EXPECT_EQ(scene_.obstacles().size(), 0u);
        EXPECT_EQ(ivan->point_count, 0) << "the planned hero does not walk";
        // Only the plain "sidestep" case gives Masha a walk aside that carries Ivan's deferred
        // goal.
        if (std::string_view(c.text) == "sidestep") {
            EXPECT_GT(masha->point_count, 0) << "the blocker steps aside";
            EXPECT_TRUE(masha->follow);
            EXPECT_EQ(masha->pending_name, "Ivan");
            EXPECT_EQ(std::pair(masha->pending_x, masha->pending_y), std::pair(300, 150));
            const std::int32_t dx = masha->destination_x - 300;
            const std::int32_t dy = masha->destination_y - 150;
            // Masha's radius is 20, so twice it is 40; 39 leaves room for rounding.
            EXPECT_GE(dx * dx + dy * dy, 39 * 39) << "at least twice its radius away (rounded)";
        }
    }
}

// Ivan has not moved yet because no tick ran, so sending him to (20, 50) fails as "same point" but
// keeps his planned path. A later successful plan empties the failure text.
TEST_F(HeroWalkPlanTest, AWalkingHeroSentToItsOwnSpotWalksOn) {
    Hero* ivan = hero("Ivan", 20, 50);
    scene_.set_primary("Ivan");
    ASSERT_TRUE(go("", 300, 50));
    const std::int32_t points = ivan->point_count;
    EXPECT_FALSE(go("", 20, 50));
    EXPECT_EQ(scene_.walk_failure(), "same point");
    EXPECT_EQ(ivan->point_count, points);
    ASSERT_TRUE(go("", 300, 150));
    EXPECT_TRUE(scene_.walk_failure().empty());
}

// The primary sent onto Masha's spot walks to a snapped point instead, Masha stays put, and that
// point is not left in the obstacle list. When a named hero is absent, the primary walks instead,
// using the follow flag given.
TEST_F(HeroWalkPlanTest, ThePrimaryHeroDoesNoSidestepAndANamedAbsentHeroLetsThePrimaryWalk) {
    Hero* ivan = hero("Ivan", 20, 50);
    Hero* masha = hero("Masha", 300, 150);
    scene_.set_primary("Ivan");
    ASSERT_TRUE(go("", 300, 150));
    EXPECT_EQ(masha->point_count, 0);
    EXPECT_GT(ivan->point_count, 0);
    EXPECT_NE(std::pair(ivan->destination_x, ivan->destination_y), std::pair(300, 150)) << "snapped clear";
    EXPECT_EQ(scene_.obstacles().find(ivan->destination_x, ivan->destination_y), nullptr);

    masha->present = false;
    scene_.stop_hero(resources_, "Ivan");
    ASSERT_TRUE(go("Masha", 200, 100, false));
    EXPECT_GT(ivan->point_count, 0) << "the primary hero walks instead";
    EXPECT_FALSE(ivan->follow);
}

// The follower's target depends on the length of the leader's path, with 200 points at scale 1 as
// the measure.
TEST_F(HeroWalkPlanTest, FollowersAimShortOfTheirLeader) {
    mask_ = walk_mask(800, 200, {});
    Hero* ivan = hero("Ivan", 100, 100);
    Hero* masha = hero("Masha", 40, 100);
    scene_.set_primary("Ivan");
    ASSERT_TRUE(scene_.link("Ivan", "Masha"));

    // A long walk: Masha heads for Ivan's path point 200 (scale 1), untrimmed.
    ASSERT_TRUE(go("", 740, 100));
    ASSERT_GT(ivan->point_count, 200);
    EXPECT_EQ(std::pair(masha->destination_x, masha->destination_y),
              std::pair(ivan->path[200].x, ivan->path[200].y));
    EXPECT_TRUE(masha->follow);

    // A short walk (fewer than 200 points): Masha heads for the point nearest Ivan's start, and her path
    // loses 200 - Ivan's point count points at its far end.
    scene_.stop_hero(resources_, "");
    // Resets the x positions only; the planner starts from the heroes' stored coordinates.
    ivan->x = 300;
    masha->x = 40;
    ASSERT_TRUE(go("", 400, 100));
    // 96 points, fewer than 200, so Masha's path is cut by 200 - 96 = 104 points.
    ASSERT_EQ(ivan->point_count, 96);
    EXPECT_EQ(std::pair(masha->destination_x, masha->destination_y), std::pair(301, 100));
    // Untrimmed: 256 points from x = 296 (the cell next to the target) back to x = 41.
    EXPECT_EQ(masha->point_count, 256 - (200 - 96));
    EXPECT_EQ(masha->path.front().x, 296 - (200 - 96));
    EXPECT_EQ(masha->point_index, 0);

    // Too short to keep any point: the follower does not walk.
    scene_.stop_hero(resources_, "");
    // From x = 250 Masha's path to about x = 300 is shorter than the 104 points to cut, so all of
    // it goes.
    masha->x = 250;
    ASSERT_TRUE(go("", 400, 100));
    EXPECT_EQ(masha->point_count, 0);
    EXPECT_TRUE(masha->path.empty());
}

// trim_path removes |n| points from the destination end of the path, so -3 and 4 both remove
// points; n = 0 keeps the path. The cut is clamped to the path's length, point_count follows the
// new size, and point_index is reset to 0. Example: 10 points with n = -3 leave 7, starting at x =
// 3.
TEST_F(HeroWalkPlanTest, TrimPath) {
    Hero* ivan = hero("Ivan", 20, 50);
    struct Case {
        std::int32_t count, n;
        std::size_t left;
    };
    for (const Case& c :
         std::vector<Case>{{10, 0, 10}, {10, -3, 7}, {10, -10, 0}, {10, -12, 0}, {10, 4, 6}}) {
        SCOPED_TRACE(c.n);
        ivan->path.assign(10, PathPoint{});
        for (std::int32_t i = 0; i < 10; ++i)
            ivan->path[static_cast<std::size_t>(i)].x = i;
        ivan->point_count = c.count;
        // A nonzero index shows that a trim resets it.
        ivan->point_index = 3;
        scene_.trim_path(*ivan, c.n);
        EXPECT_EQ(ivan->path.size(), c.left);
        EXPECT_EQ(ivan->point_count, static_cast<std::int32_t>(c.left));
        if (c.left != 0 && c.n != 0) {
            EXPECT_EQ(ivan->path.front().x, 10 - static_cast<std::int32_t>(c.left))
                << "cut at the destination end";
            EXPECT_EQ(ivan->point_index, 0);
        }
    }
}

// Naming Ivan while Masha stands on his target gives the "sidestep" failure. Masha's arrival
// starts Ivan's deferred walk instead of calling the finish callback, and the callback runs once,
// only after Ivan arrives.
TEST_F(HeroWalkPlanTest, TheTickWalksTheSidestepThenTheWaitingHeroThenTellsTheScript) {
    Hero* ivan = hero("Ivan", 20, 50);
    Hero* masha = hero("Masha", 300, 150);
    scene_.set_primary("Ivan");
    int finished = 0;
    scene_.set_callbacks([&] { ++finished; }, nullptr);
    EXPECT_FALSE(go("Ivan", 300, 150));
    EXPECT_EQ(scene_.walk_failure(), "sidestep");

    // Masha walks aside; when she arrives Ivan's deferred walk starts instead of the callback.
    int frames = 0;
    // The 2000-frame cap ends the loop if Masha never arrives.
    while (masha->point_count > 0 && frames++ < 2000)
        tick();
    EXPECT_EQ(masha->point_count, 0);
    EXPECT_GT(ivan->point_count, 0) << "Ivan's walk started when Masha arrived";
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(masha->mult_name, masha->stop_anim) << "arrived with follow: stop frame";

    walk_all();
    EXPECT_EQ(finished, 1);
    const std::int32_t dx = ivan->x - 300;
    const std::int32_t dy = ivan->y - 150;
    // Within 8 px of the target, since the walk ends in the cell next to it.
    EXPECT_LE(dx * dx + dy * dy, 8 * 8) << "Ivan at his target's cell";
    EXPECT_FALSE(scene_.any_hero_walking());
}

}  // namespace
}  // namespace tamrel
