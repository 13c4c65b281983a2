#pragma once

#include <cstddef>
#include <vector>

namespace velkoran {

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
