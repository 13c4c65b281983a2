#pragma once

#include <cstddef>

namespace velkoran {

// A block of zeroed memory taken straight from the system. Fresh pages read as zero, so nothing is
// filled; a block of a megabyte or more is asked for in huge pages, where its first writes cost one
// fault per 2 MB instead of one per 4 KB (a 800x600 frame: ~0.2 ms instead of ~8 ms on a virtual
// machine). Where the system gives no pages the block comes zeroed from the heap; where nothing can be
// had it is empty.
class ZeroedPages {
  public:
    ZeroedPages() = default;
    explicit ZeroedPages(std::size_t bytes);
    ~ZeroedPages();
    ZeroedPages(ZeroedPages&& other) noexcept;
    ZeroedPages& operator=(ZeroedPages&& other) noexcept;
    ZeroedPages(const ZeroedPages&) = delete;
    ZeroedPages& operator=(const ZeroedPages&) = delete;

    void* data() const { return data_; }
    // The bytes asked for (0 when the block is empty).
    std::size_t size() const { return size_; }
    bool empty() const { return data_ == nullptr; }
    // The block was asked for in huge pages (the system may still give small ones).
    bool huge() const { return huge_; }

  private:
    void release();

    void* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr;  // null: data_ is from the heap
    std::size_t mapping_size_ = 0;
    bool huge_ = false;
};

}  // namespace velkoran
