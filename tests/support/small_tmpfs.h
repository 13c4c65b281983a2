#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace velkoran::test {

// A tmpfs of a few pages mounted on a folder of the test's own, for a full or read-only disk that fills
// nothing else; unmounted when it goes. `skip_reason` is empty once mounted, else why not (no privilege,
// no tmpfs), for the test's GTEST_SKIP.
class SmallTmpfs {
  public:
    SmallTmpfs(const std::filesystem::path& at, const char* size = "64k") : at_(at) {
        std::error_code ignored;
        std::filesystem::create_directories(at_, ignored);
        const std::string options = std::string("size=") + size;
        if (::mount("velkoran-test", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            skip_reason_ = std::string("no tmpfs can be mounted here: ") + std::strerror(errno);
        }
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    const std::string& skip_reason() const { return skip_reason_; }
    // Remounts it read-only; the reason it could not, or empty.
    std::string make_read_only() const {
        if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0) return {};
        return std::string("the tmpfs cannot be made read-only: ") + std::strerror(errno);
    }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string skip_reason_;
};

}  // namespace velkoran::test
