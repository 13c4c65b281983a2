#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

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

}  // namespace velkoran::test
