/*
 * Hands out the one mutex that every SDL start shares.
 */
#include "platform/start_lock.h"

namespace velkoran {

std::mutex& sdl_start_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace velkoran
