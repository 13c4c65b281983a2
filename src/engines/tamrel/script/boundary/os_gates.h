#pragma once

#include <string_view>

namespace tamrel::script::boundary {

// os functions that raise no audit event, behind gates of ours: writing to, closing and duplicating
// descriptors (game code may do that only to those it opened itself); refused: making pipes and device
// nodes, memory files, changing the program's process (its session, priorities, processors,
// credentials), and every function of posix that is on no list here, so that game code calls no
// function the kernel's filter of the script thread would not let through; also setting the C library's
// locale, which is the whole program's (asking for it stays). Each gate stands in for the
// function in the interpreter's posix module (and so in every `os` imported later); the function itself
// is kept here only. Arguments are checked as the function will see them: a descriptor is read once
// and handed on as a plain int, a path once through its __fspath__.
class OsGates {
  public:
    static bool install();

    // Whether the gate of os.<name> refuses every call.
    static bool refuses(std::string_view name);

    // How many gates stand now: those of the running interpreter, which go with its posix module when it
    // ends (none while no interpreter runs).
    static int standing();
};

}  // namespace tamrel::script::boundary
