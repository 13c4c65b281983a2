#pragma once

namespace tamrel::script::boundary {

// os functions that raise no audit event, behind gates of ours: writing to, closing and duplicating
// descriptors (game code may do that only to those it opened itself), making pipes and device nodes,
// and changing what the whole program is (its session, process group, ids, priority and scheduling);
// also the C library's locale, which game code may ask for but not set. Each gate stands in for the function
// in the interpreter's posix module (and so in every `os` imported later); the function itself is kept here
// only. Arguments are checked as the function will see them: a descriptor is read once and handed on as a
// plain int, a path once through its
// __fspath__.
class OsGates {
  public:
    static bool install();
};

}  // namespace tamrel::script::boundary
