#include "platform/thread_end.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace velkoran {

namespace {

using Releases = std::vector<void (*)()>;

std::atomic<void (*)(void (*)())> g_through{nullptr};

void run_releases(void* list) {
    const std::unique_ptr<Releases> releases(static_cast<Releases*>(list));
    for (void (*release)() : *releases)
        release();
}

// A key of the thread library, not a C++ thread_local: the first use of a thread_local with a destructor
// registers it under the dynamic loader's lock, and one of a library loaded at run time allocates its
// storage under the loader's TLS lock; a library being loaded holds both.
struct ReleasesKey {
    pthread_key_t key{};
    bool made = false;
};

const ReleasesKey& releases_key() {
    static const ReleasesKey key = [] {
        ReleasesKey made;
        made.made = pthread_key_create(&made.key, &run_releases) == 0;
        return made;
    }();
    return key;
}

// Made as the program starts, before any library's first use makes a key of its own. As a thread ends,
// the thread library clears each key's data, a key without a destructor too, in the order the keys were
// made, and runs the destructors as it goes: a release that reads its library's data for the thread
// (SDL_TLSCleanup reads SDL's) finds it only while that library's key is younger than this one. Made later,
// SDL's data for the thread was already cleared when its release ran, and lost.
[[maybe_unused]] const bool g_releases_key_made_at_start = releases_key().made;

}  // namespace

void release_at_thread_end(void (*release)()) {
    if (const auto program_own = g_through.load(std::memory_order_acquire)) {
        program_own(release);
        return;
    }
    if (release == nullptr || ::gettid() == ::getpid()) return;
    const ReleasesKey& held = releases_key();
    if (!held.made) return;
    const pthread_key_t key = held.key;
    auto* releases = static_cast<Releases*>(pthread_getspecific(key));
    if (releases == nullptr) {
        auto made = std::make_unique<Releases>();
        if (pthread_setspecific(key, made.get()) != 0) return;
        releases = made.release();
    }
    if (std::find(releases->begin(), releases->end(), release) == releases->end())
        releases->push_back(release);
}

void release_at_thread_end_through(void (*program_own)(void (*release)())) {
    g_through.store(program_own, std::memory_order_release);
}

}  // namespace velkoran
