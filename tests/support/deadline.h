#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace velkoran::test {

// Runs `body` on the calling thread while a watchdog waits on its completion. A body that has not
// finished by the deadline (a deadlock, say) ends the process with a message, so the test fails
// quickly instead of hanging until the runner's time-out. `said_at_deadline`, when given, tells what
// had happened by then (the log kept so far, say; it runs on the watchdog's thread while the body is
// still running, so it reads only what is safe to read from there), printed before the process ends.
inline void run_with_deadline(std::chrono::milliseconds deadline, const std::function<void()>& body,
                              const std::function<std::string()>& said_at_deadline = {}) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done_cv.wait_for(lock, deadline, [&] { return done; })) {
            std::fprintf(stderr, "deadline of %lld ms passed: the test is stuck\n",
                         static_cast<long long>(deadline.count()));
            if (said_at_deadline) {
                const std::string said = said_at_deadline();
                std::fprintf(stderr, "what happened by then:\n%s\n", said.c_str());
            }
            std::fflush(stderr);
            std::_Exit(3);
        }
    });
    body();
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    done_cv.notify_all();
    watchdog.join();
}

// Polls `done` until it answers true (true) or the timeout passes (false); for conditions another thread
// brings about and nobody signals, such as an audio voice coming to its end.
inline bool poll_until(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace velkoran::test
