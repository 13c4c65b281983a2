#include "support/memory_graphics_backend.h"

#include <cstring>

namespace velkoran::test {

std::uint32_t MemoryGraphicsBackend::pixel(int x, int y) const {
    std::uint32_t value = 0;
    std::memcpy(&value,
                frame_.data() + static_cast<std::size_t>(y) * frame_pitch() + static_cast<std::size_t>(x) * 4,
                4);
    return value;
}

void MemoryGraphicsBackend::logical_size(int* w, int* h) {
    if (w) *w = width_;
    if (h) *h = height_;
}

void MemoryGraphicsBackend::ensure_frame(int w, int h) {
    record("ensure_frame");
    if (w <= 0 || h <= 0 || (w == width_ && h == height_)) return;
    width_ = w;
    height_ = h;
    frame_.assign(static_cast<std::size_t>(frame_pitch()) * static_cast<std::size_t>(h), 0);
}

bool MemoryGraphicsBackend::lock_frame(void** pixels, int* pitch) {
    ++lock_count;
    record("lock_frame");
    if (refuse_lock || frame_.empty()) {
        if (pixels) *pixels = nullptr;
        if (pitch) *pitch = 0;
        return false;
    }
    if (pixels) *pixels = frame_.data();
    if (pitch) *pitch = frame_pitch();
    return true;
}

}  // namespace velkoran::test
