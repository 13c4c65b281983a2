#pragma once

#include <cstddef>

namespace velkoran {

// A block of zeroed memory taken straight from the system. Fresh pages read as zero, so nothing is
// filled; its pages are made as it is taken, in one call, rather than by a fault at each first write
// (a 800x600 frame: ~8 ms of faults on a virtual machine). Where the system gives no pages the block
// comes zeroed from the heap; where nothing can be had it is empty.
class ZeroedPages {
  public:
    // How the pages are made as the block is taken.
    enum class Making {
        // In one call: the quickest for the taker, but the call holds the process's memory map, and a
        // thread that maps or protects memory meanwhile (the dynamic loader, loading a library) waits for
        // its end (0.3-0.8 ms for a 800x600 frame).
        AtOnce,
        // A write to each page: about half as long again for the taker, and nobody else waits. For a block
        // made on a thread of its own beside another thread's library loads.
        PageByPage,
    };

    ZeroedPages() = default;
    explicit ZeroedPages(std::size_t bytes, Making making = Making::AtOnce);
    ~ZeroedPages();
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    void* data() const { return data_; }
    // The bytes asked for (0 when the block is empty).
    std::size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    // Its pages were made as it was taken (not so from the heap, nor at once on a system without the call).
    bool populated() const { return populated_; }

  private:
    void release();

    void* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // null: data_ is from the heap
    std::size_t mapping_size_ = 0;
    bool populated_ = false;
};

}  // namespace velkoran
