#pragma once

namespace velkoran {

// Has the calling thread run `release` as it ends, once however often it asks: for what a library keeps of
// each thread that calls it until the thread says otherwise (SDL's thread data, say, which a thread SDL
// did not start must give back with SDL_TLSCleanup). Nothing on the main thread, whose data goes with the
// program.
void release_at_thread_end(void (*release)());

}  // namespace velkoran
