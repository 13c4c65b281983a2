#pragma once

// Things a hostile game folder puts where a file should be: a FIFO nobody writes to, a device, a socket, a
// folder, and a sparse file of 4 GiB that takes no room on the disk. POSIX only.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace velkoran::test {

enum class HostileFile { fifo, device, socket, folder, sparse_4gib };

inline const char* name_of(HostileFile kind) {
    switch (kind) {
        case HostileFile::fifo:
            return "FIFO";
        case HostileFile::device:
            return "device";
        case HostileFile::socket:
            return "socket";
        case HostileFile::folder:
            return "folder";
        case HostileFile::sparse_4gib:
            return "4 GiB sparse file";
    }
    return "?";
}

inline constexpr std::uint64_t kSparseHostileBytes = std::uint64_t{4} << 30;

// Replaces whatever is at `path` (parent folders created); false when the system refuses. The device is a
// link to /dev/zero, which reads forever; the socket is bound and left without a listener.
inline bool put_hostile_file(const std::filesystem::path& path, HostileFile kind) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    std::filesystem::create_directories(path.parent_path(), error);
    switch (kind) {
        case HostileFile::fifo:
            return ::mkfifo(path.c_str(), 0644) == 0;
        case HostileFile::device:
            std::filesystem::create_symlink("/dev/zero", path, error);
            return !error;
        case HostileFile::socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.native().size() >= sizeof address.sun_path) return false;
            std::strcpy(address.sun_path, path.c_str());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0) return false;
            const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            return bound;
        }
        case HostileFile::folder:
            return std::filesystem::create_directories(path, error);
        case HostileFile::sparse_4gib: {
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            const bool sized = ::ftruncate(fd, static_cast<off_t>(kSparseHostileBytes)) == 0;
            ::close(fd);
            return sized;
        }
    }
    return false;
}

}  // namespace velkoran::test
