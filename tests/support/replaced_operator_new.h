#pragma once

// The test program's own global operator new and delete, for a test that watches its heap or makes an
// allocation fail. Included by one file of a test program only (the operators are the whole program's),
// which defines kHeapWatch. Every form without an alignment is replaced, each delete with it: under the
// sanitizers, whose runtime has its own of every form, a block allocated by a form left out would be freed
// by ours (a mismatch, as a sorted range's temporary buffer of the nothrow form was). Out of line, where
// the compiler cannot mistake the pairs for mismatched ones.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace velkoran::test {

// What the test program watches; a null member watches nothing.
struct HeapWatch {
    // Before an allocation of `size` bytes: false fails it, as when memory runs out.
    bool (*allows)(std::size_t size) = nullptr;
    // After an allocation, and before a block is freed.
    void (*took)(void* block) = nullptr;
    void (*gives_back)(void* block) = nullptr;
};

// Defined by the file that includes this header, with constant members: in place before the first
// allocation.
extern const HeapWatch kHeapWatch;

inline void* watched_allocation(std::size_t size) noexcept {
    if (kHeapWatch.allows != nullptr && !kHeapWatch.allows(size)) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr && kHeapWatch.took != nullptr) kHeapWatch.took(block);
    return block;
}

inline void watched_release(void* block) noexcept {
    if (block == nullptr) return;
    if (kHeapWatch.gives_back != nullptr) kHeapWatch.gives_back(block);
    std::free(block);
}

}  // namespace velkoran::test

[[gnu::noinline]] void* operator new(std::size_t size) {
    if (void* block = velkoran::test::watched_allocation(size)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    if (void* block = velkoran::test::watched_allocation(size)) return block;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return velkoran::test::watched_allocation(size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return velkoran::test::watched_allocation(size);
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    velkoran::test::watched_release(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
    velkoran::test::watched_release(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    velkoran::test::watched_release(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
    velkoran::test::watched_release(block);
}
[[gnu::noinline]] void operator delete(void* block, const std::nothrow_t&) noexcept {
    velkoran::test::watched_release(block);
}
[[gnu::noinline]] void operator delete[](void* block, const std::nothrow_t&) noexcept {
    velkoran::test::watched_release(block);
}
