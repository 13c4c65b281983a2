#include "gui/launcher/directory_browser.h"

#include <algorithm>
#include <cstdint>

#include "platform/ascii.h"
#include "platform/file_system.h"
#include "platform/readable_text.h"

namespace velkoran::gui::launcher {

namespace {

std::string shown_name(const std::filesystem::path& path) {
    // A listed entry's name follows its last separator; reading it there spares parsing the path again.
    const std::string& text = path.native();
    const std::size_t slash = text.find_last_of('/');
    // A name in another code page than UTF-8 is shown as the words it is, and one holding line breaks on
    // its row; the entry keeps its bytes.
    if (slash != std::string::npos && slash + 1 < text.size())
        return one_line(readable_text(text.substr(slash + 1)));
    std::string name = path.filename().string();
    return one_line(readable_text(name.empty() ? path.string() : name));
}

// "/games/x/" and "/games/./x" name the folder "/games/x": one spelling keeps `up` from stepping into the
// same folder and lets the folder just left be found among its parent's entries.
std::filesystem::path tidy(const std::filesystem::path& folder) {
    std::filesystem::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// Sorted by name_less on keys made once (A-Z folded, compared as bytes): a folder of a hundred thousand
// entries would fold every name again at each of its two million comparisons.
void sort_by_name(std::vector<DirectoryBrowser::Entry>& entries) {
    struct Keyed {
        std::string key;
        std::size_t index = 0;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string key = entries[i].name;
        for (char& c : key)
            c = ascii_lower(c);
        keyed.push_back({std::move(key), i});
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<DirectoryBrowser::Entry> sorted;
    sorted.reserve(entries.size());
    for (const Keyed& item : keyed)
        sorted.push_back(std::move(entries[item.index]));
    entries = std::move(sorted);
}

}  // namespace

bool name_less(std::string_view a, std::string_view b) {
    return ascii_compare_ignoring_case(a, b) < 0;
}

void DirectoryBrowser::show_roots() {
    at_roots_ = true;
    listing_ = false;
    current_.clear();
    entries_.clear();
    for (const std::filesystem::path& root : roots_)
        entries_.push_back(Entry{root, root.string(), true});
}

void DirectoryBrowser::list_current() {
    entries_.clear();
    if (lister_) {
        listing_ = true;
        lister_(current_);
        return;
    }
    entries_ = read_listing(fs_, current_);
}

std::vector<DirectoryBrowser::Entry> DirectoryBrowser::read_listing(FileSystem& fs,
                                                                    const std::filesystem::path& folder) {
    std::vector<FileSystem::DirEntry> listed = fs.list_directory_kinds(folder);
    std::vector<Entry> folders;
    std::vector<Entry> files;
    folders.reserve(listed.size());
    files.reserve(listed.size());
    for (FileSystem::DirEntry& item : listed) {
        Entry entry{std::move(item.path), {}, item.is_dir};
        entry.name = shown_name(entry.path);
        (item.is_dir ? folders : files).push_back(std::move(entry));
    }
    sort_by_name(folders);
    sort_by_name(files);
    std::vector<Entry> entries = std::move(folders);
    entries.reserve(entries.size() + files.size());
    std::move(files.begin(), files.end(), std::back_inserter(entries));
    return entries;
}

bool DirectoryBrowser::take_listing(const std::filesystem::path& folder, std::vector<Entry> entries) {
    if (!listing_ || at_roots_ || current_ != folder) return false;
    listing_ = false;
    entries_ = std::move(entries);
    return true;
}

void DirectoryBrowser::navigate(const std::filesystem::path& folder) {
    at_roots_ = false;
    current_ = tidy(folder);
    list_current();
}

void DirectoryBrowser::enter(const std::filesystem::path& folder) {
    if (!at_roots_ && !fs_.is_directory(folder)) return;
    navigate(folder);
}

void DirectoryBrowser::up() {
    if (at_roots_) return;
    const std::filesystem::path parent = current_.parent_path();
    if (!parent.empty() && parent.compare(current_) != 0) {
        navigate(parent);
    } else {
        show_roots();
    }
}

void DirectoryBrowser::refresh() {
    if (at_roots_) {
        show_roots();
    } else {
        list_current();
    }
}

}  // namespace velkoran::gui::launcher
