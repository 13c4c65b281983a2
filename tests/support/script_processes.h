#pragma once

// The game script processes (`velkoran-script`) this test program started, as the kernel shows them.

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace velkoran::test {

// The processes this one started (from any of its threads) that run the script process's program, in
// no particular order; one that has ended but is not reaped yet counts no more.
inline std::vector<pid_t> script_processes() {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;) {
            const std::filesystem::path exe =
                std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
            if (!error && exe.filename() == "velkoran-script") found.push_back(pid);
        }
    }
    return found;
}

// A field of /proc/PID/status ("VmRSS", "Seccomp"), as it stands there; nothing once the process is gone.
inline std::optional<std::string> process_status_field(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with(field + ":")) continue;
        const std::size_t value = line.find_first_not_of(" \t", field.size() + 1);
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return std::nullopt;
}

// What a process holds in memory now, in bytes; 0 once it is gone.
inline std::uint64_t resident_bytes(pid_t pid) {
    const std::optional<std::string> rss = process_status_field(pid, "VmRSS");
    return rss ? std::strtoull(rss->c_str(), nullptr, 10) << 10 : 0;
}

// The most any of this program's script processes holds now.
inline std::uint64_t largest_script_process_bytes() {
    std::uint64_t largest = 0;
    for (const pid_t pid : script_processes()) {
        const std::uint64_t bytes = resident_bytes(pid);
        if (bytes > largest) largest = bytes;
    }
    return largest;
}

// Whether the process runs under a system-call filter (the kernel's "Seccomp: 2").
inline bool runs_filtered(pid_t pid) {
    return process_status_field(pid, "Seccomp").value_or("") == "2";
}

}  // namespace velkoran::test
