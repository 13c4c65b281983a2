// Linked into every test program: a system call that a confined thread's filter does not list is
// named here and fails with EPERM, as it would in the program, so that the test that meets a call the
// list lacks says which.
#include "support/refused_calls.h"

#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Named apart: the test programs compile their files as one unit, this one among them.
namespace velkoran::test::refused_calls {
namespace {

// The calls' names by number, from the system's own list of them.
const std::map<long, std::string>& names() {
    static const std::map<long, std::string> table = [] {
        std::map<long, std::string> by_number;
#ifdef VELKORAN_SYSCALL_NUMBERS
        std::ifstream header(VELKORAN_SYSCALL_NUMBERS);
        std::map<std::string, long> generic;  // ARM64's list names some numbers through another name
        std::string line;
        while (std::getline(header, line)) {
            char name[64] = {};
            char value[64] = {};
            if (std::sscanf(line.c_str(), "#define __NR%63s %63s", name, value) != 2) continue;
            char* end = nullptr;
            long number = std::strtol(value, &end, 10);
            if (*end != '\0') {
                const auto found = generic.find(value);
                if (found == generic.end()) continue;
                number = found->second;
            }
            const std::string text(name);
            if (text.starts_with("3264_")) {
                generic["__NR" + text] = number;
            } else if (text.starts_with("_") && text != "_syscalls") {
                by_number.emplace(number, text.substr(1));
            }
        }
#endif
        return by_number;
    }();
    return table;
}

// Read at the program's start: the watcher shares the confined thread's Landlock domain, which does
// not reach the system's headers.
const bool kNamesRead = !names().empty();

std::string name_of(long number) {
    const auto found = names().find(number);
    return found != names().end() ? found->second : std::to_string(number);
}

std::mutex g_mutex;
std::vector<std::string> g_kept;

// Names a refused call, keeps it, and answers EPERM.
void answer(int listener, seccomp_notif* request, seccomp_notif_resp* response, std::size_t request_size,
            std::size_t response_size) {
    std::memset(request, 0, request_size);
    if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) return;
    const std::string name = name_of(request->data.nr);
    char line[256];
    std::snprintf(line, sizeof line,
                  "ThreadConfinement: a call off the allow-list was refused: %s (%d) with arguments %#llx, "
                  "%#llx, %#llx\n",
                  name.c_str(), request->data.nr, static_cast<unsigned long long>(request->data.args[0]),
                  static_cast<unsigned long long>(request->data.args[1]),
                  static_cast<unsigned long long>(request->data.args[2]));
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, std::strlen(line));
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_kept.push_back(name);
    }
    std::memset(response, 0, response_size);
    response->id = request->id;
    response->error = -EPERM;
    ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
}

// Answers the calls one confined thread is refused, until it has ended.
void serve(int listener) {
    seccomp_notif_sizes sizes{};
    if (::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) == 0) {
        std::vector<unsigned char> request(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
        std::vector<unsigned char> response(
            std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
        for (;;) {
            pollfd ready{listener, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // Hung up: the filter has no thread left.
            if ((ready.revents & POLLIN) == 0) break;
            answer(listener, reinterpret_cast<seccomp_notif*>(request.data()),
                   reinterpret_cast<seccomp_notif_resp*>(response.data()), request.size(), response.size());
        }
    }
    ::close(listener);
}

// The listeners of the confined threads, handed over by thread and number in that thread's table.
struct Watcher {
    std::mutex mutex;
    std::condition_variable handed_over;
    std::vector<std::pair<pid_t, int>> handed;
    std::condition_variable started;
    bool watching = false;  // its thread has made what it keeps and waits for the first listener
};

// Never destroyed: its thread waits on it to the end of the program (and of a child it forks).
Watcher& watcher() {
    static Watcher* const state = new Watcher;
    return *state;
}

constexpr unsigned kPidfdThread = 0x80;  // PIDFD_THREAD: a pidfd of one thread (Linux 6.9)

// A thread of the program's own table, made as the program starts (a confined thread makes none): it
// takes each listener into that table and serves it from a thread of its own.
void watch() {
    Watcher& w = watcher();
    {
        const std::lock_guard<std::mutex> lock(w.mutex);
        w.watching = true;
    }
    w.started.notify_one();
    for (;;) {
        std::vector<std::pair<pid_t, int>> handed;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.handed_over.wait(lock, [&] { return !w.handed.empty(); });
            handed.swap(w.handed);
        }
        for (const auto& [thread, number] : handed) {
            const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, thread, kPidfdThread));
            const int listener =
                pidfd >= 0 ? static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, number, 0)) : -1;
            if (pidfd >= 0) ::close(pidfd);
            if (listener >= 0) std::thread(serve, listener).detach();
        }
    }
}

// Its state is made here and the program goes on once its thread waits: nothing of that start (a heap
// of the thread's own, should it allocate) comes later, whatever the load, inside a test that measures
// the heap.
const bool kWatcherStarted = [] {
    Watcher& w = watcher();
    std::thread(watch).detach();
    std::unique_lock<std::mutex> lock(w.mutex);
    w.started.wait(lock, [&] { return w.watching; });
    return true;
}();

}  // namespace
}  // namespace velkoran::test::refused_calls

// What the thread confinement looks for (a weak reference there): the program never links it. Runs on
// the thread being confined: the watcher takes its listener from there once it is in place. A kernel
// that cannot hand a listener over between threads gets the program's own filter, naming nothing.
extern "C" int velkoran_test_watch_refused_calls(int (*install)(void* program), void* program) {
    namespace r = velkoran::test::refused_calls;
    r::Watcher& w = r::watcher();
    const int probe = static_cast<int>(::syscall(SYS_pidfd_open, ::gettid(), r::kPidfdThread));
    if (probe < 0) return -1;
    ::close(probe);
    int listener = install(program);
    if (listener < 0) return listener;
    // Out of the way of the numbers the program's descriptors have: a test that uses one of those from
    // the confined thread expects it to be absent there.
    const int high = ::fcntl(listener, F_DUPFD_CLOEXEC, 900);
    if (high >= 0) {
        ::close(listener);
        listener = high;
    }
    {
        const std::lock_guard<std::mutex> lock(w.mutex);
        w.handed.emplace_back(::gettid(), listener);
    }
    w.handed_over.notify_one();
    return listener;
}

namespace velkoran::test {

bool refused_calls_are_named() {
    const int probe = static_cast<int>(::syscall(SYS_pidfd_open, ::gettid(), refused_calls::kPidfdThread));
    if (probe < 0) return false;
    ::close(probe);
    return true;
}

std::vector<std::string> take_refused_calls() {
    namespace r = refused_calls;
    const std::lock_guard<std::mutex> lock(r::g_mutex);
    return std::exchange(r::g_kept, {});
}

}  // namespace velkoran::test
