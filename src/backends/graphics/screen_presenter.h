#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "backends/graphics/graphics_backend.h"
#include "platform/zeroed_pages.h"

namespace velkoran {

// Puts the game frame on the screen: keeps the frame, scales it from the logical canvas into the
// window with the chosen filter and integer scaling, switches fullscreen modes, draws the overlay
// primitives and presents. The graphics backend owns exactly one while a window is up.
//
// Filter rule shared by every presenter: until set_filter has been called once, each fullscreen change
// picks bilinear for desktop fullscreen and nearest for the other modes; after that the user's choice
// stays.
class ScreenPresenter {
  public:
    // Releases the presenter's own resources, never the window.
    virtual ~ScreenPresenter() = default;

    virtual void clear(std::uint32_t color) = 0;
    virtual void present() = 0;
    // Whether present() waits for the display's refresh (vsync asked for on a driver that shows frames).
    virtual bool waits_for_display() { return false; }
    virtual void logical_size(int* w, int* h) = 0;
    virtual void output_size(int* w, int* h) = 0;
    virtual void window_to_logical(int x, int y, int* lx, int* ly) = 0;
    virtual void logical_to_window(int x, int y, int* wx, int* wy) = 0;
    virtual void cycle_filter() = 0;
    // Once a filter proves too slow for the game: what to tell the player (once), else empty.
    virtual std::string take_notice() { return {}; }
    virtual void set_filter(int kind) = 0;
    virtual const char* filter_name() = 0;
    virtual bool integer_scale() = 0;
    virtual bool load_shader_pack(const char* path) = 0;
    virtual void ensure_frame(int w, int h) = 0;
    virtual bool lock_frame(void** pixels, int* pitch) = 0;
    // The rectangle `rect` (inside the frame) only, as GraphicsBackend::lock_frame_rect.
    virtual bool lock_frame_rect(const Rect& rect, void** pixels, int* pitch) = 0;
    // Shows something new on every frame (a filter still building, a preset that counts frames): a
    // picture that has not changed is still presented.
    virtual bool animating() { return false; }
    // Ends the write and serves a pending capture destination.
    virtual void unlock_frame() = 0;
    // The frame as last written, rows top first, each pixel a 0xAARRGGBB word (alpha as written); null
    // when the presenter keeps no such copy.
    virtual const std::uint32_t* frame_words(int* w, int* h) const {
        if (w) *w = 0;
        if (h) *h = 0;
        return nullptr;
    }
    virtual void draw_frame() = 0;
    // Does the work of a w x h frame's first draw ahead (texture set-up, the driver's shader builds)
    // without showing anything; presenters with nothing to prepare do nothing.
    virtual void warm_up(int w, int h) {}
    // Whether a w x h frame drawn now covers every pixel of the window.
    virtual bool frame_fills_window(int w, int h) { return false; }
    // The zeroed memory of a w x h frame, made ahead (GraphicsBackend::give_frame_ahead), for the first
    // frame of that size; presenters that keep no frame of their own let it go.
    virtual void take_frame_ahead(ZeroedPages pages, int w, int h) {}
    virtual void draw_primitives(const Primitive* items, std::size_t count) = 0;
    // One-shot: the next unlock_frame copies each frame row into it (at most pitch bytes a row) and
    // forgets it.
    virtual void set_frame_source(void* pixels, int pitch) = 0;
    virtual void set_fullscreen_mode(int mode) = 0;
    // Desktop fullscreen goes to windowed; windowed and exclusive go to desktop fullscreen.
    virtual void toggle_fullscreen() = 0;
    // Exclusive goes to windowed; every other mode goes to exclusive.
    virtual void toggle_exclusive_fullscreen() = 0;
    virtual void toggle_integer_scale() = 0;
    virtual int fullscreen_mode() = 0;
    virtual int filter_kind() = 0;
    virtual void track_texture(Texture* texture, bool add) = 0;
    virtual void untrack_texture(Texture* texture) = 0;
    virtual void on_context_reset(GlContextHandle context) = 0;
};

}  // namespace velkoran
