#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velkoran::test {

// Why the kernel gives the processes this one starts no user namespace, and so no root of their own (a
// chrooted process may make none, nor may one where the system switched them off); nothing when it
// gives them one. Asked of a child made for it, which is alone in its process as a script process is, for
// the namespaces a script process makes.
inline std::optional<std::string> no_user_namespace_reason() {
    const pid_t child = ::fork();
    if (child < 0) return std::string("no process could be started to ask: ") + std::strerror(errno);
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC) == 0 ? 0 : errno);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status)) return std::string("the process that asked did not end as it should");
    if (WEXITSTATUS(status) == 0) return std::nullopt;
    return std::string("the kernel gives this process no user namespace (") +
           std::strerror(WEXITSTATUS(status)) + ")";
}

// What a case of the script process's confinement asks of the kernel's user namespaces.
enum class OwnRootNeed {
    Needed,  // it makes its steps or its probe in one: on a kernel that makes none it cannot be run
    Named,   // a kernel that makes none names the own root missing too, first
    Apart,   // it goes without one whatever the kernel makes
};

// The start of the line that names the own root missing.
inline constexpr const char* kOwnRootMissing = "a mount namespace of its own";

// The parts a case expects named missing on this kernel (`missing` as on one that makes user
// namespaces), or why it cannot be run here.
struct OwnRootOnThisKernel {
    std::optional<std::string> skip;
    std::vector<const char*> missing;
    bool own_root_missing = false;  // named missing here although the case has it
};

inline OwnRootOnThisKernel own_root_on_this_kernel(OwnRootNeed need, std::vector<const char*> missing) {
    OwnRootOnThisKernel here{std::nullopt, std::move(missing)};
    if (need == OwnRootNeed::Apart) return here;
    if (const std::optional<std::string> reason = no_user_namespace_reason()) {
        if (need == OwnRootNeed::Needed) {
            here.skip = "the case needs a root of its own: " + *reason;
        } else {
            here.missing.insert(here.missing.begin(), kOwnRootMissing);
            here.own_root_missing = true;
        }
    }
    return here;
}

}  // namespace velkoran::test
