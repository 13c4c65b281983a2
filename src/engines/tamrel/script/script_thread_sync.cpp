#include "engines/tamrel/script/script_thread_sync.h"

#include <exception>
#include <utility>

#include "platform/log.h"

namespace tamrel::script {

namespace {

// The sync object whose worker is the calling thread, if any.
thread_local ScriptThreadSync* t_worker_of = nullptr;

// A work item is plain C++ code; an exception leaving it would end the program on the worker thread,
// so it is logged here and the item counts as ended.
void invoke_item(ScriptThreadSync::WorkItem& item) {
    if (!item) return;
    try {
        item();
    } catch (const std::exception& e) {
        velkoran::log(velkoran::LogLevel::Error, "ScriptThreadSync: work item failed: %s", e.what());
    } catch (...) {
        velkoran::log(velkoran::LogLevel::Error, "ScriptThreadSync: work item failed: unknown exception");
    }
}

}  // namespace

void ScriptWorkerThread::start(ScriptThreadSync& sync) {
    if (running_) return;
    running_ = true;
    thread_ = std::thread([&sync] { ScriptWorkerThread::run(sync); });
}

void ScriptWorkerThread::join() {
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

void ScriptWorkerThread::run(ScriptThreadSync& sync) {
    t_worker_of = &sync;
    sync.on_worker_start();
    while (sync.wait_for_turn()) {
        sync.lock_acquire();
        sync.busy_.exchange(true);
        sync.run_pending_work();
        sync.on_work_finished();
        sync.busy_.exchange(false);
        sync.lock_release();
        sync.finish_turn();
    }
    if (sync.turn_lock_) sync.turn_lock_->worker_exit();
    t_worker_of = nullptr;
}

ScriptThreadSync::~ScriptThreadSync() {
    if (worker_.running()) {
        stop_worker();
    } else {
        drop_pending();
    }
    worker_.join();
}

bool ScriptThreadSync::on_worker_thread() const {
    return t_worker_of == this;
}

void ScriptThreadSync::lock_acquire() {
    if (turn_lock_) turn_lock_->acquire();
}

void ScriptThreadSync::lock_release() {
    if (turn_lock_) turn_lock_->release();
}

void ScriptThreadSync::set_turn(std::int32_t value) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turn_ = value;
    }
    cv_.notify_all();
}

bool ScriptThreadSync::wait_for_turn() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (turn_ != 1) {
        for (;;) {
            if (stop_.load()) break;
            cv_.wait(lock);
            if (turn_ == 1) break;
        }
    }
    return !stop_.load();
}

void ScriptThreadSync::finish_turn() {
    set_turn(0);
}

void ScriptThreadSync::hand_over_and_wait() {
    // The interpreter lock goes with the turn: the engine thread holds none while the worker runs.
    lock_release();
    set_turn(1);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return turn_ == 0; });
    }
    lock_acquire();
}

void ScriptThreadSync::run_pending_work() {
    if (!pending_) return;
    WorkItem item = std::move(pending_);
    pending_ = nullptr;
    invoke_item(item);
}

void ScriptThreadSync::drop_pending() {
    pending_ = nullptr;
}

void ScriptThreadSync::yield() {
    // Module top-level code runs on the engine thread, and an item run inline has no one to hand the
    // turn back: waiting there would hang the program.
    if (!on_worker_thread()) return;
    lock_release();
    set_turn(0);
    const bool go_on = wait_for_turn();
    // The item goes on running either way (after a stop it runs out), so it needs the lock back.
    lock_acquire();
    if (!go_on) return;
    run_pending_work();
}

void ScriptThreadSync::on_work_finished() {
    cancel = 0;
}

bool ScriptThreadSync::stop_requested() {
    return stop_.load();
}

void ScriptThreadSync::dispatch_work(WorkItem item) {
    if (!worker_.running()) {
        invoke_item(item);
    } else {
        in_flight_ = true;
        pending_ = [this, inner = std::move(item)]() mutable {
            invoke_item(inner);
            in_flight_ = false;
        };
        hand_over_and_wait();
    }
    report_script_error();
}

void ScriptThreadSync::resume_script() {
    if (!worker_.running()) return;
    hand_over_and_wait();
    report_script_error();
}

void ScriptThreadSync::start_worker() {
    if (worker_.running()) return;
    stop_.exchange(false);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turn_ = 0;
    }
    worker_.start(*this);
}

void ScriptThreadSync::stop_worker() {
    if (!worker_.running()) return;
    // A suspended script runs out on the worker during the join and needs the interpreter lock.
    lock_release();
    {
        // Under the mutex, so a worker between its test of `stop` and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.exchange(true);
    }
    cv_.notify_all();
    worker_.join();
    lock_acquire();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        turn_ = 0;
    }
    drop_pending();
    in_flight_ = false;
}

}  // namespace tamrel::script
