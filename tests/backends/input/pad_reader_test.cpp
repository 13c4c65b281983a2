#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backends/input/pad_devices.h"
#include "support/deadline.h"

namespace velkoran {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal stands in for a controller's device file: its slave, /dev/pts/N, is a character
// device under /dev, and closing the master makes the slave's open files report a hang-up for ever, as a
// controller's do once it is pulled out. The node goes with the master and its number is free again once
// nothing has the slave open.
class Pty {
  public:
    // Empty, with `why` said, when the system gives none.
    static std::optional<Pty> open(std::string& why) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) {
            why = std::string("posix_openpt: ") + std::strerror(errno);
            return std::nullopt;
        }
        char name[128] = {};
        if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            why = std::string("pty slave: ") + std::strerror(errno);
            ::close(master);
            return std::nullopt;
        }
        return Pty(master, name);
    }
    Pty(Pty&& other) noexcept : master_(std::exchange(other.master_, -1)), path_(std::move(other.path_)) {}
    Pty& operator=(Pty&&) = delete;
    ~Pty() { hang_up(); }

    const std::string& path() const { return path_; }
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

  private:
    Pty(int master, std::string path) : master_(master), path_(std::move(path)) {}
    int master_;
    std::string path_;
};

// A pty at `path`, its number free again; others the system hands out meanwhile are held until it comes.
std::optional<Pty> pty_at(const std::string& path, std::string& why) {
    std::vector<Pty> others;
    for (int tries = 0; tries < 64; ++tries) {
        std::optional<Pty> pty = Pty::open(why);
        if (!pty) return std::nullopt;
        if (pty->path() == path) return pty;
        others.push_back(std::move(*pty));
    }
    why = path + " taken by another process";
    return std::nullopt;
}

// How many of this process's open files are `path`: the reader's are, and nothing else here opens it.
int files_of(const std::string& path) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code link_error;
        if (std::filesystem::read_symlink(entry.path(), link_error).string() == path) ++count;
    }
    return count;
}

// The reads over a few hundred milliseconds of an armed reader: a sleeping one reads at every
// kPadFindIntervalMs, one polling a file that is always ready at every kPadReadIntervalMs.
std::uint64_t reads_over_a_while(const PadReaderProbe& probe) {
    const std::uint64_t before = probe.reads();
    std::this_thread::sleep_for(400ms);
    return probe.reads() - before;
}
constexpr std::uint64_t kSleepingReads = 400 / kPadFindIntervalMs + 2;

TEST(PadReader, FileOfAControllerPulledOutIsClosedAndItsPathWatchedAfreshWhenItComesBack) {
    std::string why;
    std::optional<Pty> first = Pty::open(why);
    if (!first) GTEST_SKIP() << "no pseudo-terminal to stand in for a controller: " << why;
    const std::string path = first->path();

    PadReaderProbe probe;
    ASSERT_TRUE(probe.arm({path}));
    ASSERT_TRUE(test::poll_until([&] { return probe.files_open() == 1; })) << "never watched " << path;
    EXPECT_LE(reads_over_a_while(probe), kSleepingReads) << "a controller at rest is read as if busy";

    // Pulled out: its file hangs up, is closed, and the controllers are read at every interval until
    // SDL drops it, as for a path that cannot be opened.
    first->hang_up();
    ASSERT_TRUE(test::poll_until([&] { return probe.files_open() == 0; }))
        << "the file that hung up is still watched, ready at every poll";
    EXPECT_EQ(files_of(path), 0);
    const std::uint64_t gone = probe.reads();
    EXPECT_TRUE(test::poll_until([&] { return probe.reads() >= gone + 5; })) << "not read while gone";
    // Still gone at the next arm: nothing to open.
    ASSERT_TRUE(probe.arm({path}));
    const std::uint64_t still_gone = probe.reads();
    EXPECT_TRUE(test::poll_until([&] { return probe.reads() >= still_gone + 5; }));
    EXPECT_EQ(probe.files_open(), 0u);

    // Back at the same path, the path list as before: the next arm opens its new file, and the reader
    // sleeps on it again.
    std::optional<Pty> back = pty_at(path, why);
    if (!back) GTEST_SKIP() << "no pseudo-terminal at " << path << " again: " << why;
    ASSERT_TRUE(probe.arm({path}));
    ASSERT_TRUE(test::poll_until([&] { return probe.files_open() == 1; })) << "the new file is not watched";
    EXPECT_EQ(files_of(path), 1);
    EXPECT_LE(reads_over_a_while(probe), kSleepingReads) << "the controller back at rest is read as if busy";
    probe.disarm();
}

TEST(PadReader, NoDeviceFileKeptOnceNoControllerIsOpen) {
    struct Case {
        const char* what;
        void (*end)(PadReaderProbe&);
    };
    const Case cases[] = {
        {"no controller left (the wait no longer arms the reader)",
         [](PadReaderProbe& probe) {
             probe.disarm();
             probe.release();
         }},
        {"controllers left, none open", [](PadReaderProbe& probe) { ASSERT_TRUE(probe.arm({})); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string why;
        std::optional<Pty> pty = Pty::open(why);
        if (!pty) GTEST_SKIP() << "no pseudo-terminal to stand in for a controller: " << why;
        PadReaderProbe probe;
        ASSERT_TRUE(probe.arm({pty->path()}));
        ASSERT_TRUE(test::poll_until([&] { return probe.files_open() == 1; }));
        EXPECT_EQ(files_of(pty->path()), 1);
        c.end(probe);
        EXPECT_TRUE(test::poll_until([&] { return probe.files_open() == 0; })) << "the file is kept open";
        EXPECT_EQ(files_of(pty->path()), 0);
    }
}

// A device file slow to open (a controller that takes its time to answer) keeps no wait of the window's
// thread: arming and disarming the reader, which the window's thread does around every wait, go on while
// the open waits.
TEST(PadReader, ASlowOpenOfADeviceFileHoldsUpNoWait) {
    std::mutex mutex;
    std::condition_variable changed;
    bool opening = false;
    bool released = false;
    PadReaderProbe probe([&](const std::string&) {
        std::unique_lock<std::mutex> lock(mutex);
        opening = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return -1;
    });
    const auto release = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };
    ASSERT_TRUE(probe.arm({"/dev/velkoran-slow-pad"}));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return opening; })) << "the file was never opened";
    }
    std::future<bool> waits = std::async(std::launch::async, [&] {
        probe.disarm();
        const bool armed = probe.arm({"/dev/velkoran-slow-pad"});
        probe.disarm();
        return armed;
    });
    const bool in_time = waits.wait_for(5s) == std::future_status::ready;
    release();
    EXPECT_TRUE(in_time) << "the window's thread waited for the open";
    EXPECT_TRUE(waits.get());
}

}  // namespace
}  // namespace velkoran
