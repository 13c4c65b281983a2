#pragma once

#include <cstdint>
#include <vector>

#include "support/null_graphics_backend.h"

namespace velkoran::test {

// A graphics backend without a window: the frame is plain memory (rows `pitch_padding_bytes` wider than
// the frame, to catch code that assumes a pitch), locks can be refused, and drawing calls are counted.
// Everything else does nothing.
class MemoryGraphicsBackend final : public NullGraphicsBackend {
  public:
    explicit MemoryGraphicsBackend(int pitch_padding_bytes = 0) : padding_(pitch_padding_bytes) {}

    int frame_width() const { return width_; }
    int frame_height() const { return height_; }
    int frame_pitch() const { return width_ * 4 + padding_; }
    std::vector<std::uint8_t>& frame_bytes() { return frame_; }
    // The pixel word at (x, y).
    std::uint32_t pixel(int x, int y) const;

    bool refuse_lock = false;
    int lock_count = 0;
    int unlock_count = 0;
    int draw_frame_count = 0;
    int blit_count = 0;

    void logical_size(int* w, int* h) override;
    void output_size(int* w, int* h) override { logical_size(w, h); }
    void ensure_frame(int w, int h) override;
    bool lock_frame(void** pixels, int* pitch) override;
    void unlock_frame() override { ++unlock_count; }
    void draw_frame() override { ++draw_frame_count; }
    void blit_pixels(const void*, int, int, int, const Rect*, const Rect*, int) override { ++blit_count; }

  private:
    int padding_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> frame_;
};

}  // namespace velkoran::test
