#pragma once

// Makes the kernel answer some system calls with an errno of the test's choosing, as a kernel that lacks
// a call (ENOSYS, EOPNOTSUPP) or refuses it (EPERM, EACCES...) would: a system-call filter of the
// calling thread, kept by what it starts and runs. For the tests of what the script process does when
// the kernel does not give it a part of its confinement.

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkoran::test {

// A call and the errno it answers.
using KernelAnswer = std::pair<int, int>;

inline bool answer_calls(const std::vector<KernelAnswer>& answers) {
    std::vector<sock_filter> code;
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    for (const auto& [call, error] : answers) {
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(call), 0, 1));
        code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(error)));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &program) == 0;
}

// "CALL:ERRNO" as a program's argument.
inline std::string kernel_answer_argument(const KernelAnswer& answer) {
    return std::to_string(answer.first) + ":" + std::to_string(answer.second);
}

inline KernelAnswer parse_kernel_answer(std::string_view argument) {
    const std::string text(argument);
    return {std::atoi(text.c_str()), std::atoi(text.c_str() + text.find(':') + 1)};
}

}  // namespace velkoran::test
