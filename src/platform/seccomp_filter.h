#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velkoran {

// The BPF program of a system call allow-list for seccomp: each call on it either passes with any
// arguments or with those its alternatives allow; the calls named to answer get their own answer; every
// other call gets the answer `finish` is given. Calls of another architecture than the program's (and on
// x86-64 those of x32) get the refusal. A conditional jump of the program reaches at most 255
// instructions on: a call whose code is longer, or a check of more than 255 values, cannot be built, and
// neither can a program longer than the kernel takes (`finish` then answers with no program).
class SeccompFilter {
  public:
    // A condition on one argument of a call; the low 32 bits of an argument are what is compared
    // (those the kernel reads of an int), but for `null`, which takes all of it.
    struct Check {
        enum class Kind { OneOf, MaskedOneOf, Null, NoBits, OwnProcess, OwnThread };
        Kind kind = Kind::OneOf;
        int index = 0;
        std::uint32_t mask = 0;
        std::vector<std::uint32_t> values = {};
    };
    // Every check of an alternative must hold.
    using Alternative = std::vector<Check>;

    static Check one_of(int index, std::initializer_list<std::uint32_t> values);
    // (argument & mask) is one of `values`.
    static Check masked_one_of(int index, std::uint32_t mask, std::initializer_list<std::uint32_t> values);
    static Check null(int index);
    // None of `mask`'s bits is set.
    static Check no_bits(int index, std::uint32_t mask);
    // The process's id, or the calling thread's, when the filter is built.
    static Check own_process(int index);
    static Check own_thread(int index);

    // The architecture's value for seccomp's data; 0 where none is known (no filter can be built there).
    static std::uint32_t audit_arch();
    static std::uint32_t answer_errno(int error);

    // `refused` answers calls of another architecture and calls that none of their alternatives allow.
    explicit SeccompFilter(std::uint32_t refused);

    // `when` empty: any arguments.
    void allow(int number, const std::vector<Alternative>& when = {});
    void answer(int number, std::uint32_t action);
    // Empty when the program cannot be built (see above).
    std::vector<sock_filter> finish(std::uint32_t otherwise);

  private:
    std::vector<sock_filter> code_;
    bool fits_ = true;
    std::uint32_t refused_;
    std::uint32_t pid_;
    std::uint32_t tid_;
};

}  // namespace velkoran
