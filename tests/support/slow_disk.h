#pragma once

// The slow disk a test puts under a program it runs (slow_disk_library.c, loaded with LD_PRELOAD): the
// environment that chooses it, and what its log says.

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/program_run.h"

namespace velkoran::test {

struct SlowDisk {
    std::string files{};          // names of the slow files, ':' between; empty: every file below `dir`
    std::filesystem::path dir{};  // empty: the named files wherever they are
    int read_ms = 0;              // what each read waits
    int first_read_ms = 0;        // what the first read of each file waits instead
    int reads_per_s = 0;          // reads the disk starts in a second at most
    int bytes_per_s = 0;          // how fast it gives bytes
    std::filesystem::path log{};  // its log

    std::vector<EnvChange> environment() const {
        std::vector<EnvChange> changes = {
            {"LD_PRELOAD", std::string(VELKORAN_SLOW_DISK_LIBRARY)},
            {"VELKORAN_SLOW_DISK_FILES", files},
            {"VELKORAN_SLOW_DISK_READ_MS", std::to_string(read_ms)},
            {"VELKORAN_SLOW_DISK_FIRST_READ_MS", std::to_string(first_read_ms)},
            {"VELKORAN_SLOW_DISK_READS_PER_S", std::to_string(reads_per_s)},
            {"VELKORAN_SLOW_DISK_BYTES_PER_S", std::to_string(bytes_per_s)},
            {"VELKORAN_SLOW_DISK_LOG", log.string()},
        };
        if (!dir.empty()) changes.emplace_back("VELKORAN_SLOW_DISK_DIR", dir.string());
        // A sanitizer's runtime otherwise insists on coming first among the libraries.
        const char* asan = std::getenv("ASAN_OPTIONS");
        changes.emplace_back("ASAN_OPTIONS",
                             std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0");
        return changes;
    }
};

// The slow disks the second family's demo is played on, as a disk spinning up, an optical drive or a
// share is: each read of the intro waits 300 ms, or its first 1.5 s, or the disk starts two reads a
// second, or the intro and the graphics archive come at 400 KB/s. Each with its name; the log is the
// caller's to set.
inline std::vector<std::pair<std::string, SlowDisk>> slow_intro_disks() {
    return {
        {"each read 300 ms", SlowDisk{.files = "INTRO.AVI", .read_ms = 300}},
        {"the first read 1.5 s", SlowDisk{.files = "INTRO.AVI", .first_read_ms = 1500}},
        {"two reads a second", SlowDisk{.files = "INTRO.AVI", .reads_per_s = 2}},
        {"400 KB/s", SlowDisk{.files = "INTRO.AVI:GRAPH.RES", .bytes_per_s = 400000}},
    };
}

// Puts the slow disk under this very process, when the library is preloaded into it (a test that runs
// the program in its own process, as the app_slow_disk tests run theirs); false when it is not. The
// environment keeps its settings.
inline bool put_slow_disk_under_this_process(const SlowDisk& disk) {
    using Configure = void (*)();
    const auto configure = reinterpret_cast<Configure>(::dlsym(RTLD_DEFAULT, "velkoran_slow_disk_configure"));
    if (configure == nullptr) return false;
    for (const EnvChange& change : disk.environment()) {
        if (change.first == "LD_PRELOAD" || change.first == "ASAN_OPTIONS") continue;
        if (change.second) {
            ::setenv(change.first.c_str(), change.second->c_str(), 1);
        } else {
            ::unsetenv(change.first.c_str());
        }
    }
    configure();
    return true;
}

// The lines of a slow disk's log so far.
inline std::vector<std::string> slow_disk_lines(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// How long the program's window went at most without asking for its events, as its end wrote it.
inline std::optional<int> longest_event_gap_ms(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.starts_with("longest-gap - ")) return std::stoi(line.substr(14));
    return std::nullopt;
}

// How many lines begin with `prefix`.
inline std::size_t count_starting_with(const std::vector<std::string>& lines, const std::string& prefix) {
    std::size_t count = 0;
    for (const std::string& line : lines)
        count += line.starts_with(prefix) ? 1 : 0;
    return count;
}

}  // namespace velkoran::test
