#pragma once

#include <cstddef>

namespace velkoran {

// The heap's pages made ahead of a library's first writes into it, in one call for many pages instead of a
// fault at each first write: for a few large blocks a thread is about to ask for (a window's start), kept
// for the process; or for one burst of small ones (a frame's triangles), given back after it (WarmHeap).

// Makes about `bytes` of the calling thread's heap ready ahead, its pages made a few megabytes a call, for
// the large blocks a library is about to ask of that thread: Mesa's software driver takes a window's buffer
// and a frame's texture (about 2 MB each at 800x600) and its context's own memory from the heap, and each of
// their first writes was a fault of its own (on a virtual machine some 13 µs a page, against about 1 µs a
// page made in one call). From then on, in the whole process, blocks of up to `kLargestFromHeap` are taken
// from the heap instead of being mapped afresh, and a heap keeps up to `kKeptFree` of free memory at its end
// before it gives it back.
// Returns the bytes whose pages were made: 0 where the allocator or the system cannot (not glibc, a
// sanitizer's allocator, Linux before 5.14), and the program goes on with the pages made at their first
// write.
std::size_t make_heap_pages_ahead(std::size_t bytes);

inline constexpr std::size_t kLargestFromHeap = std::size_t{4} << 20;
inline constexpr std::size_t kKeptFree = std::size_t{32} << 20;

// Heap memory made ahead for the next allocations of the calling thread's heap (the C library's, whose
// blocks below its threshold for separate mappings come from one growing area): blocks taken from it,
// their pages made in one call for each stretch, and given back but the highest, which keeps the free
// space below it from going back to the system. The allocations that follow are cut from that space and
// write to pages already made: on a virtual machine a page made by a fault at its first write costs
// more than twice as much as one of many made in one call. `release` gives back the highest block too:
// what is still free then goes back to the system as it would have.
class WarmHeap {
  public:
    WarmHeap() = default;
    // About `bytes` of the heap, in blocks of `block` bytes. Nothing where the system cannot make pages
    // in one call (before Linux 5.14).
    explicit WarmHeap(std::size_t bytes, std::size_t block = kBlock);
    ~WarmHeap();
    WarmHeap(const WarmHeap&) = delete;
    WarmHeap& operator=(const WarmHeap&) = delete;

    void release();
    // The bytes whose pages were made.
    std::size_t made() const { return made_; }

    // Well below the C library's least threshold for mapping a block of its own (128 KB).
    static constexpr std::size_t kBlock = 64 * 1024;

  private:
    void* fence_ = nullptr;
    std::size_t made_ = 0;
};

}  // namespace velkoran
