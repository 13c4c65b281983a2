/*
 * Decides which screen and which modals of a UiTree are in front by toggling classes on its
 * elements. activate only sets classes and current_; show, open and back wrap it with history
 * handling and the change callback. Modals form a stack above the screen, and back closes them
 * before it uses the history. The front element supplies the key hints.
 */
#include "gui/router.h"

#include <algorithm>

namespace velkoran::gui {

void Router::attach(UiTree* document, std::function<void()> on_change) {
    document_ = document;
    on_change_ = std::move(on_change);
    if (document_ == nullptr) return;
    // A tree with no active screen leaves current_ as it was.
    if (const UiElement* active = document_->query_selector(".screen.active")) current_ = active->id();
}

void Router::changed() const {
    if (on_change_) on_change_();
}

void Router::activate(std::string_view screen_id) {
    if (document_ == nullptr) return;
    for (UiElement* screen : document_->query_selector_all(".screen")) {
        screen->set_class("active", screen->id() == screen_id);
    }
    current_ = screen_id;
}

void Router::show(std::string_view screen_id) {
    history_.clear();
    activate(screen_id);
    changed();
}

void Router::open(std::string_view screen_id) {
    // An empty current or the same screen is not pushed, so back never returns to the screen
    // already shown.
    if (!current_.empty() && current_ != screen_id) history_.push_back(current_);
    activate(screen_id);
    changed();
}

bool Router::back() {
    // With two modals open, back closes them one at a time before any screen changes.
    if (!modals_.empty()) {
        close_modal();
        return true;
    }
    if (history_.empty()) return false;
    const std::string previous = std::move(history_.back());
    history_.pop_back();
    activate(previous);
    changed();
    return true;
}

void Router::open_modal(std::string_view modal_id) {
    if (document_ == nullptr) return;
    if (std::find(modals_.begin(), modals_.end(), modal_id) != modals_.end()) return;
    if (UiElement* modal = document_->get_element_by_id(modal_id)) modal->set_class("hidden", false);
    // The id is pushed even when no element has it, so close_modal and back still pop it.
    modals_.emplace_back(modal_id);
    changed();
}

void Router::close_modal() {
    if (modals_.empty()) return;
    if (document_ != nullptr) {
        if (UiElement* modal = document_->get_element_by_id(modals_.back())) modal->set_class("hidden", true);
    }
    modals_.pop_back();
    changed();
}

UiElement* Router::active_root() const {
    if (document_ == nullptr) return nullptr;
    return document_->get_element_by_id(modals_.empty() ? current_ : modals_.back());
}

std::vector<Router::Hint> Router::hints() const {
    const UiElement* root = active_root();
    if (root == nullptr) return {};
    const std::string* text = root->attribute("data-hints");
    return parse_hints(text != nullptr ? *text : std::string_view());
}

std::vector<Router::Hint> Router::parse_hints(std::string_view text) {
    std::vector<Hint> hints;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = text.find('|', start);
        const std::string_view piece =
            text.substr(start, bar == std::string_view::npos ? text.npos : bar - start);
        // For "Esc:Back|::Colon|x" this gives (Esc, Back) and (":", Colon); the search from index
        // 1 makes the first ':' the key, and "x", shorter than two bytes, is skipped.
        if (piece.size() >= 2) {
            const std::size_t colon = piece.find(':', 1);
            if (colon != std::string_view::npos) {
                hints.push_back({std::string(piece.substr(0, colon)), std::string(piece.substr(colon + 1))});
            }
        }
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return hints;
}

}  // namespace velkoran::gui
