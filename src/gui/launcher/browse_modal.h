#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/launcher/view_kit.h"

namespace velkoran::gui::launcher {

// The folder browser, div#modal-browse: a large dialog with the title and the hint, the up button and
// the path field, the list of the folder's rows (folders first, files dimmed) and the footer with the
// status line, cancel and the confirm button. Only the rows within a screen's height of the list's view
// are laid out (the keys move on from them), and the row in focus wherever it is; only those in the
// view are drawn. In short windows the dialog takes the whole height and the rows are 40dp high.
class BrowseModal {
  public:
    static constexpr const char* kHints =
        "Стрелки:Выбор|Enter:В список / Открыть папку|Backspace:Вверх|Esc:Из списка / Отмена";
    // Backspace's label, which the controller's X has wherever the browser is.
    static constexpr const char* kUpLabel = "Вверх";
    // While the path field takes the typing.
    static constexpr const char* kPathHints = "↓:К папкам|Enter:Перейти|Esc:Отмена";
    // Enter's and Esc's labels as the focus stands: on a row (or nothing), on the list, elsewhere.
    static constexpr const char* kOpenFolderLabel = "Открыть папку";
    static constexpr const char* kIntoListLabel = "В список";
    static constexpr const char* kOutOfListLabel = "Из списка";
    static constexpr const char* kCancelLabel = "Отмена";

    void layout(ViewKit& kit, const UiRect& area);
    void paint(ViewKit& kit, Painter& p, double shown_s);

    UiElement* modal() const { return modal_; }
    // The next layout declares the listing's row of that index wherever it stands, so that it can take
    // the focus.
    void pin(std::size_t row) { pin_ = row; }

  private:
    std::optional<std::size_t> pinned_row(ViewKit& kit, std::size_t count) const;
    void paint_dialog_content(ViewKit& kit, Painter& p);

    UiElement* modal_ = nullptr;
    UiElement* dialog_ = nullptr;
    UiElement* title_ = nullptr;
    UiElement* sub_ = nullptr;
    ButtonView close_;
    ButtonView up_;
    UiElement* path_ = nullptr;
    UiElement* list_ = nullptr;
    UiElement* status_ = nullptr;
    ButtonView cancel_;
    ButtonView confirm_;
    std::vector<std::pair<std::size_t, UiElement*>> rows_;  // the rows declared, with their index
    std::optional<std::size_t> pin_;
    float row_height_ = 44.0f;
    bool short_ = false;
};

}  // namespace velkoran::gui::launcher
