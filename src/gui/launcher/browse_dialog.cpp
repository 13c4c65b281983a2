/*
 * Holds the folder browser modal's state on top of a DirectoryBrowser. `open` chooses where the
 * listing starts; `select`, `enter`, `up` and `go_to` move the listing or the highlight; and
 * `take_listing` takes the rows that the installed lister produced. `publish` copies all of it
 * into LauncherModel's browse variables for the layout to read. Each move and each listing taken
 * sets the highlight back to -1, and each move clears `status`.
 */
#include "gui/launcher/browse_dialog.h"

#include "gui/launcher/launcher_model.h"
#include "platform/file_system.h"
#include "platform/readable_text.h"
#include "platform/system_backend.h"

namespace velkoran::gui::launcher {

// The roots are set once, so every later opening of the dialog shares them.
BrowseDialog::BrowseDialog(FileSystem& fs) : fs_(fs), browser_(fs) {
    browser_.set_roots(browse_roots());
}

void BrowseDialog::open(Mode mode, const std::filesystem::path& start) {
    mode_ = mode;
    // After the first opening the browser has a current folder or sits at the roots, so the same
    // place is simply listed again. Only the first opening runs the chain of start folder, then
    // home folder, then first root.
    if (!browser_.current().empty() || browser_.at_roots()) {
        browser_.refresh();
    } else {
        std::filesystem::path first = start;
        if (first.empty() || !fs_.is_directory(first)) first = home_folder();
        if (first.empty() && !browser_.roots().empty()) first = browser_.roots().front();
        if (!first.empty()) browser_.navigate(first);
    }
    status.clear();
    selected_ = -1;
}

// Only folder rows can be highlighted. A click on a file row leaves the earlier highlight in
// place.
void BrowseDialog::select(std::int32_t index) {
    const auto& entries = browser_.entries();
    if (index >= 0 && static_cast<std::size_t>(index) < entries.size() &&
        entries[static_cast<std::size_t>(index)].is_dir)
        selected_ = index;
}

bool BrowseDialog::enter(std::int32_t index) {
    const auto& entries = browser_.entries();
    if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return false;
    if (!entries[static_cast<std::size_t>(index)].is_dir) return false;
    // The path is copied, not referenced, since `entries` is the browser's own list and entering a
    // folder may change it.
    const std::filesystem::path folder = entries[static_cast<std::size_t>(index)].path;
    browser_.enter(folder);
    status.clear();
    selected_ = -1;
    return true;
}

void BrowseDialog::up() {
    browser_.up();
    selected_ = -1;
    status.clear();
}

bool BrowseDialog::go_to(const std::filesystem::path& folder) {
    if (folder.empty() || !fs_.is_directory(folder)) return false;
    browser_.navigate(folder);
    selected_ = -1;
    status.clear();
    return true;
}

bool BrowseDialog::take_listing(const std::filesystem::path& folder,
                                std::vector<DirectoryBrowser::Entry> entries) {
    // When the browser refuses the listing, the highlight is left as it was.
    if (!browser_.take_listing(folder, std::move(entries))) return false;
    selected_ = -1;
    return true;
}

std::int32_t BrowseDialog::index_of(const std::filesystem::path& folder) const {
    const auto& entries = browser_.entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].path.compare(folder) == 0) return static_cast<std::int32_t>(i);
    return -1;
}

std::string BrowseDialog::shown_path() const {
    return browser_.at_roots() ? std::string() : one_line(readable_text(browser_.current().string()));
}

void BrowseDialog::publish(LauncherModel& model) const {
    const auto& entries = browser_.entries();
    // The row pool only grows. For example, after a listing of 5 rows and then one of 3, rows 3
    // and 4 are reset to default rows, and the layout counts only the leading run of shown rows.
    if (model.browse_rows.size() < entries.size()) model.browse_rows.resize(entries.size());
    for (std::size_t i = 0; i < model.browse_rows.size(); ++i) {
        BrowseRowVM& row = model.browse_rows[i];
        if (i < entries.size()) {
            row = BrowseRowVM{entries[i].name, entries[i].is_dir, true};
        } else {
            row = BrowseRowVM{};
        }
    }
    model.browse_selected = selected_;
    const bool at_roots = browser_.at_roots();
    model.browse_path = shown_path();
    // The empty-folder line is left out at the roots, where an empty list is not a folder's
    // content.
    model.browse_empty = !at_roots && entries.empty() ? "Папка пуста" : "";
    if (mode_ == Mode::add_game) {
        model.browse_title = "Добавить игру";
        model.browse_sub = "Откройте папку, куда установлена игра, и нажмите «Добавить».";
        model.browse_button = "Добавить";
        // In add-a-game mode the status line shows, first matching: a prompt at the roots, a
        // reading notice while a listing is pending, else the last confirm's outcome. In
        // choose-a-folder mode it always shows the path.
        model.browse_status = at_roots             ? std::string("Откройте диск с игрой")
                              : browser_.listing() ? std::string("Читаем папку…")
                                                   : status;
    } else {
        model.browse_title = "Выберите папку";
        model.browse_sub = "Откройте нужную папку и нажмите «Выбрать».";
        model.browse_button = "Выбрать";
        model.browse_status = shown_path();
    }
}

}  // namespace velkoran::gui::launcher
