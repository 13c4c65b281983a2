/*
 * Runs launcher jobs on a fixed set of lanes, each a thread that takes its queued jobs one at a
 * time in posting order. A job gets a stop test and a deliver callback. What it delivers is kept
 * under the shared mutex until the owning thread calls run_delivered, which runs it there. Jobs
 * posted to a lane with the same nonzero group replace each other: queued ones are dropped and, on
 * request, the running one is told to stop, after which its deliveries are discarded. A lane whose
 * thread could not be made runs its jobs inside post instead.
 */
#include "gui/launcher/launcher_worker.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/log.h"

namespace velkoran::gui::launcher {

LauncherWorker::LauncherWorker(std::size_t lanes) {
    for (std::size_t i = 0; i < lanes; ++i)
        lanes_.push_back(std::make_unique<Lane>());
    for (const std::unique_ptr<Lane>& lane : lanes_) {
        try {
            // The lambda binds the Lane object rather than its unique_ptr, and lanes_ is complete
            // before any thread starts, so the reference stays valid.
            lane->thread = std::thread([this, &lane = *lane] { loop(lane); });
            pthread_setname_np(lane->thread.native_handle(), "velkoran:look");
        } catch (const std::system_error& error) {
            // No thread to be had: the lane's jobs run on the thread that posts them (see post).
            if (!threadless_) {
                log(LogLevel::Warning,
                    "launcher: the disk is read on the window's thread: no thread for it (%s)", error.what());
            }
            // Set after the first failure, so the warning is logged once however many lanes fail.
            threadless_ = true;
        }
    }
}

LauncherWorker::~LauncherWorker() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        for (const std::unique_ptr<Lane>& lane : lanes_) {
            lane->queue.clear();
            // Queued jobs are dropped unrun and running ones see their stop test turn true, so the
            // joins below wait only for those to return.
            if (lane->running_stop) lane->running_stop->store(true);
        }
    }
    changed_.notify_all();
    for (const std::unique_ptr<Lane>& lane : lanes_)
        if (lane->thread.joinable()) lane->thread.join();
}

void LauncherWorker::post(std::size_t lane_index, Job job, int group, bool stop_running) {
    // Read without the lock; a lane's thread is set only in the constructor.
    if (!lanes_.at(lane_index)->thread.joinable()) {
        // A lane without a thread: the job runs here, to its end, and hands back as a lane's would.
        const Stop never = [] { return false; };
        job(never, [this](std::function<void()> apply) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!closing_) delivered_.push_back(std::move(apply));
            changed_.notify_all();
        });
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Lane& lane = *lanes_.at(lane_index);
        // Group 0 means ungrouped: such a job never replaces another. Posting group 3 twice drops
        // the first if it is still queued.
        if (group != 0) {
            std::erase_if(lane.queue, [group](const Queued& queued) { return queued.group == group; });
            if (stop_running && lane.running_stop && lane.running_group == group)
                lane.running_stop->store(true);
        }
        // Each job gets its own stop flag, so stopping one run never stops a later job of the same
        // group.
        lane.queue.push_back({std::move(job), group, std::make_shared<std::atomic<bool>>(false)});
    }
    changed_.notify_all();
}

void LauncherWorker::finish(std::size_t lane_index) {
    std::unique_lock<std::mutex> lock(mutex_);
    const Lane& lane = *lanes_.at(lane_index);
    // Returns once the lane is idle; for a threadless lane at once, since its jobs never queue.
    changed_.wait(lock, [&lane] { return !lane.running_stop && lane.queue.empty(); });
}

bool LauncherWorker::run_delivered() {
    std::vector<std::function<void()>> delivered;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out so the applies run without the lock and may post again.
        delivered.swap(delivered_);
    }
    for (const std::function<void()>& apply : delivered)
        apply();
    return !delivered.empty();
}

bool LauncherWorker::working() const {
    // Reads lane state unlocked; busy and wait call it with mutex_ held.
    return std::any_of(lanes_.begin(), lanes_.end(), [](const std::unique_ptr<Lane>& lane) {
        return lane->running_stop != nullptr || !lane->queue.empty();
    });
}

bool LauncherWorker::busy() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return working() || !delivered_.empty();
}

bool LauncherWorker::wait(std::chrono::milliseconds limit, const std::function<bool()>& interrupted) {
    constexpr std::chrono::milliseconds kLook{4};
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    while (delivered_.empty() && working()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        // Wakes at least every 4 ms so interrupted can be polled, which is done with the lock
        // released.
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kLook, until - now));
        if (!delivered_.empty()) break;
        lock.unlock();
        const bool stop = interrupted && interrupted();
        lock.lock();
        if (stop) break;
    }
    return !delivered_.empty();
}

void LauncherWorker::loop(Lane& lane) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this, &lane] { return closing_ || !lane.queue.empty(); });
        if (closing_) return;
        Queued next = std::move(lane.queue.front());
        lane.queue.pop_front();
        lane.running_group = next.group;
        // A set running_stop marks the lane busy for working and finish, and lets post stop this
        // run.
        lane.running_stop = next.stop;
        lock.unlock();
        const std::shared_ptr<std::atomic<bool>> stop = next.stop;
        // The job runs without the lock; the local shared_ptr keeps its stop flag alive for both
        // callbacks.
        next.job([&stop] { return stop->load(); },
                 [this, &stop](std::function<void()> apply) {
                     const std::lock_guard<std::mutex> delivered_lock(mutex_);
                     // A job replaced meanwhile has nothing more to say.
                     if (!stop->load() && !closing_) delivered_.push_back(std::move(apply));
                     changed_.notify_all();
                 });
        // Frees the job's captures before the lock is taken again.
        next.job = nullptr;
        lock.lock();
        // Clearing the running mark and notifying wakes finish and wait.
        lane.running_stop.reset();
        changed_.notify_all();
    }
}

}  // namespace velkoran::gui::launcher
