#pragma once

#include <cstddef>
#include <cstdint>

namespace velkoran {

// A read position over borrowed bytes; the data source of libvorbisfile's memory callbacks.
struct MemoryCursor {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
};

// The callbacks, usable on their own: read copies what is left (at most element_size * count bytes)
// and answers whole elements; seek answers -1 and keeps the position for an unknown whence or a target
// outside 0..size; tell answers the position.
std::size_t memory_cursor_read(void* buffer, std::size_t element_size, std::size_t count, void* cursor);
int memory_cursor_seek(void* cursor, std::int64_t offset, int whence);
long memory_cursor_tell(void* cursor);

}  // namespace velkoran
