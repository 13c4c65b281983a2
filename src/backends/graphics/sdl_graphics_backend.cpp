#include "backends/graphics/sdl_graphics_backend.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backends/graphics/gl_context_attributes.h"
#include "backends/graphics/gl_presenter_factory.h"
#include "backends/graphics/sdl_renderer_presenter.h"
#include "backends/graphics/video_driver.h"
#include "backends/graphics/window_placement.h"
#include "backends/graphics/window_release.h"
#include "backends/graphics/window_resize.h"
#include "backends/graphics/x_error_guard.h"
#include "platform/log.h"
#include "platform/start_lock.h"

namespace velkoran {

namespace {

constexpr Uint32 kSubsystems = SDL_INIT_TIMER | SDL_INIT_VIDEO;
// A notice that offers a key stays long enough to be read.
constexpr std::uint64_t kNoticeMs = 5000;

// A presenter's filter as the settings page names it; a loaded preset keeps its own name.
std::string filter_label(std::string_view name) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"Nearest", "Чёткие пиксели"}, {"Bilinear", "Билинейный"}, {"Lanczos", "Ланцош"},
        {"FSR", "Адаптивный"},         {"Anime4K", "Anime4K"},
    };
    for (const auto& [shown, label] : kLabels)
        if (name == shown) return std::string(label);
    return std::string(name);
}

SDL_Rect to_sdl(const Rect& rect) {
    return SDL_Rect{rect.x, rect.y, rect.w, rect.h};
}

SDL_Texture* native(Texture* texture) {
    return texture != nullptr ? texture->sdl_texture : nullptr;
}

std::uint64_t texture_size_bytes(int format, int w, int h) {
    const auto pixels = static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
    return format == TextureFormat::Yv12 ? pixels * 3 / 2 : pixels * 4;
}

void set_sdl_draw_color(SDL_Renderer* renderer, std::uint32_t color) {
    SDL_SetRenderDrawColor(renderer, color & 0xff, (color >> 8) & 0xff, (color >> 16) & 0xff,
                           (color >> 24) & 0xff);
}

SDL_BlendMode sdl_blend(int mode) {
    return mode == BlendMode::Blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE;
}

// SDL's software renderer draws into the window's surface, which SDL on X11 otherwise backs with a
// texture of an OpenGL renderer of its own: every update then draws and swaps the whole window (on
// Mesa's software OpenGL, a pass of llvmpipe's threads over every pixel), however little changed. The
// X server's shared-memory image takes in just the rectangles updated. A choice made in the
// environment stays; other video drivers (Wayland's has no surface of its own) keep SDL's.
void keep_window_surface_in_memory() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::strcmp(driver, "x11") == 0)
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
}

}  // namespace

SdlGraphicsBackend::SdlGraphicsBackend() = default;

SdlGraphicsBackend::SdlGraphicsBackend(Clock clock) : clock_(std::move(clock)) {}

SdlGraphicsBackend::~SdlGraphicsBackend() {
    destroy_window();
    textures_.clear();
    primitives_.clear();
}

std::uint64_t SdlGraphicsBackend::now_ms() const {
    return clock_ ? clock_() : SDL_GetTicks64();
}

bool SdlGraphicsBackend::create_window(const char* title, int width, int height, const char* renderer) {
    // A second window without destroy_window would leak the first one and its SDL start.
    // A display opened for it stays.
    if (window_ != nullptr || presenter_ != nullptr || renderer_ != nullptr || started_sdl_) destroy_window();
    const std::string cut_title = window_text(title);
    if (adopted_window_ != nullptr) return create_adopted_window(cut_title.c_str(), width, height);
    if (!create_own_window(cut_title.c_str(), width, height, renderer)) return false;
    // The name window lists show, past what SDL gives it.
    name_window(window_, cut_title.c_str());
    return true;
}

bool SdlGraphicsBackend::create_adopted_window(const char* title, int width, int height) {
    window_ = adopted_window_;
    name_window(window_, title);
    // The window keeps the launcher's size and its last picture until the game's first picture is ready:
    // then it takes the game's size, in one change, just before that picture is shown. A game whose start
    // fails leaves it as it was.
    pending_width_ = width;
    pending_height_ = height;
    pending_clear_.reset();

    std::unique_ptr<ScreenPresenter> presenter = make_gl_presenter(window_, width, height, adopted_context_);
    if (presenter == nullptr) {
        log(LogLevel::Error, "%s",
            "SdlGraphicsBackend: adopt-режим — GlPresenter на внешнем контексте не поднялся");
        window_ = nullptr;
        return false;
    }
    presenter_ = std::move(presenter);
    window_adopted_ = true;
    log(LogLevel::Info, "%s", "presenter: GlPresenter на ВНЕШНЕМ окне/контексте (Вариант A, adopt)");

    const Uint32 flags = SDL_GetWindowFlags(window_);
    int mode = FullscreenMode::Windowed;
    if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) {
        mode = FullscreenMode::Desktop;
    } else if ((flags & SDL_WINDOW_FULLSCREEN) != 0) {
        mode = FullscreenMode::Exclusive;
    }
    presenter_->set_fullscreen_mode(mode);
    apply_stored_settings();
    return true;
}

bool SdlGraphicsBackend::open_display() {
    if (display_open_ || started_sdl_ || window_ != nullptr || adopted_window_ != nullptr) return true;
    const std::lock_guard<std::mutex> start(sdl_start_mutex());
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "1");
    if (start_sdl_video_and_timer() != 0) {
        log(LogLevel::Error, "SDL_Init failed: %s", SDL_GetError());
        return false;
    }
    if (!check_video_driver()) {
        SDL_QuitSubSystem(kSubsystems);
        return false;
    }
    display_open_ = true;
    return true;
}

bool SdlGraphicsBackend::create_own_window(const char* title, int width, int height,
                                           const char* renderer_name) {
    if (!open_display()) return false;
    // The window's start from now on: destroy_window ends it.
    display_open_ = false;
    started_sdl_ = true;

    std::string requested = renderer_name != nullptr ? renderer_name : "auto";
    bool auto_mode = false;
    if (requested == "auto") {
        requested = "hardware";
        auto_mode = true;
    }

    if (requested == "hardware") {
        request_gl_context_attributes();
        const SDL_Point at = centred_on_first_display(width, height);
        window_ = SDL_CreateWindow(title, at.x, at.y, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
        if (window_ == nullptr) {
            log(LogLevel::Warning, "SDL_CreateWindow (OPENGL) failed: %s — откат на SDL_Renderer",
                SDL_GetError());
        } else {
            XErrorGuard::watch(window_);
            std::unique_ptr<ScreenPresenter> presenter = make_gl_presenter(window_, width, height, nullptr);
            if (presenter == nullptr) {
                release_window(window_);
                window_ = nullptr;
                log(LogLevel::Warning, "%s", "GlPresenter недоступен — откат на SDL_Renderer");
            } else {
                presenter_ = std::move(presenter);
                log(LogLevel::Info, "presenter: GlPresenter (OpenGL, requested '%s')", requested.c_str());
            }
        }
    }

    if (presenter_ == nullptr) {
        if (window_ == nullptr) {
            const SDL_Point at = centred_on_first_display(width, height);
            window_ = SDL_CreateWindow(title, at.x, at.y, width, height, SDL_WINDOW_SHOWN);
            if (window_ == nullptr) {
                log(LogLevel::Error, "SDL_CreateWindow failed: %s", SDL_GetError());
                return false;
            }
            XErrorGuard::watch(window_);
        }
        Uint32 flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC;
        if (requested == "software") {
            flags = SDL_RENDERER_SOFTWARE;
            keep_window_surface_in_memory();
        } else if (requested != "hardware") {
            // Any other name is an SDL render-driver name.
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, requested.c_str());
        }
        renderer_ = SDL_CreateRenderer(window_, -1, flags);
        if (renderer_ == nullptr && auto_mode) {
            log(LogLevel::Warning, "auto-renderer: hardware недоступен (%s) — откат на software",
                SDL_GetError());
            requested = "software";
            keep_window_surface_in_memory();
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
        }
        if (renderer_ == nullptr) {
            log(LogLevel::Error, "SDL_CreateRenderer failed for '%s': %s", requested.c_str(), SDL_GetError());
            return false;
        }
        SDL_RenderSetLogicalSize(renderer_, width, height);
        auto presenter = std::make_unique<SdlRendererPresenter>(window_, renderer_, width, height);
        renderer_presenter_ = presenter.get();
        presenter_ = std::move(presenter);
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer_, &info) == 0) {
            log(LogLevel::Info, "SDL renderer: '%s' (requested '%s')", info.name, requested.c_str());
        }
    }

    presenter_->take_frame_ahead(std::exchange(frame_ahead_, ZeroedPages{}), frame_ahead_w_, frame_ahead_h_);
    apply_stored_settings();
    return true;
}

void SdlGraphicsBackend::apply_stored_settings() {
    if (presenter_ == nullptr) return;
    if (has_fullscreen_setting_) presenter_->set_fullscreen_mode(fullscreen_setting_);
    if (has_filter_setting_) presenter_->set_filter(filter_setting_);
}

void SdlGraphicsBackend::release_textures() {
    // The renderer frees its textures with it; handles that callers still hold stay valid but empty.
    for (const auto& texture : textures_) {
        if (texture->sdl_texture == nullptr) continue;
        SDL_DestroyTexture(texture->sdl_texture);
        texture->sdl_texture = nullptr;
        texture_count_ = texture_count_ > 0 ? texture_count_ - 1 : 0;
        const std::uint64_t bytes = texture_size_bytes(texture->format, texture->width, texture->height);
        texture_bytes_ = texture_bytes_ > bytes ? texture_bytes_ - bytes : 0;
    }
}

void SdlGraphicsBackend::destroy_window() {
    if (std::exchange(watching_window_, false)) SDL_DelEventWatch(note_window_event, this);
    shown_ = Shown{};
    frame_ahead_ = ZeroedPages{};
    renderer_presenter_ = nullptr;
    std::unique_ptr<ScreenPresenter> presenter = std::move(presenter_);
    presenter.reset();
    if (blit_texture_ != nullptr) SDL_DestroyTexture(blit_texture_);
    blit_texture_ = nullptr;
    blit_width_ = 0;
    blit_height_ = 0;
    render_target_ = nullptr;
    primitives_.clear();

    if (window_adopted_) {
        // The launcher's window and SDL stay alive.
        pending_width_ = 0;
        pending_height_ = 0;
        pending_clear_.reset();
        window_ = nullptr;
        window_adopted_ = false;
        return;
    }

    release_textures();
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    if (window_ != nullptr) release_window(window_);
    window_ = nullptr;
    if (started_sdl_ || display_open_) {
        // Only what create_window or open_display started: SDL's audio (the mixer) may still be playing.
        SDL_QuitSubSystem(kSubsystems);
        started_sdl_ = false;
        display_open_ = false;
    }
}

void SdlGraphicsBackend::adopt_window(SDL_Window* window, GlContextHandle context) {
    // Leaving (or detaching from) an adopted window that is still in use: the presenter built on its
    // context goes first, while that context still exists, so nothing later makes a deleted context
    // current.
    if (window_adopted_ && (window != adopted_window_ || context != adopted_context_)) destroy_window();
    adopted_window_ = window;
    adopted_context_ = context;
}

void SdlGraphicsBackend::on_context_reset(GlContextHandle context) {
    adopted_context_ = context;
    shown_ = Shown{};
    if (presenter_ != nullptr && renderer_ == nullptr) presenter_->on_context_reset(context);
}

void SdlGraphicsBackend::set_window_title(const char* title) {
    name_window(window_, title);
}

void SdlGraphicsBackend::fit_window_size(int& w, int& h) {
    if (window_ != nullptr) keep_within_display(window_, w, h);
}

void SdlGraphicsBackend::set_window_size(int w, int h) {
    if (window_ == nullptr || w <= 0 || h <= 0) return;
    // Asked for before the game's first picture: that is the size it is shown at.
    if (showing_launcher()) {
        pending_width_ = w;
        pending_height_ = h;
        return;
    }
    resize_window_about_centre(window_, w, h);
}

void SdlGraphicsBackend::logical_size(int* w, int* h) {
    if (presenter_ != nullptr) {
        presenter_->logical_size(w, h);
        return;
    }
    if (w) *w = 0;
    if (h) *h = 0;
}

void SdlGraphicsBackend::output_size(int* w, int* h) {
    if (presenter_ != nullptr) {
        presenter_->output_size(w, h);
        return;
    }
    if (w) *w = 0;
    if (h) *h = 0;
}

Rect SdlGraphicsBackend::canvas_viewport() {
    Rect whole;
    output_size(&whole.w, &whole.h);
    int logical_w = 0;
    int logical_h = 0;
    logical_size(&logical_w, &logical_h);
    int window_w = 0;
    int window_h = 0;
    if (window_ != nullptr) SDL_GetWindowSize(window_, &window_w, &window_h);
    if (presenter_ == nullptr || whole.w <= 0 || whole.h <= 0 || logical_w <= 0 || logical_h <= 0 ||
        window_w <= 0 || window_h <= 0) {
        return whole;
    }
    // The presenters place the canvas in window units; the output may have more pixels than those.
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    presenter_->logical_to_window(0, 0, &left, &top);
    presenter_->logical_to_window(logical_w, logical_h, &right, &bottom);
    const auto to_output = [](int value, int window_units, int pixels) {
        const std::int64_t scaled = static_cast<std::int64_t>(value) * pixels / window_units;
        return static_cast<int>(std::clamp<std::int64_t>(scaled, 0, pixels));
    };
    left = to_output(left, window_w, whole.w);
    right = to_output(right, window_w, whole.w);
    top = to_output(top, window_h, whole.h);
    bottom = to_output(bottom, window_h, whole.h);
    if (right <= left || bottom <= top) return whole;
    return Rect{left, top, right - left, bottom - top};
}

void SdlGraphicsBackend::take_pending_size() {
    if (pending_width_ <= 0 || pending_height_ <= 0 || window_ == nullptr || presenter_ == nullptr) return;
    // Where the window grows, the colour the game clears to (red in the low byte) until its picture is in.
    const std::uint32_t clear = pending_clear_.value_or(0xff000000u);
    // The game's first picture, when the window shows it at one pixel a pixel, is what the window system
    // shows from the moment the window has the game's size until that picture is drawn.
    WindowPicture picture;
    int frame_w = 0;
    int frame_h = 0;
    const std::uint32_t* words = presenter_->frame_words(&frame_w, &frame_h);
    if (words != nullptr && frame_w == pending_width_ && frame_h == pending_height_)
        picture = WindowPicture{words, frame_w, frame_h};
    window_pictured_ =
        resize_window_about_centre(window_, pending_width_, pending_height_,
                                   (clear & 0xffu) << 16 | (clear & 0xff00u) | (clear >> 16 & 0xffu),
                                   picture.pixels != nullptr ? &picture : nullptr);
    // Only once the window system has the new size and place: SDL asks it again for its old ones here.
    SDL_SetWindowResizable(window_, SDL_FALSE);
    pending_width_ = 0;
    pending_height_ = 0;
    if (const std::optional<std::uint32_t> color = std::exchange(pending_clear_, std::nullopt))
        presenter_->clear(*color);
}

void SdlGraphicsBackend::prepare_overlay() {
    take_pending_size();
    // The overlay draws over the window by other means than the renderer: this picture is not the frame
    // alone, and the next one is drawn whole, or what the overlay left would show around the frame's
    // changed rectangles.
    drawing_over();
}

bool SdlGraphicsBackend::showing_launcher() const {
    return pending_width_ > 0 && pending_height_ > 0;
}

void SdlGraphicsBackend::clear(std::uint32_t color) {
    if (presenter_ == nullptr) return;
    // Into the first picture, once the window has the game's size.
    if (showing_launcher()) {
        pending_clear_ = color;
        return;
    }
    presenter_->clear(color);
}

void SdlGraphicsBackend::present() {
    if (presenter_ == nullptr) return;
    int width = 0;
    int height = 0;
    presenter_->logical_size(&width, &height);
    // A frame with nothing of the game in it (the black a game shows while it loads) would take the
    // launcher's picture away for nothing: the window keeps it until the game first draws. Drawings of
    // the game's own (an outline while it has no scene yet) are a picture of it; a toast alone is not.
    if (showing_launcher()) {
        if (primitives_.empty()) return;
        take_pending_size();
    }
    const std::uint64_t now = now_ms();
    toast_.start_on_frame(now);
    toast_.draw(width, height, now, primitives_);
    if (!primitives_.empty()) {
        presenter_->draw_primitives(primitives_.data(), primitives_.size());
        primitives_.clear();
    }
    // An exposure that comes once this picture is out, before anyone asks, must not be missed.
    watch_window_events();
    presenter_->present();
    if (std::exchange(window_pictured_, false)) settle_window_background(window_, 0);
    const std::string notice = presenter_->take_notice();
    if (!notice.empty()) toast_.show(notice, now_ms(), kNoticeMs);
    shown_ = showing();
    shown_.toast = toast_.visible(now_ms());
    window_damaged_ = false;
}

int SdlGraphicsBackend::note_window_event(void* backend, SDL_Event* event) {
    if (event->type != SDL_WINDOWEVENT) return 1;
    switch (event->window.event) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            static_cast<SdlGraphicsBackend*>(backend)->window_damaged_ = true;
            break;
        default:
            break;
    }
    return 1;
}

SdlGraphicsBackend::Shown SdlGraphicsBackend::showing() {
    Shown now;
    now.any = true;
    now.presenter = presenter_.get();
    presenter_->output_size(&now.output_w, &now.output_h);
    now.viewport = canvas_viewport();
    now.fullscreen = presenter_->fullscreen_mode();
    const char* filter = presenter_->filter_name();
    now.filter = filter != nullptr ? filter : "";
    now.integer_scale = presenter_->integer_scale();
    return now;
}

void SdlGraphicsBackend::watch_window_events() {
    if (watching_window_ || window_ == nullptr) return;
    SDL_AddEventWatch(note_window_event, this);
    watching_window_ = true;
}

bool SdlGraphicsBackend::needs_present() {
    if (presenter_ == nullptr) return false;
    watch_window_events();
    if (!shown_.any || showing_launcher() || window_damaged_ || !primitives_.empty() ||
        presenter_->animating())
        return true;
    // A toast shows, or went since the last picture.
    if (shown_.toast || toast_.visible(now_ms())) return true;
    const Shown now = showing();
    return now.presenter != shown_.presenter || now.output_w != shown_.output_w ||
           now.output_h != shown_.output_h || now.viewport.x != shown_.viewport.x ||
           now.viewport.y != shown_.viewport.y || now.viewport.w != shown_.viewport.w ||
           now.viewport.h != shown_.viewport.h || now.fullscreen != shown_.fullscreen ||
           now.filter != shown_.filter || now.integer_scale != shown_.integer_scale;
}

int SdlGraphicsBackend::display_refresh_hz() {
    if (window_ == nullptr) return 0;
    constexpr int kAssumedHz = 60;
    const int display = SDL_GetWindowDisplayIndex(window_);
    SDL_DisplayMode mode{};
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0)
        return kAssumedHz;
    return mode.refresh_rate;
}

bool SdlGraphicsBackend::present_waits_for_display() {
    return presenter_ != nullptr && presenter_->waits_for_display();
}

void SdlGraphicsBackend::ensure_frame(int w, int h) {
    if (presenter_ != nullptr) presenter_->ensure_frame(w, h);
}

bool SdlGraphicsBackend::lock_frame(void** pixels, int* pitch) {
    if (presenter_ != nullptr) return presenter_->lock_frame(pixels, pitch);
    if (pixels) *pixels = nullptr;
    if (pitch) *pitch = 0;
    return false;
}

bool SdlGraphicsBackend::lock_frame_rect(const Rect& rect, void** pixels, int* pitch) {
    if (presenter_ != nullptr) return presenter_->lock_frame_rect(rect, pixels, pitch);
    if (pixels) *pixels = nullptr;
    if (pitch) *pitch = 0;
    return false;
}

void SdlGraphicsBackend::unlock_frame() {
    if (presenter_ != nullptr) presenter_->unlock_frame();
}

void SdlGraphicsBackend::draw_frame() {
    take_pending_size();
    // A window that wants a new picture for its own sake gets all of it.
    if (renderer_presenter_ != nullptr && needs_present()) renderer_presenter_->redraw_whole();
    if (presenter_ != nullptr) presenter_->draw_frame();
}

void SdlGraphicsBackend::drawing_over() {
    if (renderer_presenter_ != nullptr) renderer_presenter_->draw_over();
}

void SdlGraphicsBackend::taking_clear() {
    if (renderer_presenter_ != nullptr) renderer_presenter_->flush_clear();
}

void SdlGraphicsBackend::warm_up_frame(int w, int h) {
    if (presenter_ != nullptr) presenter_->warm_up(w, h);
}

bool SdlGraphicsBackend::frame_fills_window(int w, int h) {
    // The launcher's picture still shows: the window is still to take the game's size.
    return presenter_ != nullptr && !showing_launcher() && presenter_->frame_fills_window(w, h);
}

void SdlGraphicsBackend::give_frame_ahead(ZeroedPages pages, int w, int h) {
    if (pages.empty() || w <= 0 || h <= 0) return;
    if (presenter_ != nullptr) {
        presenter_->take_frame_ahead(std::move(pages), w, h);
        return;
    }
    frame_ahead_ = std::move(pages);
    frame_ahead_w_ = w;
    frame_ahead_h_ = h;
}

void SdlGraphicsBackend::set_frame_source(void* pixels, int pitch) {
    if (presenter_ != nullptr) presenter_->set_frame_source(pixels, pitch);
}

Texture* SdlGraphicsBackend::create_texture(int format, int access, int w, int h) {
    if (renderer_ == nullptr) return nullptr;
    const Uint32 sdl_format = format == TextureFormat::Yv12 ? SDL_PIXELFORMAT_YV12 : SDL_PIXELFORMAT_ARGB8888;
    const int sdl_access =
        access == TextureAccess::Target ? SDL_TEXTUREACCESS_TARGET : SDL_TEXTUREACCESS_STREAMING;
    SDL_Texture* sdl_texture = SDL_CreateTexture(renderer_, sdl_format, sdl_access, w, h);
    if (sdl_texture == nullptr) return nullptr;
    auto texture = std::make_unique<Texture>();
    texture->sdl_texture = sdl_texture;
    texture->format = format;
    texture->width = w;
    texture->height = h;
    texture_count_ += 1;
    texture_bytes_ += texture_size_bytes(format, w, h);
    textures_.push_back(std::move(texture));
    return textures_.back().get();
}

void SdlGraphicsBackend::destroy_texture(Texture* texture) {
    if (texture == nullptr) return;
    const auto it =
        std::find_if(textures_.begin(), textures_.end(),
                     [texture](const std::unique_ptr<Texture>& held) { return held.get() == texture; });
    if (it == textures_.end()) return;  // not one of ours
    if (texture->sdl_texture != nullptr) {
        SDL_DestroyTexture(texture->sdl_texture);
        texture->sdl_texture = nullptr;
        texture_count_ = texture_count_ > 0 ? texture_count_ - 1 : 0;
        const std::uint64_t bytes = texture_size_bytes(texture->format, texture->width, texture->height);
        texture_bytes_ = texture_bytes_ > bytes ? texture_bytes_ - bytes : 0;
    }
    if (render_target_ == texture) render_target_ = nullptr;
    if (presenter_ != nullptr) presenter_->untrack_texture(texture);
    textures_.erase(it);
}

void SdlGraphicsBackend::texture_stats(std::uint64_t* count, std::uint64_t* bytes) {
    if (count) *count = texture_count_;
    if (bytes) *bytes = texture_bytes_;
}

void SdlGraphicsBackend::update_texture(Texture* texture, const void* pixels, int pitch) {
    if (SDL_Texture* sdl_texture = native(texture)) SDL_UpdateTexture(sdl_texture, nullptr, pixels, pitch);
}

void SdlGraphicsBackend::update_yuv_texture(Texture* texture, const std::uint8_t* y, int y_pitch,
                                            const std::uint8_t* u, int u_pitch, const std::uint8_t* v,
                                            int v_pitch) {
    if (SDL_Texture* sdl_texture = native(texture)) {
        SDL_UpdateYUVTexture(sdl_texture, nullptr, y, y_pitch, u, u_pitch, v, v_pitch);
    }
}

bool SdlGraphicsBackend::lock_texture(Texture* texture, void** pixels, int* pitch) {
    if (pixels) *pixels = nullptr;
    if (pitch) *pitch = 0;
    SDL_Texture* sdl_texture = native(texture);
    if (sdl_texture == nullptr) return false;
    void* locked = nullptr;
    int locked_pitch = 0;
    if (SDL_LockTexture(sdl_texture, nullptr, &locked, &locked_pitch) != 0) return false;
    if (pixels) *pixels = locked;
    if (pitch) *pitch = locked_pitch;
    return true;
}

void SdlGraphicsBackend::unlock_texture(Texture* texture) {
    if (SDL_Texture* sdl_texture = native(texture)) SDL_UnlockTexture(sdl_texture);
}

void SdlGraphicsBackend::set_texture_filter(Texture* texture, int mode) {
    if (SDL_Texture* sdl_texture = native(texture)) {
        SDL_SetTextureScaleMode(sdl_texture,
                                mode == TextureFilter::Linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
}

void SdlGraphicsBackend::set_texture_blend(Texture* texture, int mode) {
    if (SDL_Texture* sdl_texture = native(texture)) SDL_SetTextureBlendMode(sdl_texture, sdl_blend(mode));
}

void SdlGraphicsBackend::draw_texture(Texture* texture, const Rect* src, const Rect* dst) {
    SDL_Texture* sdl_texture = native(texture);
    if (renderer_ == nullptr || sdl_texture == nullptr) return;
    drawing_over();
    SDL_Rect src_rect{};
    SDL_Rect dst_rect{};
    if (src) src_rect = to_sdl(*src);
    if (dst) dst_rect = to_sdl(*dst);
    SDL_RenderCopy(renderer_, sdl_texture, src ? &src_rect : nullptr, dst ? &dst_rect : nullptr);
}

void SdlGraphicsBackend::set_draw_color(std::uint32_t color) {
    draw_color_ = color;
    if (renderer_ != nullptr) set_sdl_draw_color(renderer_, color);
}

void SdlGraphicsBackend::set_draw_blend(int mode) {
    draw_blend_ = mode;
    if (renderer_ != nullptr) SDL_SetRenderDrawBlendMode(renderer_, sdl_blend(mode));
}

namespace {

Primitive shape(int kind, int a, int b, int c, int d, std::uint32_t color, int blend) {
    Primitive primitive;
    primitive.kind = kind;
    primitive.a = a;
    primitive.b = b;
    primitive.c = c;
    primitive.d = d;
    primitive.color = color;
    primitive.blend = blend;
    return primitive;
}

}  // namespace

// The presenter's clear and overlay drawing also set the renderer's colour and blend mode, so the
// caller's choice is restored before every immediate shape.
void SdlGraphicsBackend::fill_rect(const Rect& rect) {
    if (renderer_ == nullptr) {
        primitives_.push_back(
            shape(PrimitiveKind::FillRect, rect.x, rect.y, rect.w, rect.h, draw_color_, draw_blend_));
        return;
    }
    drawing_over();
    set_sdl_draw_color(renderer_, draw_color_);
    SDL_SetRenderDrawBlendMode(renderer_, sdl_blend(draw_blend_));
    const SDL_Rect sdl_rect = to_sdl(rect);
    SDL_RenderFillRect(renderer_, &sdl_rect);
}

void SdlGraphicsBackend::draw_rect(const Rect& rect) {
    if (renderer_ == nullptr) {
        primitives_.push_back(
            shape(PrimitiveKind::OutlineRect, rect.x, rect.y, rect.w, rect.h, draw_color_, draw_blend_));
        return;
    }
    drawing_over();
    set_sdl_draw_color(renderer_, draw_color_);
    SDL_SetRenderDrawBlendMode(renderer_, sdl_blend(draw_blend_));
    const SDL_Rect sdl_rect = to_sdl(rect);
    SDL_RenderDrawRect(renderer_, &sdl_rect);
}

void SdlGraphicsBackend::draw_line(int x1, int y1, int x2, int y2) {
    if (renderer_ == nullptr) {
        primitives_.push_back(shape(PrimitiveKind::Line, x1, y1, x2, y2, draw_color_, draw_blend_));
        return;
    }
    drawing_over();
    set_sdl_draw_color(renderer_, draw_color_);
    SDL_SetRenderDrawBlendMode(renderer_, sdl_blend(draw_blend_));
    SDL_RenderDrawLine(renderer_, x1, y1, x2, y2);
}

void SdlGraphicsBackend::draw_point(int x, int y) {
    if (renderer_ == nullptr) {
        primitives_.push_back(shape(PrimitiveKind::Point, x, y, 0, 0, draw_color_, draw_blend_));
        return;
    }
    drawing_over();
    set_sdl_draw_color(renderer_, draw_color_);
    SDL_SetRenderDrawBlendMode(renderer_, sdl_blend(draw_blend_));
    SDL_RenderDrawPoint(renderer_, x, y);
}

void SdlGraphicsBackend::blit_pixels(const void* pixels, int w, int h, int pitch, const Rect* src,
                                     const Rect* dst, int blend) {
    if (w <= 0 || h <= 0 || pixels == nullptr || dst == nullptr) return;
    // Rows closer together than a row is long would make the upload read past the caller's block.
    if (static_cast<std::int64_t>(pitch) < static_cast<std::int64_t>(w) * 4) return;
    const Rect whole{0, 0, w, h};
    const Rect& source = src != nullptr ? *src : whole;

    if (renderer_ == nullptr) {
        Primitive primitive =
            shape(PrimitiveKind::PixelBlit, dst->x, dst->y, dst->w, dst->h, 0xffffffffu, blend);
        primitive.pixels = pixels;
        primitive.pixel_width = w;
        primitive.pixel_height = h;
        primitive.pitch = pitch;
        primitive.src_x = source.x;
        primitive.src_y = source.y;
        primitive.src_w = source.w;
        primitive.src_h = source.h;
        primitives_.push_back(primitive);
        return;
    }

    if (blit_width_ != w || blit_height_ != h) {
        if (blit_texture_ != nullptr) SDL_DestroyTexture(blit_texture_);
        blit_texture_ =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        blit_width_ = w;
        blit_height_ = h;
    }
    if (blit_texture_ == nullptr) return;
    drawing_over();
    SDL_UpdateTexture(blit_texture_, nullptr, pixels, pitch);
    SDL_SetTextureBlendMode(blit_texture_, sdl_blend(blend));
    const SDL_Rect src_rect = to_sdl(source);
    const SDL_Rect dst_rect = to_sdl(*dst);
    SDL_RenderCopy(renderer_, blit_texture_, &src_rect, &dst_rect);
}

bool SdlGraphicsBackend::set_render_target(Texture* texture) {
    if (renderer_ == nullptr) return false;
    if (texture != nullptr && texture->sdl_texture == nullptr) return false;
    // A clear asked for goes to the target it was asked for.
    taking_clear();
    if (SDL_SetRenderTarget(renderer_, native(texture)) != 0) return false;
    render_target_ = texture;
    return true;
}

bool SdlGraphicsBackend::read_pixels(const Rect* rect, void* pixels, int pitch) {
    if (renderer_ == nullptr || pixels == nullptr) return false;
    taking_clear();
    SDL_Rect sdl_rect{};
    if (rect) sdl_rect = to_sdl(*rect);
    return SDL_RenderReadPixels(renderer_, rect ? &sdl_rect : nullptr, SDL_PIXELFORMAT_ARGB8888, pixels,
                                pitch) == 0;
}

void SdlGraphicsBackend::set_fullscreen_mode(int mode) {
    if (presenter_ != nullptr) presenter_->set_fullscreen_mode(mode);
}

void SdlGraphicsBackend::show_fullscreen_toast() {
    switch (fullscreen_mode()) {
        case FullscreenMode::Desktop:
            show_toast("Полный экран");
            break;
        case FullscreenMode::Exclusive:
            show_toast("Полный экран: монопольный");
            break;
        default:
            show_toast("В окне");
            break;
    }
}

// A toggle always changes the mode when SDL goes along; an unchanged mode means nothing happened on
// screen, so nothing is announced either.
void SdlGraphicsBackend::toggle_fullscreen() {
    if (presenter_ == nullptr) return;
    const int before = presenter_->fullscreen_mode();
    presenter_->toggle_fullscreen();
    if (presenter_->fullscreen_mode() != before) show_fullscreen_toast();
}

void SdlGraphicsBackend::toggle_exclusive_fullscreen() {
    if (presenter_ == nullptr) return;
    const int before = presenter_->fullscreen_mode();
    presenter_->toggle_exclusive_fullscreen();
    if (presenter_->fullscreen_mode() != before) show_fullscreen_toast();
}

void SdlGraphicsBackend::toggle_integer_scale() {
    if (presenter_ != nullptr) presenter_->toggle_integer_scale();
    const bool on = presenter_ != nullptr && presenter_->integer_scale();
    show_toast(on ? "Целый масштаб: вкл." : "Целый масштаб: выкл.");
}

void SdlGraphicsBackend::cycle_filter() {
    const char* name = nullptr;
    if (presenter_ != nullptr) {
        presenter_->cycle_filter();
        name = presenter_->filter_name();
    }
    show_toast((std::string("Фильтр: ") + filter_label(name != nullptr ? name : "")).c_str());
}

void SdlGraphicsBackend::set_fullscreen_setting(int mode) {
    fullscreen_setting_ = mode;
    has_fullscreen_setting_ = true;
    set_fullscreen_mode(mode);
}

void SdlGraphicsBackend::set_filter_setting(int kind) {
    filter_setting_ = kind;
    has_filter_setting_ = true;
    if (presenter_ != nullptr) presenter_->set_filter(kind);
}

int SdlGraphicsBackend::supported_filters() {
    if (adopted_context_ != nullptr || (presenter_ != nullptr && renderer_ == nullptr)) {
        int profile = 0;
        SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
        return (profile & SDL_GL_CONTEXT_PROFILE_ES) != 0 ? 7 : 31;
    }
    return 3;
}

bool SdlGraphicsBackend::load_shader_pack(const char* path) {
    return presenter_ != nullptr && presenter_->load_shader_pack(path);
}

int SdlGraphicsBackend::fullscreen_mode() {
    return presenter_ != nullptr ? presenter_->fullscreen_mode() : 0;
}

int SdlGraphicsBackend::filter_kind() {
    return presenter_ != nullptr ? presenter_->filter_kind() : 0;
}

void SdlGraphicsBackend::track_texture(Texture* texture, bool add) {
    if (presenter_ != nullptr) presenter_->track_texture(texture, add);
}

void SdlGraphicsBackend::show_cursor(bool show) {
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool SdlGraphicsBackend::cursor_visible() {
    return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

void SdlGraphicsBackend::mouse_position(int* x, int* y) {
    int wx = 0;
    int wy = 0;
    SDL_GetMouseState(&wx, &wy);
    if (presenter_ != nullptr) presenter_->window_to_logical(wx, wy, &wx, &wy);
    if (x) *x = wx;
    if (y) *y = wy;
}

void SdlGraphicsBackend::warp_mouse(int x, int y) {
    if (window_ == nullptr) return;
    int wx = x;
    int wy = y;
    if (presenter_ != nullptr) presenter_->logical_to_window(x, y, &wx, &wy);
    SDL_WarpMouseInWindow(window_, wx, wy);
}

void SdlGraphicsBackend::show_toast(const char* text) {
    toast_.show(text != nullptr ? text : "", now_ms());
}

void SdlGraphicsBackend::window_to_logical(int* x, int* y) {
    // SDL already reports events in logical coordinates once the renderer has a logical size.
    if (presenter_ == nullptr || renderer_ != nullptr || x == nullptr || y == nullptr) return;
    presenter_->window_to_logical(*x, *y, x, y);
}

}  // namespace velkoran
