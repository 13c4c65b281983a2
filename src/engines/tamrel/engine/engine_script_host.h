#pragma once

#include <functional>
#include <utility>

#include "engines/tamrel/script/host/python_script_host.h"

namespace tamrel {

// The running game's script host. While a script holds the turn, the engine thread keeps the window's
// events moving through the given poll, so closing the window is seen and a stuck script is cancelled.
class EngineScriptHost final : public script::PythonScriptHost {
  public:
    // Answers whether the game is being left; run on the engine thread while it waits for a script.
    using LeavePoll = std::function<bool()>;

    explicit EngineScriptHost(LeavePoll poll) : poll_(std::move(poll)) {}
    // The worker stops while the poll can still be asked.
    ~EngineScriptHost() override { stop_worker(); }

    bool poll_leave() override { return poll_ && poll_(); }

  private:
    LeavePoll poll_;
};

}  // namespace tamrel
