#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velkoran::test {

// A program of the build, put where another user can run it: a test run as root that starts it as
// "nobody" finds the build's folder closed to them when the checkout is in root's home (mode 0700, as a
// fresh Debian has it). The program and the files it needs beside it (`beside`: names in the program's
// folder, such as "velkoran-script" or "plugins") are linked, or copied where a link cannot be made, into
// `folder`, which is made readable and searchable by all, as are the folders above it that the test owns
// (a temporary folder). The copy's path, or empty with the reason in `error`.
inline std::filesystem::path program_for_user(const std::filesystem::path& program,
                                              const std::vector<std::string>& beside,
                                              const std::filesystem::path& folder, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto place = [&](const fs::path& from, const fs::path& to) {
        if (fs::is_directory(from, ec)) {
            fs::create_directories(to, ec);
            for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
                std::error_code link_error;
                fs::create_hard_link(entry.path(), to / entry.path().filename(), link_error);
                if (link_error)
                    fs::copy_file(entry.path(), to / entry.path().filename(),
                                  fs::copy_options::overwrite_existing, ec);
            }
            fs::permissions(to, fs::perms(0755), ec);
            return;
        }
        std::error_code link_error;
        fs::create_hard_link(from, to, link_error);
        if (link_error) fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    };
    const fs::path copy = folder / program.filename();
    place(program, copy);
    for (const std::string& name : beside) {
        if (ec) break;
        place(program.parent_path() / name, folder / name);
    }
    // Every folder from the copy up to the system's temporary folder is the test's own.
    const fs::path temporary = fs::temp_directory_path(ec);
    for (fs::path at = folder; !ec && !at.empty() && at != temporary && at != at.parent_path();
         at = at.parent_path()) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0 || status.st_uid != ::geteuid()) break;
        fs::permissions(
            at,
            fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec,
            fs::perm_options::add, ec);
    }
    if (ec) {
        if (error)
            *error = "cannot put " + program.string() + " where another user can run it: " + ec.message();
        return {};
    }
    return copy;
}

}  // namespace velkoran::test
