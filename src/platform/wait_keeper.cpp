#include "platform/wait_keeper.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace velkoran {

namespace {

// A thread that runs the jobs of one kept thread, one at a time. It is never joined: let go (given up,
// or its kept thread has no keeper any more), it finishes the job it has and ends on its own, with the
// state it shares.
class Helper {
  public:
    Helper() : state_(std::make_shared<State>()) { std::thread(&Helper::serve, state_).detach(); }
    ~Helper() {
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            state_->quit = true;
        }
        state_->wake.notify_all();
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    void start(std::function<void()> job) {
        {
            const std::lock_guard<std::mutex> lock(state_->mutex);
            state_->job = std::move(job);
            state_->done = false;
        }
        state_->wake.notify_all();
    }

    // Waits up to `ms` for the job; true once it is done.
    bool wait_done(int ms) {
        std::unique_lock<std::mutex> lock(state_->mutex);
        return state_->done_wake.wait_for(lock, std::chrono::milliseconds(ms),
                                          [this] { return state_->done; });
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable done_wake;
        std::function<void()> job;
        bool done = true;
        bool quit = false;
    };

    static void serve(const std::shared_ptr<State>& state) {
        std::unique_lock<std::mutex> lock(state->mutex);
        for (;;) {
            state->wake.wait(lock, [&] { return state->quit || state->job != nullptr; });
            if (state->job == nullptr) return;
            std::function<void()> job = std::exchange(state->job, nullptr);
            lock.unlock();
            job();
            // What the job owns goes here, on this thread, also when nobody waits for it any more.
            job = nullptr;
            lock.lock();
            state->done = true;
            state->done_wake.notify_all();
        }
    }

    std::shared_ptr<State> state_;
};

thread_local WaitKeeper* t_keeper = nullptr;
thread_local bool t_given_up = false;
thread_local bool t_in_keeper = false;
// A plain pointer: a thread-local with a destructor is registered with the loader's lock held, and a thread
// must not wait for another's library load to use its keeper or to end.
thread_local Helper* t_helper = nullptr;

// Helpers made ahead, for threads that must not make a thread while another loads a library.
constexpr std::size_t kMostReserved = 4;
std::mutex& reserved_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<Helper*>& reserved_helpers() {
    static auto* helpers = new std::vector<Helper*>();  // never ends: its helpers' threads do not either
    return *helpers;
}

Helper* take_reserved_helper() {
    const std::lock_guard<std::mutex> lock(reserved_mutex());
    std::vector<Helper*>& helpers = reserved_helpers();
    if (helpers.empty()) return nullptr;
    Helper* helper = helpers.back();
    helpers.pop_back();
    return helper;
}

void let_go_of_helper() {
    delete t_helper;
    t_helper = nullptr;
}

}  // namespace

WaitKeeperScope::WaitKeeperScope(WaitKeeper& keeper)
    : previous_(std::exchange(t_keeper, &keeper)), previous_given_up_(std::exchange(t_given_up, false)) {}

WaitKeeperScope::~WaitKeeperScope() {
    t_keeper = previous_;
    t_given_up = previous_given_up_;
    if (t_keeper == nullptr) let_go_of_helper();
}

bool run_kept(std::function<void()> job) {
    if (t_keeper == nullptr || t_in_keeper) {
        job();
        return true;
    }
    if (t_given_up) return false;
    // The keeper knows its thread waits for the disk from here to the return, on every way out.
    struct Bracket {
        WaitKeeper& keeper;
        explicit Bracket(WaitKeeper& k) : keeper(k) { keeper.wait_begins(); }
        ~Bracket() { keeper.wait_ends(); }
        Bracket(const Bracket&) = delete;
        Bracket& operator=(const Bracket&) = delete;
    } const bracket(*t_keeper);
    if (t_helper == nullptr) t_helper = take_reserved_helper();
    if (t_helper == nullptr) {
        try {
            t_helper = new Helper();
        } catch (const std::exception&) {
            // No thread to be had: the job waits here, as it would without a keeper.
            job();
            return true;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    // What the job logs on the helper counts as it would here (a game's read of its files, its video
    // decoded).
    t_helper->start(with_log_meter_of_this_thread(std::move(job)));
    if (t_helper->wait_done(WaitKeeper::kFirstCallMs)) return true;
    for (;;) {
        t_in_keeper = true;
        const bool keep = t_keeper->keep_waiting();
        t_in_keeper = false;
        if (t_helper->wait_done(WaitKeeper::kCallPeriodMs)) return true;
        if (!keep && std::chrono::steady_clock::now() - started >=
                         std::chrono::milliseconds(WaitKeeper::kGiveUpAfterMs))
            break;
    }
    t_given_up = true;
    let_go_of_helper();
    return false;
}

void reserve_wait_helper() {
    {
        const std::lock_guard<std::mutex> lock(reserved_mutex());
        if (reserved_helpers().size() >= kMostReserved) return;
    }
    Helper* helper = nullptr;
    try {
        helper = new Helper();
    } catch (const std::exception&) {
        return;  // the thread that waits makes its own
    }
    const std::lock_guard<std::mutex> lock(reserved_mutex());
    if (reserved_helpers().size() < kMostReserved) {
        reserved_helpers().push_back(helper);
    } else {
        delete helper;
    }
}

bool wait_kept_here() {
    return t_keeper != nullptr && !t_in_keeper;
}

bool keeper_called_here() {
    return t_in_keeper;
}

bool keep_waiting_here() {
    if (t_keeper == nullptr || t_in_keeper) return true;
    t_in_keeper = true;
    const bool keep = t_keeper->keep_waiting();
    t_in_keeper = false;
    return keep;
}

bool wait_given_up_here() {
    return t_given_up;
}

bool write_refused_after_given_up_wait(const char* path) {
    if (!t_given_up) return false;
    log(LogLevel::Warning, "files: %s not written: the game is being left while one of its reads waited",
        path);
    return true;
}

}  // namespace velkoran
