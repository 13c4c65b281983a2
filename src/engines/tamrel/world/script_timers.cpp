#include "engines/tamrel/world/script_timers.h"

namespace tamrel {

void ScriptTimers::tick(std::int32_t clock_ms, const Fire& fire) {
    // The scripts cannot set timers, so none is ever due.
}

void ScriptTimers::clear() {
    timers_.clear();
    pending_.clear();
}

}  // namespace tamrel
