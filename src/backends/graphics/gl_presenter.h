#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/graphics/filter_pace.h"
#include "backends/graphics/gl_filters.h"
#include "backends/graphics/screen_presenter.h"
#include "platform/zeroed_pages.h"

namespace velkoran {

struct GlProgram;
struct GlState;

// The letterbox rectangle of a frame_width x frame_height frame in a drawable_width x drawable_height
// area: scaled by the smaller ratio (rounded down to a whole factor of at least 1 with integer_scale,
// then clamped to the area) and centred. Without a frame or an area the whole area.
Rect compute_viewport(int frame_width, int frame_height, int drawable_width, int drawable_height,
                      bool integer_scale);

// The presenter over OpenGL (desktop GL or OpenGL ES): keeps a CPU copy of the frame, uploads it to one
// texture and draws it letterboxed through the chosen filter, with the overlay primitives on top.
//
// Made on a window the graphics backend opened with an OpenGL flag (a null context: the presenter
// creates and owns one), or on the launcher's shared window and context (adopted: never deleted, and
// rebuilt when the host window reports a device reset). Read `ready()` after construction: a presenter
// that is not ready must not be used; the backend then falls back to the SDL renderer.
class GlPresenter final : public ScreenPresenter {
  public:
    GlPresenter(SDL_Window* window, int width, int height, GlContextHandle context);
    ~GlPresenter() override;
    GlPresenter(const GlPresenter&) = delete;
    GlPresenter& operator=(const GlPresenter&) = delete;

    bool ready() const { return ready_; }
    // The context is an OpenGL ES one.
    bool gles() const { return gles_; }
    GlContextHandle context() const { return context_; }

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
    bool animating() override;
    void unlock_frame() override;
    const std::uint32_t* frame_words(int* w, int* h) const override;
    void draw_frame() override;
    void warm_up(int w, int h) override;
    void take_frame_ahead(ZeroedPages pages, int w, int h) override;
    bool frame_fills_window(int w, int h) override;
    void draw_primitives(const Primitive* items, std::size_t count) override;
    void set_frame_source(void* pixels, int pitch) override;
    void set_fullscreen_mode(int mode) override;
    void toggle_fullscreen() override;
    void toggle_exclusive_fullscreen() override;
    void toggle_integer_scale() override { integer_scale_ = !integer_scale_; }
    int fullscreen_mode() override { return fullscreen_mode_; }
    int filter_kind() override { return filters_.kind == FilterKind::Nearest ? 0 : 1; }
    void track_texture(Texture* texture, bool add) override {}
    void untrack_texture(Texture* texture) override {}
    void on_context_reset(GlContextHandle context) override;

    // The selected filter kind (FilterKind), unlike filter_kind() which only tells nearest from the rest.
    int selected_filter() const { return filters_.kind; }
    // The kind the picture shows: the selected one, or the one before a preset that is still being built.
    int shown_filter() const { return filters_.shown_kind(); }
    // The frame as it is drawn into a drawable of width x height in `mode` (a FullscreenMode), without
    // what goes over it, as a picture for the window system (see draw_to_picture); false without one.
    bool frame_picture(int width, int height, int mode, std::vector<std::uint32_t>& picture);
    // The filter state and objects (for tests and diagnostics).
    const GlFilterStage& filters() const { return filters_; }
    // For tests: the programs not built yet fail to build from here on, as on a driver that refuses them.
    void refuse_program_builds();
    // Once a full-screen filter proves too slow for the game: what to tell the player (once), else empty.
    std::string take_notice() override;

  private:
    bool make_current();
    bool init_gl();
    // Windowed frames at their own size go into the window by a blit (desktop GL with framebuffer blits).
    bool frames_blit() const;
    // One of the presenter's programs (none while builds are refused).
    GlProgram build_program_of(const char* vertex_text, const char* fragment_text);
    bool program_ready(GlProgram& program, bool& failed, const char* vertex_text, const char* fragment_text,
                       const char* failure_line);
    // Build the copy, colour and Lanczos programs at their first use (the first two at once where frames
    // do not blit); false when one cannot be built (logged once).
    bool copy_ready();
    bool colour_ready();
    bool lanczos_ready();
    void create_frame_texture();
    // The frame texture's filter for the kind the picture shows (GL_LINEAR for Bilinear), or for `shown`.
    void apply_frame_filter();
    void apply_frame_filter(int shown);
    // Clamped wrapping and the filter of the kind `shown` again, after a preset's pass or a build step
    // sampled the frame its way.
    void restore_frame_texture(int shown);
    Rect viewport_for(int drawable_width, int drawable_height) const;
    void drawable_size(int* w, int* h) const;
    void draw_quad(int a_pos, int a_uv);
    // Draws the frame texture through program into box.
    void draw_frame_quad(const GlProgram& program, const Rect& box);
    // Through the copy program, or stretched by a blit when it cannot be built.
    void draw_frame_quad_or_blit(const GlProgram& copy, const Rect& box);
    // Whether a windowed frame shown in `box` is copied into the window as it is (blit_frame).
    bool frame_blits(const Rect& box) const;
    // A stretched blit takes any box, with the filter shown (nearest or bilinear).
    bool blit_frame(const Rect& box, bool stretched = false);
    void draw_pixel_blits(const Primitive* items, std::size_t count, const Rect& box, int dw, int dh,
                          double reference_width, double reference_height);
    void rebuild_gl_objects();
    void release_gl_objects();
    void delete_gl_objects();
    // Records the mode only when SDL made the change (or there is no window to change).
    void switch_fullscreen(int mode);
    void after_fullscreen_change();
    // The window's size once a switch to `mode` is made, when known ahead and shown a picture of (0 x 0
    // otherwise): the display's for full screen, the one it had before for a window.
    SDL_Point size_after_switch(int mode) const;

    // The filter paths beyond copy and Lanczos (FSR, Anime4K, shader presets). Each is called from one
    // place: init_filter_paths at the end of init_gl, build_filter_step and draw_filter_path from
    // draw_frame in fullscreen, forget_filter_objects from the device-reset rebuild,
    // release_filter_objects from tear-down.
    void init_filter_paths();
    // One build step of the selected filter (`shown` is what the frame shows meanwhile); true when the step
    // drew the frame.
    bool build_filter_step(const Rect& box, int shown);
    // Draws the frame into the letterbox rectangle when the kind shown has a path of its own and it is
    // built; false sends the frame down the default path.
    bool draw_filter_path(int shown, const Rect& box);
    void forget_filter_objects();
    void release_filter_objects();
    // The frame just presented was shown through `kind`: its cost since draw_frame goes to the pace.
    void judge_filter_pace(int kind);

    // The full-screen filters' cost a frame; the kind of the frame in hand (-1: not measured) and when its
    // draw began; the notice of a slow one and the filter the next F9 goes back to.
    struct FilterOffer {
        int slow = 0;
        int back = 0;
    };
    FilterPace pace_;
    int paced_kind_ = -1;
    std::uint64_t paced_since_ = 0;
    std::string notice_;
    std::optional<FilterOffer> offer_back_;

    SDL_Window* window_ = nullptr;
    GlContextHandle context_ = nullptr;
    bool adopted_ = false;
    bool ready_ = false;
    bool gles_ = false;
    int logical_width_ = 0;
    int logical_height_ = 0;
    int frame_width_ = 0;
    int frame_height_ = 0;
    // Rows top first, each pixel in memory order blue, green, red, alpha. Fresh zeroed pages, not a
    // filled vector: the frame's first writer then pays no fill and, in huge pages, few page faults.
    ZeroedPages frame_pixels_;
    // Made ahead for the first frame of frame_ahead_w_ x frame_ahead_h_ (take_frame_ahead).
    ZeroedPages frame_ahead_;
    int frame_ahead_w_ = 0;
    int frame_ahead_h_ = 0;
    bool frame_locked_ = false;
    // What the next unlock takes in: the whole frame, or the rectangle locked.
    Rect locked_rect_;
    void* capture_pixels_ = nullptr;
    int capture_pitch_ = 0;
    int fullscreen_mode_ = FullscreenMode::Windowed;
    // The window's size before it went full screen, what it takes again when it leaves.
    int windowed_width_ = 0;
    int windowed_height_ = 0;
    // The window shows a picture of a switch until the next frame is in.
    bool settle_due_ = false;
    bool integer_scale_ = false;
    // The filter kind, what is available, and the FSR, Anime4K and preset-chain objects. Lives as long as
    // the presenter: a device reset forgets its GL names, not the chosen kind.
    GlFilterStage filters_;
    bool no_frame_pacing_ = false;
    std::unique_ptr<GlState> state_;
    // Vertex scratch of the overlay, kept between frames.
    std::vector<float> triangles_;
    std::vector<float> lines_;
};

}  // namespace velkoran
