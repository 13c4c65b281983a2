/*
 * Runs one frame of a falling-and-catching mini-game on the scene's objects at fixed indexes 2 to
 * 7. Each step first moves the catcher from the direction hook, swapping the standing and moving
 * objects so that only one of them shows. It then throws a new thing, lets it fall, turns it into
 * a miss or registers a catch. Any hook may change the scene, so objects are looked up by index
 * again after a hook call, and the step returns when index 7 is gone.
 */
#include "engines/vrlenk/world/catch_game.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vrlenk {

namespace {

// Indexes into the scene's object list; kObjectsNeeded is one past the highest of them.
constexpr std::size_t kSwitch = 2;
constexpr std::size_t kStanding = 3;
constexpr std::size_t kMoving = 4;
constexpr std::size_t kThing = 5;
constexpr std::size_t kMissed = 6;
constexpr std::size_t kCaught = 7;
constexpr std::size_t kObjectsNeeded = 8;

// A throw towards the left part of the range when the catcher stands right of its middle, else beyond its
// reach.
constexpr std::int32_t kCatcherMiddle = 1108;
// With a non-negative random number, near throws land at x 980 to 1179 and far ones at 1420 to
// 1544.
constexpr std::int32_t kNearThrowX = 980;
constexpr std::int32_t kNearThrowSpread = 200;
constexpr std::int32_t kFarThrowX = 1420;
constexpr std::int32_t kFarThrowSpread = 125;
// The thing is caught within 12 pixels of the catching height and 59 pixels of the catcher's hands.
constexpr std::int32_t kCatchHeightSlack = 12;
constexpr std::int32_t kHandsOffset = 117;
constexpr std::int32_t kHandsSlack = 59;
// Falling 12 pixels a step from 0, the thing passes 336 and 348 with no effect and misses at 360.
constexpr std::int32_t kMissLimitY = 349;
constexpr std::int16_t kMissPictureY = 295;
constexpr std::int32_t kMissPictureLeft = 50;
constexpr std::int32_t kCaughtPictureOffset = 20;

void SetActive(Object& object, bool active) {
    if (active) {
        object.flags |= kObjectActive;
    } else {
        object.flags &= static_cast<std::uint8_t>(~kObjectActive);
    }
}

// Shows `to` at the place of `from` in its stead.
void SwapCatcher(Object& from, Object& to) {
    SetActive(from, false);
    SetActive(to, true);
    to.x = from.x;
    to.y = from.y;
}

}  // namespace

CatchGame::CatchGame(Scene& scene, CatchHooks hooks, std::function<int()> random)
    : scene_(scene), hooks_(std::move(hooks)), random_(std::move(random)) {
    // std::rand is non-negative, as the modulo in the throw needs.
    if (!random_) random_ = [] { return std::rand(); };
}

void CatchGame::Step() {
    if (scene_.objects.size() < kObjectsNeeded) return;
    if (hooks_.set_active) hooks_.set_active(true);
    // The hooks may change the scene: look the objects up after each of them.
    const auto object = [this](std::size_t i) -> Object* {
        return i < scene_.objects.size() ? &scene_.objects[i] : nullptr;
    };
    if (object(kCaught) == nullptr) return;

    const int d = hooks_.direction ? hooks_.direction() : 0;
    // The direction hook may have shrunk the list; index 7 still present means that indexes 3 to 6
    // used below exist too.
    if (object(kCaught) == nullptr) return;
    Object& standing = *object(kStanding);
    Object& moving = *object(kMoving);
    if (d != 0) {
        if (!moving.Active()) SwapCatcher(standing, moving);
        const std::int32_t x = moving.x;
        // Example: x 1232 moving right gives min(1237, 1235) = 1235.
        moving.x = static_cast<std::int16_t>(d == -1 ? std::max(x - kCatcherStep, kCatcherLeft)
                                                     : std::min(x + kCatcherStep, kCatcherRight));
    } else if (!standing.Active()) {
        SwapCatcher(moving, standing);
    }
    const std::int32_t catcher = standing.Active() ? standing.x : moving.x;

    Object& thing = *object(kThing);
    if (!thing.Active()) {
        if (object(kMissed)->Active()) return;  // the miss picture still shows
        const int r = random_();
        thing.x = static_cast<std::int16_t>(catcher > kCatcherMiddle ? kNearThrowX + r % kNearThrowSpread
                                                                     : kFarThrowX + r % kFarThrowSpread);
        SetActive(thing, true);
        thing.y = 0;
        return;
    }

    thing.y = static_cast<std::int16_t>(thing.y + kFallStep);
    // The band is 288 to 312, so a thing is catchable on the three steps at y 288, 300 and 312.
    const std::int32_t height_off = std::abs(kCatchY - thing.y);
    if (height_off > kCatchHeightSlack) {
        if (thing.y > kMissLimitY) {
            SetActive(*object(kMissed), true);
            SetActive(thing, false);
            thing.y = kMissY;
            // Read before the hook, which may move or replace objects.
            const std::int16_t fell_at = thing.x;
            if (hooks_.on_miss) hooks_.on_miss(*object(kMissed));
            if (Object* missed = object(kMissed)) {
                missed->y = kMissPictureY;
                missed->x = static_cast<std::int16_t>(fell_at - kMissPictureLeft);
            }
        }
        return;
    }

    const std::int32_t x = thing.x;
    // Example: a catcher at x 1000 catches things at x 1058 to 1176.
    if (std::abs(x - catcher - kHandsOffset) > kHandsSlack) return;
    const std::int16_t y = thing.y;
    if (hooks_.set_active) hooks_.set_active(false);
    // The hook may have changed the scene, so the objects used below are looked up again.
    if (object(kCaught) == nullptr) return;
    SetActive(*object(kSwitch), false);
    Object& caught = *object(kCaught);
    caught.x = static_cast<std::int16_t>(x - kCaughtPictureOffset);
    caught.y = static_cast<std::int16_t>(y - kCaughtPictureOffset);
    // A catch always leaves the standing catcher shown.
    if (object(kMoving)->Active()) SwapCatcher(*object(kMoving), *object(kStanding));
    if (hooks_.on_catch) hooks_.on_catch();
}

}  // namespace vrlenk
