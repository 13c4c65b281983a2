/*
 * Sets a process-wide flag on SIGTERM, SIGINT and SIGHUP, then hands each signal on to the handler
 * that held it before watch().
 */
#include "platform/stop_signal.h"

#include <signal.h>

#include <atomic>
#include <iterator>

namespace velkoran {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<bool> g_requested{false};
// Indexed like kSignals; filled by watch() with the handlers it replaced.
struct sigaction g_previous[3];

void on_stop(int signal, siginfo_t* info, void* context) {
    g_requested.store(true);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (kSignals[i] != signal) continue;
        const struct sigaction& previous = g_previous[i];
        if (previous.sa_flags & SA_SIGINFO) {
            if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
        } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler) {
            previous.sa_handler(signal);
        } else if (previous.sa_handler == SIG_DFL) {
            // Nobody else takes it: it ends the program as it would have.
            ::signal(signal, SIG_DFL);
            ::raise(signal);
        }
    }
}

}  // namespace

void StopSignal::watch() {
    static std::atomic<bool> watching{false};
    // Only the first call installs; a second would save on_stop as its own previous handler and
    // recurse.
    if (watching.exchange(true)) return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction action {};
        action.sa_sigaction = on_stop;
        // SA_RESTART resumes interrupted calls instead of failing them with EINTR.
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

bool StopSignal::requested() {
    return g_requested.load();
}

void StopSignal::reset_for_testing() {
    g_requested.store(false);
}

}  // namespace velkoran
