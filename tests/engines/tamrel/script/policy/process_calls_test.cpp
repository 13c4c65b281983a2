// The script process's system calls: one table, each call once, who needs a call it makes said, what it
// takes in part, and what it refuses by name (the calls the policy refuses).
#include "engines/tamrel/script/policy/process_calls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <vector>

namespace tamrel::script::calls {
namespace {

// How the table takes a call: with any arguments, only with some, or not at all.
enum class Taken { Whole, InPart, Refused };

// True when some entry carries this name and is classed as `taken`; an entry with the right name
// but another class does not count, so a call that moved from whole to in part fails its check.
bool in_process_table(const std::vector<ProcessCall>& calls, std::string_view name, Taken taken) {
    return std::any_of(calls.begin(), calls.end(), [&](const ProcessCall& call) {
        // Refused is tested first, so an entry whose need is `Nobody` counts as refused whatever
        // its `when` holds; otherwise an empty `when` means the call is taken whole and a
        // non-empty one means only in part.
        const Taken its = call.need == CallNeed::Nobody ? Taken::Refused
                          : call.when.empty()           ? Taken::Whole
                                                        : Taken::InPart;
        // Name and class must both match in the same entry; two entries with one name could each
        // satisfy a different class.
        return call.name == name && its == taken;
    });
}

// Checks the table's shape first (distinct numbers, refused calls without conditions, a text for
// every need), then samples calls of each class by name.
TEST(ProcessCallsTable, NamesEachCallOnceWhoNeedsItWhatItTakesInPartAndWhatItRefuses) {
    const std::vector<ProcessCall> calls = process_calls(3);
    // Duplicates are found by call number, not name: `insert` reports false for a number already
    // seen, so with two entries numbered 0 the second one fails and is named in the message.
    std::set<int> numbers;
    for (const ProcessCall& call : calls) {
        EXPECT_TRUE(numbers.insert(call.number).second) << call.name << " is in the table twice";
        // A refused call takes no arguments; one it makes, someone needs.
        if (call.need == CallNeed::Nobody) {
            EXPECT_TRUE(call.when.empty()) << call.name;
        }
        // Every need, `Nobody` included, must have a text, so a need added without one fails here
        // for each call that uses it.
        EXPECT_FALSE(call_need_text(call.need).empty()) << call.name;
    }
    for (const char* name :
         {"read", "write", "openat", "brk", "munmap", "getrandom", "clock_nanosleep", "exit_group"})
        EXPECT_TRUE(in_process_table(calls, name, Taken::Whole)) << name;
    for (const char* name : {"mprotect", "fcntl", "ioctl", "rt_sigaction", "rt_sigprocmask", "tgkill",
                             "tkill", "prlimit64", "futex", "recvmsg", "sendmsg"})
        EXPECT_TRUE(in_process_table(calls, name, Taken::InPart)) << name;
    // The calls the game scripts' policy refuses by name.
    for (const char* name : {"symlinkat",
                             "linkat",
                             "mknodat",
                             "pipe2",
                             "fchmodat",
                             "fchmod",
                             "fchownat",
                             "utimensat",
                             "setxattr",
                             "fsetxattr",
                             "removexattr",
                             "getxattr",
                             "truncate",
                             "umask",
                             "execve",
                             "execveat",
                             "clone",
                             "clone3",
                             "kill",
                             "timer_create",
                             "setitimer",
                             "pidfd_send_signal",
                             "socket",
                             "socketpair",
                             "connect",
                             "setsid",
                             "setpgid",
                             "setpriority",
                             "sched_setaffinity",
                             "sched_setscheduler",
                             "setrlimit",
                             "setuid",
                             "setresuid",
                             "prctl",
                             "personality",
                             "memfd_create",
                             "ptrace",
                             "process_vm_readv",
                             "process_vm_writev",
                             "pidfd_getfd",
                             "unshare",
                             "setns",
                             "mount",
                             "keyctl",
                             "bpf",
                             "io_uring_setup",
                             "init_module",
                             "clock_settime",
                             "eventfd2",
                             "wait4",
                             "sync"})
        EXPECT_TRUE(in_process_table(calls, name, Taken::Refused)) << name;
    // Off the table: it answers as the build says.
    EXPECT_FALSE(std::any_of(calls.begin(), calls.end(),
                             [](const ProcessCall& call) { return call.name == "syncfs"; }));
}

}  // namespace
}  // namespace tamrel::script::calls
