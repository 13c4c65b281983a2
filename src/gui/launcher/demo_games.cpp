/*
 * Finds and runs the programs that write the demo games. The demo folder sits beside the saves
 * folder, and the writer is looked for next to the executable. run_demo_writer starts the writer
 * with the target folder as its only argument, gathers what it writes to its error stream through
 * a pipe, and waits for it to end. The result is empty on a clean exit, else a short reason.
 */
#include "gui/launcher/demo_games.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace velkoran::gui::launcher {

namespace fs = std::filesystem;

namespace {

// What a writer says when it fails is a line or two; more is not read.
constexpr std::size_t kReasonLimit = 4096;

// Strips only trailing newlines and spaces; leading whitespace and carriage returns stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

}  // namespace

fs::path demo_games_folder(const fs::path& saves_dir) {
    // For example, "/p/data/saves" gives "/p/data/demo". A saves path ending in a slash has an
    // empty file name, so its parent is the saves folder itself and the demo folder lands inside
    // it.
    return saves_dir.parent_path() / "demo";
}

fs::path demo_writer_program(const fs::path& exe, const char* writer) {
    if (exe.empty()) return {};
    const fs::path folder = exe.parent_path();
    // The installed name is tried before the build tree's, and only a file this process may
    // execute counts.
    for (const fs::path& program :
         {folder / (std::string("velkoran-") + writer), folder / "tools" / writer}) {
        if (::access(program.c_str(), X_OK) == 0) return program;
    }
    return {};
}

std::string run_demo_writer(const fs::path& program, const fs::path& folder) {
    int ends[2];
    // Both ends are close-on-exec, so the child keeps only the write end that the dup2 below puts
    // on its stderr.
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    // None of the launcher's other descriptors go to the writer.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const std::string program_text = program.string();
    const std::string folder_text = folder.string();
    char* const argv[] = {const_cast<char*>(program_text.c_str()), const_cast<char*>(folder_text.c_str()),
                          nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program_text.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (spawned != 0) {
        ::close(ends[0]);
        return "cannot start " + program_text + ": " + std::strerror(spawned);
    }
    std::string said;
    char buffer[512];
    for (;;) {
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Reading goes on past the limit so the writer never blocks on a full pipe. At most one
        // buffer beyond the limit is kept, and it is cut back below.
        if (said.size() < kReasonLimit) said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ends[0]);
    int status = 0;
    // The wait is retried when a signal interrupts it; any other failure is reported instead of
    // the writer's result.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return program_text + ": " + std::strerror(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    said = trimmed(said.substr(0, kReasonLimit));
    // What the writer said takes precedence over how it ended.
    if (!said.empty()) return said;
    if (WIFSIGNALED(status)) return program_text + " ended by signal " + std::to_string(WTERMSIG(status));
    return program_text + " failed with exit code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace velkoran::gui::launcher
