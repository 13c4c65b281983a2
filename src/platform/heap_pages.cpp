#include "platform/heap_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace velkoran {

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
        const auto start = (reinterpret_cast<std::uintptr_t>(piece) + page - 1) / page * page;
        const auto end = (reinterpret_cast<std::uintptr_t>(piece) + kPiece) / page * page;
        if (end <= start || madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0)
            break;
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

}  // namespace velkoran
