#pragma once

#include <filesystem>
#include <string>
#include <thread>

namespace velkoran::test {

// Keeps the dynamic loader busy, as a thread loading a large library keeps it for a while: a thread of
// its own loads a library whose relocation waits until release() (or five seconds, so a case that
// waits for the loader fails instead of hanging). Meanwhile every other thread of the process that
// needs the loader's locks waits: making a thread, registering a thread-local's destructor, loading a
// library. Threads a case needs are made before start(). One hold at a time in a process.
class LoaderHold {
  public:
    LoaderHold();
    ~LoaderHold();
    LoaderHold(const LoaderHold&) = delete;
    LoaderHold& operator=(const LoaderHold&) = delete;

    // Starts the load and waits until the loader is held. False, with failure() telling why, where this
    // system cannot be made to hold it (the case then skips).
    bool start();
    // The load is still held (neither released nor given up).
    bool held() const;
    void release();
    const std::string& failure() const { return failure_; }

  private:
    std::filesystem::path folder_;
    std::filesystem::path held_marker_;
    std::filesystem::path release_marker_;
    std::thread loader_;
    std::string failure_;
};

}  // namespace velkoran::test
