/*
 * Tests CatchGame, a per-step catching game played over an eight-object scene. The fixture fills
 * slots 2 to 7 with a switch, a standing and a moving catcher picture, the falling thing, a miss
 * picture and a catch picture. It feeds the game a direction and a queue of random numbers, and
 * logs every hook call as a string. Each test places objects, calls Step, and checks positions,
 * active flags and the order of logged hooks. The random source fails the test when a throw asks
 * for a number and the queue is empty, so tests that expect no throw leave it empty.
 */
#include "engines/vrlenk/world/catch_game.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace vrlenk {
namespace {

// Indices into scene.objects that the tests read back; slots 0 and 1 stay default Objects.
constexpr std::size_t kSwitch = 2;
constexpr std::size_t kStanding = 3;
constexpr std::size_t kMoving = 4;
constexpr std::size_t kThing = 5;
constexpr std::size_t kMissed = 6;
constexpr std::size_t kCaught = 7;

class CatchGameTest : public ::testing::Test {
  protected:
    CatchGameTest() {
        // Eight objects, so every index up to kCaught exists; ASceneOfSevenObjectsNeverPlays
        // shrinks this to seven.
        scene.objects.assign(8, Object{});
        // A catch turns the switch off, which is how TheCatchingWindow tells a catch from a miss.
        scene.objects[kSwitch].flags = kObjectActive;
        Stand(1000);
    }

    Object& At(std::size_t i) { return scene.objects[i]; }

    // The catcher standing at x.
    void Stand(int x) {
        At(kStanding).flags = kObjectActive;
        At(kStanding).x = static_cast<std::int16_t>(x);
        At(kStanding).y = 420;
        // Clearing the moving picture leaves exactly one catcher picture active.
        At(kMoving).flags = 0;
    }
    // The thing falling at (x, y).
    void Falling(int x, int y) {
        At(kThing).flags = kObjectActive;
        At(kThing).x = static_cast<std::int16_t>(x);
        At(kThing).y = static_cast<std::int16_t>(y);
    }

    Scene scene;
    int direction = 0;
    std::deque<int> numbers;
    std::vector<std::string> log;
    CatchGame game{scene,
                   CatchHooks{[this] { return direction; },
                              [this](bool active) { log.push_back(active ? "on" : "off"); },
                              [this](Object& object) {
                                  // The pointer difference is the slot index of the object the
                                  // hook got, so a miss reported on the miss picture logs "miss
                                  // 6".
                                  log.push_back("miss " + std::to_string(&object - scene.objects.data()));
                              },
                              [this] { log.push_back("catch"); }},
                   [this] {
                       EXPECT_FALSE(numbers.empty()) << "a throw nobody expected";
                       // Returning 0 lets the step finish after the failed expectation, so later
                       // checks still report.
                       if (numbers.empty()) return 0;
                       const int r = numbers.front();
                       numbers.pop_front();
                       return r;
                   }};
};

// Each case starts with the thing inactive, so the step throws a new one at y 0 and takes one
// number. With the catcher at 1100, r 124 lands at 1544 and r 125 comes back to 1420.
TEST_F(CatchGameTest, ThrowsLandOutOfReachOrWithinIt) {
    struct Case {
        int catcher;
        int move;  // the direction during the step
        int r;
        int x;
    };
    const Case cases[] = {
        {1100, 0, 0, 1420},  {1100, 0, 124, 1544}, {1100, 0, 125, 1420}, {1108, 0, 3, 1423},
        {1109, 0, 0, 980},   {1109, 0, 199, 1179}, {1109, 0, 200, 980},  {1235, 0, 1234, 1014},
        {1104, 1, 0, 980},  // the throw aims at where the catcher stands after this step's move
        {1113, -1, 0, 1420},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.catcher) + " r=" + std::to_string(c.r));
        Stand(c.catcher);
        // The thing is inactive at y 350, the state that a miss leaves it in (see
        // AMissShowsItsPictureAndHoldsTheNextThrow).
        At(kThing).flags = 0;
        At(kThing).y = 350;
        direction = c.move;
        numbers = {c.r};
        log.clear();
        game.Step();
        EXPECT_TRUE(At(kThing).Active());
        EXPECT_EQ(At(kThing).x, c.x);
        EXPECT_EQ(At(kThing).y, 0);
        // The throwing step calls only the active hook, with no miss and no catch.
        EXPECT_EQ(log, std::vector<std::string>{"on"});
    }
}

TEST_F(CatchGameTest, TheCatcherMovesWithinItsRange) {
    Falling(1500, 0);
    Stand(983);
    direction = -1;
    // From 983 one step left stops at 980, the left end of the range; a second step stays there.
    game.Step();
    EXPECT_FALSE(At(kStanding).Active());
    EXPECT_TRUE(At(kMoving).Active());
    EXPECT_EQ(At(kMoving).x, 980);
    EXPECT_EQ(At(kMoving).y, 420);
    game.Step();
    EXPECT_EQ(At(kMoving).x, 980);

    direction = 3;  // any non-zero value but -1 is right
    // At 5 per step (see the moving catch below), 60 steps from 980 would pass 1235, so the
    // catcher stops at the right end.
    for (int i = 0; i < 60; ++i)
        game.Step();
    EXPECT_EQ(At(kMoving).x, 1235);

    direction = 0;
    At(kThing).y = 0;
    game.Step();
    EXPECT_TRUE(At(kStanding).Active());
    EXPECT_FALSE(At(kMoving).Active());
    EXPECT_EQ(At(kStanding).x, 1235);
}

TEST_F(CatchGameTest, TheThingReachesTheCatchingHeightAfterTwentyFiveSteps) {
    Stand(1200);
    numbers = {0};
    game.Step();  // the throw: y 0
    ASSERT_EQ(At(kThing).x, 980);
    At(kThing).x = 2000;  // out of the catcher's reach, so it falls on through the catching height
    for (int step = 1; step <= 25; ++step)
        game.Step();
    // 25 steps of 12 each take the thing from 0 to 300.
    EXPECT_EQ(At(kThing).y, 300);
    EXPECT_TRUE(At(kThing).Active());
}

TEST_F(CatchGameTest, TheCatchingWindow) {
    const int p = 1000;
    struct Case {
        int y_before;
        int dx;  // x of the thing minus the catcher's
        bool caught;
    };
    // The y values are taken before the step, which adds 12. Values 276 to 300 (288 to 312 after)
    // are caught, while 264 and 312 are not. The x offset must lie in 58 to 176.
    const Case cases[] = {
        {276, 117, true}, {288, 117, true},  {300, 117, true}, {264, 117, false}, {312, 117, false},
        {288, 176, true}, {288, 177, false}, {288, 58, true},  {288, 57, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y_before) + " dx=" + std::to_string(c.dx));
        Stand(p);
        // A caught case turns the switch off, so every case turns it on again.
        scene.objects[kSwitch].flags = kObjectActive;
        // The catch picture is reset so that its position is never left over from an earlier case.
        At(kCaught) = Object{};
        Falling(p + c.dx, c.y_before);
        log.clear();
        game.Step();
        EXPECT_EQ(!At(kSwitch).Active(), c.caught);
        if (c.caught) {
            EXPECT_EQ(log, (std::vector<std::string>{"on", "off", "catch"}));
            // The catch picture sits 20 left of and 20 above the thing's new position: dx 117 from
            // y 276 gives x 1097, y 268.
            EXPECT_EQ(At(kCaught).x, p + c.dx - 20);
            EXPECT_EQ(At(kCaught).y, c.y_before + 12 - 20);
            EXPECT_FALSE(At(kCaught).Active());  // the scene's script shows it
        } else {
            EXPECT_EQ(log, std::vector<std::string>{"on"});
        }
    }
}

TEST_F(CatchGameTest, ACatchWhileMovingLeavesTheCatcherStanding) {
    Stand(1000);
    // The catcher first moves to 1005, which leaves dx 107 within reach, and y 276 becomes 288,
    // inside the window.
    Falling(1112, 276);
    direction = 1;
    game.Step();
    EXPECT_FALSE(At(kSwitch).Active());
    EXPECT_TRUE(At(kStanding).Active());
    EXPECT_FALSE(At(kMoving).Active());
    EXPECT_EQ(At(kStanding).x, 1005);
}

TEST_F(CatchGameTest, AMissShowsItsPictureAndHoldsTheNextThrow) {
    Stand(1000);
    // From 336 the first step reaches 348, still falling; the next reaches 360 and is a miss.
    Falling(1500, 336);
    game.Step();  // 348: not yet missed
    EXPECT_TRUE(At(kThing).Active());
    log.clear();
    game.Step();  // 360
    EXPECT_EQ(log, (std::vector<std::string>{"on", "miss 6"}));
    EXPECT_FALSE(At(kThing).Active());
    EXPECT_EQ(At(kThing).y, 350);
    EXPECT_TRUE(At(kMissed).Active());
    // The miss picture is placed 50 left and 65 above the thing at 360: 1500 - 50 and 360 - 65.
    EXPECT_EQ(At(kMissed).x, 1450);
    EXPECT_EQ(At(kMissed).y, 295);

    // No throw while the miss picture shows (the random source is not asked).
    for (int i = 0; i < 5; ++i)
        game.Step();
    EXPECT_FALSE(At(kThing).Active());
    // The next throw waits until the miss picture goes inactive; then r 7 with the catcher at 1000
    // lands at 1427.
    At(kMissed).flags = 0;
    numbers = {7};
    game.Step();
    EXPECT_TRUE(At(kThing).Active());
    EXPECT_EQ(At(kThing).x, 1427);
}

TEST_F(CatchGameTest, ASceneOfSevenObjectsNeverPlays) {
    // With seven objects the step does nothing: no hook is called, and the thing and the catcher
    // stay where they were.
    scene.objects.resize(7);
    Falling(1100, 276);
    direction = 1;
    game.Step();
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(At(kThing).y, 276);
    EXPECT_EQ(At(kStanding).x, 1000);
}

}  // namespace
}  // namespace vrlenk
