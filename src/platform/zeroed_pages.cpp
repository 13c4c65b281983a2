#include "platform/zeroed_pages.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace velkoran {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Smaller blocks are rounded up to whole 4 KB pages only: a huge page would waste more than it saves.
constexpr std::size_t kHugeFrom = std::size_t{1} << 20;

}  // namespace

ZeroedPages::ZeroedPages(std::size_t bytes) {
    if (bytes == 0) return;
    const bool huge = bytes >= kHugeFrom && bytes <= SIZE_MAX - 2 * kHugePage;
    // A huge page needs a 2 MB-aligned range: map one page more and give back what lies outside.
    const std::size_t length = huge ? (bytes + kHugePage - 1) / kHugePage * kHugePage : bytes;
    const std::size_t asked = huge ? length + kHugePage : length;
    void* raw = mmap(nullptr, asked, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        data_ = std::calloc(bytes, 1);
        size_ = data_ != nullptr ? bytes : 0;
        return;
    }
    if (!huge) {
        data_ = mapping_ = raw;
        size_ = bytes;
        mapping_size_ = asked;
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(static_cast<std::uintptr_t>(kHugePage) - 1);
    const std::size_t head = aligned - start;
    if (head > 0) munmap(raw, head);
    const std::size_t tail = asked - head - length;
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
    data_ = mapping_ = reinterpret_cast<void*>(aligned);
    size_ = bytes;
    mapping_size_ = length;
    // Only advice: without transparent huge pages the block is still there, in small pages.
    madvise(mapping_, mapping_size_, MADV_HUGEPAGE);
    huge_ = true;
}

ZeroedPages::~ZeroedPages() {
    release();
}

ZeroedPages::ZeroedPages(ZeroedPages&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)),
      huge_(std::exchange(other.huge_, false)) {}

ZeroedPages& ZeroedPages::operator=(ZeroedPages&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
        huge_ = std::exchange(other.huge_, false);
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
    huge_ = false;
}

}  // namespace velkoran
