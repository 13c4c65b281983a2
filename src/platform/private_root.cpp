#include "platform/private_root.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace velkoran {

namespace {

namespace fs = std::filesystem;

// The root folder holds nothing but the places' mount points: a little memory suffices.
constexpr const char* kRootOptions = "mode=0755,size=64k,nr_inodes=4096";
// With the file tree, the network and the System V and POSIX message queue objects become its own.
constexpr int kNamespaces = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC;

// A place to mount, held open: its mount comes from the descriptor.
struct HeldPlace {
    fs::path path;
    bool writable = false;
    bool device = false;
    int fd = -1;
    struct stat status {};
};

class HeldPlaces {
  public:
    ~HeldPlaces() {
        for (const HeldPlace& place : places_) {
            if (place.fd >= 0) ::close(place.fd);
        }
    }
    std::vector<HeldPlace>& places() { return places_; }

  private:
    std::vector<HeldPlace> places_;
};

std::string failure_of(std::string_view step, const fs::path& path, int error) {
    std::string text(step);
    if (!path.empty()) text += " '" + path.string() + "'";
    return text + " (" + std::strerror(error) + ")";
}

bool write_text_file(const char* path, std::string_view text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
}

fs::path absolute_place(const fs::path& path) {
    fs::path place =
        path.is_absolute() ? path.lexically_normal() : (fs::current_path() / path).lexically_normal();
    if (!place.has_filename() && place != place.root_path()) place = place.parent_path();
    return place;
}

// The flags a place's own mount has, which a mount of it in a namespace may not drop, and those asked.
unsigned long remount_flags(const fs::path& target, unsigned long asked) {
    struct statvfs status {};
    if (::statvfs(target.c_str(), &status) != 0) return asked;
    unsigned long flags = asked;
    if (status.f_flag & ST_RDONLY) flags |= MS_RDONLY;
    if (status.f_flag & ST_NOSUID) flags |= MS_NOSUID;
    if (status.f_flag & ST_NODEV) flags |= MS_NODEV;
    if (status.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
    if (status.f_flag & ST_NOATIME) flags |= MS_NOATIME;
    if (status.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
    if (status.f_flag & ST_RELATIME) flags |= MS_RELATIME;
    if (!(status.f_flag & (ST_NOATIME | ST_RELATIME))) flags |= MS_STRICTATIME;
    return flags;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The mount point of `place` in the new root: its folders are made in the root folder only (`root_dev`),
// never in a place mounted there. Answers false with `failure` set, or whether to mount (a readable
// place already seen through another is not).
bool prepare_mount_point(const fs::path& root, dev_t root_dev, const HeldPlace& place, bool& mount,
                         std::string& failure) {
    fs::path at = root;
    struct stat status {};
    const fs::path relative = place.path.relative_path();
    std::size_t left = static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
    for (const fs::path& part : relative) {
        dev_t parent_dev = 0;
        if (::lstat(at.c_str(), &status) == 0) parent_dev = status.st_dev;
        at /= part;
        --left;
        if (::lstat(at.c_str(), &status) == 0) {
            if (left == 0) break;
            if (!S_ISDIR(status.st_mode)) {
                failure = failure_of("the private root: not a folder on the way to", place.path, ENOTDIR);
                return false;
            }
            continue;
        }
        if (errno != ENOENT || parent_dev != root_dev) {
            failure = failure_of("the private root: no mount point for", place.path,
                                 errno == ENOENT ? ENOTDIR : errno);
            return false;
        }
        const bool folder = left > 0 || S_ISDIR(place.status.st_mode);
        const int made = folder ? ::mkdir(at.c_str(), 0755)
                                : ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (made < 0) {
            failure = failure_of("the private root: cannot make", place.path, errno);
            return false;
        }
        if (!folder) ::close(made);
        if (left == 0) {
            mount = true;
            return true;
        }
    }
    // The place is there already, seen through a place mounted before: a writable one is mounted over it.
    struct stat target {};
    if (::stat(at.c_str(), &target) != 0 || !same_file(target, place.status)) {
        failure = failure_of("the private root: another file is where it mounts", place.path, EEXIST);
        return false;
    }
    mount = place.writable || place.device;
    return true;
}

}  // namespace

PrivateRoot::Outcome PrivateRoot::make(std::span<const Place> places) {
    Outcome outcome;
    HeldPlaces held;
    std::vector<Place> asked(places.begin(), places.end());
    asked.push_back({"/dev/null", true});
    for (const Place& place : asked) {
        HeldPlace entry;
        entry.path = absolute_place(place.path);
        entry.writable = place.writable;
        entry.device = entry.path == "/dev/null";
        if (::stat(entry.path.c_str(), &entry.status) != 0) {
            if (!place.writable) continue;
            outcome.failure = failure_of("the private root: cannot open", entry.path, errno);
            return outcome;
        }
        held.places().push_back(entry);
    }
    std::sort(held.places().begin(), held.places().end(),
              [](const HeldPlace& a, const HeldPlace& b) { return a.path < b.path; });
    // The root folder is made over a folder of the system's that no place is (a place over which it lay
    // would be mounted as the root folder itself); it hides that folder's paths, not the places held.
    fs::path root;
    for (const char* folder : {"/tmp", "/mnt", "/run", "/media", "/srv", "/opt", "/dev"}) {
        struct stat status {};
        const bool taken = std::any_of(held.places().begin(), held.places().end(),
                                       [&](const HeldPlace& place) { return place.path == folder; });
        if (!taken && ::stat(folder, &status) == 0 && S_ISDIR(status.st_mode)) {
            root = folder;
            break;
        }
    }
    if (root.empty()) {
        outcome.failure = "the private root: no folder to make it over";
        return outcome;
    }

    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // A process that may not be dumped has its /proc files owned by root: it could not write its own
    // id maps.
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (dumpable == 0) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    const bool unshared = ::unshare(kNamespaces) == 0;
    const int unshare_error = errno;
    if (!unshared) {
        if (dumpable == 0) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        const int refusals[] = {EPERM, EINVAL, ENOSPC, EUSERS, ENOSYS};
        if (std::find(std::begin(refusals), std::end(refusals), unshare_error) != std::end(refusals)) {
            outcome.status = Status::Refused;
        }
        outcome.failure = failure_of("the kernel gives it no user namespace", {}, unshare_error);
        return outcome;
    }
    // A step the kernel refuses inside the namespace (a security module may let the namespace be made
    // but give it no rights there) is as no namespace: what was mounted goes, and the process sees the
    // file tree it saw. Any other failure, or one once it took its new root, leaves it in no usable state.
    bool root_mounted = false;
    const auto stop = [&](std::string_view step, const fs::path& path, int error) {
        outcome.failure = failure_of(step, path, error);
        if (error != EPERM && error != EACCES) return outcome;
        if (root_mounted && (::chdir("/") != 0 || ::umount2(root.c_str(), MNT_DETACH) != 0)) {
            outcome.failure += "; " + failure_of("its root folder stays over", root, errno);
            return outcome;
        }
        outcome.status = Status::Refused;
        return outcome;
    };
    const bool mapped =
        (write_text_file("/proc/self/setgroups", "deny") || errno == ENOENT) &&
        write_text_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
        write_text_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
    const int map_error = errno;
    if (dumpable == 0) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    if (!mapped) return stop("the private root: the user namespace took no id map", {}, map_error);
    // Nothing done here reaches the program's mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return stop("the private root: the mounts stay shared", {}, errno);
    // Held open in the namespace's own mounts (a mount is made only from those): the root folder hides
    // the paths of some.
    for (HeldPlace& place : held.places()) {
        place.fd = ::open(place.path.c_str(), O_PATH | O_CLOEXEC);
        if (place.fd < 0 || ::fstat(place.fd, &place.status) != 0)
            return stop("the private root: cannot open", place.path, errno);
    }
    if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, kRootOptions) != 0)
        return stop("the private root: no root folder over", root, errno);
    root_mounted = true;
    struct stat root_status {};
    ::stat(root.c_str(), &root_status);
    std::vector<std::pair<fs::path, const HeldPlace*>> mounted;
    for (const HeldPlace& place : held.places()) {
        bool mount = false;
        if (!prepare_mount_point(root, root_status.st_dev, place, mount, outcome.failure)) return outcome;
        if (!mount) continue;
        const fs::path target = root.string() + place.path.string();
        const std::string source = "/proc/self/fd/" + std::to_string(place.fd);
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return stop("the private root: cannot mount", place.path, errno);
        mounted.emplace_back(target, &place);
    }
    // Each mount's own flags once all are made: a read-only one would take no mount point beneath it.
    for (const auto& [target, place] : mounted) {
        unsigned long asked = MS_NOSUID | MS_NOEXEC;
        if (!place->device) asked |= MS_NODEV;
        if (!place->writable) asked |= MS_RDONLY;
        if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | remount_flags(target, asked),
                    nullptr) != 0)
            return stop("the private root: cannot limit", place->path, errno);
    }
    if (::mount(nullptr, root.c_str(), nullptr,
                MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        return stop("the private root: the root folder stays writable", {}, errno);
    // The root folder becomes the process's root.
    if (::chdir(root.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0)
        return stop("the private root: cannot become the root", {}, errno);
    // The old root, stacked over the new one by pivot_root, goes: from here on nothing is undone.
    if (::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) {
        outcome.failure = failure_of("the private root: the old root stays", {}, errno);
        return outcome;
    }
    outcome.status = Status::Made;
    outcome.failure.clear();
    return outcome;
}

}  // namespace velkoran
