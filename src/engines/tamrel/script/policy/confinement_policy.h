#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tamrel::script {

// What game code may and may not do, one row each, with the rule of each layer that holds it: the
// interpreter's boundary (ScriptBoundary: its audit rules, the gates of os, the modules game code may
// import) and the kernel's confinement of the game's script process (velkoran::ProcessConfinement as
// script_process_plan.h plans it: its own root, Landlock, the system call filter, and the process
// itself). Each layer alone allows what a row allows and refuses what it refuses, but for what a row
// says the kernel's lets through (`kernel_lets_through`). The README's list of "Game scripts" says each
// row in its words. Its test checks the rules named here against both layers and the README, and probes
// every row with each layer alone.
//
// The rules are named as the test finds them:
//   interpreter:  "event <name>"   an audit event the boundary judges
//                 "os <name>"      a function of os that the boundary refuses
//                 "module <name>"  a module game code cannot import
//                 "gate <name>"    a function the boundary stands in for
//   kernel:       the system calls the filter refuses for the row (process_calls.h names its row), and
//                 "landlock <what>" (script_process_plan.h: what it grants, or does not)
//                 "own root"       the process sees only its game folder and the interpreter's library
//                 "own process"    what it changes is its own process's (its working folder, umask,
//                                  environment, locale, interpreter), which ends with the game; it holds
//                                  no descriptor of the program's
struct PolicyRow {
    std::string_view id;
    bool allowed;
    std::string_view readme;  // the README's words for the row (spaces and line breaks aside)
    std::vector<std::string_view> interpreter;
    std::vector<std::string_view> kernel;  // besides the system calls that name the row
    // The README's words for what of the row the kernel's confinement alone lets through; empty when it
    // holds the whole row.
    std::string_view kernel_lets_through = {};
};

const std::vector<PolicyRow>& confinement_policy();

// Where game code reads besides its game folder: the interpreter's standard library. Both layers take
// them from here.
const std::vector<std::filesystem::path>& readable_places();

}  // namespace tamrel::script
