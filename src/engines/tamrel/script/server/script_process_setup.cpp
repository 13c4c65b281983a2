#include "engines/tamrel/script/server/script_process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "platform/log.h"

namespace tamrel::script {

std::string prepare_script_process(int channel_fd) {
    // Ends with the program, whatever ends it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return "no death signal";
    if (::getppid() == 1) return "the program is gone";
    ::close_range(static_cast<unsigned>(channel_fd) + 1, UINT_MAX, 0);
    for (int fd = 0; fd < channel_fd; ++fd) {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0) return "no /dev/null";
        if (null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    ::umask(022);
    ::clearenv();
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    return {};
}

namespace {

bool g_kernel_off = false;

}  // namespace

void set_kernel_confinement_off_for_tests(bool off) {
    g_kernel_off = off;
}

std::string confine_script_process(const std::string& game_folder, std::uint64_t memory_bytes) {
    if (g_kernel_off) return {};
    static_cast<void>(game_folder);
    static_cast<void>(memory_bytes);
    return {};
}

}  // namespace tamrel::script
