#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

// Resident memory figures of this process in KiB: "VmRSS" now, "VmHWM" the peak since the last reset;
// -1 when the kernel does not say.
inline long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// Starts a new peak at the current resident size.
inline void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}
