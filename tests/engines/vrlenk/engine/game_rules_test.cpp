#include "engines/vrlenk/engine/game_rules.h"

#include <gtest/gtest.h>

#include <memory>

#include "engines/vrlenk/data/game_profile.h"
#include "support/temp_dir.h"

namespace vrlenk {
namespace {

TEST(GameRulesTest, TheFactoryGivesGameTwoOnlyForTwo) {
    struct Case {
        int number;
        int rules;
    };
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
    dir.write("sc6_.res", "x");
    EXPECT_EQ(Vorlenk1Rules().SceneCatalog(paths, 6, 1).file, root / "sc6_.res");
}

}  // namespace
}  // namespace vrlenk
