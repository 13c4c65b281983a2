#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/ui_tree.h"

namespace velkoran::gui {

// Which part of a document is in front: one of its screens (elements with class "screen", the active
// one carrying "active") and, above it, a stack of open modals (shown by removing their "hidden"
// class). Keeps the history of screens for Escape and the back buttons, reports every change of the
// front, and reads the key hints of the front from its "data-hints" attribute. It touches only the
// classes of screens and of the modals it opens and closes.
class Router {
  public:
    struct Hint {
        std::string key;
        std::string label;
        bool operator==(const Hint&) const = default;
    };

    // Takes the id of the first ".screen.active" as the current screen; no callback.
    void attach(UiTree* document, std::function<void()> on_change);

    // Marks exactly the screen with that id active (the id becomes current even when no screen has
    // it); no callback.
    void activate(std::string_view screen_id);
    // Forgets the history, activates the screen, reports.
    void show(std::string_view screen_id);
    // Remembers the current screen (unless it is the same), activates the screen, reports.
    void open(std::string_view screen_id);
    // Closes the top modal, or returns to the previous screen; false when there is nowhere to go.
    bool back();
    void open_modal(std::string_view modal_id);
    void close_modal();

    // The top modal's element, else the current screen's; null when it does not exist.
    UiElement* active_root() const;
    std::vector<Hint> hints() const;
    // "key:label" pieces separated by '|'; a ':' in the first place belongs to the key, pieces
    // without a key or a ':' are skipped, nothing is trimmed.
    static std::vector<Hint> parse_hints(std::string_view text);

    const std::string& current() const { return current_; }
    const std::vector<std::string>& history() const { return history_; }
    const std::vector<std::string>& modals() const { return modals_; }
    bool has_modal() const { return !modals_.empty(); }

  private:
    void changed() const;

    UiTree* document_ = nullptr;
    std::function<void()> on_change_;
    std::string current_;
    std::vector<std::string> history_;
    std::vector<std::string> modals_;
};

}  // namespace velkoran::gui
