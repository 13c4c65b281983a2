#pragma once

namespace velkoran {

// Whether the program was asked to end by a signal (SIGTERM, SIGINT, SIGHUP): the window system's own
// handling of them (a quit event) still happens, but a quit event cannot tell a closed game window from
// an end asked of the whole program. Watching starts once, after the window system installed its own
// handlers, which still run after ours.
class StopSignal {
  public:
    static void watch();
    static bool requested();
    // Tests only: forgets a request.
    static void reset_for_testing();
};

}  // namespace velkoran
