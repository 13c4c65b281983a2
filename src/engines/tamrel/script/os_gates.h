#pragma once

namespace tamrel::script::boundary {

// os functions that raise no audit event, behind gates of ours: writing to, closing and duplicating
// descriptors (game code may do that only to those it opened itself), and making pipes and device
// nodes. Each gate stands in for the function in the interpreter's posix module (and so in every `os`
// imported later); the function itself is kept here only. Arguments are checked as the function will
// see them: a descriptor is read once and handed on as a plain int, a path once through its
// __fspath__.
class OsGates {
  public:
    static bool install();
};

}  // namespace tamrel::script::boundary
