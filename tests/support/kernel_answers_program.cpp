// velkoran-kernel-answers CALL:ERRNO... -- PROGRAM [ARGUMENTS...]: runs the program, and what it starts,
// on a kernel that answers each call given with its errno (support/kernel_answers.h). Exit code 125 when
// it cannot.
#include <unistd.h>

#include <string_view>
#include <vector>

#include "support/kernel_answers.h"

int main(int argc, char** argv) {
    std::vector<velkoran::test::KernelAnswer> answers;
    int program = 1;
    for (; program < argc && std::string_view(argv[program]) != "--"; ++program)
        answers.push_back(velkoran::test::parse_kernel_answer(argv[program]));
    if (++program >= argc || !velkoran::test::answer_calls(answers)) return 125;
    ::execv(argv[program], argv + program);
    return 125;
}
