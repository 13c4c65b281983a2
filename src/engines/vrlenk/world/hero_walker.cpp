#include "engines/vrlenk/world/hero_walker.h"

#include <algorithm>
#include <limits>

namespace vrlenk {

namespace {

constexpr std::int64_t kTableHeadingStride = HeroModel::kEntriesPerRecord;                              // 13
constexpr std::int64_t kTableActionStride = kHeroHeadings * kTableHeadingStride;                        // 104
constexpr std::int64_t kTableVariantStride = static_cast<std::int64_t>(HeroModel::kEntriesPerVariant);  // 416

std::int32_t Modulo8(std::int32_t value) {
    return ((value % kHeroHeadings) + kHeroHeadings) % kHeroHeadings;
}

}  // namespace

std::int32_t HeroFrameCount(std::span<const std::uint32_t> table, std::int32_t variant, std::int32_t action,
                            std::int32_t heading) {
    const std::int64_t index = std::int64_t{variant} * kTableVariantStride +
                               std::int64_t{action} * kTableActionStride +
                               std::int64_t{heading} * kTableHeadingStride;
    if (index < 0 || index >= static_cast<std::int64_t>(table.size())) return 0;
    return static_cast<std::int32_t>(std::min<std::uint32_t>(table[static_cast<std::size_t>(index)],
                                                             std::numeric_limits<std::int32_t>::max()));
}

std::int32_t TurnTowards(std::int32_t from, std::int32_t to) {
    const std::int32_t c = Modulo8(from);
    const std::int32_t k = Modulo8(to - c);
    return k > 4 ? Modulo8(c - 1) : Modulo8(c + 1);
}

HeroWalker::HeroWalker(Hero& hero, PathFinder& finder, const PerspectiveTable& perspective, Hooks hooks)
    : hero_(hero), finder_(finder), perspective_(perspective), hooks_(std::move(hooks)) {}

std::int32_t HeroWalker::SetAction(std::int32_t action) {
    SettleFrameCount();
    const bool running = hero_.frame < hero_.frame_count - 1;
    if (action == kHeroOneShot0 || action == kHeroOneShot1) {
        if (action == hero_.action && running) return hero_.frame_count - 1;
        // Both one-shot actions are announced alike.
        if (hooks_.action_notice) hooks_.action_notice(kHeroOneShot0);
    } else if (action == kHeroWalking) {
        if (hero_.action == kHeroWalking && running) return hero_.frame_count - 1;
        if (hooks_.action_notice) hooks_.action_notice(kHeroWalking);
    } else if (action == hero_.action && running) {
        return hero_.frame_count - 1;
    }
    hero_.action = action;
    hero_.frame_count = HeroFrameCount(hero_.animation_table, hero_.variant, action, hero_.heading);
    hero_.frame = 0;
    return hero_.frame_count;
}

std::int32_t HeroWalker::Step(std::int32_t tick) {
    // A negative pause (only a damaged save or script gives one) would never count down: it is no pause.
    if (hero_.pause > 0) {
        if (tick % 16 == 0) --hero_.pause;
        return 0;
    }

    SettleFrameCount();
    switch (hero_.action) {
        case kHeroOneShot0:
        case kHeroOneShot1:
        case kHeroStanding:
            // A variant without frames (count 0) ends its one-shot action here and stands on frame 0.
            if (hero_.frame >= hero_.frame_count - 1) {
                hero_.frame = std::max(hero_.frame_count - 1, 0);
                return SetAction(kHeroStanding);
            }
            ++hero_.frame;
            return 0;
        case kHeroWalking:
            break;
        default:
            return 0;
    }

    // Only a heading is a move: any other byte ends the path, as 0xFF does.
    const std::uint8_t move = hero_.path[0];
    if (move < kHeroHeadings) {
        if (move != hero_.heading) {
            hero_.heading = TurnTowards(hero_.heading, move);
            return 0;
        }
        MoveOneCell(move);
        if (hero_.path[0] < kHeroHeadings) return AdvanceWalkFrame();
        return EndOfPath();
    }
    if (hero_.wanted_heading != -1 && hero_.wanted_heading != hero_.heading) {
        hero_.heading = TurnTowards(hero_.heading, hero_.wanted_heading);
        return 0;
    }
    return EndOfPath();
}

void HeroWalker::SettleFrameCount() {
    // Counts come from the table, never negative; a saved game may hold any number here.
    hero_.frame_count = std::max(hero_.frame_count, 0);
}

std::int32_t HeroWalker::AdvanceWalkFrame() {
    // Without frames the walking frame stays at 0 and the cycle never restarts.
    if (hero_.frame_count <= 0) {
        hero_.frame = 0;
        return 0;
    }
    if (hero_.frame >= hero_.frame_count - 1) {
        hero_.frame = hero_.frame_count - 1;
        return SetAction(kHeroWalking);
    }
    ++hero_.frame;
    return 0;
}

std::int32_t HeroWalker::EndOfPath() {
    const GridCell cell{hero_.cell_row, hero_.cell_column};
    const GridCell target{hero_.target_row, hero_.target_column};
    if (cell != target) {
        // A search from a cell outside the grid starts from the clamped cell, which may be the target
        // itself: no move then, and the hero stops as on a failed search instead of re-planning forever.
        if (finder_.Search(cell, target, hero_.path) != 0 && hero_.path[0] < kHeroHeadings)
            return AdvanceWalkFrame();
        hero_.flags &= ~kHeroWalkingToTarget;
        hero_.target_id = -1;
        return SetAction(kHeroStanding);
    }
    if (hero_.wanted_heading != -1 && hero_.wanted_heading != hero_.heading) {
        hero_.heading = TurnTowards(hero_.heading, hero_.wanted_heading);
        return 0;
    }
    if ((hero_.flags & kHeroWalkingToTarget) != 0) {
        // Still walking: the next step finds the flag clear and makes the hero stand.
        hero_.target_id = hooks_.arrival_notice ? hooks_.arrival_notice(hero_.target_id) : -1;
        if (hooks_.arrival_done) hooks_.arrival_done();
        hero_.flags &= ~kHeroWalkingToTarget;
        return 0;
    }
    return SetAction(kHeroStanding);
}

void HeroWalker::MoveOneCell(std::int32_t direction) {
    hero_.cell_row += kDirectionSteps[static_cast<std::size_t>(direction)].row;
    hero_.cell_column += kDirectionSteps[static_cast<std::size_t>(direction)].column;
    hero_.x = kCellWidthPx * hero_.cell_column + kCellWidthPx / 2;
    hero_.top = perspective_.RowForCell(hero_.cell_row);
    hero_.drawn_height = 0;
    hero_.width = 0;
    if (hero_.top >= 0) {
        const auto row = static_cast<std::size_t>(hero_.top);
        const auto& heights = perspective_.Height();
        const auto& widths = perspective_.Width();
        if (row < heights.size()) hero_.drawn_height = heights[row];
        if (row < widths.size()) hero_.width = widths[row];
        hero_.x -= hero_.width / 2;
    }
    std::copy(hero_.path.begin() + 1, hero_.path.end(), hero_.path.begin());
    hero_.path.back() = kPathEnd;
}

}  // namespace vrlenk
