#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

namespace velkoran::test {

// The umask of this process, as the kernel reports it: asking through umask() would change it meanwhile,
// under the feet of the threads that make files.
inline mode_t process_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Umask:")) return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    return 022;
}

}  // namespace velkoran::test
