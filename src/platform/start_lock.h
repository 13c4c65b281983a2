#pragma once

#include <mutex>

namespace velkoran {

// SDL starts its parts (video, audio, and the events both bring in) without a lock of its own: a
// window and the first sound may start on two threads at once, so each start holds this.
std::mutex& sdl_start_mutex();

}  // namespace velkoran
