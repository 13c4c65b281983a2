#pragma once

#include <cstdint>
#include <functional>

#include "engines/vrlenk/world/object.h"
#include "engines/vrlenk/world/scene.h"

// The small action game of one scene of game 1: a thing falls from the top of the scene and the player
// moves a catcher left and right to catch it. It plays with the scene's own objects by index:
//   2 the switch: the game runs while it is active, and a catch deactivates it
//   3 the catcher standing, 4 the catcher moving (the catcher's x is that of whichever is active)
//   5 the falling thing, 6 the miss picture, 7 the caught picture
// The scene's script shows the pictures and takes over after the catch.
namespace vrlenk {

// What the game asks of the engine; any may be empty.
struct CatchHooks {
    // The player's horizontal input: -1 left, any other non-zero value right, 0 none.
    std::function<int()> direction;
    // True at the start of every step, false on a catch: the engine's mini-game flag.
    std::function<void(bool active)> set_active;
    // Restarts the miss picture from its resource.
    std::function<void(Object& object)> on_miss;
    // The thing was caught: the engine skips and hands the pointer's click to the scene.
    std::function<void()> on_catch;
};

class CatchGame {
  public:
    // The catcher's range of x, and its speed in pixels per step.
    static constexpr std::int32_t kCatcherLeft = 980;
    static constexpr std::int32_t kCatcherRight = 1235;
    static constexpr std::int32_t kCatcherStep = 5;
    // The thing falls this many pixels per step; a miss leaves it at kMissY.
    static constexpr std::int32_t kFallStep = 12;
    static constexpr std::int32_t kCatchY = 300;
    static constexpr std::int16_t kMissY = 350;

    // `random` returns a non-negative pseudo-random number for the throws; the platform's rand() unless a
    // caller (a test) chooses the numbers.
    CatchGame(Scene& scene, CatchHooks hooks, std::function<int()> random = {});

    // One engine frame of the game, while the game rules say the catch scene is on. Nothing in a scene of
    // fewer than 8 objects.
    void Step();

  private:
    Scene& scene_;
    CatchHooks hooks_;
    std::function<int()> random_;
};

}  // namespace vrlenk
