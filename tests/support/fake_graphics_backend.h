#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "backends/graphics_backend.h"

namespace velkoran::test {

// A GraphicsBackend without a window: the streaming frame is a block of memory the test reads back;
// sizes and the fullscreen mode are scripted. Everything else does nothing.
class FakeGraphicsBackend final : public GraphicsBackend {
  public:
    int logical_w = 800;
    int logical_h = 600;
    int output_w = 800;
    int output_h = 600;
    int fullscreen = FullscreenMode::Windowed;
    bool refuse_lock = false;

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

    bool create_window(const char*, int, int, const char*) override { return true; }
    void destroy_window() override {}
    void adopt_window(SDL_Window*, GlContextHandle) override {}
    void on_context_reset(GlContextHandle) override {}
    bool is_ready() override { return true; }
    void set_window_title(const char*) override {}
    void set_window_size(int, int) override {}
    void logical_size(int* w, int* h) override {
        *w = logical_w;
        *h = logical_h;
    }
    void output_size(int* w, int* h) override {
        *w = output_w;
        *h = output_h;
    }
    void clear(std::uint32_t) override { ++clears; }
    void present() override {}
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
    void set_frame_source(void*, int) override {}
    Texture* create_texture(int, int, int, int) override { return nullptr; }
    void destroy_texture(Texture*) override {}
    void update_texture(Texture*, const void*, int) override {}
    void update_yuv_texture(Texture*, const std::uint8_t*, int, const std::uint8_t*, int, const std::uint8_t*,
                            int) override {}
    bool lock_texture(Texture*, void**, int*) override { return false; }
    void unlock_texture(Texture*) override {}
    void set_texture_filter(Texture*, int) override {}
    void set_texture_blend(Texture*, int) override {}
    void draw_texture(Texture*, const Rect*, const Rect*) override {}
    void set_draw_color(std::uint32_t) override {}
    void set_draw_blend(int) override {}
    void fill_rect(const Rect&) override {}
    void draw_rect(const Rect&) override {}
    void draw_line(int, int, int, int) override {}
    void draw_point(int, int) override {}
    void blit_pixels(const void*, int, int, int, const Rect*, const Rect*, int) override {}
    bool set_render_target(Texture*) override { return false; }
    Texture* render_target() override { return nullptr; }
    bool read_pixels(const Rect*, void*, int) override { return false; }
    void set_fullscreen_mode(int mode) override { fullscreen = mode; }
    void toggle_fullscreen() override {}
    void toggle_exclusive_fullscreen() override {}
    void toggle_integer_scale() override {}
    void cycle_filter() override {}
    void set_fullscreen_setting(int) override {}
    void set_filter_setting(int) override {}
    bool load_shader_pack(const char*) override { return false; }
    int fullscreen_mode() override { return fullscreen; }
    int filter_kind() override { return 0; }
    void track_texture(Texture*, bool) override {}
    void show_cursor(bool) override {}
    bool cursor_visible() override { return true; }
    void mouse_position(int* x, int* y) override { *x = *y = 0; }
    void warp_mouse(int, int) override {}
    void show_toast(const char*) override {}
    void window_to_logical(int*, int*) override {}
};

}  // namespace velkoran::test
