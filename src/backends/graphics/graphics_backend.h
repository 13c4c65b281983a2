#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/zeroed_pages.h"

// Opaque outside src/backends: callers only pass these pointers through.
struct SDL_Window;
struct SDL_Texture;

namespace velkoran {

// An OpenGL context handle as SDL hands it out (an SDL_GLContext).
using GlContextHandle = void*;

// Integer rectangle, laid out like SDL_Rect.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;
};

// Colour words everywhere in the graphics code: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31
// (0xff000000 is opaque black). Pixel data is 32-bit BGRA in memory (ARGB8888 read as a little-endian
// word), rows top first, with a pitch in bytes.
constexpr std::uint32_t color_word(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                                   std::uint8_t alpha = 255) {
    return std::uint32_t{red} | (std::uint32_t{green} << 8) | (std::uint32_t{blue} << 16) |
           (std::uint32_t{alpha} << 24);
}

// 1 alpha blending, any other value plain copy.
struct BlendMode {
    static constexpr std::int32_t None = 0;
    static constexpr std::int32_t Blend = 1;
};

// 1 linear, any other value nearest.
struct TextureFilter {
    static constexpr std::int32_t Nearest = 0;
    static constexpr std::int32_t Linear = 1;
};

struct FullscreenMode {
    static constexpr std::int32_t Windowed = 0;
    static constexpr std::int32_t Desktop = 1;    // the window covers the desktop at its resolution
    static constexpr std::int32_t Exclusive = 2;  // the display switches to a mode of the canvas size
};

// The software renderer knows only Nearest and Bilinear; the others need the OpenGL presenter.
struct FilterKind {
    static constexpr std::int32_t Nearest = 0;
    static constexpr std::int32_t Bilinear = 1;
    static constexpr std::int32_t Lanczos = 2;
    static constexpr std::int32_t Fsr = 3;
    static constexpr std::int32_t Anime4K = 4;
    static constexpr std::int32_t Custom = 5;  // a loaded shader preset
};

// 1 planar YV12, any other value 32-bit ARGB8888.
struct TextureFormat {
    static constexpr std::int32_t Argb8888 = 0;
    static constexpr std::int32_t Yv12 = 1;
};

// 1 render target, any other value streaming.
struct TextureAccess {
    static constexpr std::int32_t Streaming = 0;
    static constexpr std::int32_t Target = 1;
};

// A texture handle handed out by the graphics backend, which also frees it.
struct Texture {
    SDL_Texture* sdl_texture = nullptr;  // owned
    std::int32_t format = TextureFormat::Argb8888;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct PrimitiveKind {
    static constexpr std::int32_t FillRect = 0;
    static constexpr std::int32_t OutlineRect = 1;
    static constexpr std::int32_t Line = 2;
    static constexpr std::int32_t Point = 3;
    static constexpr std::int32_t PixelBlit = 4;
};

// One queued drawing command, drawn over the frame at the next present.
struct Primitive {
    std::int32_t kind = PrimitiveKind::FillRect;
    // Rectangles and blits: x, y, w, h of the (destination) rectangle; lines: x1, y1, x2, y2;
    // points: x, y.
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::int32_t d = 0;
    std::uint32_t color = 0;  // colour word; 0xffffffff for a pixel blit
    std::int32_t blend = BlendMode::None;
    // Pixel blits only: the caller's pixels (not copied), the block's size and pitch, and the source
    // rectangle inside the block.
    const void* pixels = nullptr;
    std::int32_t pixel_width = 0;
    std::int32_t pixel_height = 0;
    std::int32_t pitch = 0;
    std::int32_t src_x = 0;
    std::int32_t src_y = 0;
    std::int32_t src_w = 0;
    std::int32_t src_h = 0;
};

// The one drawing surface of the program: window, streaming frame of the game canvas, textures,
// primitives, toasts, fullscreen and filter switches. Main thread only.
class GraphicsBackend {
  public:
    virtual ~GraphicsBackend() = default;

    // Opens the window (width x height is also the logical canvas) and a presenter. The renderer name
    // is "auto" (null), "hardware", "software" or an SDL render-driver name.
    virtual bool create_window(const char* title, int width, int height, const char* renderer) = 0;
    // Whether a window can be shown at all (a display is there), found out before anything is made for
    // one; false with one log line saying why. Kept up for the next create_window; destroy_window lets
    // go of it.
    virtual bool open_display() { return true; }
    virtual void destroy_window() = 0;
    // Records an external window with its GL context for the next create_window; null detaches.
    virtual void adopt_window(SDL_Window* window, GlContextHandle context) = 0;
    virtual void on_context_reset(GlContextHandle context) = 0;
    virtual bool is_ready() = 0;
    virtual void set_window_title(const char* title) = 0;
    virtual void set_window_size(int w, int h) = 0;
    // `w` x `h` made no larger than what the window's display shows: for a size the program did not
    // choose itself (a game's scripts asked for it).
    virtual void fit_window_size(int& w, int& h) {}
    virtual void logical_size(int* w, int* h) = 0;
    virtual void output_size(int* w, int* h) = 0;
    // Where the logical canvas is shown inside the output, in output pixels: smaller than the output
    // where the picture is letterboxed (fullscreen on a screen of another shape, integer scaling).
    virtual Rect canvas_viewport() {
        Rect whole;
        output_size(&whole.w, &whole.h);
        return whole;
    }
    virtual void clear(std::uint32_t color) = 0;
    virtual void present() = 0;
    // Something is about to be drawn over the game's frame that must be seen (the pause menu): a window
    // that still shows what was there before the game drew (the launcher's picture) becomes the game's now.
    virtual void prepare_overlay() {}
    // The display's refresh rate, for loops that pace themselves (60 when the display does not say); 0
    // without a window, and for backends that show frames on no display.
    virtual int display_refresh_hz() { return 0; }
    // Whether present() waits for the display's refresh, as far as the backend knows.
    virtual bool present_waits_for_display() { return false; }

    // Whether the window wants a new picture though the game's frame has not changed: it was exposed or
    // resized, a switch changed how the frame is shown, a toast shows or has just gone, a filter builds or
    // animates. True from a backend that cannot tell.
    virtual bool needs_present() { return true; }

    virtual void ensure_frame(int w, int h) = 0;
    virtual bool lock_frame(void** pixels, int* pitch) = 0;
    // lock_frame for the rectangle `rect` of the frame (inside it) only: *pixels is its first pixel, *pitch
    // the frame's; the unlock_frame that follows takes in that rectangle only, the rest stays as it was.
    virtual bool lock_frame_rect(const Rect& rect, void** pixels, int* pitch) {
        if (!lock_frame(pixels, pitch)) return false;
        if (pixels != nullptr && *pixels != nullptr && pitch != nullptr)
            *pixels = static_cast<std::uint8_t*>(*pixels) + static_cast<std::ptrdiff_t>(rect.y) * *pitch +
                      static_cast<std::ptrdiff_t>(rect.x) * 4;
        return true;
    }
    virtual void unlock_frame() = 0;
    virtual void draw_frame() = 0;
    // Prepares the first w x h frame's draw ahead while the caller would otherwise wait; shows nothing.
    virtual void warm_up_frame(int w, int h) {}
    // Whether a w x h frame drawn now covers every pixel of the window (a window at the frame's own size):
    // a clear under it shows nowhere.
    virtual bool frame_fills_window(int w, int h) { return false; }
    // The zeroed memory of a w x h frame, made ahead on another thread while this one opened the window:
    // the window's first frame of that size takes it.
    virtual void give_frame_ahead(ZeroedPages pages, int w, int h) {}
    // One-shot capture destination: the next unlock_frame copies the frame into it (at most pitch
    // bytes of each row) and forgets it. Null clears it.
    virtual void set_frame_source(void* pixels, int pitch) = 0;

    // Textures exist only with the SDL renderer; null otherwise.
    virtual Texture* create_texture(int format, int access, int w, int h) = 0;
    virtual void destroy_texture(Texture* texture) = 0;
    virtual void texture_stats(std::uint64_t* count, std::uint64_t* bytes) {
        if (count) *count = 0;
        if (bytes) *bytes = 0;
    }
    virtual void update_texture(Texture* texture, const void* pixels, int pitch) = 0;
    virtual void update_yuv_texture(Texture* texture, const std::uint8_t* y, int y_pitch,
                                    const std::uint8_t* u, int u_pitch, const std::uint8_t* v,
                                    int v_pitch) = 0;
    virtual bool lock_texture(Texture* texture, void** pixels, int* pitch) = 0;
    virtual void unlock_texture(Texture* texture) = 0;
    virtual void set_texture_filter(Texture* texture, int mode) = 0;
    virtual void set_texture_blend(Texture* texture, int mode) = 0;
    virtual void draw_texture(Texture* texture, const Rect* src, const Rect* dst) = 0;

    virtual void set_draw_color(std::uint32_t color) = 0;
    virtual void set_draw_blend(int mode) = 0;
    virtual void fill_rect(const Rect& rect) = 0;
    virtual void draw_rect(const Rect& rect) = 0;
    virtual void draw_line(int x1, int y1, int x2, int y2) = 0;
    virtual void draw_point(int x, int y) = 0;
    // Draws a block of 32-bit pixels; dst is required, a null src means the whole block. Without the
    // SDL renderer the pixels are read at the next present, so they must stay valid until then.
    virtual void blit_pixels(const void* pixels, int w, int h, int pitch, const Rect* src, const Rect* dst,
                             int blend) = 0;
    virtual bool set_render_target(Texture* texture) = 0;
    virtual Texture* render_target() = 0;
    // ARGB8888 read-back of the rectangle (null: all); SDL renderer only.
    virtual bool read_pixels(const Rect* rect, void* pixels, int pitch) = 0;

    virtual void set_fullscreen_mode(int mode) = 0;
    virtual void toggle_fullscreen() = 0;
    virtual void toggle_exclusive_fullscreen() = 0;
    virtual void toggle_integer_scale() = 0;
    virtual void cycle_filter() = 0;
    // The user's stored choices, applied to the current presenter and to every later one.
    virtual void set_fullscreen_setting(int mode) = 0;
    virtual void set_filter_setting(int kind) = 0;
    // Bit k set when filter kind k can be used.
    virtual int supported_filters() { return 31; }
    virtual bool load_shader_pack(const char* path) = 0;
    virtual int fullscreen_mode() = 0;
    // 0 while nearest sampling is in force, 1 for any other filter.
    virtual int filter_kind() = 0;
    // A tracked texture follows the presenter's filter.
    virtual void track_texture(Texture* texture, bool add) = 0;

    virtual void show_cursor(bool show) = 0;
    virtual bool cursor_visible() = 0;
    // Pointer position on the logical canvas.
    virtual void mouse_position(int* x, int* y) = 0;
    virtual void warp_mouse(int x, int y) = 0;
    virtual void show_toast(const char* text) = 0;
    // Window coordinates of an input event to the logical canvas, in place.
    virtual void window_to_logical(int* x, int* y) = 0;
};

}  // namespace velkoran
