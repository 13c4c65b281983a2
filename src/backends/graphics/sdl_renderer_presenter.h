#pragma once

#include <unordered_set>
#include <vector>

#include "backends/graphics/screen_presenter.h"

struct SDL_Renderer;
struct SDL_Rect;

namespace velkoran {

// The presenter over SDL's 2D renderer: the fallback, and the choice for "software" or an SDL driver
// name. Scaling and letterboxing come from SDL's logical-size presentation; only nearest and bilinear
// sampling exist here.
class SdlRendererPresenter final : public ScreenPresenter {
  public:
    // The graphics backend has already given the renderer this logical size.
    SdlRendererPresenter(SDL_Window* window, SDL_Renderer* renderer, int logical_width, int logical_height);
    ~SdlRendererPresenter() override;
    SdlRendererPresenter(const SdlRendererPresenter&) = delete;
    SdlRendererPresenter& operator=(const SdlRendererPresenter&) = delete;

    void clear(std::uint32_t color) override;
    void present() override;
    bool waits_for_display() override;
    void logical_size(int* w, int* h) override;
    void output_size(int* w, int* h) override;
    void window_to_logical(int x, int y, int* lx, int* ly) override;
    void logical_to_window(int x, int y, int* wx, int* wy) override;
    void cycle_filter() override;
    void set_filter(int kind) override;
    const char* filter_name() override;
    bool integer_scale() override { return integer_scale_; }
    bool load_shader_pack(const char* path) override;
    void ensure_frame(int w, int h) override;
    bool lock_frame(void** pixels, int* pitch) override;
    bool lock_frame_rect(const Rect& rect, void** pixels, int* pitch) override;
    void unlock_frame() override;
    void draw_frame() override;
    void draw_primitives(const Primitive* items, std::size_t count) override;
    void set_frame_source(void* pixels, int pitch) override;
    void set_fullscreen_mode(int mode) override;
    void toggle_fullscreen() override;
    void toggle_exclusive_fullscreen() override;
    void toggle_integer_scale() override;
    int fullscreen_mode() override { return fullscreen_mode_; }
    int filter_kind() override { return filter_kind_; }
    void track_texture(Texture* texture, bool add) override;
    void untrack_texture(Texture* texture) override;
    void on_context_reset(GlContextHandle context) override {}

    // Something other than the frame is about to be drawn over the window: a clear asked for goes
    // first, and the picture presented is no longer the frame alone.
    void draw_over();
    // A clear asked for is done now (before the window is read, or another target drawn into).
    void flush_clear();
    // The window needs its whole picture again (exposed, resized, another filter or scale, a toast).
    void redraw_whole() { picture_is_frame_ = false; }

  private:
    void destroy_frame_texture();
    // Records the mode only when SDL made the change (or there is no window to change).
    void switch_fullscreen(int mode);
    void after_fullscreen_change();
    void update_scaling();
    // The window shows the frame one window pixel a frame pixel, from its corner.
    bool one_to_one();

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* frame_texture_ = nullptr;
    int frame_width_ = 0;
    int frame_height_ = 0;
    void* locked_pixels_ = nullptr;
    int locked_pitch_ = 0;
    void* capture_pixels_ = nullptr;
    int capture_pitch_ = 0;
    int logical_width_ = 0;
    int logical_height_ = 0;
    int fullscreen_mode_ = FullscreenMode::Windowed;
    bool integer_scale_ = false;
    bool filter_chosen_ = false;
    bool bilinear_ = false;
    int filter_kind_ = FilterKind::Nearest;
    std::unordered_set<Texture*> tracked_;
    // A clear is done when the frame or anything else is drawn: a frame whose only changes are small
    // rectangles clears and draws just those.
    bool clear_pending_ = false;
    // The renderer draws into the window's own surface (SDL's software renderer).
    bool window_surface_ = false;
    std::uint32_t clear_color_ = 0;
    // The rectangles of the frame taken in since the last present, unless the whole frame was.
    std::vector<SDL_Rect> taken_;
    bool whole_taken_ = true;
    // The window's picture is the cleared frame and nothing else, as it stands now.
    bool picture_is_frame_ = false;
    // Since the last present: the frame was drawn, something else was drawn over the window.
    bool frame_drawn_ = false;
    bool drawn_over_ = false;
    // The window rectangles this picture changed, when only the frame's taken rectangles were drawn.
    bool parts_drawn_ = false;
    std::vector<SDL_Rect> drawn_parts_;
};

}  // namespace velkoran
