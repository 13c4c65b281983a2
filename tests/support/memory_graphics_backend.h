#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/null_graphics_backend.h"

namespace velkoran::test {

// A graphics backend without a window: the frame is plain memory (rows `pitch_padding_bytes` wider than
// the frame, to catch code that assumes a pitch), locks can be refused, drawing calls are counted and, on
// request, the frame calls are recorded in order by name ("ensure_frame", "lock_frame", "unlock_frame",
// "clear", "draw_frame", "present"). Everything else does nothing.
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
    bool record_calls = false;  // off by default: benchmarks present millions of frames
    std::vector<std::string> calls;

    void logical_size(int* w, int* h) override;
    void output_size(int* w, int* h) override { logical_size(w, h); }
    void clear(std::uint32_t) override { record("clear"); }
    void present() override { record("present"); }
    void ensure_frame(int w, int h) override;
    bool lock_frame(void** pixels, int* pitch) override;
    void unlock_frame() override {
        ++unlock_count;
        record("unlock_frame");
    }
    void draw_frame() override {
        ++draw_frame_count;
        record("draw_frame");
    }
    void blit_pixels(const void*, int, int, int, const Rect*, const Rect*, int) override { ++blit_count; }

  private:
    void record(const char* name) {
        if (record_calls) calls.emplace_back(name);
    }

    int padding_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> frame_;
};

}  // namespace velkoran::test
