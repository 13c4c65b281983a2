/*
 * Confines the calling thread with Landlock through raw system calls, using the kernel's own bit
 * numbering rather than the build's headers. restrict_self first asks the kernel for its ABI, then
 * creates a ruleset that handles every file right that ABI knows, plus TCP from ABI 4 and the
 * scopes from ABI 6. It adds one path-beneath rule per place, then restricts itself and closes the
 * ruleset. A place that fails is only recorded in refused. A failed version query, ruleset or
 * restriction step ends the call early.
 */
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

// Network and scope bits by the kernel's numbering; no rule ever grants them, so handling them
// refuses them whole.
constexpr std::uint64_t kNetBindTcp = 1ULL << 0;  // ABI 4
constexpr std::uint64_t kNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// A file takes only the rights of files.
constexpr std::uint64_t kFileRights = Landlock::kReadFile | Landlock::kWriteFile | Landlock::kTruncate |
                                      Landlock::kExecute | Landlock::kIoctlDev;

// The ruleset's attributes as the newest kernels read them; older ones are given a shorter prefix.
struct RulesetAttr {
    // Field order follows the kernel's layout: only a prefix is passed, 8 bytes on ABI 1 to 3, 16
    // on ABI 4 and 5, and 24 from ABI 6.
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

std::uint64_t handled_fs_rights(int abi) {
    std::uint64_t rights = Landlock::kExecute | Landlock::kWriteFile | Landlock::kReadFile |
                           Landlock::kReadDir | Landlock::kRemoveDir | Landlock::kRemoveFile |
                           Landlock::kMakeChar | Landlock::kMakeDir | Landlock::kMakeReg |
                           Landlock::kMakeSock | Landlock::kMakeFifo | Landlock::kMakeBlock |
                           Landlock::kMakeSym;
    // Worked values: ABI 1 gives 0x1FFF, ABI 3 gives 0x7FFF, ABI 5 and later give 0xFFFF.
    if (abi >= 2) rights |= Landlock::kRefer;
    if (abi >= 3) rights |= Landlock::kTruncate;
    if (abi >= 5) rights |= Landlock::kIoctlDev;
    return rights;
}

// One place reached beneath (a folder) or at (a file) with `rights`; the errno when the ruleset
// cannot take it, 0 when it did.
int add_landlock_place(int ruleset, const std::filesystem::path& place, std::uint64_t rights) {
    // O_PATH needs no read permission on the place; the descriptor only names it for the rule.
    const int fd = ::open(place.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat status {};
    int error = ::fstat(fd, &status) == 0 ? 0 : errno;
    if (error == 0) {
        // A file keeps just its file rights, so a file listed with folder rights still gets its
        // file rights.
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
    // A failed query (negative) and an answer of 0 both read as no Landlock.
    return abi > 0 ? static_cast<int>(abi) : 0;
}

Landlock::Outcome Landlock::restrict_self(std::span<const Place> places) {
    Outcome outcome;
    const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0U, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi <= 0) {
        // Only a kernel built without Landlock, or booted with it off, lacks it: any other answer is a
        // refusal of a kernel that has it.
        outcome.error = abi < 0 ? errno : EINVAL;
        // ENOSYS and EOPNOTSUPP leave the default status Missing.
        if (outcome.error != ENOSYS && outcome.error != EOPNOTSUPP) {
            outcome.status = Status::Refused;
            outcome.step = "version query";
        }
        return outcome;
    }
    RulesetAttr attr;
    attr.handled_access_fs = handled_fs_rights(static_cast<int>(abi));
    std::size_t size = sizeof(attr.handled_access_fs);
    if (abi >= 4) {
        attr.handled_access_net = kNetBindTcp | kNetConnectTcp;
        size += sizeof(attr.handled_access_net);
    }
    if (abi >= 6) {
        attr.scoped = kScopeAbstractUnixSocket | kScopeSignal;
        size += sizeof(attr.scoped);
    }
    // Set before the remaining steps so that each early return below reports Refused.
    outcome.status = Status::Refused;
    const int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, size, 0U));
    if (ruleset < 0) {
        outcome.error = errno;
        outcome.step = "ruleset";
        return outcome;
    }
    for (const Place& place : places) {
        // Rights the running ABI does not handle are dropped here, e.g. kIoctlDev on ABI 3.
        if (const int error = add_landlock_place(ruleset, place.path, attr.handled_access_fs & place.rights))
            outcome.refused.push_back({place.path, error});
    }
    // The kernel takes this only from a thread with no_new_privs set or with CAP_SYS_ADMIN.
    const bool restricted = ::syscall(SYS_landlock_restrict_self, ruleset, 0U) == 0;
    outcome.error = restricted ? 0 : errno;
    ::close(ruleset);
    if (!restricted) {
        outcome.step = "restriction";
        return outcome;
    }
    outcome.status = Status::Applied;
    outcome.abi = static_cast<int>(abi);
    return outcome;
}

}  // namespace velkoran
