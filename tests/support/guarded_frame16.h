#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkoran::test {

// A 16-bit frame inside guard memory: every row is padded past the width, and guard rows lie above and
// below, all holding a value that drawing into the frame must never change.
class GuardedFrame16 {
  public:
    static constexpr std::uint16_t kGuard = 0xA5C3;

    GuardedFrame16(int width, int height, std::uint16_t fill = 0, int pad_pixels = 8, int guard_rows = 2)
        : width_(width),
          height_(height),
          stride_(width + pad_pixels),
          guard_rows_(guard_rows),
          memory_(static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height + 2 * guard_rows),
                  kGuard) {
        this->fill(fill);
    }

    int width() const { return width_; }
    int height() const { return height_; }
    int pitch_bytes() const { return stride_ * 2; }
    std::uint16_t* pixels() { return memory_.data() + index(0, 0); }

    std::uint16_t at(int x, int y) const { return memory_[index(x, y)]; }
    void set(int x, int y, std::uint16_t value) { memory_[index(x, y)] = value; }
    void fill(std::uint16_t value) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x)
                set(x, y, value);
        }
    }

    // The frame's pixels, rows top first, without padding.
    std::vector<std::uint16_t> snapshot() const {
        std::vector<std::uint16_t> out;
        out.reserve(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x)
                out.push_back(at(x, y));
        }
        return out;
    }

    // How many guard cells (padding and guard rows) no longer hold the guard value.
    std::size_t damaged_guards() const {
        std::size_t damaged = 0;
        for (std::size_t i = 0; i < memory_.size(); ++i) {
            const std::ptrdiff_t row =
                static_cast<std::ptrdiff_t>(i / static_cast<std::size_t>(stride_)) - guard_rows_;
            const int column = static_cast<int>(i % static_cast<std::size_t>(stride_));
            const bool inside = row >= 0 && row < height_ && column < width_;
            if (!inside && memory_[i] != kGuard) ++damaged;
        }
        return damaged;
    }

  private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y + guard_rows_) * static_cast<std::size_t>(stride_) +
               static_cast<std::size_t>(x);
    }

    int width_;
    int height_;
    int stride_;
    int guard_rows_;
    std::vector<std::uint16_t> memory_;
};

}  // namespace velkoran::test
