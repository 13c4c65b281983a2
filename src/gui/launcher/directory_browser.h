#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran {
class FileSystem;
}

namespace velkoran::gui::launcher {

// Names ordered byte by byte with only A-Z folded to a-z: other letters, Cyrillic included, sort by
// their UTF-8 bytes; a prefix comes first.
bool name_less(std::string_view a, std::string_view b);

// The folder model behind the launcher's folder browser: one current folder and its listing, or the
// list of roots above every folder. It reads the disk only through the file system and only when an
// operation lists.
class DirectoryBrowser {
  public:
    struct Entry {
        std::filesystem::path path;
        std::string name;  // the file name, or the whole path for a root such as "/"
        bool is_dir = false;
    };

    explicit DirectoryBrowser(FileSystem& fs) : fs_(fs) {}

    void set_roots(std::vector<std::filesystem::path> roots) { roots_ = std::move(roots); }
    // Where the listing of a folder goes when the disk is not to be waited for (a folder of a hundred
    // thousand entries, a slow disk): called with the folder in place of listing it, while the browser
    // shows it empty; the listing comes back through `take_listing`. Without one the browser lists at once.
    void set_lister(std::function<void(const std::filesystem::path&)> lister) { lister_ = std::move(lister); }
    // The folder's entries as `list_current` orders them; safe on any thread.
    static std::vector<Entry> read_listing(FileSystem& fs, const std::filesystem::path& folder);
    // The listing of `folder` from the lister, taken while the browser still shows that folder and waits
    // for it; false otherwise.
    bool take_listing(const std::filesystem::path& folder, std::vector<Entry> entries);
    // The lister has a listing to give.
    bool listing() const { return listing_; }
    void show_roots();
    // Lists the current folder again: folders, then files, each sorted by `name_less`. Links count as
    // what they point to; a broken link is a file. A folder that cannot be read lists nothing.
    void list_current();
    // Goes to the folder without checking it.
    void navigate(const std::filesystem::path& folder);
    // Goes to the folder when it is one; from the roots without the check.
    void enter(const std::filesystem::path& folder);
    // The parent folder, or the roots from the top of a path.
    void up();
    // The same place again.
    void refresh();

    const std::vector<std::filesystem::path>& roots() const { return roots_; }
    const std::filesystem::path& current() const { return current_; }
    const std::vector<Entry>& entries() const { return entries_; }
    bool at_roots() const { return at_roots_; }

  private:
    FileSystem& fs_;
    std::vector<std::filesystem::path> roots_;
    std::filesystem::path current_;
    std::vector<Entry> entries_;
    std::function<void(const std::filesystem::path&)> lister_;
    bool at_roots_ = false;
    bool listing_ = false;
};

}  // namespace velkoran::gui::launcher
