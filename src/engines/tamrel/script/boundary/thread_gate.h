#pragma once

namespace tamrel::script::boundary {

// Stands in for the interpreter's ways to start a thread (which raise no audit event): game code runs
// on the script process's one thread only.
class ThreadGate {
  public:
    static bool install();
};

}  // namespace tamrel::script::boundary
