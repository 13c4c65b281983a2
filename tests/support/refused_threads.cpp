/*
 * Stands in front of pthread_create: while any RefusedThreads lives, each call fails with EAGAIN
 * and adds to a running total; otherwise it goes on to the next definition. Each RefusedThreads
 * answers with the refusals since the total it saw when made.
 */
#include "support/refused_threads.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

// A count, not a flag: with two alive, refusing lasts until both have ended.
std::atomic<int> g_refusing{0};
std::atomic<int> g_refused{0};

using CreateThread = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// In front of the C library's (and a sanitizer's, which stands in front of that one).
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                              void* argument) {
    if (g_refusing.load() > 0) {
        g_refused.fetch_add(1);
        return EAGAIN;
    }
    static const auto next = reinterpret_cast<CreateThread>(dlsym(RTLD_NEXT, "pthread_create"));
    if (next == nullptr) return EAGAIN;
    return next(thread, attributes, body, argument);
}

namespace velkoran::test {

RefusedThreads::RefusedThreads() : refused_before_(g_refused.load()) {
    g_refusing.fetch_add(1);
}

RefusedThreads::~RefusedThreads() {
    g_refusing.fetch_sub(1);
}

int RefusedThreads::refused() const {
    // A total of 3 when it was made and 5 now gives 2.
    return g_refused.load() - refused_before_;
}

}  // namespace velkoran::test
