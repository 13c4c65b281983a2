#pragma once

// The program in a folder of its own, beside a stand-in for its script process: the program starts the
// velkoran-script beside it, here a link to the stand-in (misbehaving_script_process.cpp), which does what
// the folder's name says ("starts_slowly"...). The program is a hard link to the built one where the file
// system allows, else a copy: the program looks beside its own file, which a symbolic link would not move.
// Its plugins are the build's, through a link named "plugins" beside it, as in the build folder.

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/install_layout.h"

namespace velkoran::test {

// The program's path in `root`/`behaviour`/; empty with the reason in `error` when it cannot be made.
inline std::filesystem::path program_beside_stand_in(const std::filesystem::path& root,
                                                     const std::string& behaviour,
                                                     const std::filesystem::path& program,
                                                     const std::filesystem::path& stand_in,
                                                     std::string* error) {
    namespace fs = std::filesystem;
    const fs::path folder = root / behaviour;
    const fs::path copy = folder / program.filename();
    std::error_code ec;
    fs::create_directories(folder, ec);
    fs::create_hard_link(program, copy, ec);
    if (ec) {
        ec.clear();
        fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
    }
    if (!ec) fs::create_symlink(stand_in, folder / "velkoran-script", ec);
    if (!ec && velkoran_build_tree_plugin_folder)
        fs::create_directory_symlink(velkoran_build_tree_plugin_folder(), folder / "plugins", ec);
    if (ec) {
        if (error)
            *error = "cannot put the program beside a stand-in in " + folder.string() + ": " + ec.message();
        return {};
    }
    return copy;
}

}  // namespace velkoran::test
