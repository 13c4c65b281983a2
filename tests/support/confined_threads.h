#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

namespace velkoran::test {

// How many threads of this process run under a system-call filter, as a game's script thread does once
// it has confined itself: the kernel's own word, read from /proc.
inline int confined_thread_count() {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "status");
        const std::string status{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (status.find("\nSeccomp:\t2\n") != std::string::npos) ++count;
    }
    return count;
}

}  // namespace velkoran::test
