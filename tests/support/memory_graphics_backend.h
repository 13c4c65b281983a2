#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/null_graphics_backend.h"
#include "support/png_file.h"

namespace velkoran::test {

// A graphics backend without a real window: the frame is plain memory (rows `pitch_padding_bytes` wider
// than the frame, to catch code that assumes a pitch), locks can be refused, drawing calls are counted
// and, on request, the frame calls are recorded in order by name ("ensure_frame", "lock_frame",
// "unlock_frame", "clear", "draw_frame", "present"). A window is only remembered (title, size, renderer);
// it can be refused. The one-shot capture copies the frame at the next unlock, as the real backend does.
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
    // The frame as a picture (alpha as the words hold it).
    RgbaImage picture() const;

    bool refuse_lock = false;
    int lock_count = 0;
    int unlock_count = 0;
    int draw_frame_count = 0;
    int blit_count = 0;
    bool record_calls = false;  // off by default: benchmarks present millions of frames
    std::vector<std::string> calls;

    // The window. `on_create_window` runs first in every create_window (a window that takes its time).
    std::function<void()> on_create_window;
    bool refuse_window = false;
    bool window_open = false;
    bool ready = true;  // what is_ready answers
    int windows_created = 0;
    int destroy_calls = 0;
    std::string window_title;
    std::string window_renderer;
    int window_width = 0;
    int window_height = 0;
    std::vector<std::pair<int, int>> window_sizes;  // every set_window_size
    int fullscreen = FullscreenMode::Windowed;
    bool cursor_shown = true;
    int mouse_x = 0;
    int mouse_y = 0;
    std::vector<std::pair<int, int>> warps;
    std::vector<std::string> shader_packs;

    // What needs_present answers (true: as a backend that cannot tell), and every rectangle a lock took
    // in, in order (the whole frame for lock_frame).
    bool window_wants_picture = true;
    std::vector<Rect> locked_rects;

    // Presents, and what runs at each (a test's frame pacing).
    int present_count = 0;
    std::function<void()> on_present;
    // The display loops pace themselves by: its rate (0: none) and whether a present waits for it.
    int refresh_hz = 0;
    bool present_waits = false;

    // Every toast shown, in order ("" hides it); recorded as "toast" among the calls too.
    std::vector<std::string> toasts;

    // Clears and primitives; primitives only while `record_primitives` is set.
    int clear_count = 0;
    std::uint32_t last_clear = 0;
    bool record_primitives = false;
    std::vector<Primitive> primitives;

    bool create_window(const char* title, int width, int height, const char* renderer) override;
    void destroy_window() override;
    bool is_ready() override { return ready; }
    void set_window_size(int w, int h) override { window_sizes.emplace_back(w, h); }
    void logical_size(int* w, int* h) override;
    void output_size(int* w, int* h) override { logical_size(w, h); }
    void clear(std::uint32_t color) override;
    void present() override;
    int display_refresh_hz() override { return window_open ? refresh_hz : 0; }
    bool present_waits_for_display() override { return present_waits; }
    void ensure_frame(int w, int h) override;
    bool needs_present() override { return window_wants_picture; }
    bool lock_frame(void** pixels, int* pitch) override;
    bool lock_frame_rect(const Rect& rect, void** pixels, int* pitch) override;
    void unlock_frame() override;
    void draw_frame() override {
        ++draw_frame_count;
        record("draw_frame");
    }
    void set_frame_source(void* pixels, int pitch) override {
        capture_ = pixels;
        capture_pitch_ = pitch;
    }
    void blit_pixels(const void*, int, int, int, const Rect*, const Rect*, int) override { ++blit_count; }
    void set_draw_color(std::uint32_t color) override { draw_color_ = color; }
    void set_draw_blend(int mode) override { draw_blend_ = mode; }
    void fill_rect(const Rect& rect) override {
        add_primitive(PrimitiveKind::FillRect, rect.x, rect.y, rect.w, rect.h);
    }
    void draw_rect(const Rect& rect) override {
        add_primitive(PrimitiveKind::OutlineRect, rect.x, rect.y, rect.w, rect.h);
    }
    void draw_line(int x1, int y1, int x2, int y2) override {
        add_primitive(PrimitiveKind::Line, x1, y1, x2, y2);
    }
    void draw_point(int x, int y) override { add_primitive(PrimitiveKind::Point, x, y, 0, 0); }
    bool load_shader_pack(const char* path) override {
        shader_packs.emplace_back(path);
        return false;
    }
    void set_fullscreen_mode(int mode) override { fullscreen = mode; }
    int fullscreen_mode() override { return fullscreen; }
    void show_cursor(bool show) override { cursor_shown = show; }
    void show_toast(const char* text) override {
        toasts.emplace_back(text != nullptr ? text : "");
        record("toast");
    }
    bool cursor_visible() override { return cursor_shown; }
    void mouse_position(int* x, int* y) override {
        if (x) *x = mouse_x;
        if (y) *y = mouse_y;
    }
    // The pointer goes where it is sent; every warp is kept.
    void warp_mouse(int x, int y) override {
        mouse_x = x;
        mouse_y = y;
        warps.emplace_back(x, y);
    }

  private:
    void record(const char* name) {
        if (record_calls) calls.emplace_back(name);
    }
    void add_primitive(std::int32_t kind, int a, int b, int c, int d);

    int padding_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> frame_;
    void* capture_ = nullptr;
    int capture_pitch_ = 0;
    std::uint32_t draw_color_ = 0;
    int draw_blend_ = BlendMode::None;
};

}  // namespace velkoran::test
