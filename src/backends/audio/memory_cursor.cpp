/*
 * Reads and seeks over a byte range described by a MemoryCursor through fread, fseek and ftell
 * shaped functions that take the cursor as void*, so they fit callback slots such as FFmpeg's.
 * Reading copies at most the bytes between position and size and advances; seeking moves only
 * within 0 to size.
 */
#include "backends/audio/memory_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

namespace velkoran {

// Returns whole elements read. Example: element size 4, count 3, 10 bytes left copies and consumes
// 10 bytes but returns 2. A zero element size or null cursor returns 0.
std::size_t memory_cursor_read(void* buffer, std::size_t element_size, std::size_t count, void* cursor) {
    auto* c = static_cast<MemoryCursor*>(cursor);
    if (element_size == 0 || c == nullptr) return 0;
    const std::uint64_t left = c->position < c->size ? c->size - c->position : 0;
    const std::uint64_t wanted = count > std::numeric_limits<std::uint64_t>::max() / element_size
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : static_cast<std::uint64_t>(element_size) * count;
    const std::uint64_t n = std::min(wanted, left);
    if (n > 0) std::memcpy(buffer, c->data + c->position, static_cast<std::size_t>(n));
    c->position += n;
    return static_cast<std::size_t>(n / element_size);
}

int memory_cursor_seek(void* cursor, std::int64_t offset, int whence) {
    auto* c = static_cast<MemoryCursor*>(cursor);
    if (c == nullptr) return -1;
    std::int64_t base = 0;
    switch (whence) {
        case SEEK_SET:
            base = 0;
            break;
        case SEEK_CUR:
            base = static_cast<std::int64_t>(c->position);
            break;
        case SEEK_END:
            base = static_cast<std::int64_t>(c->size);
            break;
        default:
            return -1;
    }
    // The sizes here stay far below 2^63, so only the offset can push the sum out of range.
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) ||
        (offset < 0 && base < std::numeric_limits<std::int64_t>::min() - offset)) {
        return -1;
    }
    const std::int64_t target = base + offset;
    // Seeking exactly to size is allowed; beyond it or below 0 fails and leaves the position
    // unchanged.
    if (target < 0 || static_cast<std::uint64_t>(target) > c->size) return -1;
    c->position = static_cast<std::uint64_t>(target);
    return 0;
}

long memory_cursor_tell(void* cursor) {
    const auto* c = static_cast<const MemoryCursor*>(cursor);
    // A null cursor answers -1, as ftell does on failure.
    return c == nullptr ? -1 : static_cast<long>(c->position);
}

}  // namespace velkoran
