/*
 * Appends each successful write to the public byte vector; with fail set, every write returns 0
 * and good() answers false.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "platform/stream.h"

namespace velkoran::test {

// A WriteStream into memory; `fail` makes every write fail.
class MemoryWriteStream final : public WriteStream {
  public:
    std::vector<std::uint8_t> bytes;
    bool fail = false;

    std::size_t write(const void* buffer, std::size_t count) override {
        // A zero-length write returns 0 even when the stream is not failing.
        if (fail || count == 0) return 0;
        const auto* data = static_cast<const std::uint8_t*>(buffer);
        bytes.insert(bytes.end(), data, data + count);
        return count;
    }
    bool good() const override { return !fail; }
    void flush() override {}
};

}  // namespace velkoran::test
