#include "platform/thread_end.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace velkoran {

namespace {

class ThreadEnd {
  public:
    ~ThreadEnd() {
        for (void (*release)() : releases_)
            release();
    }
    void add(void (*release)()) {
        if (std::find(releases_.begin(), releases_.end(), release) == releases_.end())
            releases_.push_back(release);
    }

  private:
    std::vector<void (*)()> releases_;
};

}  // namespace

void release_at_thread_end(void (*release)()) {
    if (release == nullptr || ::gettid() == ::getpid()) return;
    thread_local ThreadEnd end;
    end.add(release);
}

}  // namespace velkoran
