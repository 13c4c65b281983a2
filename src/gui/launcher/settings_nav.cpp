/*
 * Moves keyboard and gamepad focus on the settings screen, querying the tree afresh on each call:
 * section list, the active section's rows, the top bar's back button and the footer buttons.
 * handle finds which list holds the focused element and picks the next target from the direction.
 * Left and right on a row go through on_step instead. A false result means the key was not used.
 */
#include "gui/launcher/settings_nav.h"

#include <algorithm>
#include <vector>

namespace velkoran::gui::launcher {
namespace {

// Hidden elements and ones with the "disabled" class are dropped from every list, so a move passes
// straight over them.
bool usable(const UiElement* element) {
    return element != nullptr && element->is_visible(true) && !element->has_class("disabled");
}

std::vector<UiElement*> usable_matches(UiTree& document, const std::string& selector) {
    std::vector<UiElement*> found = document.query_selector_all(selector);
    std::erase_if(found, [](const UiElement* element) { return !usable(element); });
    return found;
}

bool inside_inherited(const UiElement* element) {
    // The walk starts at the element itself, so a row with "inherited" is excluded, as is one
    // inside such a container.
    for (; element != nullptr; element = element->parent()) {
        if (element->has_class("inherited")) return true;
    }
    return false;
}

int position_of(const std::vector<UiElement*>& list, const UiElement* element) {
    if (element == nullptr) return -1;
    const auto it = std::find(list.begin(), list.end(), element);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

bool focus_element(UiElement* element) {
    // A null target gives false, so a move towards a missing back button or active item reports
    // the key unused.
    if (element == nullptr) return false;
    element->focus(true);
    element->scroll_into_view(false);
    return true;
}

}  // namespace

bool SettingsNav::focus_section(bool focus_visible) {
    if (document == nullptr) return false;
    UiElement* active = document->query_selector("#settings-nav .nav-item.active");
    if (active == nullptr) return false;
    return active->focus(focus_visible);
}

bool SettingsNav::step_section(std::int32_t step) {
    if (document == nullptr) return false;
    const std::vector<UiElement*> nav = usable_matches(*document, "#settings-nav .nav-item");
    const auto active =
        std::find_if(nav.begin(), nav.end(), [](UiElement* item) { return item->has_class("active"); });
    // The active item is sought only among usable items, so a hidden or disabled active item makes
    // this return false.
    if (active == nav.end()) return false;
    // Computed in 64 bits, so a large step cannot overflow; active at 2 with step -3 gives -1,
    // which returns false rather than wrapping.
    const std::int64_t to = (active - nav.begin()) + std::int64_t{step};
    if (to < 0 || to >= static_cast<std::int64_t>(nav.size())) return false;
    return nav[static_cast<std::size_t>(to)]->focus(true);
}

bool SettingsNav::handle(std::int32_t direction, UiElement* focused) {
    if (document == nullptr) return false;

    const std::vector<UiElement*> nav = usable_matches(*document, "#settings-nav .nav-item");
    UiElement* active = document->query_selector("#settings-nav .nav-item.active");
    const std::string section = active != nullptr ? active->attribute_or("data-section") : std::string();
    std::vector<UiElement*> rows =
        usable_matches(*document, ".settings-section[data-section=\"" + section + "\"] .setting-row");
    std::erase_if(rows, inside_inherited);
    const std::vector<UiElement*> footer = usable_matches(*document, ".settings-footer .btn");
    UiElement* back_button = document->query_selector("#screen-settings .topbar .btn");
    UiElement* primary = document->get_element_by_id("settings-save");
    // Moving down past the last item lands here: Save, or Cancel when Save is missing or disabled.
    if (primary == nullptr || primary->has_class("disabled"))
        primary = document->get_element_by_id("settings-cancel");

    const int n = position_of(nav, focused);
    const int r = position_of(rows, focused);
    const int f = position_of(footer, focused);
    const bool on_back = focused != nullptr && focused == back_button;

    // Left or right outside the rows and the section list: along the footer, without wrapping.
    const auto footer_rule = [&](int d) {
        if (f >= 0) {
            const int target = f + d;
            if (target >= 0 && target < static_cast<int>(footer.size())) return focus_element(footer[target]);
            // At either end of the footer the key is still consumed and the focus stays.
            return true;
        }
        if (on_back) return true;
        return focus_element(active);
    };

    switch (direction) {
        case up:
        case down: {
            const int d = direction == up ? -1 : 1;
            const std::vector<UiElement*>* list = n >= 0 ? &nav : r >= 0 ? &rows : nullptr;
            if (list != nullptr) {
                const int target = (n >= 0 ? n : r) + d;
                // On either list, up from the first item goes to the back button and down past the
                // last goes to the primary; with three rows, down from index 2 gives 3 and focuses
                // Save.
                if (target < 0) return focus_element(back_button);
                if (target < static_cast<int>(list->size())) return focus_element((*list)[target]);
                return focus_element(primary);
            }
            if (direction == up) {
                // Up from the footer returns to the last row, or to the section item when the
                // section shows no rows.
                if (f >= 0) return focus_element(rows.empty() ? active : rows.back());
                if (on_back) return true;
                return focus_element(active);
            }
            // Down on the footer is consumed without moving; down from the back button goes to the
            // active section item.
            if (f >= 0) return true;
            return focus_element(active);
        }
        case left:
            if (r >= 0) {
                // focused is non-null since r >= 0. When on_step is empty or declines, left leaves
                // the rows for the section list.
                if (on_step && on_step(focused->attribute_or("data-key"), -1)) return true;
                return focus_element(active);
            }
            if (n >= 0) return true;
            return footer_rule(-1);
        case right:
            if (r >= 0) {
                // Right on a row is consumed whether or not the row took the step.
                if (on_step) on_step(focused->attribute_or("data-key"), 1);
                return true;
            }
            if (n >= 0) return rows.empty() ? true : focus_element(rows.front());
            return footer_rule(1);
        case back:
            // Only a row returns to the section list; elsewhere back is left to the caller.
            if (r >= 0 && active != nullptr) return focus_element(active);
            return false;
        default:
            return false;
    }
}

}  // namespace velkoran::gui::launcher
