#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

extern char** environ;

namespace velkoran::test {

// An X server of the test's own (Xvfb, when installed), with no window manager of its own.
class OwnXServer {
  public:
    OwnXServer() {
        int ready[2];
        if (pipe(ready) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, ready[0]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(ready[1]);
        // -noreset: the server resets when its last client goes, and a client that comes right after (a
        // second video start in one process) may find it resetting, more so on a busy machine.
        const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen",  "0",
                              "640x480x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        // The server writes its display's number once it takes clients.
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (pid_ > 0 && !number.empty()) name_ = ":" + number;
    }
    ~OwnXServer() { end(); }
    // Ends the server now (its clients lose their connection), if it runs.
    void end() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

// The display a test's cases draw on, each case in a process of its own that a death test starts again:
// the one the first process named in `variable`, or a server started here into `server` and named there
// for the cases (the caller unsets `variable` once they are done). Empty: no Xvfb here.
inline std::string display_for_cases(const char* variable, std::optional<OwnXServer>& server) {
    if (const char* given = std::getenv(variable)) return given;
    server.emplace();
    if (server->name().empty()) return {};
    setenv(variable, server->name().c_str(), 1);
    return server->name();
}

}  // namespace velkoran::test
