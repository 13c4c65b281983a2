#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/null_graphics_backend.h"

namespace velkoran::test {

// A GraphicsBackend without a window: the streaming frame is a block of memory the test reads back;
// sizes, the fullscreen mode and the cursor are scripted. Everything else does nothing.
class FakeGraphicsBackend final : public NullGraphicsBackend {
  public:
    int logical_w = 800;
    int logical_h = 600;
    int output_w = 800;
    int output_h = 600;
    int fullscreen = FullscreenMode::Windowed;
    bool refuse_lock = false;
    bool cursor_shown = true;
    Rect canvas{};           // where the canvas is shown in the output; empty: the whole output
    int cursor_changes = 0;  // show_cursor calls

    int frame_w = 0;
    int frame_h = 0;
    int pitch_bytes = 0;
    std::vector<std::uint8_t> frame;  // BGRA, pitch_bytes per row
    int draws = 0;
    int clears = 0;
    bool locked = false;

    // The pixel at (x, y) of the frame as B | G << 8 | R << 16 | A << 24.
    std::uint32_t pixel(int x, int y) const {
        std::uint32_t value = 0;
        std::memcpy(
            &value,
            frame.data() + static_cast<std::size_t>(y) * pitch_bytes + static_cast<std::size_t>(x) * 4, 4);
        return value;
    }

    void logical_size(int* w, int* h) override {
        *w = logical_w;
        *h = logical_h;
    }
    void output_size(int* w, int* h) override {
        *w = output_w;
        *h = output_h;
    }
    Rect canvas_viewport() override {
        return canvas.w > 0 && canvas.h > 0 ? canvas : GraphicsBackend::canvas_viewport();
    }
    void clear(std::uint32_t) override { ++clears; }
    void ensure_frame(int w, int h) override {
        if (w == frame_w && h == frame_h) return;
        frame_w = w;
        frame_h = h;
        pitch_bytes = w * 4 + 16;  // padded rows, as real textures may have
        frame.assign(static_cast<std::size_t>(pitch_bytes) * static_cast<std::size_t>(h), 0xAB);
    }
    bool lock_frame(void** pixels, int* pitch) override {
        if (refuse_lock || frame.empty()) return false;
        locked = true;
        *pixels = frame.data();
        *pitch = pitch_bytes;
        return true;
    }
    void unlock_frame() override { locked = false; }
    void draw_frame() override { ++draws; }
    void set_fullscreen_mode(int mode) override { fullscreen = mode; }
    int fullscreen_mode() override { return fullscreen; }
    void show_cursor(bool show) override {
        cursor_shown = show;
        ++cursor_changes;
    }
    bool cursor_visible() override { return cursor_shown; }
};

}  // namespace velkoran::test
