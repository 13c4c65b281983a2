#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui/launcher/directory_browser.h"

namespace velkoran {
class FileSystem;
}

namespace velkoran::gui::launcher {

class LauncherModel;

// The state of the launcher's folder browser modal: what it is for, the folder shown (kept for the whole
// launcher run, so reopening shows it again), the highlighted folder row and the status line. The folder
// shown, not the highlighted row, is the dialog's result.
class BrowseDialog {
  public:
    enum class Mode : std::int32_t { add_game = 0, choose_folder = 1 };

    explicit BrowseDialog(FileSystem& fs);

    // The first opening lists `start` when it is a folder, else the home folder, else the first root;
    // later openings list the place shown last again.
    void open(Mode mode, const std::filesystem::path& start);
    // Highlights a folder row; other rows and bad indices change nothing.
    void select(std::int32_t index);
    // Opens the folder row at the index; false for a file or a bad index.
    bool enter(std::int32_t index);
    void up();
    // Opens a typed folder; false, staying put, when it is empty or no folder.
    bool go_to(const std::filesystem::path& folder);
    // The row of that path, -1 when none.
    std::int32_t index_of(const std::filesystem::path& folder) const;
    // The folder shown as the path field and the status line show it: its words (a name in another code
    // page than UTF-8 read as such) on one line, as its row showed its name; empty at the roots. For
    // showing only: the browser keeps the folder's bytes.
    std::string shown_path() const;
    // Writes the browse variables; the caller marks them dirty.
    void publish(LauncherModel& model) const;

    // DirectoryBrowser::set_lister, take_listing and listing; a listing taken keeps no row highlighted.
    void set_lister(std::function<void(const std::filesystem::path&)> lister) {
        browser_.set_lister(std::move(lister));
    }
    bool take_listing(const std::filesystem::path& folder, std::vector<DirectoryBrowser::Entry> entries);
    bool listing() const { return browser_.listing(); }

    const DirectoryBrowser& browser() const { return browser_; }
    Mode mode() const { return mode_; }
    std::int32_t selected() const { return selected_; }

    // The outcome of the last confirm in add-a-game mode; every move clears it.
    std::string status;

  private:
    FileSystem& fs_;
    DirectoryBrowser browser_;
    Mode mode_ = Mode::add_game;
    std::int32_t selected_ = -1;
};

}  // namespace velkoran::gui::launcher
