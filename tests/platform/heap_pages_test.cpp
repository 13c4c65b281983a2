#include "platform/heap_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace velkoran {
namespace {

// The whole pages of a block that are in memory, of all its whole pages.
std::size_t heap_resident_pages(const void* data, std::size_t size, std::size_t* whole) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    *whole = end > start ? (end - start) / page : 0;
    if (*whole == 0) return 0;
    std::vector<unsigned char> pages(*whole);
    if (::mincore(reinterpret_cast<void*>(start), end - start, pages.data()) != 0) return 0;
    return static_cast<std::size_t>(
        std::count_if(pages.begin(), pages.end(), [](unsigned char flags) { return (flags & 1) != 0; }));
}

struct HeapAskOutcome {
    std::size_t made = 0;
    std::vector<std::string> faults;
};

// What a GL driver asks for after its context at 800x600: the window's buffer (its sides rounded up to
// whole tiles) and the frame's texture, then a few smaller blocks.
HeapAskOutcome blocks_asked_after(std::size_t ahead) {
    HeapAskOutcome outcome;
    outcome.made = make_heap_pages_ahead(ahead);
    if (outcome.made == 0) return outcome;
    const std::size_t sizes[] = {832 * 640 * 4 + 4096, 800 * 600 * 4 + 1024, 300 * 1024, 64 * 1024, 4096 * 3};
    std::vector<void*> blocks;
    for (const std::size_t size : sizes) {
        void* block = std::malloc(size);
        blocks.push_back(block);
        std::size_t whole = 0;
        const std::size_t resident = block != nullptr ? heap_resident_pages(block, size, &whole) : 0;
        if (block == nullptr || resident != whole)
            outcome.faults.push_back(std::to_string(size) + ": " + std::to_string(resident) + " of " +
                                     std::to_string(whole) + " pages in memory");
        // Written whole as the driver does, then read back.
        if (block != nullptr) {
            std::memset(block, 0x5a, size);
            if (static_cast<unsigned char*>(block)[size - 1] != 0x5a) outcome.faults.push_back("unwritable");
        }
    }
    for (void* block : blocks)
        std::free(block);
    return outcome;
}

TEST(HeapPagesAhead, TheBlocksTheThreadAsksForNextAreInMemoryBeforeTheirFirstWrite) {
    // The main thread's heap and another thread's (a heap of its own), each asked for in turn.
    for (const bool own_thread : {false, true}) {
        SCOPED_TRACE(own_thread ? "a thread of its own" : "the main thread");
        HeapAskOutcome outcome;
        if (own_thread) {
            std::thread([&outcome] { outcome = blocks_asked_after(std::size_t{8} << 20); }).join();
        } else {
            outcome = blocks_asked_after(std::size_t{8} << 20);
        }
        if (outcome.made == 0)
            GTEST_SKIP()
                << "the heap cannot be made ahead here (not glibc, a sanitizer's allocator, or Linux "
                   "before 5.14)";
        EXPECT_GE(outcome.made, std::size_t{8} << 20);
        EXPECT_TRUE(outcome.faults.empty()) << ::testing::PrintToString(outcome.faults);
    }
}

}  // namespace
}  // namespace velkoran
