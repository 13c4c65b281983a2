#pragma once

// A DISPLAY no X server answers, for a test of a program started without a display. A fixed number is not
// one: a developer's Xvfb may serve it. The display chosen here has no socket (in /tmp/.X11-unix or in the
// abstract namespace) and no lock file of a server starting, and is named "unix:N", so that Xlib tries the
// local socket alone, never a TCP port.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace velkoran::test {

// Whether the kernel's list of unix sockets names one for display `number` (the abstract one a server
// listens on beside its file, or the file).
inline bool x_socket_listed(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    std::ifstream sockets("/proc/net/unix");
    std::string line;
    while (std::getline(sockets, line)) {
        const std::size_t at = line.rfind(path);
        if (at != std::string::npos && at + path.size() == line.size()) return true;
    }
    return false;
}

// "unix:N" for the first display from `first` on that nothing serves or is starting to serve; none when
// every number to the last X display is taken.
inline std::optional<std::string> unserved_x_display(int first = 1000) {
    namespace fs = std::filesystem;
    for (int number = first; number < 60000; ++number) {
        std::error_code error;
        const std::string n = std::to_string(number);
        if (fs::exists("/tmp/.X11-unix/X" + n, error) || error) continue;
        if (fs::exists("/tmp/.X" + n + "-lock", error) || error) continue;
        if (x_socket_listed(number)) continue;
        return "unix:" + n;
    }
    return std::nullopt;
}

}  // namespace velkoran::test
