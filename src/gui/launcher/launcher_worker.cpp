#include "gui/launcher/launcher_worker.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

namespace velkoran::gui::launcher {

LauncherWorker::LauncherWorker() : thread_([this] { loop(); }) {
    pthread_setname_np(thread_.native_handle(), "velkoran:look");
}

LauncherWorker::~LauncherWorker() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        queue_.clear();
        if (running_stop_) running_stop_->store(true);
    }
    changed_.notify_all();
    thread_.join();
}

void LauncherWorker::post(Job job, int group) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (group != 0) {
            std::erase_if(queue_, [group](const Queued& queued) { return queued.group == group; });
            if (running_ && running_group_ == group) running_stop_->store(true);
        }
        queue_.push_back({std::move(job), group, std::make_shared<std::atomic<bool>>(false)});
    }
    changed_.notify_all();
}

bool LauncherWorker::run_delivered() {
    std::vector<std::function<void()>> delivered;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        delivered.swap(delivered_);
    }
    for (const std::function<void()>& apply : delivered)
        apply();
    return !delivered.empty();
}

bool LauncherWorker::busy() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return running_ || !queue_.empty() || !delivered_.empty();
}

bool LauncherWorker::wait(std::chrono::milliseconds limit, const std::function<bool()>& interrupted) {
    constexpr std::chrono::milliseconds kLook{4};
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock<std::mutex> lock(mutex_);
    while (delivered_.empty() && (running_ || !queue_.empty())) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(kLook, until - now));
        if (!delivered_.empty()) break;
        lock.unlock();
        const bool stop = interrupted && interrupted();
        lock.lock();
        if (stop) break;
    }
    return !delivered_.empty();
}

void LauncherWorker::loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        running_group_ = next.group;
        running_stop_ = next.stop;
        lock.unlock();
        const std::shared_ptr<std::atomic<bool>> stop = next.stop;
        next.job([&stop] { return stop->load(); },
                 [this, &stop](std::function<void()> apply) {
                     const std::lock_guard<std::mutex> delivered_lock(mutex_);
                     // A job replaced meanwhile has nothing more to say.
                     if (!stop->load() && !closing_) delivered_.push_back(std::move(apply));
                     changed_.notify_all();
                 });
        lock.lock();
        running_ = false;
        running_stop_.reset();
        changed_.notify_all();
    }
}

}  // namespace velkoran::gui::launcher
