#include "platform/heap_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

std::size_t make_heap_pages_ahead(std::size_t bytes) {
#if defined(__GLIBC__) && defined(MADV_POPULATE_WRITE)
    // Taken in pieces below the mapping threshold, so that they come from the heap's end, then given back
    // to it: the heap keeps them, made, for the blocks asked for next.
    constexpr std::size_t kPiece = std::size_t{2} << 20;
    std::array<void*, kKeptFree / kPiece / 2> pieces{};
    if (bytes == 0) return 0;
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargestFromHeap)) != 1 ||
        mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFree)) != 1)
        return 0;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    std::size_t count = 0;
    std::size_t made = 0;
    while (made < bytes && count < pieces.size()) {
        void* piece = std::malloc(kPiece);
        if (piece == nullptr) break;
        pieces[count++] = piece;
        // The piece's whole pages; the allocator has written the ones its bounds lie in.
        const auto start = reinterpret_cast<std::uintptr_t>(piece);
        if (make_pages(start, start + kPiece, page) == 0) break;
        made += kPiece;
    }
    // The last first: each piece joins the free end as it is given back.
    while (count > 0)
        std::free(pieces[--count]);
    return made;
#else
    (void)bytes;
    return 0;
#endif
}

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
