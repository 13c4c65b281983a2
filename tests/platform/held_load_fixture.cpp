// A library whose loading the test holds up: its constructor, which the dynamic loader runs with its lock
// held, says it has begun on one pipe and waits on another until the test lets it finish. The pipes'
// descriptors come in VELKORAN_FIXTURE_HOLD_FDS ("begun,finish"); without it the library loads at once.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void hold_the_load() {
    const char* fds = std::getenv("VELKORAN_FIXTURE_HOLD_FDS");
    int begun = -1;
    int finish = -1;
    if (fds == nullptr || std::sscanf(fds, "%d,%d", &begun, &finish) != 2) return;
    const char byte = 1;
    while (::write(begun, &byte, 1) < 0 && errno == EINTR) {
    }
    char got = 0;
    while (::read(finish, &got, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace
