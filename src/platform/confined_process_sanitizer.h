#pragma once

// Included by the one file of a program that confines itself (ProcessConfinement), defining its main:
// under the address sanitizer, that program's runtime options. Nothing in any other build.
//
// A confined process is a process as any other to the program that watches it, in every build:
//   - detect_leaks=0: the leak check at exit stops the process's threads from a tracer thread of its own
//     (clone, ptrace), which the system-call filter refuses; the check then fails and ends the process
//     with status 1, whatever it did. The interpreter's memory at the end is no leak of ours anyway.
//   - allocator_may_return_null=1: an allocation past the process's address-space bound fails (null), as
//     the C library's does, for the process to handle as its memory running out; the runtime would end
//     the process with a report instead.
//   - quarantine_size_mb: the freed blocks kept back to catch a use after a free take address space,
//     and so count against the bound: a small quarantine fits in its headroom.
//   - handle_*=0: a fault ends the process by its signal, which the program names.
// Only the options the environment leaves unset: a process of the program is started with none.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:allocator_may_return_null=1:quarantine_size_mb=16:handle_segv=0:handle_sigbus=0:"
           "handle_abort=0:handle_sigfpe=0:handle_sigill=0";
}
#endif
