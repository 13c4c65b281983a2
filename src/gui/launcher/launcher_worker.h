#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velkoran::gui::launcher {

// A thread of the launcher's for looks at the disk the window must not wait for: a library's thousands of
// game folders, a folder of a hundred thousand entries. Jobs run one at a time in the order posted; what a
// job finds it hands back as a closure that the launcher's own thread runs (`run_delivered`), so only that
// thread ever changes the launcher's state.
class LauncherWorker {
  public:
    // Asked between the steps of a long job: true once the job is to end early (a newer one replaced it,
    // or the launcher is closing).
    using Stop = std::function<bool()>;
    using Deliver = std::function<void(std::function<void()>)>;
    using Job = std::function<void(const Stop& stop, const Deliver& deliver)>;

    LauncherWorker();
    // The job in hand is asked to stop and waited for; those not begun are dropped.
    ~LauncherWorker();
    LauncherWorker(const LauncherWorker&) = delete;
    LauncherWorker& operator=(const LauncherWorker&) = delete;

    // `group` names a kind of job: a job posted with a group replaces the jobs of that group not begun and
    // asks the one of that group in hand to stop. Group 0 replaces nothing.
    void post(Job job, int group = 0);
    // Runs, on the calling thread, what the jobs handed back so far; true when there was something.
    bool run_delivered();
    // A job runs or waits, or something it handed back waits for `run_delivered`.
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

    void loop();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Queued> queue_;
    std::vector<std::function<void()>> delivered_;
    std::shared_ptr<std::atomic<bool>> running_stop_;
    int running_group_ = 0;
    bool running_ = false;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace velkoran::gui::launcher
