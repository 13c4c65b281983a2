#include "platform/seccomp_filter.h"

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <unistd.h>

#include <cstddef>
#include <utility>

namespace velkoran {

namespace {

constexpr std::uint32_t kDataOffsetOfArgs = offsetof(seccomp_data, args);

// Where a call's argument lies in the data the filter reads: each is 64 bits there, also on 32-bit
// machines, in the machine's byte order.
constexpr std::uint32_t low_half_of(int index) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return kDataOffsetOfArgs + 8 * static_cast<std::uint32_t>(index) + 4;
#else
    return kDataOffsetOfArgs + 8 * static_cast<std::uint32_t>(index);
#endif
}
constexpr std::uint32_t high_half_of(int index) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return kDataOffsetOfArgs + 8 * static_cast<std::uint32_t>(index);
#else
    return kDataOffsetOfArgs + 8 * static_cast<std::uint32_t>(index) + 4;
#endif
}

sock_filter load_word(std::uint32_t offset) {
    return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset);
}
sock_filter return_with(std::uint32_t action) {
    return BPF_STMT(BPF_RET | BPF_K, action);
}
sock_filter jump_if_equal(std::uint32_t value, std::uint8_t yes, std::uint8_t no) {
    return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, yes, no);
}

// A conditional jump's distance, which the instruction holds in 8 bits: one farther clears `fits`
// (a narrowed one would land inside other code).
std::uint8_t jump_distance(std::size_t instructions, bool& fits) {
    if (instructions > 0xFF) {
        fits = false;
        return 0;
    }
    return static_cast<std::uint8_t>(instructions);
}

// The code of one call's alternatives: each check that fails jumps to the next alternative (the last
// one's to the refusal); an alternative whose checks all hold returns ALLOW.
class AlternativesCode {
  public:
    AlternativesCode(std::uint32_t pid, std::uint32_t tid) : pid_(pid), tid_(tid) {}

    // `fits` is cleared when a jump would reach too far.
    std::vector<sock_filter> build(const std::vector<SeccompFilter::Alternative>& when, std::uint32_t refused,
                                   bool& fits) {
        fits_ = &fits;
        for (const SeccompFilter::Alternative& alternative : when) {
            for (const SeccompFilter::Check& check : alternative)
                add(check);
            code_.push_back(return_with(SECCOMP_RET_ALLOW));
            patch_failures();
        }
        code_.push_back(return_with(refused));
        return std::move(code_);
    }

  private:
    void add(const SeccompFilter::Check& check) {
        using Kind = SeccompFilter::Check::Kind;
        switch (check.kind) {
            case Kind::OneOf:
                code_.push_back(load_word(low_half_of(check.index)));
                add_one_of(check.values);
                break;
            case Kind::MaskedOneOf:
                code_.push_back(load_word(low_half_of(check.index)));
                code_.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, check.mask));
                add_one_of(check.values);
                break;
            case Kind::Null:
                code_.push_back(load_word(low_half_of(check.index)));
                add_one_of({0});
                code_.push_back(load_word(high_half_of(check.index)));
                add_one_of({0});
                break;
            case Kind::NoBits:
                code_.push_back(load_word(low_half_of(check.index)));
                // Set: on to the failure's jump; clear: over it.
                code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, check.mask, 0, 1));
                add_failure();
                break;
            case Kind::OwnProcess:
                code_.push_back(load_word(low_half_of(check.index)));
                add_one_of({pid_});
                break;
            case Kind::OwnThread:
                code_.push_back(load_word(low_half_of(check.index)));
                add_one_of({tid_});
                break;
        }
    }

    // The accumulator is one of `values`: each match jumps over the values left and the failure's jump.
    void add_one_of(const std::vector<std::uint32_t>& values) {
        const std::size_t count = values.size();
        for (std::size_t i = 0; i < count; ++i)
            code_.push_back(jump_if_equal(values[i], jump_distance(count - i, *fits_), 0));
        add_failure();
    }

    void add_failure() {
        failures_.push_back(code_.size());
        code_.push_back(BPF_STMT(BPF_JMP | BPF_JA, 0));
    }

    // The failures so far lead to what comes next.
    void patch_failures() {
        for (const std::size_t at : failures_)
            code_[at].k = static_cast<std::uint32_t>(code_.size() - at - 1);
        failures_.clear();
    }

    std::vector<sock_filter> code_;
    std::vector<std::size_t> failures_;
    std::uint32_t pid_;
    std::uint32_t tid_;
    bool* fits_ = nullptr;
};

}  // namespace

SeccompFilter::Check SeccompFilter::one_of(int index, std::initializer_list<std::uint32_t> values) {
    return {Check::Kind::OneOf, index, 0, values};
}

SeccompFilter::Check SeccompFilter::masked_one_of(int index, std::uint32_t mask,
                                                  std::initializer_list<std::uint32_t> values) {
    return {Check::Kind::MaskedOneOf, index, mask, values};
}

SeccompFilter::Check SeccompFilter::null(int index) {
    return {Check::Kind::Null, index};
}

SeccompFilter::Check SeccompFilter::no_bits(int index, std::uint32_t mask) {
    return {Check::Kind::NoBits, index, mask};
}

SeccompFilter::Check SeccompFilter::own_process(int index) {
    return {Check::Kind::OwnProcess, index};
}

SeccompFilter::Check SeccompFilter::own_thread(int index) {
    return {Check::Kind::OwnThread, index};
}

std::uint32_t SeccompFilter::audit_arch() {
#if defined(__x86_64__) && defined(__ILP32__)
    return 0;  // x32: its calls are x86-64's with a bit set, which the filter refuses
#elif defined(__x86_64__)
    return AUDIT_ARCH_X86_64;
#elif defined(__i386__)
    return AUDIT_ARCH_I386;
#elif defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return AUDIT_ARCH_AARCH64;
#elif defined(__arm__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return AUDIT_ARCH_ARM;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return AUDIT_ARCH_PPC64LE;
#elif defined(__riscv) && __riscv_xlen == 64
    return AUDIT_ARCH_RISCV64;
#elif defined(__s390x__)
    return AUDIT_ARCH_S390X;
#else
    return 0;
#endif
}

std::uint32_t SeccompFilter::answer_errno(int error) {
    return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
}

SeccompFilter::SeccompFilter(std::uint32_t refused)
    : refused_(refused),
      pid_(static_cast<std::uint32_t>(::getpid())),
      tid_(static_cast<std::uint32_t>(::gettid())) {
    // Every call of another architecture (or of x32) is refused: their numbers mean other calls.
    code_.push_back(load_word(offsetof(seccomp_data, arch)));
    code_.push_back(jump_if_equal(audit_arch(), 1, 0));
    code_.push_back(return_with(refused_));
    code_.push_back(load_word(offsetof(seccomp_data, nr)));
#if defined(__x86_64__)
    code_.push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000U, 0, 1));
    code_.push_back(return_with(refused_));
#endif
}

// The call number stays in the accumulator between calls: each call's code either returns or is jumped
// over.
void SeccompFilter::allow(int number, const std::vector<Alternative>& when) {
    std::vector<sock_filter> block;
    if (when.empty()) {
        block.push_back(return_with(SECCOMP_RET_ALLOW));
    } else {
        block = AlternativesCode(pid_, tid_).build(when, refused_, fits_);
    }
    code_.push_back(jump_if_equal(static_cast<std::uint32_t>(number), 0, jump_distance(block.size(), fits_)));
    code_.insert(code_.end(), block.begin(), block.end());
}

void SeccompFilter::answer(int number, std::uint32_t action) {
    code_.push_back(jump_if_equal(static_cast<std::uint32_t>(number), 0, 1));
    code_.push_back(return_with(action));
}

std::vector<sock_filter> SeccompFilter::finish(std::uint32_t otherwise) {
    code_.push_back(return_with(otherwise));
    if (!fits_ || code_.size() > BPF_MAXINSNS) return {};
    return std::move(code_);
}

}  // namespace velkoran
