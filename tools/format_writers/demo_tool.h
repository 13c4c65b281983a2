#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// What the tools that write a demo game folder (tamrel-demo, vrlenk-demo) share: the refusal to write
// over a folder of other files, and the command line.
namespace velkoran::test {

// True when `dir` may take the demo's files: it is missing, empty, or holds `marker_file`, which the
// demo writes first. Otherwise false, with the reason (naming `tool`) in `error`.
bool demo_folder_is_ours_or_empty(const std::filesystem::path& dir, std::string_view marker_file,
                                  std::string_view tool, std::string* error);

using DemoWriter = bool (*)(const std::filesystem::path& dir, std::string* error);

// The whole of `tool OUT_DIR`: the usage on -h or --help (0) or on any other arguments (2); otherwise
// `write` into OUT_DIR, with the reason on the standard error when it fails (1).
int run_demo_tool(int argc, char** argv, std::string_view tool, DemoWriter write);

}  // namespace velkoran::test
