#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/graphics/graphics_backend.h"
#include "backends/graphics/screen_presenter.h"
#include "backends/graphics/toast_overlay.h"

struct SDL_Renderer;
union SDL_Event;

namespace velkoran {

class SdlRendererPresenter;

// The graphics backend over SDL2. It owns the window (unless adopted) and one presenter: the OpenGL
// presenter when OpenGL is wanted and works, else the SDL renderer presenter. It keeps the user's
// fullscreen and filter choices for every later presenter, accounts for the textures it hands out, and
// answers the F8-F11 switches with a toast.
class SdlGraphicsBackend final : public GraphicsBackend {
  public:
    // Milliseconds on SDL's tick clock; the toast's timing runs on it.
    using Clock = std::function<std::uint64_t()>;

    SdlGraphicsBackend();
    // A replacement clock for the toast (tests drive the fade with it).
    explicit SdlGraphicsBackend(Clock clock);
    ~SdlGraphicsBackend() override;
    SdlGraphicsBackend(const SdlGraphicsBackend&) = delete;
    SdlGraphicsBackend& operator=(const SdlGraphicsBackend&) = delete;

    bool create_window(const char* title, int width, int height, const char* renderer) override;
    bool open_display() override;
    void destroy_window() override;
    void adopt_window(SDL_Window* window, GlContextHandle context) override;
    void on_context_reset(GlContextHandle context) override;
    bool is_ready() override { return presenter_ != nullptr; }
    void set_window_title(const char* title) override;
    void set_window_size(int w, int h) override;
    void fit_window_size(int& w, int& h) override;
    void logical_size(int* w, int* h) override;
    void output_size(int* w, int* h) override;
    Rect canvas_viewport() override;
    void clear(std::uint32_t color) override;
    void prepare_overlay() override;
    void present() override;
    int display_refresh_hz() override;
    bool present_waits_for_display() override;

    void ensure_frame(int w, int h) override;
    bool needs_present() override;
    bool lock_frame(void** pixels, int* pitch) override;
    bool lock_frame_rect(const Rect& rect, void** pixels, int* pitch) override;
    void unlock_frame() override;
    void draw_frame() override;
    void warm_up_frame(int w, int h) override;
    void give_frame_ahead(ZeroedPages pages, int w, int h) override;
    bool frame_fills_window(int w, int h) override;
    void set_frame_source(void* pixels, int pitch) override;

    Texture* create_texture(int format, int access, int w, int h) override;
    void destroy_texture(Texture* texture) override;
    void texture_stats(std::uint64_t* count, std::uint64_t* bytes) override;
    void update_texture(Texture* texture, const void* pixels, int pitch) override;
    void update_yuv_texture(Texture* texture, const std::uint8_t* y, int y_pitch, const std::uint8_t* u,
                            int u_pitch, const std::uint8_t* v, int v_pitch) override;
    bool lock_texture(Texture* texture, void** pixels, int* pitch) override;
    void unlock_texture(Texture* texture) override;
    void set_texture_filter(Texture* texture, int mode) override;
    void set_texture_blend(Texture* texture, int mode) override;
    void draw_texture(Texture* texture, const Rect* src, const Rect* dst) override;

    void set_draw_color(std::uint32_t color) override;
    void set_draw_blend(int mode) override;
    void fill_rect(const Rect& rect) override;
    void draw_rect(const Rect& rect) override;
    void draw_line(int x1, int y1, int x2, int y2) override;
    void draw_point(int x, int y) override;
    void blit_pixels(const void* pixels, int w, int h, int pitch, const Rect* src, const Rect* dst,
                     int blend) override;
    bool set_render_target(Texture* texture) override;
    Texture* render_target() override { return render_target_; }
    bool read_pixels(const Rect* rect, void* pixels, int pitch) override;

    void set_fullscreen_mode(int mode) override;
    void toggle_fullscreen() override;
    void toggle_exclusive_fullscreen() override;
    void toggle_integer_scale() override;
    void cycle_filter() override;
    void set_fullscreen_setting(int mode) override;
    void set_filter_setting(int kind) override;
    int supported_filters() override;
    bool load_shader_pack(const char* path) override;
    int fullscreen_mode() override;
    int filter_kind() override;
    void track_texture(Texture* texture, bool add) override;

    void show_cursor(bool show) override;
    bool cursor_visible() override;
    void mouse_position(int* x, int* y) override;
    void warp_mouse(int x, int y) override;
    void show_toast(const char* text) override;
    void window_to_logical(int* x, int* y) override;

    // The window in use (ours or the adopted one); null when none is up.
    SDL_Window* window() const { return window_; }
    // The message shown over the picture.
    const ToastOverlay& toast() const { return toast_; }
    // The SDL renderer presenter is in use (textures, render targets and read-back exist).
    bool uses_sdl_renderer() const { return renderer_ != nullptr; }

  private:
    bool create_adopted_window(const char* title, int width, int height);
    // The adopted window takes the game's size once the game first draws its picture.
    void take_pending_size();
    // The adopted window still shows the launcher's last picture: the game has drawn none of its own.
    bool showing_launcher() const;
    bool create_own_window(const char* title, int width, int height, const char* renderer_name);
    void apply_stored_settings();
    void release_textures();
    void show_fullscreen_toast();
    std::uint64_t now_ms() const;
    static int note_window_event(void* backend, SDL_Event* event);
    // From the first picture on, the window's losses of its picture are heard of.
    void watch_window_events();
    // The SDL renderer is about to draw something other than the frame into the window.
    void drawing_over();
    // The SDL renderer is about to read the window or to draw into another target.
    void taking_clear();

    // A frame's memory given before the window, for its presenter (give_frame_ahead).
    ZeroedPages frame_ahead_;
    int frame_ahead_w_ = 0;
    int frame_ahead_h_ = 0;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool started_sdl_ = false;
    bool window_adopted_ = false;  // window_ is the adopted window, not ours to destroy
    bool display_open_ = false;    // SDL started by open_display, no window made on it yet
    SDL_Window* adopted_window_ = nullptr;
    GlContextHandle adopted_context_ = nullptr;
    // The game's size for the adopted window, until its first drawing; 0 when none is waiting.
    int pending_width_ = 0;
    int pending_height_ = 0;
    // A clear asked for meanwhile, done into the game's first picture.
    std::optional<std::uint32_t> pending_clear_;
    // The window took the first picture as its background when it took the game's size: it settles once
    // that picture is in.
    bool window_pictured_ = false;
    Texture* render_target_ = nullptr;
    std::unique_ptr<ScreenPresenter> presenter_;
    // presenter_ when it is the SDL renderer's.
    SdlRendererPresenter* renderer_presenter_ = nullptr;
    int fullscreen_setting_ = FullscreenMode::Windowed;
    bool has_fullscreen_setting_ = false;
    int filter_setting_ = FilterKind::Nearest;
    bool has_filter_setting_ = false;
    std::uint64_t texture_count_ = 0;
    std::uint64_t texture_bytes_ = 0;
    std::vector<Primitive> primitives_;
    std::uint32_t draw_color_ = 0xff000000u;
    int draw_blend_ = BlendMode::None;
    SDL_Texture* blit_texture_ = nullptr;
    int blit_width_ = 0;
    int blit_height_ = 0;
    ToastOverlay toast_;
    // How the last picture was shown, and whether the window has lost it since (exposed, resized: set by
    // an SDL event watch, which may run on any thread that queues events).
    struct Shown {
        bool any = false;
        bool toast = false;
        ScreenPresenter* presenter = nullptr;
        int output_w = 0;
        int output_h = 0;
        Rect viewport;
        int fullscreen = 0;
        std::string filter;
        bool integer_scale = false;
    };
    Shown showing();
    Shown shown_;
    std::atomic<bool> window_damaged_{false};
    bool watching_window_ = false;
    // Every live texture handle; the backend owns them so none outlives its renderer unnoticed.
    std::vector<std::unique_ptr<Texture>> textures_;
    Clock clock_;
};

}  // namespace velkoran
