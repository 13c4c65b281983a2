#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "gui/launcher/browse_modal.h"
#include "gui/launcher/game_screen.h"
#include "gui/launcher/launcher_chrome.h"
#include "gui/launcher/library_screen.h"
#include "gui/launcher/settings_screen.h"
#include "gui/launcher/view_kit.h"

namespace velkoran::gui::launcher {

// The launcher document as view code: each layout pass declares the whole document into the tree (body >
// div#app with the three screens, footer#hintbar, div#toasts, div#modal-browse, div#modal-confirm) with
// the ids, classes and attributes the launcher's logic looks up and the rectangles of the layout, and
// binds the data events of its elements; a paint draws the last layout with the theme's components.
class LauncherView {
  public:
    LauncherView(UiTree& document, LauncherModel& model, GuiHost& host);

    // One layout pass at the tree's size and dp ratio.
    void layout();
    // Draws the last layout (the frame's time drives the transitions).
    void paint(Painter& p);
    // What the next paint finds shown is drawn as it is after its entrance, without playing it.
    void show_at_once() { at_once_ = true; }

    // Fires the data events bound for `kind` on the target and, for clicks and changes, on its ancestors,
    // innermost first, until a handler stops the propagation. True when a handler ran. A binding named
    // "=variable" assigns its argument to that model variable instead (the section list's
    // `settings_section = '...'`).
    bool dispatch(DomEvent kind, UiElement& target, const std::string& value = {}, bool linebreak = false);
    // The editing state of a text input element, null for anything else.
    TextField* field_of(const UiElement& input);
    // The user changed a text field: its bound variable takes the text (marked dirty), then its change event
    // fires with the text as "value" (and "linebreak" when Enter ended the change).
    void field_changed(UiElement& input, bool linebreak);

    // Something waits for another paint (a cover not decoded yet).
    bool wants_frame() const { return kit_.covers.waiting(); }
    // A cover source that will not be shown again (an older version): its texture goes.
    void release_cover(const std::string& source) { kit_.covers.release(source); }
    // The next layout declares that game's tile wherever it stands (LibraryScreen::pin).
    void pin_tile(std::string game_id) { library_.pin(std::move(game_id)); }
    // The same for a row of the folder browser's listing (BrowseModal::pin).
    void pin_browse_row(std::size_t row) { browse_.pin(row); }

    ViewKit& kit() { return kit_; }

  private:
    double shown_for(const UiElement* element, double now_s);

    ViewKit kit_;
    LibraryScreen library_;
    GameScreen game_;
    HintBar hintbar_;
    ToastStack toasts_;
    ConfirmDialog confirm_;
    SettingsScreen settings_;
    BrowseModal browse_;
    // Since when each screen or modal has been shown, by id; none while it is not.
    std::map<std::string, std::optional<double>, std::less<>> shown_since_;
    bool at_once_ = false;
};

}  // namespace velkoran::gui::launcher
