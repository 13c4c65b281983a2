/*
 * Checks the starting values of a default-constructed GameState field by field, so a changed
 * default fails here; of the flags checked, only stepping starts true.
 */
#include "engines/vrlenk/data/game_state.h"

#include <gtest/gtest.h>

namespace vrlenk {
namespace {

TEST(GameStateTest, AFreshBlockStandsBeforeTheIntro) {
    const GameState state;
    EXPECT_EQ(state.mode, -1);
    EXPECT_EQ(state.chapter, 1);
    EXPECT_EQ(state.scene, 1);
    EXPECT_EQ(state.mode_after_video, 6);
    EXPECT_EQ(state.step_interval, 70);
    EXPECT_FALSE(state.running);
    EXPECT_TRUE(state.stepping);
    EXPECT_FALSE(state.plugin_active);
    EXPECT_EQ(state.step_count, 0);
    EXPECT_EQ(state.idle_steps, 0);
    EXPECT_FALSE(state.hook_flag);
    EXPECT_EQ(state.request, 0);
}

}  // namespace
}  // namespace vrlenk
