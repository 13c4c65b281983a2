/*
 * Shows a game frame through an SDL_Renderer: the frame lives in one streaming ARGB texture that
 * callers fill by locking it whole or by rectangles, and draw_frame copies it into the window over
 * a clear that clear() only records and flush_clear() performs. On the software renderer, when the
 * window shows nothing but the last frame at one pixel per pixel, draw_frame redraws only the
 * locked rectangles and present() pushes just those to the window surface. set_frame_source arms a
 * one-shot copy: the next lock is taken whole and unlock_frame copies the frame's rows into the
 * given memory. Fullscreen switches pick the filter (bilinear on desktop fullscreen) unless
 * set_filter was called, and update_scaling applies the filter to the frame texture and every
 * tracked texture.
 */
#include "backends/graphics/sdl_renderer_presenter.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "backends/graphics/window_fullscreen.h"
#include "platform/log.h"

namespace velkoran {

namespace {

// The colour word holds red in its low byte, then green, blue, and alpha in the top byte;
// 0xff000000 gives r=0, g=0, b=0, a=255, opaque black.
void set_draw_color_word(SDL_Renderer* renderer, std::uint32_t color) {
    SDL_SetRenderDrawColor(renderer, color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff,
                           (color >> 24) & 0xff);
}

}  // namespace

SdlRendererPresenter::SdlRendererPresenter(SDL_Window* window, SDL_Renderer* renderer, int logical_width,
                                           int logical_height)
    : window_(window), renderer_(renderer), logical_width_(logical_width), logical_height_(logical_height) {
    // The software renderer draws into the window's surface, which keeps its picture between presents;
    // the others draw into buffers whose content a present leaves undefined.
    SDL_RendererInfo info{};
    // A failed info query counts as not software, so the rectangle path is never taken.
    window_surface_ = window_ != nullptr && renderer_ != nullptr &&
                      SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
}

SdlRendererPresenter::~SdlRendererPresenter() {
    destroy_frame_texture();
    // The tracked textures are only forgotten here; their SDL textures are not destroyed by this.
    tracked_.clear();
}

void SdlRendererPresenter::destroy_frame_texture() {
    if (frame_texture_ != nullptr) {
        SDL_DestroyTexture(frame_texture_);
        frame_texture_ = nullptr;
    }
    // A lock into a texture that is gone must never be copied from.
    locked_pixels_ = nullptr;
    locked_pitch_ = 0;
    // No list of rectangles describes a new or missing texture, so the next draw_frame copies the
    // frame whole.
    whole_taken_ = true;
}

// Only recorded: draw_frame may replace this clear with fills of just the changed rectangles.
void SdlRendererPresenter::clear(std::uint32_t color) {
    clear_color_ = color;
    clear_pending_ = true;
}

void SdlRendererPresenter::flush_clear() {
    // The exchange clears the request, so one clear runs at most once; two clears in a row keep
    // only the last colour.
    if (!std::exchange(clear_pending_, false)) return;
    set_draw_color_word(renderer_, clear_color_);
    SDL_RenderClear(renderer_);
}

// Whatever is drawn besides the frame lands after the pending clear, and the flag makes the next
// present show the picture whole.
void SdlRendererPresenter::draw_over() {
    flush_clear();
    drawn_over_ = true;
}

// True only when output, logical and frame sizes all match: a 640x480 frame at logical 640x480 in
// a 640x480 output passes, while a 1280x960 output fails.
bool SdlRendererPresenter::one_to_one() {
    int output_w = 0;
    int output_h = 0;
    SDL_GetRendererOutputSize(renderer_, &output_w, &output_h);
    return output_w == logical_width_ && output_h == logical_height_ && frame_width_ == logical_width_ &&
           frame_height_ == logical_height_;
}

void SdlRendererPresenter::present() {
    flush_clear();
    // The rectangle path holds only if the last draw_frame used it and nothing was drawn over the
    // frame since.
    const bool parts = parts_drawn_ && !drawn_over_;
    bool shown = false;
    if (parts) {
        // Only the rectangles drawn go to the window; with none, the window keeps its picture.
        shown = SDL_RenderFlush(renderer_) == 0 &&
                (drawn_parts_.empty() ||
                 SDL_UpdateWindowSurfaceRects(window_, drawn_parts_.data(),
                                              static_cast<int>(drawn_parts_.size())) == 0);
    }
    // Taken when the rectangle path was not used or its flush or surface update failed.
    if (!shown) SDL_RenderPresent(renderer_);
    // A picture shown whole after a failed update of its parts has only those parts right.
    picture_is_frame_ = frame_drawn_ && !drawn_over_ && (shown || !parts);
    // The flags describe one present's draws, so they start over for the next picture.
    frame_drawn_ = false;
    drawn_over_ = false;
    parts_drawn_ = false;
    drawn_parts_.clear();
}

bool SdlRendererPresenter::waits_for_display() {
    SDL_RendererInfo info{};
    const char* driver = SDL_GetCurrentVideoDriver();
    // A null driver name gives false, as does the offscreen driver, whose presents do not wait on
    // a display.
    return SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 &&
           driver != nullptr && std::strcmp(driver, "offscreen") != 0;
}

// Either pointer may be null to skip that value.
void SdlRendererPresenter::logical_size(int* w, int* h) {
    int lw = 0;
    int lh = 0;
    SDL_RenderGetLogicalSize(renderer_, &lw, &lh);
    if (w) *w = lw;
    if (h) *h = lh;
}

void SdlRendererPresenter::output_size(int* w, int* h) {
    int ow = 0;
    int oh = 0;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    if (w) *w = ow;
    if (h) *h = oh;
}

void SdlRendererPresenter::window_to_logical(int x, int y, int* lx, int* ly) {
    float fx = 0.0f;
    float fy = 0.0f;
    SDL_RenderWindowToLogical(renderer_, x, y, &fx, &fy);
    // The cast truncates toward zero: 3.7 becomes 3 and -0.5 becomes 0.
    if (lx) *lx = static_cast<int>(fx);
    if (ly) *ly = static_cast<int>(fy);
}

void SdlRendererPresenter::logical_to_window(int x, int y, int* wx, int* wy) {
    int ox = 0;
    int oy = 0;
    SDL_RenderLogicalToWindow(renderer_, static_cast<float>(x), static_cast<float>(y), &ox, &oy);
    if (wx) *wx = ox;
    if (wy) *wy = oy;
}

// Does not mark the filter as chosen, so a later fullscreen switch may still change it.
void SdlRendererPresenter::cycle_filter() {
    bilinear_ = !bilinear_;
    update_scaling();
}

void SdlRendererPresenter::set_filter(int kind) {
    filter_chosen_ = true;
    // Any kind other than Nearest means bilinear; once chosen, fullscreen switches stop picking
    // the filter.
    bilinear_ = kind != FilterKind::Nearest;
    update_scaling();
}

const char* SdlRendererPresenter::filter_name() {
    return bilinear_ ? "Bilinear" : "Nearest";
}

bool SdlRendererPresenter::load_shader_pack(const char* path) {
    log(LogLevel::Warning, "%s",
        "SdlRendererPresenter: пользовательские шейдеры (.glslp) недоступны — нужен GL-презентер "
        "(--renderer auto/hardware)");
    return false;
}

void SdlRendererPresenter::ensure_frame(int w, int h) {
    if (renderer_ == nullptr || w <= 0 || h <= 0) return;
    // Frame size is recorded even if creation fails; because this check needs a texture, the next
    // call with that size tries again.
    if (frame_texture_ != nullptr && frame_width_ == w && frame_height_ == h) return;
    destroy_frame_texture();
    frame_texture_ =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    frame_width_ = w;
    frame_height_ = h;
    if (frame_texture_ == nullptr) return;
    // The frame's alpha blends it over the cleared background.
    SDL_SetTextureBlendMode(frame_texture_, SDL_BLENDMODE_BLEND);
    // A new texture takes the current filter, as update_scaling gives the old one.
    SDL_SetTextureScaleMode(frame_texture_, filter_kind_ == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

bool SdlRendererPresenter::lock_frame(void** pixels, int* pitch) {
    if (pixels) *pixels = nullptr;
    if (pitch) *pitch = 0;
    locked_pixels_ = nullptr;
    locked_pitch_ = 0;
    if (frame_texture_ == nullptr) return false;
    void* locked = nullptr;
    int locked_pitch = 0;
    if (SDL_LockTexture(frame_texture_, nullptr, &locked, &locked_pitch) != 0) return false;
    // The whole texture may now change, so the rectangle list no longer describes it and the next
    // draw_frame copies the frame whole.
    whole_taken_ = true;
    locked_pixels_ = locked;
    locked_pitch_ = locked_pitch;
    if (pixels) *pixels = locked;
    if (pitch) *pitch = locked_pitch;
    return true;
}

bool SdlRendererPresenter::lock_frame_rect(const Rect& rect, void** pixels, int* pitch) {
    // A capture copies the whole frame: it is locked whole.
    if (capture_pixels_ != nullptr) {
        if (!lock_frame(pixels, pitch)) return false;
        // Moves the pointer to the rectangle's corner at 4 bytes a pixel: x=10, y=2 with pitch
        // 2560 gives 2*2560+40 = 5160 bytes in.
        if (pixels != nullptr && pitch != nullptr)
            *pixels = static_cast<std::uint8_t*>(*pixels) + static_cast<std::ptrdiff_t>(rect.y) * *pitch +
                      static_cast<std::ptrdiff_t>(rect.x) * 4;
        return true;
    }
    if (pixels) *pixels = nullptr;
    if (pitch) *pitch = 0;
    locked_pixels_ = nullptr;
    locked_pitch_ = 0;
    if (frame_texture_ == nullptr) return false;
    const SDL_Rect part{rect.x, rect.y, rect.w, rect.h};
    void* locked = nullptr;
    int locked_pitch = 0;
    // Only the rectangle is taken in at the unlock: SDL uploads what was locked.
    if (SDL_LockTexture(frame_texture_, &part, &locked, &locked_pitch) != 0) return false;
    // After a whole lock since the last draw the list is moot, so rectangles are no longer
    // recorded.
    if (!whole_taken_) taken_.push_back(part);
    if (pixels) *pixels = locked;
    if (pitch) *pitch = locked_pitch;
    return true;
}

void SdlRendererPresenter::unlock_frame() {
    if (frame_texture_ == nullptr) return;
    // locked_pixels_ is set only by a whole lock, so a rectangle lock never feeds the capture.
    if (capture_pixels_ != nullptr && locked_pixels_ != nullptr && frame_width_ > 0 && frame_height_ > 0) {
        // A destination without room for a row gets nothing but is still used up.
        if (capture_pitch_ > 0) {
            // Each row copies the smaller of the frame's row and the destination pitch: a
            // 320-pixel frame has 1280-byte rows, and a pitch of 1024 copies 1024 of them.
            const std::size_t row_bytes = static_cast<std::size_t>(std::min(
                static_cast<std::int64_t>(frame_width_) * 4, static_cast<std::int64_t>(capture_pitch_)));
            const auto* src = static_cast<const std::uint8_t*>(locked_pixels_);
            auto* dst = static_cast<std::uint8_t*>(capture_pixels_);
            for (int row = 0; row < frame_height_; ++row) {
                std::memcpy(dst + static_cast<std::size_t>(row) * static_cast<std::size_t>(capture_pitch_),
                            src + static_cast<std::size_t>(row) * static_cast<std::size_t>(locked_pitch_),
                            row_bytes);
            }
        }
        capture_pixels_ = nullptr;
        capture_pitch_ = 0;
    }
    locked_pixels_ = nullptr;
    locked_pitch_ = 0;
    SDL_UnlockTexture(frame_texture_);
}

void SdlRendererPresenter::draw_frame() {
    // With no texture nothing is copied, but the call still counts as drawing over the picture.
    if (frame_texture_ == nullptr) {
        draw_over();
        return;
    }
    // The window shows this frame, cleared, and nothing else, at one pixel a pixel: a frame taken in by
    // rectangles since is cleared, drawn and shown in those alone. The same blend of the same pixels
    // over the same colour leaves the same picture as a whole one would.
    const bool parts = window_surface_ && clear_pending_ && picture_is_frame_ && !drawn_over_ &&
                       !frame_drawn_ && !whole_taken_ && SDL_GetRenderTarget(renderer_) == nullptr &&
                       one_to_one();
    if (parts) {
        // The pending clear is used up by the per-rectangle fills, so the whole window is not
        // cleared.
        clear_pending_ = false;
        for (const SDL_Rect& part : taken_) {
            set_draw_color_word(renderer_, clear_color_);
            // No blending, so each fill writes the clear colour and alpha outright, exactly as a
            // whole clear would before the frame blends over it.
            SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
            SDL_RenderFillRect(renderer_, &part);
            SDL_RenderCopy(renderer_, frame_texture_, &part, &part);
            drawn_parts_.push_back(part);
        }
    } else {
        flush_clear();
        SDL_RenderCopy(renderer_, frame_texture_, nullptr, nullptr);
    }
    // present reads this to choose between pushing the rectangles and a whole present.
    parts_drawn_ = parts;
    frame_drawn_ = true;
    taken_.clear();
    // The drawn texture now matches the window's picture, so rectangle tracking starts again.
    whole_taken_ = false;
}

void SdlRendererPresenter::draw_primitives(const Primitive* items, std::size_t count) {
    if (items == nullptr) return;
    draw_over();
    for (std::size_t i = 0; i < count; ++i) {
        const Primitive& item = items[i];
        SDL_SetRenderDrawBlendMode(renderer_,
                                   item.blend == BlendMode::Blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
        set_draw_color_word(renderer_, item.color);
        // For rectangles a, b, c, d are x, y, width and height; for a line two endpoints; a point
        // uses a and b.
        switch (item.kind) {
            case PrimitiveKind::FillRect: {
                const SDL_Rect rect{item.a, item.b, item.c, item.d};
                SDL_RenderFillRect(renderer_, &rect);
                break;
            }
            case PrimitiveKind::OutlineRect: {
                const SDL_Rect rect{item.a, item.b, item.c, item.d};
                SDL_RenderDrawRect(renderer_, &rect);
                break;
            }
            case PrimitiveKind::Line:
                SDL_RenderDrawLine(renderer_, item.a, item.b, item.c, item.d);
                break;
            case PrimitiveKind::Point:
                SDL_RenderDrawPoint(renderer_, item.a, item.b);
                break;
            default:
                // Pixel blits are drawn at once with this presenter and never queued.
                break;
        }
    }
}

void SdlRendererPresenter::set_frame_source(void* pixels, int pitch) {
    capture_pixels_ = pixels;
    // The pitch is kept only with a destination; a null destination cancels the capture.
    capture_pitch_ = pixels != nullptr ? pitch : 0;
}

void SdlRendererPresenter::switch_fullscreen(int mode) {
    if (window_ == nullptr) {
        // With no window the mode is only stored; the filter is not changed.
        fullscreen_mode_ = mode;
        return;
    }
    // The window stays as it was, and so do the mode and the filter that follows it.
    if (!switch_window_fullscreen(window_, mode, logical_width_, logical_height_, "SdlRendererPresenter",
                                  "exclusive fullscreen: нет подходящего видеорежима под %dx%d, использую "
                                  "ближайший доступный по факту установки: %s"))
        return;
    fullscreen_mode_ = mode;
    after_fullscreen_change();
}

void SdlRendererPresenter::set_fullscreen_mode(int mode) {
    switch_fullscreen(mode);
}

void SdlRendererPresenter::toggle_fullscreen() {
    // From Exclusive this goes to Desktop, since only Desktop toggles back to Windowed.
    switch_fullscreen(fullscreen_mode_ == FullscreenMode::Desktop ? FullscreenMode::Windowed
                                                                  : FullscreenMode::Desktop);
}

void SdlRendererPresenter::toggle_exclusive_fullscreen() {
    switch_fullscreen(fullscreen_mode_ == FullscreenMode::Exclusive ? FullscreenMode::Windowed
                                                                    : FullscreenMode::Exclusive);
}

void SdlRendererPresenter::after_fullscreen_change() {
    // Unless a filter was chosen, desktop fullscreen gets bilinear and windowed or exclusive get
    // nearest.
    if (!filter_chosen_) bilinear_ = fullscreen_mode_ == FullscreenMode::Desktop;
    update_scaling();
}

void SdlRendererPresenter::toggle_integer_scale() {
    integer_scale_ = !integer_scale_;
    update_scaling();
}

void SdlRendererPresenter::update_scaling() {
    SDL_RenderSetIntegerScale(renderer_, integer_scale_ ? SDL_TRUE : SDL_FALSE);
    // filter_kind_ is 1 for bilinear and 0 for nearest; ensure_frame and track_texture read it for
    // new textures.
    filter_kind_ = bilinear_ ? 1 : 0;
    const SDL_ScaleMode mode = filter_kind_ == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
    if (frame_texture_ != nullptr) SDL_SetTextureScaleMode(frame_texture_, mode);
    // Textures without an SDL texture are skipped but stay tracked.
    for (Texture* texture : tracked_) {
        if (texture->sdl_texture != nullptr) SDL_SetTextureScaleMode(texture->sdl_texture, mode);
    }
}

void SdlRendererPresenter::track_texture(Texture* texture, bool add) {
    if (texture == nullptr) return;
    if (!add) {
        tracked_.erase(texture);
        return;
    }
    // A texture added later takes the current filter at once, matching those set by
    // update_scaling.
    tracked_.insert(texture);
    if (texture->sdl_texture != nullptr) {
        SDL_SetTextureScaleMode(texture->sdl_texture,
                                filter_kind_ == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
}

void SdlRendererPresenter::untrack_texture(Texture* texture) {
    tracked_.erase(texture);
}

}  // namespace velkoran
