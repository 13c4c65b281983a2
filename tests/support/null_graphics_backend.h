/*
 * Implements every GraphicsBackend method as a no-op with fixed answers. Creating a window and
 * is_ready succeed; locks, render targets, read_pixels and shader loads fail; textures come back
 * null; sizes and the mouse position come back zero. The class is not final, so a test backend can
 * replace only the calls it inspects.
 */
#pragma once

#include <cstdint>

#include "backends/graphics/graphics_backend.h"

namespace velkoran::test {

// A graphics backend that does nothing: no window, no frame, every query answers zero or false. Test
// backends derive from it and override only what their tests look at.
class NullGraphicsBackend : public GraphicsBackend {
  public:
    // Answers true so that start-up code goes on, though no window exists.
    bool create_window(const char*, int, int, const char*) override { return true; }
    void destroy_window() override {}
    void adopt_window(SDL_Window*, GlContextHandle) override {}
    void on_context_reset(GlContextHandle) override {}
    bool is_ready() override { return true; }
    void set_window_title(const char*) override {}
    void set_window_size(int, int) override {}
    void logical_size(int* w, int* h) override {
        if (w) *w = 0;
        if (h) *h = 0;
    }
    // Goes through logical_size, so a subclass that overrides only logical_size changes both
    // answers.
    void output_size(int* w, int* h) override { logical_size(w, h); }
    void clear(std::uint32_t) override {}
    void present() override {}

    void ensure_frame(int, int) override {}
    // Fails without writing pixels or pitch, so both keep whatever the caller put in them.
    bool lock_frame(void**, int*) override { return false; }
    void unlock_frame() override {}
    void draw_frame() override {}
    void set_frame_source(void*, int) override {}

    // The null texture is then passed to the other texture calls, each of which ignores its
    // argument.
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
    // Fails without touching the output buffer.
    bool read_pixels(const Rect*, void*, int) override { return false; }

    void set_fullscreen_mode(int) override {}
    void toggle_fullscreen() override {}
    void toggle_exclusive_fullscreen() override {}
    void toggle_integer_scale() override {}
    void cycle_filter() override {}
    void set_fullscreen_setting(int) override {}
    void set_filter_setting(int) override {}
    bool load_shader_pack(const char*) override { return false; }
    // Always reports windowed, since set_fullscreen_mode discards its argument.
    int fullscreen_mode() override { return FullscreenMode::Windowed; }
    int filter_kind() override { return 0; }
    void track_texture(Texture*, bool) override {}

    void show_cursor(bool) override {}
    // The cursor always counts as shown, whatever show_cursor was told.
    bool cursor_visible() override { return true; }
    void mouse_position(int* x, int* y) override {
        if (x) *x = 0;
        if (y) *y = 0;
    }
    void warp_mouse(int, int) override {}
    void show_toast(const char*) override {}
    // Leaves the coordinates unchanged, so window and logical coordinates are treated as the same.
    void window_to_logical(int*, int*) override {}
};

}  // namespace velkoran::test
