#pragma once

namespace velkoran {

// Has the calling thread run `release` as it ends, once however often it asks: for what a library keeps of
// each thread that calls it until the thread says otherwise (SDL's thread data, say, which a thread SDL
// did not start must give back with SDL_TLSCleanup). Nothing on the main thread, whose data goes with the
// program. `release` must stay loaded as long as the thread lives. It runs while the thread's data of every
// library that made its key after the program started is still there.
//
// It takes none of the dynamic loader's locks: a thread asking while another loads a library (a window's
// GL driver, for tens of milliseconds) goes on at once. Inside a plugin it goes to the program's own, which
// is never unloaded before the threads end.
void release_at_thread_end(void (*release)());

// Inside a plugin: the program's release_at_thread_end, which the calls above go to from now on.
void release_at_thread_end_through(void (*program_own)(void (*release)()));

}  // namespace velkoran
