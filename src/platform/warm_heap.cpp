#include "platform/warm_heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace velkoran {

namespace {

// The whole pages inside [begin, end) made in one call; the bytes made.
std::size_t make_pages(std::uintptr_t begin, std::uintptr_t end, std::uintptr_t page) {
    begin = (begin + page - 1) / page * page;
    end = end / page * page;
    if (end <= begin) return 0;
    return madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) == 0 ? end - begin : 0;
}

}  // namespace

WarmHeap::WarmHeap(std::size_t bytes, std::size_t block) {
    if (bytes == 0 || block == 0) return;
    const long page_size = sysconf(_SC_PAGESIZE);
    if (page_size <= 0) return;
    const auto page = static_cast<std::uintptr_t>(page_size);
    std::vector<std::uintptr_t> blocks;
    const std::size_t count = (bytes + block - 1) / block;
    blocks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        void* taken = std::malloc(block);
        if (taken == nullptr) break;
        blocks.push_back(reinterpret_cast<std::uintptr_t>(taken));
    }
    if (blocks.empty()) return;
    std::sort(blocks.begin(), blocks.end());
    // Blocks next to each other (a block's header between them) make one stretch.
    constexpr std::uintptr_t kHeader = 64;
    std::uintptr_t begin = blocks.front();
    std::uintptr_t end = begin + block;
    bool made_any = true;
    for (std::size_t i = 1; i <= blocks.size() && made_any; ++i) {
        if (i < blocks.size() && blocks[i] >= end && blocks[i] - end <= kHeader) {
            end = blocks[i] + block;
            continue;
        }
        const std::size_t made = make_pages(begin, end, page);
        // A system without the call makes none: the rest is not tried.
        made_any = made > 0 || end - begin < 2 * page;
        made_ += made;
        if (i < blocks.size()) {
            begin = blocks[i];
            end = begin + block;
        }
    }
    fence_ = reinterpret_cast<void*>(blocks.back());
    blocks.pop_back();
    for (const std::uintptr_t taken : blocks)
        std::free(reinterpret_cast<void*>(taken));
}

WarmHeap::~WarmHeap() {
    release();
}

void WarmHeap::release() {
    std::free(fence_);
    fence_ = nullptr;
}

}  // namespace velkoran
