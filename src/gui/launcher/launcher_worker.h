#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velkoran::gui::launcher {

// Threads of the launcher's for work at the disk the window must not wait for: a library's thousands of
// game folders, a folder of a hundred thousand entries, a settings file of tens of thousands of games.
// Each lane is a thread of its own that runs its jobs one at a time in the order posted, so a long job in
// one lane keeps no other lane waiting. What a job finds it hands back as a closure that the launcher's
// own thread runs (`run_delivered`), so only that thread ever changes the launcher's state. A lane whose
// thread could not be made (no thread to be had) runs each job on the thread that posts it, to its end.
class LauncherWorker {
  public:
    // Asked between the steps of a long job: true once the job is to end early (a newer one replaced it,
    // or the launcher is closing).
    using Stop = std::function<bool()>;
    using Deliver = std::function<void(std::function<void()>)>;
    using Job = std::function<void(const Stop& stop, const Deliver& deliver)>;

    explicit LauncherWorker(std::size_t lanes);
    // The jobs in hand are asked to stop and waited for; those not begun are dropped.
    ~LauncherWorker();
    LauncherWorker(const LauncherWorker&) = delete;
    LauncherWorker& operator=(const LauncherWorker&) = delete;

    // `group` names a kind of job: a job posted with a group replaces the jobs of that group not begun in
    // its lane and, with `stop_running`, asks the one of that group in hand to stop. Group 0 replaces
    // nothing.
    void post(std::size_t lane, Job job, int group = 0, bool stop_running = true);
    // Waits for every job of the lane to its end (nothing is stopped); what they handed back waits for
    // `run_delivered`.
    void finish(std::size_t lane);
    // Runs, on the calling thread, what the jobs handed back so far; true when there was something.
    bool run_delivered();
    // A job runs or waits in some lane, or something a job handed back waits for `run_delivered`.
    bool busy() const;
    // Waits until something was handed back or no job is left, at most `limit`; `interrupted` is asked
    // every few milliseconds and ends the wait when it answers true (input for the window). True when
    // something waits for `run_delivered`.
    bool wait(std::chrono::milliseconds limit, const std::function<bool()>& interrupted);

  private:
    struct Queued {
        Job job;
        int group = 0;
        std::shared_ptr<std::atomic<bool>> stop;
    };
    struct Lane {
        std::deque<Queued> queue;
        std::shared_ptr<std::atomic<bool>> running_stop;  // null while the lane waits
        int running_group = 0;
        std::thread thread;
    };

    void loop(Lane& lane);
    bool working() const;  // under the lock

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::function<void()>> delivered_;
    bool closing_ = false;
    bool threadless_ = false;  // some lane has no thread of its own
    std::vector<std::unique_ptr<Lane>> lanes_;
};

}  // namespace velkoran::gui::launcher
