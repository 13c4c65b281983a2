#pragma once

#include <cstdint>
#include <filesystem>

namespace velkoran {

// An advisory lock (flock) on a folder, held from construction to destruction. Programs that take it
// around a read-modify-write of a file in that folder never interleave those writes; nothing else is
// kept from the folder. `held()` is false when the folder cannot be opened (one that does not exist yet
// has no other writer either) or another holder kept it past the wait; the caller then goes on without
// it, since keeping the user's change matters more than the lock.
class FolderLock {
  public:
    FolderLock(const std::filesystem::path& folder, std::uint32_t wait_ms);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return held_; }

  private:
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace velkoran
