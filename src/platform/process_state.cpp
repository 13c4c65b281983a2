/*
 * Snapshots three parts of process-wide state (the C locale, the environment as a sorted list of
 * "NAME=value" entries, and the umask) and later restores whichever of them differ. `take` records
 * them, and `put_back` compares the current state against that record, rewrites what changed and
 * names each part it restored.
 */
#include "platform/process_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string_view>

extern char** environ;

namespace velkoran {

namespace {

std::vector<std::string> environment_now() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    // Sorted so that two snapshots compare equal whatever order `environ` holds the same entries
    // in.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// The umask as the kernel shows it: reading it any other way changes it for a moment, for every thread.
std::optional<unsigned> umask_now() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("Umask:")) continue;
        char* end = nullptr;
        const unsigned long mask = std::strtoul(line.c_str() + 6, &end, 8);
        // With no octal digits after "Umask:" the mask is unknown, and `put_back` then leaves the
        // umask alone.
        if (end == line.c_str() + 6) return std::nullopt;
        return static_cast<unsigned>(mask);
    }
    return std::nullopt;
}

std::string_view name_of(std::string_view entry) {
    // An entry without '=' is all name: find gives npos and substr keeps the whole.
    return entry.substr(0, entry.find('='));
}

}  // namespace

ProcessState ProcessState::take() {
    ProcessState state;
    const char* locale = std::setlocale(LC_ALL, nullptr);
    state.locale_ = locale ? locale : "";
    state.environment_ = environment_now();
    state.umask_ = umask_now();
    return state;
}

std::vector<std::string> ProcessState::put_back() const {
    std::vector<std::string> changed;
    const char* locale = std::setlocale(LC_ALL, nullptr);
    // An empty saved locale (setlocale gave null at `take`) is never restored.
    if (!locale_.empty() && (!locale || locale_ != locale)) {
        std::setlocale(LC_ALL, locale_.c_str());
        changed.emplace_back("locale");
    }
    const std::vector<std::string> environment = environment_now();
    if (environment != environment_) {
        // Names absent from the snapshot are unset first. The next loop then sets every saved
        // entry again, changed or not.
        for (const std::string& entry : environment) {
            const std::string name(name_of(entry));
            const bool kept = std::any_of(environment_.begin(), environment_.end(),
                                          [&name](const std::string& was) { return name_of(was) == name; });
            if (!kept) ::unsetenv(name.c_str());
        }
        for (const std::string& entry : environment_) {
            const std::string name(name_of(entry));
            ::setenv(name.c_str(), entry.c_str() + std::min(entry.size(), name.size() + 1), 1);
        }
        changed.emplace_back("environment");
    }
    const std::optional<unsigned> mask = umask_now();
    // Restored only when both readings of /proc succeeded.
    if (umask_ && mask && *mask != *umask_) {
        ::umask(static_cast<mode_t>(*umask_));
        changed.emplace_back("umask");
    }
    return changed;
}

}  // namespace velkoran
