#pragma once

#include <cstdint>
#include <functional>

#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/world/path_finder.h"
#include "engines/vrlenk/world/perspective_table.h"

// The hero's action and its walk along the path the route requests found: one heading step or one cell per
// frame, the sprite placed by the perspective table, a new search whenever the stored moves run out, and
// the arrival at a walk target announced once.
namespace vrlenk {

// Hero actions.
inline constexpr std::int32_t kHeroOneShot0 = 0;
inline constexpr std::int32_t kHeroOneShot1 = 1;
inline constexpr std::int32_t kHeroWalking = 2;
inline constexpr std::int32_t kHeroStanding = 3;

// The frame count of (variant, action, heading) in an animation table of 2 x 4 x 8 records of 13 entries:
// entry variant x 416 + action x 104 + heading x 13, 0 when that index lies outside the table. Counts are
// capped at the largest int32.
std::int32_t HeroFrameCount(std::span<const std::uint32_t> table, std::int32_t variant, std::int32_t action,
                            std::int32_t heading);

// One heading step from `from` towards `to` (which differs): the shorter way round, a half turn by
// increasing headings. Headings outside 0-7 are taken modulo 8.
std::int32_t TurnTowards(std::int32_t from, std::int32_t to);

class HeroWalker {
  public:
    struct Hooks {
        // The hero reached its walk target: answers the hero's new target id (the gameplay runs the
        // target's script here).
        std::function<std::int32_t(std::int32_t target_id)> arrival_notice;
        // A one-shot action (told as 0) or walking (2) begins.
        std::function<void(std::int32_t action)> action_notice;
        std::function<void()> arrival_done;
    };

    // Everything passed in must outlive the walker.
    HeroWalker(Hero& hero, PathFinder& finder, const PerspectiveTable& perspective, Hooks hooks = {});

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Chooses the hero's action: 0 and 1 one-shot, 2 walking, 3 (and any other) standing. An action that
    // is still running (the same one, before its last frame) goes on; the answer is then the frame count
    // - 1, else the new action's frame count, its frame 0.
    std::int32_t SetAction(std::int32_t action);

    // One hero step per engine frame; `tick` is the gameplay's frame counter, by which a pause counts down
    // every 16 frames. Answers what a SetAction made here answered, else 0.
    std::int32_t Step(std::int32_t tick);

  private:
    void SettleFrameCount();
    std::int32_t AdvanceWalkFrame();
    std::int32_t EndOfPath();
    void MoveOneCell(std::int32_t direction);

    Hero& hero_;
    PathFinder& finder_;
    const PerspectiveTable& perspective_;
    Hooks hooks_;
};

}  // namespace vrlenk
