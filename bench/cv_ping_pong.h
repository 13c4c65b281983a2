#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// The floor of a script hand-off: two threads taking turns through one mutex and one condition
// variable. round_trip() gives the partner the turn and waits until it is back.
class CvPingPong {
  public:
    CvPingPong()
        : partner_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              for (;;) {
                  cv_.wait(lock, [this] { return turn_ == 1 || stop_; });
                  if (stop_) return;
                  turn_ = 0;
                  lock.unlock();
                  cv_.notify_all();
                  lock.lock();
              }
          }) {}
    ~CvPingPong() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        partner_.join();
    }
    CvPingPong(const CvPingPong&) = delete;
    CvPingPong& operator=(const CvPingPong&) = delete;

    void round_trip() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            turn_ = 1;
        }
        cv_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return turn_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int turn_ = 0;
    bool stop_ = false;
    std::thread partner_;
};
