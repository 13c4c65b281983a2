#include "platform/wait_keeper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/game_folder.h"
#include "platform/game_log_budget.h"
#include "platform/log.h"
#include "platform/regular_file.h"
#include "support/deadline.h"
#include "support/gate.h"
#include "support/loader_hold.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::LogRecorder;

// A keeper that counts its calls and answers what `answer` says (keep waiting by default).
class CountingKeeper final : public WaitKeeper {
  public:
    std::function<bool(int call)> answer;
    int calls = 0;

    bool keep_waiting() override {
        ++calls;
        return answer ? answer(calls) : true;
    }
};

TEST(WaitKeeperTest, WithoutAKeeperAJobRunsOnTheCallingThread) {
    EXPECT_FALSE(wait_kept_here());
    std::thread::id ran_on;
    EXPECT_TRUE(run_kept([&] { ran_on = std::this_thread::get_id(); }));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// The job waits on a helper thread while the keeper is called, again and again, until the job is done;
// a job started from inside the keeper's call runs there, on the kept thread.
TEST(WaitKeeperTest, AKeptThreadWaitsOnAHelperWhileItsKeeperIsCalled) {
    test::run_with_deadline(std::chrono::seconds(20), [] {
        auto gate = std::make_shared<test::Gate>();
        CountingKeeper keeper;
        std::thread::id nested_on;
        keeper.answer = [&](int call) {
            run_kept([&] { nested_on = std::this_thread::get_id(); });
            if (call == 3) gate->open();
            return true;
        };
        const WaitKeeperScope scope(keeper);
        EXPECT_TRUE(wait_kept_here());
        std::thread::id ran_on;
        EXPECT_TRUE(run_kept([gate, &ran_on] {
            ran_on = std::this_thread::get_id();
            gate->pass();
        }));
        EXPECT_GE(keeper.calls, 3);
        EXPECT_NE(ran_on, std::this_thread::get_id());
        EXPECT_EQ(nested_on, std::this_thread::get_id());
        EXPECT_FALSE(wait_given_up_here());
    });
}

// What a job logs on the helper counts as it would on the kept thread: in the meter the kept thread has
// (a game's budget counting its read of a damaged file, its video decoded).
TEST(WaitKeeperTest, AJobsLinesCountInTheMeterOfTheKeptThread) {
    test::run_with_deadline(std::chrono::seconds(20), [] {
        LogRecorder recorder;
        GameLogBudget budget(50, 1000, "one frame");
        CountingKeeper keeper;
        const WaitKeeperScope scope(keeper);
        const ScopedLogMeter metered(&budget);
        std::thread::id ran_on;
        EXPECT_TRUE(run_kept([&ran_on] {
            ran_on = std::this_thread::get_id();
            log(LogLevel::Warning, "%s", std::string(60, 'h').c_str());
        }));
        EXPECT_NE(ran_on, std::this_thread::get_id());
        EXPECT_EQ(budget.exceeded(), "a flood of log lines: more than 50 bytes in one frame");
        EXPECT_FALSE(recorder.contains(LogLevel::Warning, std::string(60, 'h')));
    });
}

// The keeper gives the wait up (the game is being left): the wait ends soon after, while the job still
// waits, the job ends on its own later, and until the keeper's scope ends the thread neither waits for
// anything more nor writes a file (what it would write comes from reads that failed for that reason).
TEST(WaitKeeperTest, AGivenUpWaitEndsBeforeItsJobAndItsGameWritesNothingMore) {
    test::TempDir dir("velkoran-wait");
    const std::filesystem::path data = dir.path() / "data.bin";
    ASSERT_TRUE(disk::write_all(data, "abcdef", 6));
    test::run_with_deadline(std::chrono::seconds(20), [&] {
        auto gate = std::make_shared<test::Gate>();
        auto job_done = std::make_shared<std::atomic<bool>>(false);
        LogRecorder log;
        {
            CountingKeeper keeper;
            keeper.answer = [](int) { return false; };
            const WaitKeeperScope scope(keeper);
            EXPECT_FALSE(run_kept([gate, job_done] {
                gate->pass();
                *job_done = true;
            }));
            const int calls = keeper.calls;
            EXPECT_GE(calls, 1);
            EXPECT_FALSE(*job_done) << "the wait did not last until the job's end";
            EXPECT_TRUE(wait_given_up_here());

            bool ran = false;
            EXPECT_FALSE(run_kept([&] { ran = true; }));
            EXPECT_FALSE(ran);
            std::optional<RegularFile> file = RegularFile::open(data);
            ASSERT_TRUE(file);
            char bytes[6] = {};
            EXPECT_EQ(file->read_at(0, bytes, sizeof bytes), 0u);

            const std::filesystem::path written = dir.path() / "options.cfg";
            EXPECT_FALSE(disk::write_all(written, "x", 1));
            EXPECT_EQ(disk::open_write(written), nullptr);
            EXPECT_EQ(GameFolder(dir.path()).write_file("save.sav", "x", 1), GameFolder::Outcome::failed);
            EXPECT_FALSE(std::filesystem::exists(written));
            EXPECT_FALSE(std::filesystem::exists(dir.path() / "save.sav"));
            EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "files: " + written.string() +
                                                                     " not written: the game is being left "
                                                                     "while one of its reads waited"),
                      2);
            EXPECT_EQ(keeper.calls, calls) << "nothing more was waited for";
        }
        gate->open();
        EXPECT_TRUE(test::poll_until([&] { return job_done->load(); }))
            << "the job ran to its end on its own";
        // The next game waits and writes again.
        EXPECT_FALSE(wait_given_up_here());
        EXPECT_TRUE(disk::write_all(dir.path() / "options.cfg", "x", 1));
        CountingKeeper keeper;
        const WaitKeeperScope scope(keeper);
        bool ran = false;
        EXPECT_TRUE(run_kept([&] { ran = true; }));
        EXPECT_TRUE(ran);
    });
}

// A game being left still takes a read that a busy machine merely delays: a wait ends with its job when
// that comes before the wait could be given up.
TEST(WaitKeeperTest, AWaitThatEndsSoonIsNotGivenUp) {
    test::run_with_deadline(std::chrono::seconds(20), [] {
        auto gate = std::make_shared<test::Gate>();
        CountingKeeper keeper;
        keeper.answer = [&](int call) {
            if (call == 2) gate->open();
            return false;
        };
        const WaitKeeperScope scope(keeper);
        auto done = std::make_shared<bool>(false);
        EXPECT_TRUE(run_kept([gate, done] {
            gate->pass();
            *done = true;
        }));
        EXPECT_TRUE(*done);
        EXPECT_FALSE(wait_given_up_here());
    });
}

// A kept thread's reads go through the helper a piece at a time and give every byte, wherever they
// start and however long they are; past the end they are short, as any read.
TEST(WaitKeeperTest, ReadsOfAKeptThreadGiveEveryByte) {
    test::TempDir dir("velkoran-wait");
    std::vector<std::uint8_t> bytes((std::size_t{5} << 19) + 777);  // 2.5 MiB and a bit
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    const std::filesystem::path path = dir.path() / "archive.res";
    ASSERT_TRUE(disk::write_all(path, bytes.data(), bytes.size()));
    CountingKeeper keeper;
    const WaitKeeperScope scope(keeper);
    std::optional<RegularFile> file = RegularFile::open(path);
    ASSERT_TRUE(file);
    struct Case {
        std::uint64_t offset;
        std::size_t count, expected;
    };
    for (const Case& c : {Case{0, bytes.size(), bytes.size()}, Case{12345, (std::size_t{9} << 18), 9 << 18},
                          Case{bytes.size() - 10, 100, 10}, Case{bytes.size() + 5, 4, 0}}) {
        SCOPED_TRACE(c.offset);
        std::vector<std::uint8_t> read(c.count, 0xEE);
        ASSERT_EQ(file->read_at(c.offset, read.data(), c.count), c.expected);
        for (std::size_t i = 0; i < c.expected; ++i)
            ASSERT_EQ(read[i], bytes[c.offset + i]) << i;
    }
    const std::optional<std::vector<std::uint8_t>> whole = disk::read_all(path);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, bytes);
}

// A game's part reads its archives on a thread of its own while the window's thread loads the GL driver
// (the dynamic loader's lock held for tens of milliseconds): a thread's first kept reads, and the buffer
// they leave for its next, go on without waiting for that load; so do its later reads.
TEST(WaitKeeperTest, AThreadsFirstKeptReadsGoOnWhileALibraryLoadsElsewhere) {
    test::TempDir dir("velkoran-wait");
    std::vector<std::uint8_t> bytes((std::size_t{3} << 19) + 5);  // more than one piece
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 40503u >> 8);
    const std::filesystem::path path = dir.path() / "archive.res";
    ASSERT_TRUE(disk::write_all(path, bytes.data(), bytes.size()));
    std::optional<RegularFile> file = RegularFile::open(path);
    ASSERT_TRUE(file);
    // Threads are made before the load begins: making one waits for the loader.
    reserve_wait_helper();
    test::Gate begin;
    std::atomic<bool> read_whole{false};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        begin.pass();
        CountingKeeper keeper;
        const WaitKeeperScope scope(keeper);
        bool whole = true;
        for (int round = 0; round < 2; ++round) {
            std::vector<std::uint8_t> read(bytes.size());
            whole = file->read_at(0, read.data(), read.size()) == read.size() && read == bytes && whole;
        }
        read_whole = whole;
        done = true;
    });
    test::LoaderHold hold;
    if (!hold.start()) {
        begin.open();
        reader.join();
        GTEST_SKIP() << hold.failure();
    }
    begin.open();
    // The hold lets go by itself after a while: a read that waited for the load ends then, too late.
    EXPECT_TRUE(test::poll_until([&] { return done.load(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(hold.held()) << "the reads waited for the library's load";
    hold.release();
    reader.join();
    EXPECT_TRUE(read_whole);
}

}  // namespace
}  // namespace velkoran
