// The system call filter's program as the kernel runs it, in a child process each: a call's arguments
// held to its alternatives, and a program whose jumps would reach farther than a jump can (255
// instructions) not built at all, where a narrowed jump would land inside other code.
#include "platform/seccomp_filter.h"

#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace velkoran {
namespace {

// No call has these numbers: one let through is answered ENOSYS by the kernel.
constexpr int kChecked = 1000;
constexpr int kAfter = 1001;
constexpr int kUnlisted = 1002;
constexpr int kRefused = EDOM;
constexpr int kOtherwise = ENOTBLK;

// What `number` with `argument` answers under the program, in a child: its errno; -1 when the child
// could not take the program.
int answer_under(const std::vector<sock_filter>& code, int number, std::uint32_t argument) {
    const pid_t child = ::fork();
    if (child == 0) {
        sock_fprog program{static_cast<unsigned short>(code.size()), const_cast<sock_filter*>(code.data())};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0U, &program) != 0)
            ::_exit(255);
        errno = 0;
        ::syscall(number, argument);
        // Ended by the call itself, which the program lets through: the sanitizer runtime's _exit makes
        // calls of its own first (sigaltstack, gettid), which the program refuses, and fails the child.
        const int answer = errno;
        ::syscall(SYS_exit_group, answer);
        ::_exit(answer);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

struct FilterCase {
    const char* name;
    std::size_t alternatives;  // each one of the values
    std::size_t values;        // 1, 2, ... in each
    bool built;
};

void PrintTo(const FilterCase& filter_case, std::ostream* out) {
    *out << filter_case.name;
}

class SeccompFilterJumps : public ::testing::TestWithParam<FilterCase> {};

TEST_P(SeccompFilterJumps, AProgramIsBuiltOnlyWhereItsJumpsReach) {
    const FilterCase& entry = GetParam();
    SeccompFilter filter(SeccompFilter::answer_errno(kRefused));
    std::vector<SeccompFilter::Alternative> when;
    std::uint32_t value = 0;
    for (std::size_t a = 0; a < entry.alternatives; ++a) {
        SeccompFilter::Check check = SeccompFilter::one_of(0, {});
        for (std::size_t v = 0; v < entry.values; ++v)
            check.values.push_back(++value);
        when.push_back({check});
    }
    filter.allow(kChecked, when);
    filter.allow(kAfter);
    // The child's end.
    filter.allow(SYS_exit_group);
    filter.allow(SYS_exit);
    const std::vector<sock_filter> code = filter.finish(SeccompFilter::answer_errno(kOtherwise));
    ASSERT_EQ(!code.empty(), entry.built);
    if (!entry.built) return;
    if (SeccompFilter::audit_arch() == 0) GTEST_SKIP() << "no filter is made for this machine";
    // Every value taken, the first, the last and one between; none other.
    for (const std::uint32_t taken : {1U, value, value / 2 + 1})
        EXPECT_EQ(answer_under(code, kChecked, taken), ENOSYS) << taken;
    EXPECT_EQ(answer_under(code, kChecked, 0), kRefused);
    EXPECT_EQ(answer_under(code, kChecked, value + 1), kRefused);
    // The calls after it, and off the list, answer as theirs.
    EXPECT_EQ(answer_under(code, kAfter, 0), ENOSYS);
    EXPECT_EQ(answer_under(code, kUnlisted, 1), kOtherwise);
}

INSTANTIATE_TEST_SUITE_P(Checks, SeccompFilterJumps,
                         ::testing::Values(FilterCase{"OneValue", 1, 1, true},
                                           FilterCase{"ManyValues", 1, 200, true},
                                           FilterCase{"MoreValuesThanAJumpReaches", 1, 300, false},
                                           FilterCase{"ManyAlternatives", 60, 1, true},
                                           FilterCase{"ACallsCodeTooLong", 70, 1, false}),
                         [](const ::testing::TestParamInfo<FilterCase>& info) {
                             return std::string(info.param.name);
                         });

// The program's length is given to the kernel in 16 bits: one longer than the kernel takes is not built.
TEST(SeccompFilterLength, AProgramLongerThanTheKernelTakesIsNotBuilt) {
    SeccompFilter filter(SeccompFilter::answer_errno(kRefused));
    for (int number = 0; number < BPF_MAXINSNS; ++number)
        filter.allow(kChecked + number);
    EXPECT_TRUE(filter.finish(SeccompFilter::answer_errno(kOtherwise)).empty());
}

}  // namespace
}  // namespace velkoran
