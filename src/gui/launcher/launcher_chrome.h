#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gui/launcher/view_kit.h"
#include "gui/tween.h"

namespace velkoran::gui::launcher {

// The brand's name as the library's top bar and the settings' about card draw it: the last letters in the
// accent colour.
inline constexpr std::string_view kBrandHead = "Velko";
inline constexpr std::string_view kBrandAccent = "ran";

// The key-hint bar, footer#hintbar: the hints of the screen or modal in front, shown only in keys mode.
class HintBar {
  public:
    void layout(ViewKit& kit);
    void paint(ViewKit& kit, Painter& p);

  private:
    struct Slot {
        UiElement* hint = nullptr;
        UiElement* key = nullptr;
        UiElement* label = nullptr;
        std::size_t row = 0;
    };
    UiElement* bar_ = nullptr;
    std::vector<Slot> slots_;
};

// The toasts, div#toasts: a centred column near the bottom edge (above the bars there), newest last; each
// pops in and fades out while it leaves. They take no pointer input.
class ToastStack {
  public:
    // The newest toast ends at `bottom_px`.
    void layout(ViewKit& kit, float bottom_px);
    void paint(ViewKit& kit, Painter& p);

  private:
    struct Slot {
        UiElement* toast = nullptr;
        std::size_t row = 0;
    };
    struct Motion {
        double shown_at = -1.0;
        Tween leave;
    };
    std::vector<Slot> slots_;
    // By the toast's serial: two toasts of one text each enter and leave on their own.
    std::map<std::uint64_t, Motion> motion_;
};

// The confirmation (removing a game, leaving unsaved settings), div#modal-confirm: title, text and the
// cancel and confirm buttons in a small dialog over the scrim.
class ConfirmDialog {
  public:
    static constexpr const char* kHints = "←→:Выбор|Enter:Подтвердить|Esc:Отмена";
    // Enter's label with the focus on the cancel button.
    static constexpr const char* kCancelLabel = "Отмена";

    void layout(ViewKit& kit, const UiRect& area);
    // `shown_s`: how long the modal has been open, for its entrance.
    void paint(ViewKit& kit, Painter& p, double shown_s);

    UiElement* modal() const { return modal_; }

  private:
    UiElement* modal_ = nullptr;
    UiElement* dialog_ = nullptr;
    UiElement* title_ = nullptr;
    UiElement* text_ = nullptr;
    ButtonView cancel_;
    ButtonView ok_;
    std::vector<std::string> title_lines_;
    std::vector<std::string> text_lines_;
};

}  // namespace velkoran::gui::launcher
