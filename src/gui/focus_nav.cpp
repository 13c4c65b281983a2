/*
 * Moves keyboard focus among the focusable elements under a root, either in tab order or by
 * direction. Every call collects the candidates afresh, depth-first in tree order, keeping tab
 * stops that are displayed, not disabled and of non-zero size; nothing is kept between calls. tab
 * steps through that list with wrap-around, while move scores the elements lying in the chosen
 * direction with best_candidate and focuses the lowest score.
 */
#include "gui/focus_nav.h"

#include <algorithm>
#include <cmath>

namespace velkoran::gui {
namespace {

bool is_focusable(const UiElement& element) {
    const UiRect& rect = element.rect();
    return element.is_tab_stop() && !element.has_attribute("disabled") && rect.width() > 0.0f &&
           rect.height() > 0.0f;
}

void collect_inside(const UiElement& parent, std::vector<UiElement*>& out) {
    for (UiElement* child : parent.children()) {
        if (!child->is_displayed()) continue;  // nothing inside a hidden element is focusable
        // A parent is added before its children, so the list follows tree order.
        if (is_focusable(*child)) out.push_back(child);
        collect_inside(*child, out);
    }
}

// The distance across the direction: a quarter of the offset between the leading edges when the two
// extents overlap, so elements in line usually win over nearer ones off the axis; else between centres.
float cross_distance(float from_low, float from_high, float low, float high) {
    // Example: 100 to 200 against 120 to 220 overlap and give 5; against 300 to 400 the centres
    // give 200.
    if (from_high > low && from_low < high) return std::fabs(low - from_low) * 0.25f;
    return std::fabs((low + high) * 0.5f - (from_low + from_high) * 0.5f);
}

}  // namespace

void FocusNav::collect(const UiElement& root, std::vector<UiElement*>& out) {
    out.clear();
    // A root that is not visible gives an empty list; the root itself is never collected, only
    // what lies inside it.
    if (root.is_visible(true)) collect_inside(root, out);
}

std::vector<UiElement*> FocusNav::collect(const UiElement& root) {
    std::vector<UiElement*> found;
    collect(root, found);
    return found;
}

bool FocusNav::focus(UiElement* element) {
    // When the element refuses focus, nothing is scrolled and the call answers false.
    if (element == nullptr || !element->focus(true)) return false;
    element->scroll_into_view(ScrollAlign::nearest, ScrollAlign::nearest);
    return true;
}

bool FocusNav::focus_first(UiElement* root) {
    if (root == nullptr) return false;
    const std::vector<UiElement*> elements = collect(*root);
    if (elements.empty()) return false;
    // The first element marked data-autofocus in tree order wins over the list's first element.
    const auto autofocus = std::find_if(elements.begin(), elements.end(), [](const UiElement* element) {
        return element->has_attribute("data-autofocus");
    });
    return focus(autofocus != elements.end() ? *autofocus : elements.front());
}

bool FocusNav::tab(UiElement* root, UiElement* current, bool forward) {
    if (root == nullptr) return false;
    const std::vector<UiElement*> elements = collect(*root);
    if (elements.empty()) return false;
    const std::size_t n = elements.size();
    const auto found = std::find(elements.begin(), elements.end(), current);
    // Focus outside the list starts again at the first element going forward or at the last going
    // back.
    if (current == nullptr || found == elements.end())
        return focus(forward ? elements.front() : elements.back());
    const auto i = static_cast<std::size_t>(found - elements.begin());
    // Example: with 5 elements, forward from index 4 wraps to 0 and back from 0 wraps to 4.
    return focus(elements[forward ? (i + 1) % n : (i + n - 1) % n]);
}

bool FocusNav::move(UiElement* root, UiElement* current, std::int32_t direction) {
    if (root == nullptr) return false;
    // Without a current element inside the root, the first focusable one is taken and the
    // direction is ignored.
    if (current == nullptr || current == root || !root->contains(current)) return focus_first(root);
    std::vector<UiElement*> candidates;
    std::vector<UiRect> rects;
    for (UiElement* element : collect(*root)) {
        // Ancestors and descendants of the current element are skipped, so a move never lands on
        // its own container or its own child.
        if (element == current || element->contains(current) || current->contains(element)) continue;
        candidates.push_back(element);
        rects.push_back(element->rect());
    }
    const int index = best_candidate(current->rect(), rects, direction);
    if (index < 0) return false;
    return focus(candidates[static_cast<std::size_t>(index)]);
}

int FocusNav::best_candidate(const UiRect& from, std::span<const UiRect> candidates, std::int32_t direction) {
    const bool vertical = direction == up || direction == down;
    int best = -1;
    float best_score = 0.0f;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const UiRect& k = candidates[i];
        float gap = 0.0f;
        switch (direction) {
            case up:
                gap = from.top - k.bottom;
                break;
            case down:
                gap = k.top - from.bottom;
                break;
            case left:
                gap = from.left - k.right;
                break;
            case right:
                gap = k.left - from.right;
                break;
            default:
                return -1;
        }
        if (gap < -4.0f) continue;  // an overlap of up to 4 units still counts as lying that way
        const float cross = vertical ? cross_distance(from.left, from.right, k.left, k.right)
                                     : cross_distance(from.top, from.bottom, k.top, k.bottom);
        // Sideways distance counts twice. Example: a gap of 20 with cross 5 scores 30 and beats a
        // gap of 10 with cross 40, which scores 90; equal scores keep the earlier candidate.
        const float score = 2.0f * cross + std::max(0.0f, gap);
        if (best < 0 || score < best_score) {
            best = static_cast<int>(i);
            best_score = score;
        }
    }
    return best;
}

}  // namespace velkoran::gui
