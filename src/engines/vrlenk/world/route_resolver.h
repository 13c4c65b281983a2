#pragma once

#include <cstdint>
#include <functional>

#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/world/hero_walker.h"
#include "engines/vrlenk/world/path_finder.h"
#include "engines/vrlenk/world/perspective_table.h"
#include "engines/vrlenk/world/scene.h"
#include "engines/vrlenk/world/walk_cells.h"

// The route requests: what a click on the scene, a chosen interaction or an inventory item makes the hero
// do. Each sets the hero's target cell, wanted heading and target, searches a path and starts the walk that
// HeroWalker carries out; a walk target is a rule record whose place the hero walks to and whose target the
// arrival hands on.
namespace vrlenk {

// Pointer target codes (the high 16 bits of a pointer target) that Dispatch acts on.
inline constexpr std::int32_t kTargetScene = 0;
inline constexpr std::int32_t kTargetVolume = 1;
inline constexpr std::int32_t kTargetLastPanelCode = 7;
inline constexpr std::int32_t kTargetActionButton = 8;

// Scene::route_state while a walk request is under way, and while an inventory item is held on the pointer.
inline constexpr std::int32_t kRouteWalking = 1;
inline constexpr std::int32_t kRouteItemHeld = 2;

// Bits of Dispatch's buttons.
inline constexpr std::int32_t kActionButton = 1;
inline constexpr std::int32_t kSecondButton = 2;

class RouteResolver {
  public:
    struct Hooks {
        // The hero is already at the target: answers the hero's new target id (the gameplay runs the
        // target's script).
        std::function<std::int32_t(std::int32_t target_id)> arrival_notice;
        // The rule record a rule number leads to (the script machine's rule chain), null for none. The
        // record must stay valid until the walk request has used it.
        std::function<const QuestRule*(std::int32_t rule)> target_lookup;
        // The scene's pointer target after an arrival on the spot.
        std::function<std::int32_t()> arrival_index;
        std::function<void(const QuestRule& target)> pre_walk;
        // A panel target was clicked: its code (code x 0x10000) and the low half of the target.
        std::function<void(std::int32_t code, std::int32_t key)> ui_action;
    };

    // Everything passed in must outlive the resolver.
    RouteResolver(Scene& scene, Hero& hero, HeroWalker& walker, PathFinder& finder, const WalkCells& grid,
                  const PerspectiveTable& perspective, Hooks hooks = {});

    void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // Walks the hero to the rule's place (its feet on the point below the sprite corner the rule names, or
    // where the hero stands when both coordinates are negative), to take the rule's heading there and then
    // hand its target on; arrives at once when the hero already stands there so. A place no route reaches
    // is replaced by the nearest open cell. Always answers true.
    bool WalkToTarget(const QuestRule& target);

    // A plain click at screen point (x, y): to the place of the interaction `key` (its first rule) when
    // there is one, else to the clicked cell or the nearest open one.
    void ClickWalk(std::int32_t x, std::int32_t y, std::int32_t key);

    // To the place of the second rule of interaction `key`; false when no interaction has that key.
    bool WalkByKey(std::int32_t key);

    // The n-th carried item (from 0) was chosen on the panel: the held item is used on it, or it is taken
    // onto the pointer.
    void SelectItem(std::int32_t n);

    // A click with the pointer target split into its code (high 16 bits) and key (low 16 bits); the
    // gameplay has already set the walk level and the scene's pointer target.
    void Dispatch(std::int32_t buttons, std::int32_t code, std::int32_t key, std::int32_t x, std::int32_t y);

    // The key of the last interaction chosen with the second button; action-panel buttons act on key
    // button + last key x 100.
    std::int32_t LastKey() const { return last_key_; }

  private:
    GridCell HeroCell() const { return {hero_.cell_row, hero_.cell_column}; }
    void SetTargetCell(GridCell cell);
    bool HeadingReached() const;
    void ArriveOnTheSpot(const QuestRule& target);
    void StartTargetWalk(const QuestRule& target);
    // The rule `rule` leads to when it is a rule number and the target hook finds it.
    const QuestRule* Lookup(std::int32_t rule) const;
    void WalkByRuleB(const SceneInteraction& interaction);

    Scene& scene_;
    Hero& hero_;
    HeroWalker& walker_;
    PathFinder& finder_;
    const WalkCells& grid_;
    const PerspectiveTable& perspective_;
    Hooks hooks_;
    std::int32_t last_key_ = 0;
};

}  // namespace vrlenk
