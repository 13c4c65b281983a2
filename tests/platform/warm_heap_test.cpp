#include "platform/heap_pages.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace velkoran {
namespace {

constexpr std::size_t kBytes = 8u << 20;
// Sizes a driver asks for, from blocks just under the threshold for mappings to small records.
constexpr std::size_t kBlocks[] = {100000, WarmHeap::kBlock, 4096, 256};
constexpr const char* kMeasure = "VELKORAN_WARM_HEAP_MEASURE";

// Pages this thread faulted in so far.
long thread_faults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// Blocks of the heap as a driver takes them while it draws (`bytes` in all), each written whole; the pages
// faulted in meanwhile. Given back by `release`.
struct Taken {
    std::vector<void*> blocks;
    long faults = 0;

    void take(std::size_t bytes, std::size_t block) {
        blocks.reserve(bytes / block + 1);
        const long before = thread_faults();
        for (std::size_t at = 0; at < bytes; at += block) {
            void* taken = std::malloc(block);
            if (taken == nullptr) std::abort();
            std::memset(taken, 0x5a, block);
            blocks.push_back(taken);
        }
        faults = thread_faults() - before;
    }
    void release() {
        for (void* taken : blocks)
            std::free(taken);
        blocks.clear();
    }
};

// In a process of its own (this program run again, before `main`), whose heap no other test has used:
// for each size, the faults of the allocations without a warm heap, then with one, the bytes it made,
// and how far the heap's end lies from where it was without, once everything is given back.
[[maybe_unused]] const bool kMeasured = [] {
    if (std::getenv(kMeasure) == nullptr) return false;
    for (const std::size_t block : kBlocks) {
        Taken cold;
        cold.take(kBytes, block);
        cold.release();
        const char* const end_without = static_cast<const char*>(sbrk(0));
        Taken warmed;
        std::size_t made = 0;
        {
            WarmHeap warm(kBytes + kBytes / 8);
            made = warm.made();
            warmed.take(kBytes, block);
        }
        warmed.release();
        const long beyond = static_cast<const char*>(sbrk(0)) - end_without;
        std::printf("%zu %ld %ld %zu %ld\n", block, cold.faults, warmed.faults, made, beyond);
    }
    std::fflush(stdout);
    std::_Exit(0);
}();

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif

TEST(WarmHeap, TheAllocationsAfterItWriteToPagesMadeAheadAndWhatIsLeftGoesBackAsWithout) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator is not the C library's heap";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        setenv(kMeasure, "1", 1);
        execl("/proc/self/exe", "warm-heap", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;

    const long pages = static_cast<long>(kBytes / static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    std::size_t at = 0;
    for (const std::size_t expected : kBlocks) {
        std::size_t block = 0;
        long cold = 0;
        long warm = 0;
        std::size_t made = 0;
        long beyond = 0;
        int used = 0;
        ASSERT_EQ(std::sscanf(text.c_str() + at, "%zu %ld %ld %zu %ld\n%n", &block, &cold, &warm, &made,
                              &beyond, &used),
                  5)
            << text;
        at += static_cast<std::size_t>(used);
        SCOPED_TRACE(block);
        EXPECT_EQ(block, expected);
        if (made == 0) GTEST_SKIP() << "the system makes pages only as they are written";
        EXPECT_GE(made, kBytes);
        // Without: a fault at the first write of each fresh page. With: next to none.
        EXPECT_GT(cold, pages / 2) << "of " << pages << " pages";
        EXPECT_LT(warm, pages / 20) << "of " << pages << " pages";
        // Given back, the heap ends where it did without: nothing made ahead is held on to (small blocks
        // freed last wait in the C library's caches of their size, wherever they lie).
        if (block >= 4096) {
            EXPECT_LE(beyond, static_cast<long>(2 * WarmHeap::kBlock));
        }
    }
}

TEST(WarmHeap, NothingAskedMakesNothingAndReleaseTwiceIsHarmless) {
    WarmHeap none(0);
    EXPECT_EQ(none.made(), 0u);
    none.release();
    WarmHeap some(WarmHeap::kBlock * 3);
    some.release();
    some.release();
}

}  // namespace
}  // namespace velkoran
