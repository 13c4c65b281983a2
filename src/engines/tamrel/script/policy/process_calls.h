#pragma once

#include <string_view>
#include <vector>

#include "platform/seccomp_filter.h"

namespace tamrel::script {

// Who needs a call the script process makes once confined; nobody, for a call it is refused.
enum class CallNeed {
    Nobody,
    Interpreter,  // the interpreter's own work: imports, hashing, its locks
    Allocator,    // the C library's allocator, and the interpreter's on top of it
    Channel,      // the channel to the program
    Files,        // the file access the game may do (Landlock says where)
    Time,         // clocks and sleeps
    Faults,       // a fault's signal, and the C library's abort
    End,          // the process's end
};

std::string_view call_need_text(CallNeed need);

// One system call of the script process's filter: let through (with any arguments, or only with those
// `when` allows) or refused, and the row of the game scripts' policy (confinement_policy.h) that its
// refusal holds: the whole call's, or that of the arguments it does not take. A call taken in part
// whose narrowing holds no row of its own names none.
struct ProcessCall {
    std::string_view name;
    int number = 0;
    CallNeed need = CallNeed::Nobody;
    std::string_view row = {};
    std::vector<velkoran::SeccompFilter::Alternative> when = {};
};

// The one table of the script process's system calls: those its work makes once confined and those the
// policy refuses by name (process_calls.cpp says how to add one). `channel_fd` is the only descriptor
// messages are sent and received on.
std::vector<ProcessCall> process_calls(int channel_fd);

}  // namespace tamrel::script
