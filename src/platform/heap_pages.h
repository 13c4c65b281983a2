#pragma once

#include <cstddef>

namespace velkoran {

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

}  // namespace velkoran
