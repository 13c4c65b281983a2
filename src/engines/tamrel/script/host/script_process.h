#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engines/tamrel/script/channel/script_channel.h"

namespace tamrel::script {

// A game's script process (`velkoran-script`, beside the program): started by the program, its end of
// a channel as its descriptor 3 and nothing else of the program's, and ended with its game. It starts
// the interpreter at once and says so; the game is given to it afterwards, so that one started ahead
// holds nothing of any game.
class ScriptProcess {
  public:
    ~ScriptProcess();
    ScriptProcess(const ScriptProcess&) = delete;
    ScriptProcess& operator=(const ScriptProcess&) = delete;

    // A process for a game: the one started ahead when there is one, else a new one. Null with the reason
    // in `failure` (one line) when none could be started.
    static std::unique_ptr<ScriptProcess> launch(std::string& failure);
    // Starts the next game's process now, so that its interpreter comes up while nothing waits for it (the
    // launcher shows its library meanwhile). Nothing when one waits already.
    static void start_early();
    // Ends the one started ahead, if any (the program is ending).
    static void drop_early();

    // The program of the script process: in the installed private folder, else beside the program's own,
    // else (test programs, tools) where the build made it.
    static std::string program_path();
    // The process's stack: as deep as the deepest recursion game code may ask for, with room to spare.
    static std::size_t stack_bytes();

    script::channel::ScriptChannel& channel() { return channel_; }
    pid_t pid() const { return pid_; }

    // Waits for the process's first word (the interpreter is up); false when it ended or said something
    // else meanwhile, or when `given_up` (asked every little while, if given) answers true. Log lines it
    // sends before are logged.
    bool wait_ready(std::chrono::milliseconds deadline, std::string& failure,
                    const std::function<bool()>& given_up = {});

    // Ends it at once (SIGKILL); safe from any thread, and after it ended (its id is never reused
    // before it is reaped here).
    void kill();
    bool killed() const;
    // Waits at most `wait` for it to end, then kills it; what happened to it, in words: "ended with
    // status 3", "crashed (SIGSEGV)", "was killed (SIGKILL)".
    std::string finish(std::chrono::milliseconds wait);
    // What happened to it if it has ended, without waiting; empty while it runs.
    std::string poll_end();
    // The bytes its write calls took so far, as the kernel counts them for it (its files and its channel
    // alike: /proc/PID/io's "wchar"). None once it has ended, or when the count cannot be read (`error`
    // says why); safe from any thread.
    std::optional<std::uint64_t> written_bytes(int* error = nullptr) const;

  private:
    ScriptProcess(pid_t pid, int fd) : channel_(fd), pid_(pid) {}
    static std::unique_ptr<ScriptProcess> spawn(std::string& failure);
    static std::unique_ptr<ScriptProcess> spawn_here(std::string& failure);
    std::string describe(int status) const;

    // Takes the reap's result if it has ended (or waits for it when `block`); with the mutex held.
    bool reap_locked(bool block);

    script::channel::ScriptChannel channel_;
    pid_t pid_ = -1;
    mutable std::mutex mutex_;  // the id, against a kill racing the reap
    bool reaped_ = false;
    bool killed_ = false;
    bool ready_ = false;
    std::string end_;
};

}  // namespace tamrel::script
