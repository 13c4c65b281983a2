#pragma once

#include <string>
#include <vector>

namespace velkoran::test {

// In a test program a system call off a confined thread's allow-list is not refused at once: a watcher
// names it on the standard error stream ("ThreadConfinement: a call off the allow-list was refused:
// <name> (<number>) with arguments ..."), answers EPERM as the program's filter would, and keeps it here.
// The calls kept since the last take, by name, oldest first.
std::vector<std::string> take_refused_calls();

// Whether this kernel lets the watcher take a confined thread's listener (a pidfd of one thread, Linux
// 6.9): without, the program's own filter refuses the calls and nothing is named or kept.
bool refused_calls_are_named();

}  // namespace velkoran::test
