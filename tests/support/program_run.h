#pragma once

// Runs a built program in a child process, with its own working folder and environment, and collects
// its exit code and what it wrote. POSIX only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/text_file.h"

extern char** environ;

namespace velkoran::test {

struct ProgramOutcome {
    int exit_code = -1;
    std::vector<std::string> lines;  // stdout and stderr together
};

using EnvChange = std::pair<std::string, std::optional<std::string>>;

// A child that has ended (or is gone) but is not yet waited for.
inline bool child_has_ended(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// `while_running` (may be empty) is called with the child's id once it started, before it is waited for.
inline ProgramOutcome run_program(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, const std::filesystem::path& output,
                                  const std::vector<EnvChange>& changes,
                                  const std::function<void(pid_t)>& while_running = {}) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const EnvChange& change : changes)
            replaced = replaced || text.starts_with(change.first + "=");
        if (!replaced) env_strings.push_back(text);
    }
    for (const EnvChange& change : changes) {
        if (change.second) env_strings.push_back(change.first + "=" + *change.second);
    }
    std::vector<char*> envp;
    for (std::string& text : env_strings)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::vector<std::string> arg_strings{program};
    arg_strings.insert(arg_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : arg_strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    ProgramOutcome outcome;
    const int out_fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0) {
        ADD_FAILURE() << "cannot create " << output;
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::chdir(cwd.c_str()) != 0 || ::dup2(out_fd, 1) < 0 || ::dup2(out_fd, 2) < 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out_fd);
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return outcome;
    }
    if (while_running) while_running(pid);
    int status = 0;
    const bool exited = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    // What it wrote is kept either way: a program that had to be killed says in it how far it got.
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);)
        outcome.lines.push_back(line);
    if (!exited) {
        ADD_FAILURE() << program << " did not exit normally (status " << status << ")";
        return outcome;
    }
    outcome.exit_code = WEXITSTATUS(status);
    return outcome;
}

}  // namespace velkoran::test
