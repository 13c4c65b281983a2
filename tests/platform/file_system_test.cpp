#include "platform/file_system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/regular_file.h"
#include "support/file_size_limit.h"
#include "support/folder_bytes.h"
#include "support/hostile_file.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

// Every fsync of this test program passes through here, so that a test can see what was synced and when,
// or make the sync fail as a dying disk would.
namespace fsync_watch {

struct Seen {
    std::string path;  // the descriptor's file at the time of the sync
    bool folder = false;
    std::string target_text;  // what the watched target file held at that moment
};

std::vector<Seen>* seen = nullptr;
std::string target;
bool fail = false;

}  // namespace fsync_watch

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    if (fsync_watch::seen != nullptr) {
        char link[4096] = {};
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
        struct stat info {};
        fstat(fd, &info);
        std::ifstream in(fsync_watch::target, std::ios::binary);
        fsync_watch::seen->push_back({std::string(link, n > 0 ? static_cast<std::size_t>(n) : 0),
                                      S_ISDIR(info.st_mode),
                                      std::string(std::istreambuf_iterator<char>(in), {})});
    }
    if (fsync_watch::fail) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs `write` on a thread of its own without the capabilities that let root pass over file modes, as a
// user's program runs; its errno is brought back. nullopt when the thread cannot drop them.
std::optional<bool> as_a_user(const std::function<bool()>& write) {
    std::optional<bool> written;
    int error = 0;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
        if (::syscall(SYS_capset, &header, none) != 0) return;
        written = write();
        error = errno;
    }).join();
    errno = error;
    return written;
}

// 100 bytes: 0, 1, ..., 99.
std::string counting_bytes() {
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes.push_back(static_cast<char>(i));
    return bytes;
}

class FileSystemTest : public ::testing::Test {
  protected:
    StdFileSystem std_fs_;
    FileSystem& fs_ = std_fs_;
    TempDir dir_;
};

TEST_F(FileSystemTest, ReadAllGivesTheContentOrNothing) {
    const fs::path file = dir_.write("data.bin", "hello");
    const fs::path empty = dir_.write("empty.bin", "");
    EXPECT_EQ(fs_.read_all(file), bytes_of("hello"));
    EXPECT_EQ(disk::read_all(file), bytes_of("hello"));
    EXPECT_EQ(fs_.read_all(empty), std::nullopt);
    EXPECT_EQ(fs_.read_all(dir_.path()), std::nullopt);
    EXPECT_EQ(fs_.read_all(dir_ / "missing.bin"), std::nullopt);
}

TEST_F(FileSystemTest, ReadRangeGivesExactlyTheRequestedBytes) {
    const fs::path file = dir_.write("range.bin", counting_bytes());
    struct Case {
        std::uint64_t offset;
        std::size_t count;
        std::optional<std::vector<std::uint8_t>> expected;
    };
    const Case cases[] = {
        {95, 5, std::vector<std::uint8_t>{95, 96, 97, 98, 99}},
        {0, 2, std::vector<std::uint8_t>{0, 1}},
        {95, 10, std::nullopt},  // runs past the end: nothing, not a partial vector
        {0, 0, std::nullopt},
        {100, 1, std::nullopt},
        {std::numeric_limits<std::uint64_t>::max(), 1, std::nullopt},
        {1, std::numeric_limits<std::size_t>::max(), std::nullopt},  // must not try to allocate it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " count " << c.count);
        EXPECT_EQ(fs_.read_range(file, c.offset, c.count), c.expected);
    }
    EXPECT_EQ(fs_.read_range(file, 0, 100)->size(), 100u);
    EXPECT_EQ(fs_.read_range(dir_.write("empty", ""), 0, 1), std::nullopt);
    EXPECT_EQ(fs_.read_range(dir_.path(), 0, 1), std::nullopt);
}

TEST_F(FileSystemTest, FolderIsNotAFile) {
    EXPECT_EQ(fs_.open_read(dir_.path()), nullptr);
    EXPECT_FALSE(fs_.is_nonempty_file(dir_.path()));
    EXPECT_TRUE(fs_.is_directory(dir_.path()));
    EXPECT_EQ(fs_.file_size(dir_.path()), 0u);
    EXPECT_EQ(fs_.file_size(dir_ / "missing"), 0u);
    EXPECT_FALSE(fs_.is_directory(dir_ / "missing"));
    EXPECT_FALSE(fs_.is_directory(dir_.write("file", "x")));
}

TEST_F(FileSystemTest, NamesAreMatchedExactly) {
    dir_.write("Block0.rss", "data");
    EXPECT_TRUE(fs_.is_nonempty_file(dir_ / "Block0.rss"));
    EXPECT_FALSE(fs_.is_nonempty_file(dir_ / "block0.rss"));
    EXPECT_FALSE(fs_.is_nonempty_file(dir_.write("empty", "")));
    EXPECT_EQ(fs_.file_size(dir_ / "Block0.rss"), 4u);
}

TEST_F(FileSystemTest, SymbolicLinkToAFileCountsAsTheFile) {
    const fs::path file = dir_.write("target.bin", counting_bytes());
    const fs::path link = dir_ / "link.bin";
    fs::create_symlink(file, link);
    EXPECT_TRUE(fs_.is_nonempty_file(link));
    EXPECT_EQ(fs_.file_size(link), 100u);
    EXPECT_EQ(fs_.read_all(link)->size(), 100u);
    EXPECT_EQ(fs_.read_range(link, 10, 1), std::vector<std::uint8_t>{10});
    auto stream = fs_.open_read(link);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), 100u);
}

TEST_F(FileSystemTest, ReadStreamReadsSeeksAndRecoversFromTheEnd) {
    const fs::path file = dir_.write("stream.bin", counting_bytes());
    auto stream = fs_.open_read(file);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->size(), 100u);
    EXPECT_TRUE(stream->good());

    std::uint8_t buffer[64] = {};
    EXPECT_EQ(stream->read(buffer, 0), 0u);
    EXPECT_EQ(stream->remaining(), 100u);
    EXPECT_EQ(stream->read(buffer, 60), 60u);
    EXPECT_EQ(buffer[59], 59);
    EXPECT_TRUE(stream->good());
    EXPECT_EQ(stream->remaining(), 40u);
    EXPECT_EQ(stream->read(buffer, 64), 40u);  // short read at the end
    EXPECT_EQ(buffer[39], 99);
    EXPECT_FALSE(stream->good());
    EXPECT_EQ(stream->remaining(), 0u);
    EXPECT_EQ(stream->read(buffer, 1), 0u);  // stays failed until a seek

    EXPECT_TRUE(stream->seek(0));
    EXPECT_TRUE(stream->good());
    EXPECT_EQ(stream->read(buffer, 2), 2u);
    EXPECT_EQ(buffer[1], 1);
    EXPECT_TRUE(stream->seek(98));
    EXPECT_EQ(stream->read(buffer, 2), 2u);
    EXPECT_EQ(buffer[0], 98);
    EXPECT_TRUE(stream->good()) << "reading exactly to the end is not a failure";
    EXPECT_EQ(stream->remaining(), 0u);
    EXPECT_TRUE(stream->good());
    EXPECT_FALSE(stream->seek(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_FALSE(stream->good());
}

TEST_F(FileSystemTest, ReadStreamKeepsTheSizeFromTheOpen) {
    const fs::path empty = dir_.write("empty.bin", "");
    auto empty_stream = fs_.open_read(empty);
    ASSERT_NE(empty_stream, nullptr);
    EXPECT_EQ(empty_stream->size(), 0u);
    std::uint8_t byte = 0;
    EXPECT_EQ(empty_stream->read(&byte, 1), 0u);

    const fs::path file = dir_.write("grows.bin", "abc");
    auto stream = disk::open_read(file);
    ASSERT_NE(stream, nullptr);
    std::ofstream(file, std::ios::app) << "defgh";
    EXPECT_EQ(stream->size(), 3u);
    EXPECT_EQ(fs_.open_read(dir_ / "missing"), nullptr);
}

// What a hostile folder puts in a file's place is refused at once, by every read, with one line naming it
// (a folder only quietly: it cannot block, and the callers name what they miss):
// a FIFO without a writer would block an open forever, a device would read forever, a sparse file would
// fill the memory. A range read takes only its range, so it reads the sparse file.
TEST_F(FileSystemTest, OnlyRegularFilesWithinTheirBoundAreRead) {
    using test::HostileFile;
    struct Case {
        HostileFile kind;
        const char* line;  // after the path; for the sparse file, the bound comes from the read
    };
    const Case cases[] = {
        {HostileFile::fifo, " is a FIFO, not a regular file: not read"},
        {HostileFile::device, " is a device, not a regular file: not read"},
        {HostileFile::socket, " is a socket, not a regular file: not read"},
        {HostileFile::folder, nullptr},  // refused quietly: it cannot block, and callers name it
        {HostileFile::sparse_4gib, ""},
    };
    const fs::path path = dir_ / "game" / "arial.ttf";
    for (const Case& c : cases) {
        SCOPED_TRACE(test::name_of(c.kind));
        ASSERT_TRUE(test::put_hostile_file(path, c.kind));
        const std::string line = c.line != nullptr ? "files: " + path.string() + c.line : "";
        // Each read with the bound it names in its line.
        const std::pair<std::function<bool()>, const char*> reads[] = {
            {[&] { return disk::open_read(path) == nullptr; }, "a file may (2147483648)"},
            {[&] { return fs_.open_read(path) == nullptr; }, "a file may (2147483648)"},
            {[&] { return !disk::read_all(path).has_value(); }, "a file may (2147483648)"},
            {[&] { return !fs_.read_all(path).has_value(); }, "a file may (2147483648)"},
            {[&] { return !fs_.read_all_within(path, kFontReadLimit).has_value(); }, "a font may (67108864)"},
            {[&] { return !RegularFile::open(path, kVideoReadLimit).has_value(); },
             "a video may (2147483648)"},
        };
        for (const auto& [read, bound] : reads) {
            RegularFile::forget_refusals();
            test::LogCapture log;
            EXPECT_TRUE(read());
            EXPECT_TRUE(read()) << "refused again, and not named again";
            if (c.line == nullptr) {
                EXPECT_TRUE(log.lines().empty());
                continue;
            }
            ASSERT_EQ(log.lines().size(), 1u);
            const std::string expected =
                c.kind == HostileFile::sparse_4gib
                    ? "files: " + path.string() + " holds 4294967296 bytes, more than " + bound + ": not read"
                    : line;
            EXPECT_EQ(log.lines()[0].second, expected);
        }
        RegularFile::forget_refusals();
        test::LogCapture log;
        const auto range = disk::read_range(path, 1000, 16);
        if (c.kind == HostileFile::sparse_4gib) {
            EXPECT_EQ(range, std::vector<std::uint8_t>(16, 0));
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(range, std::nullopt);
            EXPECT_EQ(log.lines().size(), c.line != nullptr ? 1u : 0u);
        }
    }
    // A missing file is no damage: nothing is said.
    test::LogCapture log;
    EXPECT_EQ(disk::read_all(dir_ / "missing"), std::nullopt);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(FileSystemTest, AFileOfExactlyItsBoundIsReadAndOneByteMoreIsNot) {
    const fs::path file = dir_.write("script.py", counting_bytes());
    const ReadLimit exact{"script", 100};
    const ReadLimit under{"script", 99};
    EXPECT_EQ(disk::read_all(file, exact), bytes_of(counting_bytes()));
    EXPECT_NE(disk::open_read(file, exact), nullptr);
    RegularFile::forget_refusals();
    test::LogCapture log;
    EXPECT_EQ(disk::read_all(file, under), std::nullopt);
    EXPECT_EQ(disk::open_read(file, under), nullptr);
    EXPECT_EQ(fs_.read_all_within(file, under), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u) << "one file, one reason: one line";
    EXPECT_EQ(log.lines()[0].second,
              "files: " + file.string() + " holds 100 bytes, more than a script may (99): not read");
}

// A library that opens names only is handed one that opens the file checked, even once the game's name
// points elsewhere.
TEST_F(FileSystemTest, TheReopenNameOpensTheCheckedFile) {
    const fs::path file = dir_.write("intro.avi", "first");
    std::optional<RegularFile> checked = RegularFile::open(file, kVideoReadLimit);
    ASSERT_TRUE(checked);
    ASSERT_TRUE(test::put_hostile_file(file, test::HostileFile::fifo));
    EXPECT_EQ(file_text(checked->reopen_path()), "first");
    char head[5] = {};
    EXPECT_EQ(checked->read_at(0, head, sizeof head), 5u);
    EXPECT_EQ(std::string(head, 5), "first");
}

TEST_F(FileSystemTest, WriteStreamCreatesFoldersAndTruncates) {
    const fs::path file = dir_ / "a" / "b" / "out.bin";
    {
        auto stream = fs_.open_write(file);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->write("abc", 3), 3u);
        EXPECT_EQ(stream->write("x", 0), 0u);
        stream->flush();
        EXPECT_TRUE(stream->good());
        EXPECT_EQ(file_text(file), "abc");
    }
    {
        auto stream = fs_.open_write(file);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(file_text(file), "");
        EXPECT_EQ(stream->write("z", 1), 1u);
    }
    EXPECT_EQ(file_text(file), "z") << "closing flushes";
    EXPECT_EQ(fs_.open_write(dir_.path()), nullptr);
    EXPECT_EQ(fs_.open_write(dir_.write("plain", "x") / "child"), nullptr);
}

TEST_F(FileSystemTest, WriteAllCreatesFoldersAndReplacesTheFileWhole) {
    const fs::path file = dir_ / "new" / "deeper" / "out.bin";
    EXPECT_TRUE(fs_.write_all(file, "first version", 13));
    EXPECT_EQ(file_text(file), "first version");
    EXPECT_TRUE(fs_.write_all(file, "v2", 2));
    EXPECT_EQ(file_text(file), "v2");
    EXPECT_TRUE(disk::write_all(file, nullptr, 0));
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 0u);
    EXPECT_EQ(fs_.list_directory(file.parent_path()), std::vector<fs::path>{file}) << "no temporary left";
}

// A write that fails leaves what was there and no temporary behind, and errno says why, as the writers'
// lines then do: a file in a folder's place, a folder in the file's, a folder that cannot be made (its own
// reason, not the missing folder of the open after it), a write past the file-size limit (as a full disk
// refuses it), a disk that cannot sync.
TEST_F(FileSystemTest, FailedWriteAllLeavesNothingBehindAndSaysWhy) {
    const fs::path plain = dir_.write("plain", "keep");
    const fs::path folder = dir_ / "folder";
    fs::create_directories(folder / "inside");
    const fs::path file = dir_.write("velkoran.ini", "old settings");
    const fs::path locked = dir_ / "locked";
    fs::create_directories(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const std::string big(4096, 'x');
    struct Case {
        const char* name;
        fs::path target;
        std::function<bool()> write;
        int error;
    };
    const std::vector<Case> cases = {
        {"a file in a folder's place", plain / "child.bin",
         [&] { return fs_.write_all(plain / "child.bin", "x", 1); }, ENOTDIR},
        {"a folder in the file's place", folder, [&] { return fs_.write_all(folder, "x", 1); }, EISDIR},
        // The open that follows a folder not made finds no folder: the reason is the making's.
        {"a folder that cannot be made", locked / "Velkoran" / "velkoran.ini",
         [&] {
             const std::optional<bool> written =
                 as_a_user([&] { return fs_.write_all(locked / "Velkoran" / "velkoran.ini", "x", 1); });
             return written.value_or(true);
         },
         EACCES},
        {"past the file-size limit", file,
         [&] {
             const test::FileSizeLimit limit(1024);
             return limit.ok() && fs_.write_all(file, big.data(), big.size());
         },
         EFBIG},
        {"a disk that cannot sync", file,
         [&] {
             fsync_watch::fail = true;
             const bool written = fs_.write_all(file, "new settings", 12);
             fsync_watch::fail = false;
             return written;
         },
         EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        EXPECT_FALSE(c.write());
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
    }
    EXPECT_EQ(file_text(plain), "keep");
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    EXPECT_EQ(file_text(file), "old settings");
    EXPECT_TRUE(fs_.list_directory(locked).empty());
    EXPECT_EQ(fs_.list_directory(dir_.path()).size(), 4u) << "no temporary left";
}

// What a write killed before its rename left (its new copy under a temporary name) is removed before the
// next write in that folder, once no writer could still be at it; nothing else that looks like it is
// touched: not a copy still fresh, not a link of that name (nor what it leads to), not a folder, not
// another user's file, not a name of another pattern. Once a process per folder.
TEST_F(FileSystemTest, WhatAKilledWriteLeftGoesWithTheNextWriteAndNothingElse) {
    const fs::path config = dir_ / "config";
    const fs::path settings = dir_.write("config/velkoran.ini", "old settings");
    dir_.write("outside.txt", "outside");
    const std::string large(64 * 1024, 'n');
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // Killed in the middle of its write: the file-size limit stops the write after its first bytes,
        // and the signal that brings becomes a SIGKILL.
        ::signal(SIGXFSZ, [](int) { ::raise(SIGKILL); });
        rlimit low{};
        ::getrlimit(RLIMIT_FSIZE, &low);
        low.rlim_cur = 16;
        if (::setrlimit(RLIMIT_FSIZE, &low) == 0) (void)disk::write_all(settings, large.data(), large.size());
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer was not killed mid-write";
    std::set<std::string> left = test::folder_listing(config);
    ASSERT_EQ(left.size(), 2u) << "the killed writer left its new copy";
    left.erase("velkoran.ini");
    const std::string killed = *left.begin();
    EXPECT_TRUE(killed.starts_with("velkoran.ini.tmp-")) << killed;
    EXPECT_EQ(file_text(config / killed), std::string(16, 'n'));
    EXPECT_EQ(file_text(settings), "old settings");

    const std::string fresh = "velkoran.ini.tmp-00000000000000ff";
    dir_.write("config/" + fresh, "a writer at work");
    std::vector<std::string> kept = {"velkoran.ini.tmp-0123456789ABCDEF", "velkoran.ini.tmp-0123",
                                     "velkoran.ini.tmp-0123456789abcdefg", ".tmp-0123456789abcdef",
                                     "notes.tmp"};
    for (const std::string& name : kept)
        dir_.write("config/" + name, "kept");
    fs::create_symlink(dir_ / "outside.txt", config / "link.ini.tmp-1111111111111111");
    fs::create_directories(config / "folder.tmp-2222222222222222");
    kept.insert(kept.end(), {fresh, "link.ini.tmp-1111111111111111", "folder.tmp-2222222222222222"});
    // Another user's copy is theirs to clean up (only root can make one here).
    const fs::path others = dir_.write("config/theirs.ini.tmp-4444444444444444", "theirs");
    if (::lchown(others.c_str(), 65534, 65534) == 0) {
        kept.push_back(others.filename().string());
    } else {
        fs::remove(others);
    }
    // As they are found long after: all but the fresh copy unchanged for an hour.
    const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const fs::directory_entry& entry : fs::directory_iterator(config))
        if (entry.path().filename() != fresh) {
            ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0);
        }

    test::LogCapture log;
    ASSERT_TRUE(disk::write_all(settings, "new settings", 12));
    EXPECT_EQ(log.lines(), (std::vector<std::pair<std::int32_t, std::string>>{
                               {LogLevel::Info,
                                "files: removed 1 unfinished copy left by an interrupted write "
                                "beside " +
                                    settings.string()}}));
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert("velkoran.ini");
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(config))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::is_symlink(config / "link.ini.tmp-1111111111111111"));
    EXPECT_EQ(file_text(dir_ / "outside.txt"), "outside");
    EXPECT_EQ(file_text(settings), "new settings");

    // Once a process: a copy left later waits for the next run.
    dir_.write("config/velkoran.ini.tmp-3333333333333333", "later");
    ::utimensat(AT_FDCWD, (config / "velkoran.ini.tmp-3333333333333333").c_str(), hour_ago, 0);
    log.clear();
    ASSERT_TRUE(fs_.write_all(settings, "newer", 5));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::exists(config / "velkoran.ini.tmp-3333333333333333"));
}

// A link in the file's place, to a file or to nothing, is replaced by the file written: what it leads to
// is neither written nor made, and one line says the link is gone.
TEST_F(FileSystemTest, WriteAllReplacesALinkInTheFilesPlaceNeverWhatItLeadsTo) {
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    const fs::path target = dir_.write("elsewhere/real.ini", "old");
    for (const fs::path& led_to : {target, elsewhere / "none.ini"}) {
        SCOPED_TRACE(led_to.filename().string());
        const fs::path link = dir_ / "link.ini";
        fs::remove(link);
        fs::create_symlink(led_to, link);
        test::LogCapture log;
        EXPECT_TRUE(fs_.write_all(link, "new", 3));
        EXPECT_FALSE(fs::is_symlink(link));
        EXPECT_EQ(file_text(link), "new");
        EXPECT_EQ(file_text(target), "old");
        EXPECT_FALSE(fs::exists(elsewhere / "none.ini"));
        EXPECT_EQ(log.lines(), (std::vector<std::pair<std::int32_t, std::string>>{
                                   {LogLevel::Warning, "files: " + link.string() +
                                                           " was a link; it is now the file written, what it "
                                                           "led to is left as it was"}}));
    }
}

TEST_F(FileSystemTest, WriteAllKeepsThePermissionsOfTheFileItReplaces) {
    const fs::path file = dir_.write("private.ini", "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fs_.write_all(file, "new", 3));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// The new bytes are on the disk before they replace the old file, and the folder holding the new name
// after: a power loss at any point leaves the old settings or the new ones.
TEST_F(FileSystemTest, WriteAllSyncsTheFileBeforeTheRenameAndTheFolderAfterIt) {
    const fs::path folder = fs::canonical(dir_.path());
    const fs::path file = dir_.write("velkoran.ini", "old settings");
    std::vector<fsync_watch::Seen> seen;
    fsync_watch::seen = &seen;
    fsync_watch::target = file.string();
    const bool written = fs_.write_all(file, "new settings", 12);
    fsync_watch::seen = nullptr;
    ASSERT_TRUE(written);
    EXPECT_EQ(file_text(file), "new settings");

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].folder);
    EXPECT_EQ(fs::path(seen[0].path).parent_path(), folder);
    EXPECT_TRUE(fs::path(seen[0].path).filename().string().starts_with("velkoran.ini.tmp-")) << seen[0].path;
    EXPECT_EQ(seen[0].target_text, "old settings") << "synced before the rename";
    EXPECT_TRUE(seen[1].folder);
    EXPECT_EQ(fs::path(seen[1].path), folder);
    EXPECT_EQ(seen[1].target_text, "new settings") << "the folder is synced after the rename";
}

TEST_F(FileSystemTest, CreateDirectoriesReportsWhetherAFolderIsThere) {
    EXPECT_TRUE(fs_.create_directories(dir_ / "x" / "y" / "z"));
    EXPECT_TRUE(fs::is_directory(dir_ / "x" / "y" / "z"));
    EXPECT_TRUE(fs_.create_directories(dir_ / "x"));
    EXPECT_FALSE(fs_.create_directories(dir_.write("file", "data")));
    EXPECT_FALSE(fs_.create_directories(""));
}

TEST_F(FileSystemTest, ListDirectoryGivesFullPathsOfEveryEntry) {
    EXPECT_TRUE(fs_.list_directory(dir_ / "missing").empty());
    EXPECT_TRUE(fs_.list_directory(dir_.write("file", "x")).empty());

    const fs::path root = dir_ / "root";
    const fs::path file = dir_.write("root/a.txt", "a");
    fs::create_directories(root / "sub");
    fs::create_symlink(root / "nowhere", root / "dangling");
    std::vector<fs::path> listed = fs_.list_directory(root);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<fs::path>{root / "a.txt", root / "dangling", root / "sub"}));
    EXPECT_EQ(file, root / "a.txt");
}

// Kinds with the listing: a link counts as what it points to, a broken one is no folder; the disk's fast
// listing and the default of any other file system agree.
TEST_F(FileSystemTest, ListDirectoryKindsTellFoldersFromEverythingElse) {
    const fs::path root = dir_ / "root";
    dir_.write("root/a.txt", "a");
    fs::create_directories(root / "sub");
    fs::create_symlink(root / "sub", root / "to-sub");
    fs::create_symlink(root / "nowhere", root / "dangling");
    const auto sorted_kinds = [](std::vector<FileSystem::DirEntry> entries) {
        std::vector<std::pair<std::string, bool>> kinds;
        for (const FileSystem::DirEntry& entry : entries)
            kinds.emplace_back(entry.path.filename().string(), entry.is_dir);
        std::sort(kinds.begin(), kinds.end());
        return kinds;
    };
    const std::vector<std::pair<std::string, bool>> expected = {
        {"a.txt", false}, {"dangling", false}, {"sub", true}, {"to-sub", true}};
    EXPECT_EQ(sorted_kinds(fs_.list_directory_kinds(root)), expected);
    EXPECT_EQ(sorted_kinds(fs_.FileSystem::list_directory_kinds(root)), expected) << "the default";
    EXPECT_TRUE(fs_.list_directory_kinds(dir_ / "missing").empty());
}

}  // namespace
}  // namespace velkoran
