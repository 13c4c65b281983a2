// The scripts' timers: changes wait for the next tick, due timers fire once per tick in name order, a
// timer far overdue waits one tick, and a scene change forgets everything.
#include "engines/tamrel/world/script_timers.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/replaced_operator_new.h"

namespace {

// The heap's live bytes and their peak since the last reset, counted while `counting` is set.
std::atomic<bool> counting{false};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
std::atomic<std::int64_t> frees{0};

void took(void* block) {
    if (!counting.load()) return;
    const std::int64_t now = live_bytes += static_cast<std::int64_t>(malloc_usable_size(block));
    std::int64_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
}

void gives_back(void* block) {
    if (!counting.load()) return;
    live_bytes -= static_cast<std::int64_t>(malloc_usable_size(block));
    ++frees;
}

}  // namespace

// The test program's operator new, so that a test can watch what the timers hold.
const velkoran::test::HeapWatch velkoran::test::kHeapWatch{nullptr, took, gives_back};

namespace tamrel {
namespace {

// Ticks the timers at each clock value and says what fired, "clock:function" per firing.
class TimerRun {
  public:
    explicit TimerRun(ScriptTimers& timers) : timers_(timers) {}

    // `during` runs inside every firing, as a handler would.
    void tick(std::int32_t clock_ms) {
        timers_.tick(clock_ms, [&](std::string_view function) {
            fired.push_back(std::to_string(clock_ms) + ":" + std::string(function));
            if (during) during(function);
        });
    }

    std::vector<std::string> fired;
    std::function<void(std::string_view)> during;

  private:
    ScriptTimers& timers_;
};

TEST(ScriptTimersTest, TheScriptsCases) {
    struct Row {
        const char* what;
        std::function<void(ScriptTimers&)> queue;  // before the first tick
        std::vector<std::int32_t> clocks;
        std::vector<std::string> fired;
    };
    const Row rows[] = {
        {"SetTimer(T, 50) applied at 1016: due after 1516, then 500 ms after each firing",
         [](ScriptTimers& t) { t.set_timer("T", 500); },
         {1016, 1500, 1516, 1517, 1700, 2017, 2018, 2518},
         {"1517:Click_T", "2018:Click_T"}},
        {"an interval of 0 fires on every tick whose clock moved",
         [](ScriptTimers& t) { t.set_timer("Z", 0); },
         {100, 100, 101, 101, 130},
         {"101:Click_Z", "130:Click_Z"}},
        {"a negative value removes the timer like a kill",
         [](ScriptTimers& t) {
             t.set_timer("T", 10);
             t.set_timer("T", -10);
         },
         {0, 50, 100},
         {}},
        {"set then kill in one handler leaves no timer",
         [](ScriptTimers& t) {
             t.set_timer("T", 10);
             t.kill_timer("T");
         },
         {0, 50},
         {}},
        {"setting again restarts the period",
         [](ScriptTimers& t) {
             t.set_timer("T", 1000);
             t.set_timer("T", 20);
         },
         {0, 21, 42},
         {"21:Click_T", "42:Click_T"}},
        {"due in the same tick: name order, a name before the longer names it begins",
         [](ScriptTimers& t) {
             t.set_timer("b", 5);
             t.set_timer("ab", 5);
             t.set_timer("a", 5);
             t.set_timer("\xd0\x90", 5);  // a Cyrillic name sorts by its bytes, after ASCII
         },
         {0, 10},
         {"10:Click_a", "10:Click_ab", "10:Click_b", "10:Click_\xd0\x90"}},
        {"after a 15 s stall a due timer waits for the next tick that moves the clock",
         [](ScriptTimers& t) { t.set_timer("T", 100); },
         {0, 15100, 15100, 15101, 15150, 15202},
         {"15101:Click_T", "15202:Click_T"}},
        {"exactly 10 s overdue still fires",
         [](ScriptTimers& t) { t.set_timer("T", 100); },
         {0, 10100},
         {"10100:Click_T"}},
        {"an empty name drops itself and the rest of the batch",
         [](ScriptTimers& t) {
             t.set_timer("a", 10);
             t.set_timer("", 10);
             t.set_timer("b", 10);
         },
         {0, 11},
         {"11:Click_a"}},
        {"the clock wraps like an int32",
         [](ScriptTimers& t) { t.set_timer("W", 100); },
         {INT32_MAX - 50, INT32_MIN + 60},
         {std::to_string(INT32_MIN + 60) + ":Click_W"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptTimers timers;
        TimerRun run(timers);
        row.queue(timers);
        EXPECT_EQ(timers.timer_count(), 0u) << "nothing applies before the tick";
        for (std::int32_t clock : row.clocks)
            run.tick(clock);
        EXPECT_EQ(run.fired, row.fired);
    }
}

TEST(ScriptTimersTest, HandlersChangesWaitForTheNextTick) {
    ScriptTimers timers;
    TimerRun run(timers);
    timers.set_timer("a", 10);
    timers.set_timer("b", 10);
    run.tick(0);
    // "a" kills itself and "b"; "b" still fires in this tick, neither fires after.
    run.during = [&](std::string_view function) {
        if (function == "Click_a") {
            timers.kill_timer("a");
            timers.kill_timer("b");
            timers.set_timer("c", 0);
        }
    };
    run.tick(20);
    EXPECT_EQ(timers.pending_count(), 3u);
    run.during = nullptr;
    run.tick(40);
    run.tick(41);
    EXPECT_EQ(run.fired, (std::vector<std::string>{"20:Click_a", "20:Click_b", "41:Click_c"}));
    EXPECT_EQ(timers.timer_count(), 1u);
}

// A loop of changes to one timer queues one change, the last, which the tick applies as it would all of
// them in order.
TEST(ScriptTimersTest, ChangesOfOneTimerInARowQueueOne) {
    ScriptTimers timers;
    TimerRun run(timers);
    for (int i = 0; i < 100000; ++i) {
        timers.set_timer("a", i % 7);
        timers.kill_timer("a");
    }
    timers.set_timer("a", 10);
    timers.set_timer("b", 10);
    timers.kill_timer("b");
    timers.set_timer("a", 20);
    EXPECT_EQ(timers.pending_count(), 3u);
    run.tick(0);
    ASSERT_EQ(timers.timer_count(), 1u);
    EXPECT_EQ(timers.find("a")->interval_ms, 20);
    run.tick(21);
    EXPECT_EQ(run.fired, std::vector<std::string>{"21:Click_a"});
}

// A game may queue a million changes of distinct long names in one frame: applying them makes the
// timers of the names the changes hold, without a second copy of each name meanwhile.
TEST(ScriptTimersTest, ApplyingChangesHoldsEachNameOnce) {
    constexpr int kTimers = 20000;
    const std::string pad(240, 'x');
    ScriptTimers timers;
    for (int i = 0; i < kTimers; ++i)
        timers.set_timer(pad + std::to_string(i), 1000);
    live_bytes = 0;
    peak_bytes = 0;
    counting = true;
    timers.tick(0, nullptr);
    counting = false;
    ASSERT_EQ(timers.timer_count(), static_cast<std::size_t>(kTimers));
    // The timers' own records (a map's node each) and nothing of the size of a name.
    EXPECT_LT(peak_bytes.load(), std::int64_t{kTimers} * 160) << "the names were copied";
}

// What the game's timers count toward its memory: the bytes of every name a timer or a queued change
// holds, each copy once, as changes come, apply, replace, kill and are forgotten.
TEST(ScriptTimersTest, NameBytesFollowTheCopiesHeld) {
    ScriptTimers timers;
    const struct {
        const char* what;
        std::function<void(ScriptTimers&)> step;
        std::uint64_t bytes;
    } steps[] = {
        {"two changes queued", [](ScriptTimers& t) { t.set_timer("alpha", 10), t.set_timer("bb", 10); }, 7},
        {"a change of the last one replaces it", [](ScriptTimers& t) { t.set_timer("bb", 20); }, 7},
        {"applied: the timers hold the names", [](ScriptTimers& t) { t.tick(0, nullptr); }, 7},
        {"a change of a timer queued", [](ScriptTimers& t) { t.set_timer("alpha", 30); }, 12},
        {"applied to the timer there", [](ScriptTimers& t) { t.tick(1, nullptr); }, 7},
        {"a kill queued", [](ScriptTimers& t) { t.kill_timer("bb"); }, 9},
        {"applied", [](ScriptTimers& t) { t.tick(2, nullptr); }, 5},
        {"a kill of no timer", [](ScriptTimers& t) { t.kill_timer("zzz"), t.tick(3, nullptr); }, 5},
        {"a batch cut by an empty name",
         [](ScriptTimers& t) { t.set_timer("", 5), t.set_timer("lost", 5), t.tick(4, nullptr); }, 5},
        {"a scene change", [](ScriptTimers& t) { t.set_timer("q", 1), t.clear(); }, 0},
    };
    for (const auto& s : steps) {
        s.step(timers);
        EXPECT_EQ(timers.name_bytes(), s.bytes) << s.what;
    }
}

// A game may keep a hundred thousand timers of long names: forgetting them (a scene change, the end of the
// game) gives back a few blocks, not one per timer, and a tick where none is due or a look at the next due
// time takes nothing.
TEST(ScriptTimersTest, ManyTimersGoInAFewFrees) {
    constexpr int kTimers = 100000;
    const std::string pad(40, 'x');
    auto timers = std::make_unique<ScriptTimers>();
    for (int i = 0; i < kTimers; ++i)
        timers->set_timer(pad + std::to_string(i), 1000000);
    timers->tick(0, nullptr);
    ASSERT_EQ(timers->timer_count(), static_cast<std::size_t>(kTimers));
    frees = 0;
    live_bytes = 0;
    counting = true;
    timers->tick(10, [](std::string_view) { ADD_FAILURE() << "nothing is due"; });
    EXPECT_EQ(timers->ms_to_next_due(10), std::optional<std::uint32_t>(999991));
    EXPECT_EQ(frees.load(), 0) << "a tick with nothing due";
    timers->clear();
    EXPECT_LT(frees.load(), 16) << "a scene change";
    ASSERT_EQ(timers->timer_count(), 0u);
    for (int i = 0; i < kTimers; ++i)
        timers->set_timer(pad + std::to_string(i), 1000000);
    timers->tick(20, nullptr);
    frees = 0;
    timers.reset();
    counting = false;
    EXPECT_LT(frees.load(), 16) << "the end of a game";
}

// A scene that was not entered takes back the changes its scripts queued, and only those: a change of the
// timer queued last before keeps its value as it was.
TEST(ScriptTimersTest, ARollBackDropsTheChangesQueuedSinceItsMark) {
    ScriptTimers timers;
    TimerRun run(timers);
    timers.set_timer("a", 10);
    timers.set_timer("b", 20);
    const std::uint64_t bytes = timers.name_bytes();
    const ScriptTimers::Mark mark = timers.mark();
    timers.set_timer("b", 500);
    timers.set_timer("level", 30);
    timers.kill_timer("a");
    timers.roll_back(mark);
    ASSERT_EQ(timers.pending_count(), 2u);
    EXPECT_EQ(timers.queued_changes()[1].name, "b");
    EXPECT_EQ(timers.queued_changes()[1].value, 20);
    EXPECT_EQ(timers.name_bytes(), bytes);
    run.tick(0);
    run.tick(11);
    run.tick(21);
    EXPECT_EQ(run.fired, (std::vector<std::string>{"11:Click_a", "21:Click_b"}));
    EXPECT_FALSE(timers.find("level"));
}

TEST(ScriptTimersTest, ClearForgetsTimersAndQueuedChanges) {
    ScriptTimers timers;
    TimerRun run(timers);
    timers.set_timer("a", 10);
    run.tick(0);
    timers.set_timer("b", 10);
    timers.clear();
    EXPECT_EQ(timers.timer_count(), 0u);
    EXPECT_EQ(timers.pending_count(), 0u);
    run.tick(50);
    run.tick(100);
    EXPECT_TRUE(run.fired.empty());
    timers.kill_timer("nobody");
    run.tick(150);  // a kill without a timer does nothing
    EXPECT_EQ(timers.timer_count(), 0u);
}

}  // namespace
}  // namespace tamrel
