#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tamrel::script {

// What game code may and may not do, one row each, with the rule of each layer that holds it: the
// interpreter's boundary (ScriptBoundary: its audit rules, the gates of os, the modules game code may
// import) and the kernel's confinement of the script thread (velkoran::ThreadConfinement: Landlock,
// the system call filter's allow-list, the thread's own tables). The two layers agree on every row:
// each alone allows what a row allows and refuses what it refuses. The README's list of "Game scripts"
// says each row in its words. Its test checks the rules named here against both layers and the README,
// and probes every row with each layer alone.
//
// The rules are named as the test finds them:
//   interpreter:  "event <name>"   an audit event the boundary judges
//                 "os <name>"      a function of os that the boundary refuses
//                 "module <name>"  a module game code cannot import
//                 "gate <name>"    a function the boundary stands in for
//   kernel:       "call <name>"    a system call off the filter's list
//                 "part <name>"    a system call the filter takes only with some arguments
//                 "landlock <what>", "own descriptors", "own working folder"
// A row without kernel rules is the interpreter's alone: what happens inside the interpreter, which the
// kernel cannot see.
struct PolicyRow {
    std::string_view id;
    bool allowed;
    std::string_view readme;  // the README's words for the row (spaces and line breaks aside)
    std::vector<std::string_view> interpreter;
    std::vector<std::string_view> kernel;
};

const std::vector<PolicyRow>& confinement_policy();

// Where game code reads besides its game folder: the interpreter's standard library and the few files
// of the system that the script thread's work reads. Both layers take them from here; /proc/thread-self
// names the thread that asks.
const std::vector<std::filesystem::path>& readable_places();

}  // namespace tamrel::script
