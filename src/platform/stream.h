#pragma once

#include <cstddef>
#include <cstdint>

namespace velkoran {

// A sequential, seekable reader of a file with a size known at open.
class ReadStream {
  public:
    virtual ~ReadStream() = default;
    // Reads up to `count` bytes and returns how many were read. A read that reaches the end returns the
    // shorter count and leaves the stream failed (later reads give 0) until the next seek.
    virtual std::size_t read(void* buffer, std::size_t count) = 0;
    // Clears every state flag, then moves to `offset` from the start; true when the stream is usable.
    virtual bool seek(std::uint64_t offset) = 0;
    // The size recorded at open.
    virtual std::uint64_t size() const = 0;
    // The bytes between the position and the end (0 once a read has failed), so that a reader can refuse
    // a count that cannot fit before it allocates. A stream that cannot tell its position answers its
    // size, which still bounds every count.
    virtual std::uint64_t remaining() { return size(); }
    // Neither failed nor bad (the end-of-file flag alone does not count).
    virtual bool good() const = 0;
};

// A writer of a file that was created or truncated at open.
class WriteStream {
  public:
    virtual ~WriteStream() = default;
    // Returns `count` on success, 0 on failure (and for a count of 0).
    virtual std::size_t write(const void* buffer, std::size_t count) = 0;
    virtual bool good() const = 0;
    virtual void flush() = 0;
};

}  // namespace velkoran
