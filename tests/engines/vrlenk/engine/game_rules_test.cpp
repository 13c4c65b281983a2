/*
 * Tests how `MakeGameRules` picks a rules object for a game number. Numbers 1 and 2 get their own
 * rules, and the cases with 0, 3 and -2 (and the profile of an unknown id) expect game 1's rules.
 * The tests then check what each rules object answers: the file and byte offset of a scene's
 * catalogue, when chapter 4 scene 1 counts as the special scene, and what the script functions
 * built over a given scene, hero, VM and hooks do when called by number.
 */
#include "engines/vrlenk/engine/game_rules.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "engines/vrlenk/data/game_profile.h"
#include "support/temp_dir.h"

namespace vrlenk {
namespace {

// Each case pairs an asked-for number with the game number the returned rules report; the cases 0,
// 3 and -2 expect game 1.
TEST(GameRulesTest, TheFactoryGivesGameTwoOnlyForTwo) {
    struct Case {
        int number;
        int rules;
    };
    // Every case must return a non-null rules object before its game number is read, so a fallback
    // that returned null would stop here.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{0, 1}, Case{3, 1}, Case{-2, 1}}) {
        SCOPED_TRACE(c.number);
        const std::unique_ptr<GameRules> rules = MakeGameRules(c.number);
        ASSERT_NE(rules, nullptr);
        EXPECT_EQ(rules->GameNumber(), c.rules);
    }
    // The unknown game's profile runs under game 1's rules.
    EXPECT_EQ(MakeGameRules(MakeGameProfile(GameNumberFromId("something else")).number)->GameNumber(), 1);
}

TEST(GameRulesTest, SceneCatalogues) {
    velkoran::test::TempDir dir;
    const GamePaths paths = GamePaths::FromFolder(dir.path());
    const auto root = paths.game_dir;
    struct Case {
        int game;
        int chapter;
        int scene;
        const char* file;
        std::int64_t offset;
    };
    // For game 1 up to chapter 6 the cases expect one file per chapter, with scenes 8000 bytes
    // apart: chapter 6 scene 3 gives 2 × 8000 = 16000, and scene 0 gives -8000. From chapter 7,
    // and for every scene of game 2, the cases expect one file per scene at offset 0. Game 0
    // follows game 1. The case with scene 2147483647 expects 2147483646 × 8000 as a 64-bit number.
    const Case cases[] = {
        {1, 6, 3, "SC6_.RES", 16000},
        {1, 1, 1, "SC1_.RES", 0},
        {1, 2, 11, "SC2_.RES", 80000},
        {1, 0, 2, "SC0_.RES", 8000},
        {1, -1, 1, "SC-1_.RES", 0},
        {1, 6, 0, "SC6_.RES", -8000},
        {1, 4, 2147483647, "SC4_.RES", std::int64_t{2147483646} * 8000},  // no overflow
        {1, 7, 3, "SC7_3.RES", 0},
        {1, 12, 1, "SC12_1.RES", 0},
        {2, 1, 1, "SC1_1.RES", 0},
        {2, 6, 3, "SC6_3.RES", 0},
        {0, 3, 2, "SC3_.RES", 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.game << ": " << c.chapter << "_" << c.scene);
        const SceneCatalogRef ref = MakeGameRules(c.game)->SceneCatalog(paths, c.chapter, c.scene);
        EXPECT_EQ(ref.file, root / c.file);
        EXPECT_EQ(ref.offset, c.offset);
    }
    // Once a file spelled in lower case exists in the folder, the catalogue path uses that
    // spelling instead of the upper-case name.
    dir.write("sc6_.res", "x");
    EXPECT_EQ(Vorlenk1Rules().SceneCatalog(paths, 6, 1).file, root / "sc6_.res");
}

// The cases expect the special scene only for games 1 and 0 in chapter 4 scene 1, with at least
// three objects whose object 2 keeps `kObjectActive`. With two objects, or in game 2, the answer
// is false.
TEST(GameRulesTest, OnlyGameOnesCatchSceneIsSpecial) {
    struct Case {
        int game;
        int chapter;
        int scene;
        std::size_t objects;
        bool switch_on;
        bool special;
    };
    const Case cases[] = {
        {1, 4, 1, 8, true, true},   {1, 4, 1, 3, true, true},  {1, 4, 1, 2, true, false},
        {1, 4, 1, 8, false, false}, {1, 4, 2, 8, true, false}, {1, 3, 1, 8, true, false},
        {0, 4, 1, 8, true, true},   {2, 4, 1, 8, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.game << ": " << c.chapter << "_" << c.scene << ", " << c.objects << " objects");
        Scene scene;
        scene.objects.resize(c.objects);
        for (Object& object : scene.objects)
            object.flags = kObjectActive;
        // Writing 1 over object 2's flags is how a case turns the switch off; the cases with
        // `switch_on` false expect no special scene.
        if (c.objects > 2 && !c.switch_on) scene.objects[2].flags = 1;
        EXPECT_EQ(MakeGameRules(c.game)->SpecialSceneActive(scene, c.chapter, c.scene), c.special);
    }
}

// Both games' functions must touch the scene, hero, VM and hooks passed in. Function 2 calls
// `next_chapter` once and sets `vm.restart`, 39 sets the hero's variant to 1, 50 sets
// `exit_target` to 11, 77 answers 0 and 29 answers only 0 or 1.
TEST(GameRulesTest, ScriptFunctionsAreBuiltOverTheGivenParts) {
    for (const int game : {1, 2}) {
        SCOPED_TRACE(game);
        Scene scene;
        Hero hero;
        ScriptVM vm(scene);
        int chapters = 0;
        ScriptFnHooks hooks;
        // The counter records how many times function 2 fires the `next_chapter` hook.
        hooks.next_chapter = [&chapters] { ++chapters; };
        const std::unique_ptr<ScriptFunctions> functions =
            MakeGameRules(game)->MakeScriptFunctions(scene, hero, vm, std::move(hooks));
        ASSERT_NE(functions, nullptr);
        EXPECT_EQ(functions->Call(2), 1);
        EXPECT_EQ(chapters, 1);
        EXPECT_TRUE(vm.restart);
        EXPECT_EQ(functions->Call(39), 1);
        EXPECT_EQ(hero.variant, 1);
        EXPECT_EQ(functions->Call(50), 1);
        EXPECT_EQ(scene.exit_target, 11);
        EXPECT_EQ(functions->Call(77), 0);
        // The platform's random source answers non-negative numbers.
        for (int i = 0; i < 20; ++i) {
            const int answer = functions->Call(29);
            EXPECT_TRUE(answer == 0 || answer == 1);
        }
    }
}

}  // namespace
}  // namespace vrlenk
