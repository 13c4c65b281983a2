#pragma once

#include <filesystem>
#include <vector>

// Defined only by the programs that run from elsewhere in a build tree (test programs, tools,
// benchmarks): where the build put the script process's program and the plugins. The program itself has
// neither, so nothing of the build tree is compiled into what is installed.
extern "C" const char* velkoran_build_tree_script_program() __attribute__((weak));
extern "C" const char* velkoran_build_tree_plugin_folder() __attribute__((weak));

namespace velkoran {

// The folder of the program's own files that are not for the user to start (the script process's
// program, the plugins) for the executable at `exe`, as an install lays it out: "<prefix>/lib/velkoran"
// beside "<prefix>/games". Empty for an empty path.
std::filesystem::path installed_private_folder(const std::filesystem::path& exe);

// Where to look for one of those files, in order: the installed private folder of the running
// executable, then its own folder (a build tree keeps them beside the program).
std::vector<std::filesystem::path> private_file_folders();

}  // namespace velkoran
