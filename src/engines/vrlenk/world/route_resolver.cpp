/*
 * Carries out walk requests on the shared Scene and Hero. Each entry point picks a destination
 * cell, writes it and the wanted heading into the hero, runs the path finder into the hero's path
 * and hands the walk to HeroWalker, or ends at once through the arrival hooks when the hero
 * already stands there facing the right way. Dispatch is the click entry: first-button clicks go
 * by target code, second-button clicks go to the interaction's second rule and remember its key
 * for the action-panel buttons. Interactions are found by key, and rule numbers become records
 * through the target_lookup hook.
 */
#include "engines/vrlenk/world/route_resolver.h"

namespace vrlenk {

RouteResolver::RouteResolver(Scene& scene, Hero& hero, HeroWalker& walker, PathFinder& finder,
                             const WalkCells& grid, const PerspectiveTable& perspective, Hooks hooks)
    : scene_(scene),
      hero_(hero),
      walker_(walker),
      finder_(finder),
      grid_(grid),
      perspective_(perspective),
      hooks_(std::move(hooks)) {}

void RouteResolver::SetTargetCell(GridCell cell) {
    hero_.target_row = cell.row;
    hero_.target_column = cell.column;
}

bool RouteResolver::HeadingReached() const {
    // A wanted heading of -1 means any heading will do.
    return hero_.wanted_heading == -1 || hero_.wanted_heading == hero_.heading;
}

const QuestRule* RouteResolver::Lookup(std::int32_t rule) const {
    // Negative rule numbers name no rule; without the lookup hook no rule is found.
    if (rule < 0 || !hooks_.target_lookup) return nullptr;
    return hooks_.target_lookup(rule);
}

bool RouteResolver::WalkToTarget(const QuestRule& rule) {
    // A copy: the hooks run scripts, which may change the rules the record came from.
    const QuestRule target = rule;
    if (hooks_.pre_walk) hooks_.pre_walk(target);
    hero_.wanted_heading = target.heading;

    // A rule names the top-left corner of a hero sprite standing there; the hero stands where its feet are.
    std::int64_t x = target.x;
    std::int64_t y = target.y;
    // Only both coordinates negative mean the hero's own place (its x and top row); a single
    // negative coordinate is used as given.
    if (target.x < 0 && target.y < 0) {
        x = hero_.x;
        y = hero_.top;
    }
    // Moves the sprite corner to the feet, with the size taken at the corner's row; e.g. corner
    // (300, 100) with width 115 and height 154 there gives (357, 254). Rows past the table leave
    // that coordinate as it is.
    if (y >= 0) {
        const auto row = static_cast<std::uint64_t>(y);
        const auto& widths = perspective_.Width();
        const auto& heights = perspective_.Height();
        if (row < widths.size()) x += widths[row] / 2;
        if (row < heights.size()) y += heights[row];
    }
    // Division truncates toward zero, so a negative coordinate less than one cell from 0 lands in
    // cell 0.
    GridCell destination{static_cast<std::int32_t>(y / kCellHeightPx),
                         static_cast<std::int32_t>(x / kCellWidthPx)};
    SetTargetCell(destination);

    if (destination == HeroCell() && HeadingReached()) {
        ArriveOnTheSpot(target);
        return true;
    }
    // When the search fails, the target cell moves to the nearest open cell, and if that is the
    // hero's own cell with the heading right, the request ends on the spot.
    if (finder_.Search(HeroCell(), destination, hero_.path) == 0) {
        // The hero's next step searches again from where it stands, towards the nearest open cell.
        destination = finder_.NearestOpen(destination, HeroCell());
        SetTargetCell(destination);
        if (destination == HeroCell() && HeadingReached()) {
            ArriveOnTheSpot(target);
            return true;
        }
    }
    // The walk starts in every remaining case, a failed search included, which is why the answer
    // is always true.
    StartTargetWalk(target);
    return true;
}

void RouteResolver::ArriveOnTheSpot(const QuestRule& target) {
    // The hooks run with route_state at walking and the walking flag up; the flag is dropped after
    // them because no path is walked.
    scene_.route_state = kRouteWalking;
    hero_.flags |= kHeroWalkingToTarget;
    hero_.path = EmptyHeroPath();
    hero_.target_id = hooks_.arrival_notice ? hooks_.arrival_notice(target.target) : -1;
    scene_.focus_index = hooks_.arrival_index ? hooks_.arrival_index() : -1;
    hero_.flags &= ~kHeroWalkingToTarget;
}

void RouteResolver::StartTargetWalk(const QuestRule& target) {
    scene_.route_state = kRouteWalking;
    scene_.focus_index = -1;
    hero_.flags |= kHeroWalkingToTarget;
    // The rule's target is kept on the hero for the arrival, and the pointer target is cleared
    // while walking.
    hero_.target_id = target.target;
    walker_.SetAction(kHeroWalking);
}

void RouteResolver::ClickWalk(std::int32_t x, std::int32_t y, std::int32_t key) {
    const std::int64_t scene_x = std::int64_t{x} - scene_.view_offset;
    // The row comes from the screen y as it is, the column from the scene x after the scroll
    // offset is taken off.
    GridCell destination{y / kCellHeightPx, static_cast<std::int32_t>(scene_x / kCellWidthPx)};
    scene_.panel_open = 0;

    // An interaction with a rule record ends the request here, since WalkToTarget always answers
    // true; otherwise the click falls back to a plain walk to the clicked cell.
    if (key != 0 && hooks_.target_lookup) {
        const std::int32_t index = FindInteraction(scene_.interactions, key);
        if (index >= 0) {
            const QuestRule* target = Lookup(scene_.interactions[static_cast<std::size_t>(index)].rule_a);
            if (target != nullptr && WalkToTarget(*target)) return;
        }
    }
    // A click on the hero's own cell, or on a closed cell whose nearest open cell is the hero's,
    // does nothing.
    if (destination == HeroCell()) return;
    if (!grid_.IsOpen(destination)) {
        destination = finder_.NearestOpen(destination, HeroCell());
        if (destination == HeroCell()) return;
    }
    SetTargetCell(destination);
    // A plain walk clears the target, heading and walking flag a previous target walk may have
    // left.
    hero_.flags &= ~kHeroWalkingToTarget;
    hero_.wanted_heading = -1;
    hero_.target_id = -1;
    // The search's answer is not checked; the walk starts either way.
    finder_.Search(HeroCell(), destination, hero_.path);
    walker_.SetAction(kHeroWalking);
}

void RouteResolver::WalkByRuleB(const SceneInteraction& interaction) {
    if (const QuestRule* target = Lookup(interaction.rule_b)) WalkToTarget(*target);
}

bool RouteResolver::WalkByKey(std::int32_t key) {
    const std::int32_t index = FindInteraction(scene_.interactions, key);
    if (index < 0) return false;
    WalkByRuleB(scene_.interactions[static_cast<std::size_t>(index)]);
    return true;
}

void RouteResolver::SelectItem(std::int32_t n) {
    if (n < 0) return;
    std::int32_t carried = 0;
    // Only carried items are counted, in scene order; an n at or past their count does nothing.
    for (std::size_t k = 0; k < scene_.items.size(); ++k) {
        const SceneItem& item = scene_.items[k];
        if ((item.state & kItemCarried) == 0) continue;
        if (carried++ != n) continue;
        if (scene_.route_state > kRouteWalking) {
            // The held item is used on the chosen one.
            const std::int32_t index = FindInteraction(scene_.interactions, item.key);
            if (index < 0) return;
            // The chosen item's interaction sends the hero to its first rule's place; route_state
            // and the held item stay as they are.
            if (const QuestRule* target = Lookup(scene_.interactions[static_cast<std::size_t>(index)].rule_a))
                WalkToTarget(*target);
            return;
        }
        // Otherwise the item is taken onto the pointer: its scene index and id are kept for the
        // held-item state.
        scene_.route_state = kRouteItemHeld;
        scene_.held_item_index = static_cast<std::int32_t>(k);
        scene_.held_item = static_cast<std::int32_t>(item.id);
        return;
    }
}

void RouteResolver::Dispatch(std::int32_t buttons, std::int32_t code, std::int32_t key, std::int32_t x,
                             std::int32_t y) {
    // The first button wins; the second is looked at only when the first bit is clear.
    if ((buttons & kActionButton) != 0) {
        if (code == kTargetScene) {
            ClickWalk(x, y, key);
        } else if (code == kTargetVolume) {
            // The volume control hands on code 1 x 0x10000 and its level without closing the
            // panel; the other panel codes up to 7 close it first.
            if (hooks_.ui_action) hooks_.ui_action(kTargetVolume << 16, key);
        } else if (code > kTargetVolume && code <= kTargetLastPanelCode) {
            scene_.panel_open = 0;
            if (hooks_.ui_action) hooks_.ui_action(code << 16, key);
        } else if (code == kTargetActionButton) {
            // Read as unsigned 16 bits, like the key half of a pointer target, so a large sum never names
            // a switched-off (negative) interaction.
            const auto button_key =
                static_cast<std::int32_t>((std::int64_t{key} + std::int64_t{last_key_} * 100) & 0xFFFF);
            const std::int32_t index = FindInteraction(scene_.interactions, button_key);
            // A button with no interaction only closes the panel.
            if (index < 0)
                scene_.panel_open = 0;
            else
                WalkByRuleB(scene_.interactions[static_cast<std::size_t>(index)]);
        } else {
            scene_.panel_open = 0;
        }
        return;
    }
    if ((buttons & kSecondButton) != 0) {
        scene_.panel_open = 0;
        // The second button drops a held item and goes back to plain walking, even when nothing
        // else follows.
        if (scene_.route_state == kRouteItemHeld) {
            scene_.route_state = kRouteWalking;
            scene_.held_item_index = -1;
        }
        // Only scene interaction keys act, and last_key_ changes only when that interaction
        // exists.
        if (key == 0 || code != kTargetScene) return;
        const std::int32_t index = FindInteraction(scene_.interactions, key);
        if (index < 0) return;
        last_key_ = key;
        WalkByRuleB(scene_.interactions[static_cast<std::size_t>(index)]);
    }
}

}  // namespace vrlenk
