#pragma once

#include <functional>

namespace velkoran {

// What a thread does while it waits for the disk: the thread of a game's window keeps the window
// answering (its events, the pause menu, a close) however long a read of game data takes. A game's loop
// installs one for its thread with a WaitKeeperScope; the waits of that thread then call it.
class WaitKeeper {
  public:
    // How long a wait goes before the keeper is first called, and between its calls after that.
    static constexpr int kFirstCallMs = 30;
    static constexpr int kCallPeriodMs = 20;
    // A wait the keeper gives up ends once it has lasted this long: a read a busy machine merely delays
    // still gives its bytes to a game being left, which then ends as it would have without the wait.
    static constexpr int kGiveUpAfterMs = 250;

    virtual ~WaitKeeper() = default;
    // Called while a wait lasts; false gives the wait up (once it has lasted kGiveUpAfterMs): the game is
    // being left and wants nothing more of the disk.
    virtual bool keep_waiting() = 0;
    // Called as a wait for the disk of the keeper's thread begins and as it ends (given up or not), on that
    // thread: between the two the thread waits for the disk, however long the system leaves it without
    // the processor to call keep_waiting.
    virtual void wait_begins() {}
    virtual void wait_ends() {}
};

// The keeper of the calling thread while it lives (the one before it again afterwards). What the thread's
// waits gave up ends with it: the next game reads and writes again.
class WaitKeeperScope {
  public:
    explicit WaitKeeperScope(WaitKeeper& keeper);
    ~WaitKeeperScope();
    WaitKeeperScope(const WaitKeeperScope&) = delete;
    WaitKeeperScope& operator=(const WaitKeeperScope&) = delete;

  private:
    WaitKeeper* previous_;
    bool previous_given_up_;
};

// Runs `job`, which may wait for the disk, to its end. On a thread with a keeper the job runs on a helper
// thread while the keeper is called; when the keeper gives the wait up, this answers false at once and
// the job goes on to its end on its own (it must own all it uses). Without a keeper, or inside the
// keeper's own call, the job runs on the calling thread. Once a wait of this thread was given up, jobs
// are not run at all (false: the job is let go unrun), until its keeper's scope ends.
bool run_kept(std::function<void()> job);

// Makes the thread a kept wait runs its job on now, for a thread that is to wait later while the program
// may be loading a library elsewhere (a thread made then waits for that load to end): the first kept
// thread without one of its own takes it. A few at most wait.
void reserve_wait_helper();

// Whether the calling thread has a keeper (its waits go through run_kept).
bool wait_kept_here();

// Whether the calling thread is inside its keeper's call: what is done then is done while the thread waits
// (for the disk, or for the game's scripts), in the middle of its game's frame.
bool keeper_called_here();

// For a thread that waits for something else than the disk (the game's scripts, say), every little while:
// calls its keeper as a wait of the disk would; false when the keeper would give the wait up (the game is
// being left). Without a keeper, or inside the keeper's own call, true: nothing is called.
bool keep_waiting_here();

// Whether a wait of the calling thread was given up: its game is being left, and files written from what
// it read would be written from reads that failed for that reason alone.
bool wait_given_up_here();

// For the writers of files: true (with one log line naming `path`) when the calling thread's wait was
// given up, and the file is not to be written.
bool write_refused_after_given_up_wait(const char* path);

}  // namespace velkoran
