#include "platform/zeroed_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace velkoran {

ZeroedPages::ZeroedPages(std::size_t bytes, Making making) {
    if (bytes == 0) return;
    void* raw = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        data_ = std::calloc(bytes, 1);
        size_ = data_ != nullptr ? bytes : 0;
        return;
    }
    data_ = mapping_ = raw;
    size_ = bytes;
    mapping_size_ = bytes;
    // Small pages only: a huge page has to be found whole and zeroed in one fault, which on a virtual
    // machine whose host took the free memory back costs 25-40 ms for each 2 MB instead of a fraction of
    // a millisecond (one of a game's first pictures waited for three of them). Then every page is made at
    // once, in one call, for less than faults one by one cost its first writer; the block is written
    // whole soon anyway. A system without the call (before Linux 5.14) makes them as they are written.
    madvise(mapping_, mapping_size_, MADV_NOHUGEPAGE);
    if (making == Making::AtOnce) {
        populated_ = madvise(mapping_, mapping_size_, MADV_POPULATE_WRITE) == 0;
        return;
    }
    // Each first write is a fault of its own, which holds only its page's part of the map.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    auto* const bytes_at = static_cast<volatile unsigned char*>(mapping_);
    for (std::size_t at = 0; at < mapping_size_; at += page)
        bytes_at[at] = 0;
    populated_ = true;
}

ZeroedPages::~ZeroedPages() {
    release();
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      populated_(std::exchange(other.populated_, false)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        populated_ = std::exchange(other.populated_, false);
    }
    return *this;
}

void ZeroedPages::release() {
    if (mapping_ != nullptr) {
        munmap(mapping_, mapping_size_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = 0;
    mapping_ = nullptr;
    mapping_size_ = 0;
    populated_ = false;
}

}  // namespace velkoran
