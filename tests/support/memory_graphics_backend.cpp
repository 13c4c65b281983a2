/*
 * Implements the memory backend's frame and its bookkeeping: ensure_frame sizes a zeroed buffer
 * whose rows are frame_pitch bytes, lock_frame hands that buffer out, and unlock_frame copies it
 * into a capture buffer named earlier by set_frame_source. Each frame call bumps its counter and,
 * while call recording is on, appends its name, so tests can check both counts and order.
 */
#include "support/memory_graphics_backend.h"

#include <algorithm>
#include <cstring>

namespace velkoran::test {

std::uint32_t MemoryGraphicsBackend::pixel(int x, int y) const {
    std::uint32_t value = 0;
    // Reads four bytes at row y, column x, using the padded pitch and no bounds check, so x and y
    // must lie inside the current frame.
    std::memcpy(&value,
                frame_.data() + static_cast<std::size_t>(y) * frame_pitch() + static_cast<std::size_t>(x) * 4,
                4);
    return value;
}

RgbaImage MemoryGraphicsBackend::picture() const {
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            words[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                  static_cast<std::size_t>(x)] = pixel(x, y);
    // Words keep the byte order they have in memory, and the padding at the end of each row is
    // dropped.
    return rgba_from_words(width_, height_, words);
}

bool MemoryGraphicsBackend::create_window(const char* title, int width, int height, const char* renderer) {
    // The hook runs before the refusal check, so it runs even for a refused window, which changes
    // no other state or count.
    if (on_create_window) on_create_window();
    if (refuse_window) return false;
    ++windows_created;
    window_open = true;
    window_title = title != nullptr ? title : "";
    window_renderer = renderer != nullptr ? renderer : "";
    window_width = width;
    window_height = height;
    return true;
}

void MemoryGraphicsBackend::destroy_window() {
    ++destroy_calls;
    window_open = false;
}

void MemoryGraphicsBackend::logical_size(int* w, int* h) {
    // While a window is open the window size answers; otherwise the frame size does, which is 0x0
    // before any ensure_frame.
    if (w) *w = window_open ? window_width : width_;
    if (h) *h = window_open ? window_height : height_;
}

void MemoryGraphicsBackend::clear(std::uint32_t color) {
    ++clear_count;
    last_clear = color;
    record("clear");
}

void MemoryGraphicsBackend::present() {
    ++present_count;
    record("present");
    if (on_present) on_present();
}

void MemoryGraphicsBackend::ensure_frame(int w, int h) {
    record("ensure_frame");
    // A non-positive or unchanged size keeps the buffer and its pixels; only a real change
    // reallocates and zeroes it.
    if (w <= 0 || h <= 0 || (w == width_ && h == height_)) return;
    width_ = w;
    height_ = h;
    frame_.assign(static_cast<std::size_t>(frame_pitch()) * static_cast<std::size_t>(h), 0);
}

bool MemoryGraphicsBackend::lock_frame_rect(const Rect& rect, void** pixels, int* pitch) {
    // Overwrites the most recently recorded rectangle with the one asked for, so locked_rects
    // shows the requested area rather than the whole frame.
    if (!GraphicsBackend::lock_frame_rect(rect, pixels, pitch)) return false;
    locked_rects.back() = rect;
    return true;
}

bool MemoryGraphicsBackend::lock_frame(void** pixels, int* pitch) {
    ++lock_count;
    record("lock_frame");
    locked_rects.push_back(Rect{0, 0, width_, height_});
    // A refused lock, or a frame that was never sized, is still counted and recorded, and it nulls
    // both outputs.
    if (refuse_lock || frame_.empty()) {
        if (pixels) *pixels = nullptr;
        if (pitch) *pitch = 0;
        return false;
    }
    if (pixels) *pixels = frame_.data();
    if (pitch) *pitch = frame_pitch();
    return true;
}

void MemoryGraphicsBackend::unlock_frame() {
    ++unlock_count;
    record("unlock_frame");
    if (capture_ == nullptr) return;
    // Copying the shorter of the two pitches per row keeps either buffer from being overrun
    // sideways; the capture buffer must hold height_ rows.
    const auto row_bytes = static_cast<std::size_t>(std::min(capture_pitch_, frame_pitch()));
    for (int y = 0; y < height_; ++y) {
        std::memcpy(static_cast<std::uint8_t*>(capture_) + static_cast<std::size_t>(y) * capture_pitch_,
                    frame_.data() + static_cast<std::size_t>(y) * frame_pitch(), row_bytes);
    }
    // The capture is one-shot: it is cleared after one copy, so later unlocks copy nothing until
    // set_frame_source is called again.
    capture_ = nullptr;
    capture_pitch_ = 0;
}

void MemoryGraphicsBackend::add_primitive(std::int32_t kind, int a, int b, int c, int d) {
    if (!record_primitives) return;
    Primitive primitive;
    primitive.kind = kind;
    primitive.a = a;
    primitive.b = b;
    primitive.c = c;
    primitive.d = d;
    // Takes the colour and blend mode most recently set through set_draw_color and set_draw_blend.
    primitive.color = draw_color_;
    primitive.blend = draw_blend_;
    primitives.push_back(primitive);
}

}  // namespace velkoran::test
