#include "platform/zeroed_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace velkoran {
namespace {

bool all_zero(const ZeroedPages& block) {
    const auto* bytes = static_cast<const unsigned char*>(block.data());
    for (std::size_t i = 0; i < block.size(); ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// Whether every page of the block is in memory.
bool resident(const ZeroedPages& block) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(block.data()) / page * page;
    const std::size_t length = reinterpret_cast<std::uintptr_t>(block.data()) + block.size() - start;
    std::vector<unsigned char> pages((length + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(start), length, pages.data()) != 0) return false;
    return std::all_of(pages.begin(), pages.end(), [](unsigned char flags) { return (flags & 1) != 0; });
}

TEST(ZeroedPages, EverySizeComesZeroedWritableAndInMemoryBeforeItsFirstWrite) {
    constexpr std::size_t kMegabyte = std::size_t{1} << 20;
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    const std::size_t sizes[] = {
        1, 4095, 4096, kMegabyte - 1, kMegabyte, 800 * 600 * 4, kHugePage, kHugePage + 1, 3 * kMegabyte + 5};
    for (const ZeroedPages::Making making : {ZeroedPages::Making::AtOnce, ZeroedPages::Making::PageByPage}) {
        const bool by_page = making == ZeroedPages::Making::PageByPage;
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(std::string(by_page ? "page by page, " : "at once, ") + std::to_string(size));
            ZeroedPages block(size, making);
            ASSERT_FALSE(block.empty());
            EXPECT_EQ(block.size(), size);
            // Made page by page on every system: the last page too.
            if (by_page) {
                EXPECT_TRUE(block.populated());
            }
            // Made as the block was taken: its first writer waits for no page.
            if (block.populated()) {
                EXPECT_TRUE(resident(block));
            }
            EXPECT_TRUE(all_zero(block));
            // Every byte asked for is there to write, the last one included.
            std::memset(block.data(), 0xab, size);
            EXPECT_EQ(static_cast<unsigned char*>(block.data())[size - 1], 0xab);
        }
    }
    // Where the system can make the pages at once (Linux 5.14 and later) they are made.
    struct utsname system {};
    ASSERT_EQ(::uname(&system), 0);
    int major = 0;
    int minor = 0;
    if (std::sscanf(system.release, "%d.%d", &major, &minor) != 2 || major < 5 || (major == 5 && minor < 14))
        GTEST_SKIP() << "the kernel " << system.release << " makes pages only as they are written";
    EXPECT_TRUE(ZeroedPages(kHugePage).populated());
    EXPECT_TRUE(ZeroedPages(4096).populated());
}

TEST(ZeroedPages, NothingAskedIsEmptyAndAMoveHandsTheBlockOver) {
    const ZeroedPages none(0);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);

    ZeroedPages first(800 * 600 * 4);
    static_cast<std::uint32_t*>(first.data())[7] = 0xff00ff00u;
    void* const block = first.data();
    ZeroedPages second(std::move(first));
    EXPECT_TRUE(first.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.data(), block);
    EXPECT_EQ(static_cast<std::uint32_t*>(second.data())[7], 0xff00ff00u);

    // Assigning a new block gives the old one back and leaves the new one zeroed.
    second = ZeroedPages(4096);
    EXPECT_EQ(second.size(), 4096u);
    EXPECT_TRUE(all_zero(second));
    ZeroedPages& same = second;  // through a reference, as a self-move comes about in real code
    second = std::move(same);
    EXPECT_EQ(second.size(), 4096u);
}

}  // namespace
}  // namespace velkoran
