#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/stream.h"

namespace velkoran::test {

// A ReadStream over bytes in memory that behaves like the file stream: a read that reaches the end
// returns the shorter count and leaves the stream failed until the next seek; a seek past the end
// succeeds and the next read gives nothing.
class MemoryReadStream final : public ReadStream {
  public:
    explicit MemoryReadStream(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::size_t read(void* buffer, std::size_t count) override {
        if (failed_ || count == 0) return 0;
        const std::uint64_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left));
        if (n != 0) std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        if (n < count) failed_ = true;
        return n;
    }
    bool seek(std::uint64_t offset) override {
        failed_ = false;
        position_ = offset;
        return true;
    }
    std::uint64_t size() const override { return bytes_.size(); }
    std::uint64_t remaining() override {
        if (failed_ || position_ >= bytes_.size()) return 0;
        return bytes_.size() - position_;
    }
    std::uint64_t position() const { return position_; }
    bool good() const override { return !failed_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

}  // namespace velkoran::test
