#include "platform/landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace velkoran {

namespace {

// Landlock's rights by the kernel's numbering: the build's headers may be older than the kernel the
// program runs on, and the newer rights are used whenever the kernel offers them.
constexpr std::uint64_t kFsExecute = 1ULL << 0;
constexpr std::uint64_t kFsWriteFile = 1ULL << 1;
constexpr std::uint64_t kFsReadFile = 1ULL << 2;
constexpr std::uint64_t kFsReadDir = 1ULL << 3;
constexpr std::uint64_t kFsRemoveDir = 1ULL << 4;
constexpr std::uint64_t kFsRemoveFile = 1ULL << 5;
constexpr std::uint64_t kFsMakeChar = 1ULL << 6;
constexpr std::uint64_t kFsMakeDir = 1ULL << 7;
constexpr std::uint64_t kFsMakeReg = 1ULL << 8;
constexpr std::uint64_t kFsMakeSock = 1ULL << 9;
constexpr std::uint64_t kFsMakeFifo = 1ULL << 10;
constexpr std::uint64_t kFsMakeBlock = 1ULL << 11;
constexpr std::uint64_t kFsMakeSym = 1ULL << 12;
constexpr std::uint64_t kFsRefer = 1ULL << 13;     // ABI 2
constexpr std::uint64_t kFsTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// What the writable folder grants: no links, pipes, sockets or device nodes there either, and nothing
// run from it.
constexpr std::uint64_t kWritableRights = kFsReadFile | kFsReadDir | kFsWriteFile | kFsRemoveDir |
                                          kFsRemoveFile | kFsMakeDir | kFsMakeReg | kFsRefer | kFsTruncate;
constexpr std::uint64_t kReadableRights = kFsReadFile | kFsReadDir;
// A file takes only the rights of files.
constexpr std::uint64_t kFileRights = kFsReadFile | kFsWriteFile | kFsTruncate | kFsExecute;

// The ruleset's attributes as the newest kernels read them; older ones are given a shorter prefix.
struct RulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

std::uint64_t handled_fs_rights(int abi) {
    std::uint64_t rights = kFsExecute | kFsWriteFile | kFsReadFile | kFsReadDir | kFsRemoveDir |
                           kFsRemoveFile | kFsMakeChar | kFsMakeDir | kFsMakeReg | kFsMakeSock | kFsMakeFifo |
                           kFsMakeBlock | kFsMakeSym;
    if (abi >= 2) rights |= kFsRefer;
    if (abi >= 3) rights |= kFsTruncate;
    if (abi >= 5) rights |= kFsIoctlDev;
    return rights;
}

// One place reached beneath (a folder) or at (a file) with `rights`; the errno when the ruleset
// cannot take it, 0 when it did.
int add_landlock_place(int ruleset, const std::filesystem::path& place, std::uint64_t rights) {
    const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat status {};
    int error = ::fstat(fd, &status) == 0 ? 0 : errno;
    if (error == 0) {
        if (!S_ISDIR(status.st_mode)) rights &= kFileRights;
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = rights;
        beneath.parent_fd = fd;
        if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0U) != 0) {
            error = errno;
        }
    }
    ::close(fd);
    return error;
}

}  // namespace

int Landlock::abi() {
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0U, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

Landlock::Outcome Landlock::restrict_self(const std::filesystem::path& writable,
                                          std::span<const std::filesystem::path> readable) {
    Outcome outcome;
    const int abi = Landlock::abi();
    if (abi <= 0) {
        outcome.error = errno;
        return outcome;
    }
    RulesetAttr attr;
    attr.handled_access_fs = handled_fs_rights(abi);
    std::size_t size = sizeof(attr.handled_access_fs);
    if (abi >= 4) {
        attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        size += sizeof(attr.handled_access_net);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof(attr.scoped);
    }
    outcome.status = Status::Refused;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0U));
    if (ruleset < 0) {
        outcome.error = errno;
        outcome.step = "ruleset";
        return outcome;
    }
    if (const int error = add_landlock_place(ruleset, writable, attr.handled_access_fs & kWritableRights)) {
        outcome.refused.push_back({writable, error});
    } else {
        outcome.writable_taken = true;
    }
    for (const std::filesystem::path& place : readable) {
        if (const int error = add_landlock_place(ruleset, place, attr.handled_access_fs & kReadableRights)) {
            outcome.refused.push_back({place, error});
        }
    }
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0;
    outcome.error = restricted ? 0 : errno;
    ::close(ruleset);
    if (!restricted) {
        outcome.step = "restriction";
        return outcome;
    }
    outcome.status = Status::Applied;
    outcome.abi = abi;
    return outcome;
}

}  // namespace velkoran
