#pragma once

#include <string_view>

namespace tamrel::script::boundary {

// os functions that raise no audit event, behind gates of ours: writing to, closing and duplicating
// descriptors (game code may do that only to those it opened itself); refused: making pipes and device
// nodes, memory files, changing the process (its session, priorities, processors, credentials), and
// every function of posix that is on no list here, so that game code calls no function the kernel's
// filter of the script process would not let through; also setting the C library's locale (asking for
// it stays). Each gate stands in for the
// function in the interpreter's posix module (and so in every `os` imported later); the function itself
// is kept here only. Arguments are checked as the function will see them: a descriptor is read once
// and handed on as a plain int, a path once through its __fspath__.
class OsGates {
  public:
    static bool install();

    // Whether the gate of os.<name> refuses every call.
    static bool refuses(std::string_view name);
};

}  // namespace tamrel::script::boundary
