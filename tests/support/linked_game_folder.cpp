/*
 * Builds a temporary game folder whose written name reaches a sibling outside folder through a
 * symbolic link of one ShippedLink shape, then tells whether anything outside changed. The
 * constructor lays out both folders, writes the file the links lead to, places the links and
 * snapshots the outside folder; outside_changes compares against that snapshot, first by file
 * bytes, then by entry names.
 */
#include "support/linked_game_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "support/folder_bytes.h"

namespace velkoran::test {

namespace fs = std::filesystem;

namespace {

// Parent folders are made first so a link can sit at a nested written name. Only a create_symlink
// failure is reported, and as a non-fatal test failure, because its error code replaces that of
// create_directories.
void make_link(const fs::path& target, const fs::path& link) {
    std::error_code error;
    fs::create_directories(link.parent_path(), error);
    fs::create_symlink(target, link, error);
    if (error) ADD_FAILURE() << "cannot make the link " << link << ": " << error.message();
}

// Sorted relative names of the entries below the folder, counting links as entries without
// descending through them. An error ends the walk quietly with what was gathered.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(fs::relative(it->path(), folder).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

const std::vector<ShippedLinkCase>& shipped_link_cases() {
    static const std::vector<ShippedLinkCase> cases = {
        {"a link to a file outside", ShippedLink::file_out},
        {"a relative link out through ..", ShippedLink::relative_out},
        {"a dangling link out", ShippedLink::dangling_out},
        {"a folder link out", ShippedLink::folder_out},
        {"a link in the middle of the way", ShippedLink::middle_out},
        {"a chain whose link is swapped after a first write", ShippedLink::swapped_chain},
    };
    return cases;
}

LinkedGameFolder::LinkedGameFolder(ShippedLink kind, std::string written)
    : kind_(kind), game_(root_.path() / "game"), outside_(root_.path() / "outside") {
    std::error_code error;
    fs::create_directories(game_, error);
    fs::create_directories(outside_, error);
    // Only the first slash splits: "ScriptsPy3/init.py" gives the folder "ScriptsPy3" and the
    // victim "init.py", "a/b/c" gives "a" and "b/c"; a name without a slash leads to "victim".
    const std::size_t slash = written.find('/');
    const bool in_folder = slash != std::string::npos;
    const std::string first = in_folder ? written.substr(0, slash) : written;
    victim_ = in_folder ? written.substr(slash + 1) : "victim";
    write_outside(victim_, "outside");

    const fs::path at = game_ / written;
    std::string up;
    // One "../" per slash plus one climbs from the link's folder to the temporary root:
    // "options.ini" gives "../", so game/options.ini points to ../outside/victim.
    for (std::size_t i = 0, depth = static_cast<std::size_t>(std::count(written.begin(), written.end(), '/'));
         i <= depth; ++i)
        up += "../";
    // Where the first component of the written name leads when the shape hangs on it.
    const auto through = [&](const std::string& way) {
        // A name inside a folder gets its link at that folder, so the rest of the name resolves
        // inside `way`; otherwise the written file itself links to, say, "deep/hop/victim".
        if (in_folder) {
            make_link(way, game_ / first);
        } else {
            make_link(way + "/" + victim_, at);
        }
    };
    switch (kind) {
        case ShippedLink::file_out:
            make_link(outside_ / victim_, at);
            break;
        case ShippedLink::relative_out:
            make_link(up + "outside/" + victim_, at);
            break;
        case ShippedLink::dangling_out:
            // The target never exists; the victim file is still made outside and must stay
            // unchanged too.
            make_link(outside_ / "missing", at);
            break;
        case ShippedLink::folder_out:
            if (in_folder) {
                make_link(outside_, game_ / first);
            } else {
                make_link(outside_, game_ / "sub");
                make_link("sub/" + victim_, at);
            }
            break;
        case ShippedLink::middle_out:
            fs::create_directories(game_ / "deep", error);
            // Relative to game/deep, two levels up is the temporary root, so hop reaches the
            // outside folder.
            make_link("../../outside", game_ / "deep" / "hop");
            through("deep/hop");
            break;
        case ShippedLink::swapped_chain:
            fs::create_directories(game_ / "inside", error);
            make_link("inside", game_ / "chain");
            through("chain");
            break;
    }
    // Taken after the victim file is written, so only what later writes do counts as a change.
    snapshot();
}

void LinkedGameFolder::write_outside(std::string_view relative, std::string_view bytes) {
    const fs::path relative_path{std::string(relative)};
    std::error_code error;
    fs::create_directories((outside_ / relative_path).parent_path(), error);
    const fs::path in_root = fs::path("outside") / relative_path;
    root_.write(in_root.string(), bytes);
}

void LinkedGameFolder::snapshot() {
    before_ = folder_bytes(outside_);
    listing_ = listing(outside_);
}

std::string LinkedGameFolder::outside_changes() const {
    std::string changes;
    const std::map<std::string, std::string> now = folder_bytes(outside_);
    for (const auto& [name, bytes] : now) {
        const auto was = before_.find(name);
        if (was == before_.end()) {
            changes += "new file " + name + "; ";
        } else if (was->second != bytes) {
            changes += "changed " + name + "; ";
        }
    }
    for (const auto& [name, bytes] : before_) {
        if (now.count(name) == 0) changes += "lost " + name + "; ";
    }
    // Names are compared only when the bytes show no difference, catching entries added or removed
    // while every compared file stayed the same.
    if (changes.empty() && listing(outside_) != listing_) changes = "entries added or removed";
    return changes;
}

void LinkedGameFolder::swap() {
    std::error_code error;
    fs::remove(game_ / "chain", error);
    make_link(outside_, game_ / "chain");
}

void LinkedGameFolder::check_written_inside() const {
    std::error_code error;
    EXPECT_TRUE(fs::exists(game_ / "inside" / victim_, error))
        << "the first write, while the chain led inside, went there";
}

}  // namespace velkoran::test
