#include "backends/graphics/gl_presenter.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "backends/graphics/gl_picture.h"
#include "backends/graphics/gl_shaders.h"
#include "backends/graphics/gl_state.h"
#include "backends/graphics/window_fullscreen.h"
#include "backends/graphics/window_resize.h"
#include "platform/log.h"

namespace velkoran {

namespace {

// (x, y, u, v) per vertex, a triangle strip; v = 0 (the frame's first row) lands at the top.
constexpr std::array<float, 16> kQuad = {
    -1.0f, -1.0f, 0.0f, 1.0f,  //
    1.0f,  -1.0f, 1.0f, 1.0f,  //
    -1.0f, 1.0f,  0.0f, 0.0f,  //
    1.0f,  1.0f,  1.0f, 0.0f,
};

constexpr GLuint64 kFenceTimeoutNs = 100000000;  // 100 ms
constexpr int kPrimitiveFloats = 6;              // x, y, red, green, blue, alpha

}  // namespace

Rect compute_viewport(int frame_width, int frame_height, int drawable_width, int drawable_height,
                      bool integer_scale) {
    if (frame_width <= 0 || frame_height <= 0 || drawable_width <= 0 || drawable_height <= 0) {
        return Rect{0, 0, drawable_width, drawable_height};
    }
    double scale = std::min(static_cast<double>(drawable_height) / frame_height,
                            static_cast<double>(drawable_width) / frame_width);
    if (integer_scale) {
        // A drawable smaller than the frame still shows all of it, squeezed by the clamp below.
        scale = std::max(1.0, std::floor(scale));
    }
    const int w = std::min(static_cast<int>(std::lround(frame_width * scale)), drawable_width);
    const int h = std::min(static_cast<int>(std::lround(frame_height * scale)), drawable_height);
    return Rect{(drawable_width - w) / 2, (drawable_height - h) / 2, w, h};
}

GlPresenter::GlPresenter(SDL_Window* window, int width, int height, GlContextHandle context)
    : window_(window),
      context_(context),
      adopted_(context != nullptr),
      logical_width_(width),
      logical_height_(height),
      state_(std::make_unique<GlState>()) {
    if (window_ == nullptr) return;
    if (!adopted_) {
        context_ = SDL_GL_CreateContext(window_);
        if (context_ == nullptr) {
            log(LogLevel::Warning, "GlPresenter: SDL_GL_CreateContext не удался (%s) — откат на SDL_Renderer",
                SDL_GetError());
            return;
        }
    }
    ready_ = make_current() && init_gl();
}

bool GlPresenter::make_current() {
    // Without it every GL call below would land in whatever context happens to be current.
    if (SDL_GL_MakeCurrent(window_, context_) == 0) return true;
    log(LogLevel::Warning, "GlPresenter: SDL_GL_MakeCurrent не удался (%s)", SDL_GetError());
    return false;
}

GlPresenter::~GlPresenter() {
    release_gl_objects();
}

bool GlPresenter::init_gl() {
    SDL_GL_SetSwapInterval(1);
    no_frame_pacing_ = std::strcmp(SDL_GetPlatform(), "Android") == 0;
    int profile = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, &profile);
    gles_ = (profile & SDL_GL_CONTEXT_PROFILE_ES) != 0;

    GlFunctions& gl = state_->gl;
    if (!gl.load()) {
        log(LogLevel::Warning, "%s", "GlPresenter: не все GL 2.0-функции доступны — откат на SDL_Renderer");
        return false;
    }

    // A context whose windowed frames go into the window by a blit shows its first picture without a
    // program: the copy and colour programs are built at their first draw, off that picture's way (reading
    // them back took 2.5-7 ms on a busy machine). Where every frame needs one (OpenGL ES, no blits) they are
    // built here, and a context that cannot build them is refused.
    if (!frames_blit()) {
        const GlShaderTexts& texts = gl_shader_texts(gles_);
        state_->copy = compile_program(gl, texts.textured_vertex, texts.copy_fragment);
        state_->colour = compile_program(gl, texts.colour_vertex, texts.colour_fragment);
        if (state_->copy.program == 0 || state_->colour.program == 0) return false;
    }

    init_filter_paths();

    gl.glGenBuffers(1, &state_->quad_buffer);
    gl.glBindBuffer(GL_ARRAY_BUFFER, state_->quad_buffer);
    gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad.data(), GL_STATIC_DRAW);
    gl.glGenBuffers(1, &state_->primitive_buffer);
    gl.glGenBuffers(1, &state_->blit_buffer);

    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_BLEND);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    return true;
}

// --- Frame -------------------------------------------------------------------------------------------

void GlPresenter::ensure_frame(int w, int h) {
    if (w <= 0 || h <= 0) return;
    if (w == frame_width_ && h == frame_height_ && state_->frame_texture != 0) return;
    frame_width_ = w;
    frame_height_ = h;
    ZeroedPages ahead = std::exchange(frame_ahead_, ZeroedPages{});
    frame_pixels_ = w == frame_ahead_w_ && h == frame_ahead_h_ && !ahead.empty()
                        ? std::move(ahead)
                        : ZeroedPages(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (ready_) create_frame_texture();
}

void GlPresenter::create_frame_texture() {
    const GlFunctions& gl = state_->gl;
    if (frame_width_ <= 0 || frame_height_ <= 0 || gl.glGenTextures == nullptr) return;
    if (state_->frame_texture == 0) gl.glGenTextures(1, &state_->frame_texture);
    gl.glBindTexture(GL_TEXTURE_2D, state_->frame_texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (gles_) {
        // OpenGL ES has no BGRA upload: the bytes go in as RGBA and the swizzle swaps red and blue back.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
    }
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame_width_, frame_height_, 0, gles_ ? GL_RGBA : GL_BGRA,
                    GL_UNSIGNED_BYTE, nullptr);
    apply_frame_filter();
}

void GlPresenter::apply_frame_filter() {
    // A window draws the selected kind through the copy program; only fullscreen shows the filter shown
    // before while the selected one builds.
    apply_frame_filter(fullscreen_mode_ == FullscreenMode::Windowed ? filters_.kind : filters_.shown_kind());
}

void GlPresenter::apply_frame_filter(int shown) {
    const GlFunctions& gl = state_->gl;
    if (state_->frame_texture == 0 || gl.glBindTexture == nullptr) return;
    const GLint filter = shown == FilterKind::Bilinear ? GL_LINEAR : GL_NEAREST;
    gl.glBindTexture(GL_TEXTURE_2D, state_->frame_texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

bool GlPresenter::lock_frame(void** pixels, int* pitch) {
    if (pixels) *pixels = nullptr;
    if (pitch) *pitch = 0;
    if (frame_pixels_.empty() || frame_width_ <= 0) return false;
    if (pixels) *pixels = frame_pixels_.data();
    if (pitch) *pitch = frame_width_ * 4;
    frame_locked_ = true;
    locked_rect_ = Rect{0, 0, frame_width_, frame_height_};
    return true;
}

bool GlPresenter::lock_frame_rect(const Rect& rect, void** pixels, int* pitch) {
    if (!lock_frame(pixels, pitch)) return false;
    const int x = std::clamp(rect.x, 0, frame_width_);
    const int y = std::clamp(rect.y, 0, frame_height_);
    locked_rect_ =
        Rect{x, y, std::clamp(rect.w, 0, frame_width_ - x), std::clamp(rect.h, 0, frame_height_ - y)};
    if (pixels)
        *pixels = static_cast<std::uint8_t*>(frame_pixels_.data()) +
                  (static_cast<std::size_t>(y) * static_cast<std::size_t>(frame_width_) +
                   static_cast<std::size_t>(x)) *
                      4;
    return true;
}

bool GlPresenter::animating() {
    // Windowed frames go through the copy program whatever the filter.
    if (!ready_ || fullscreen_mode_ == FullscreenMode::Windowed) return false;
    return filters_.building() ||
           (filters_.shown_kind() == FilterKind::Custom && filters_.chain.counts_frames());
}

void GlPresenter::unlock_frame() {
    if (!frame_locked_) return;
    frame_locked_ = false;

    if (capture_pixels_ != nullptr && frame_width_ > 0 && frame_height_ > 0) {
        const std::size_t row_bytes = static_cast<std::size_t>(frame_width_) * 4;
        if (capture_pitch_ > 0) {
            const std::size_t copy_bytes = std::min(row_bytes, static_cast<std::size_t>(capture_pitch_));
            const auto* source = static_cast<const std::uint8_t*>(frame_pixels_.data());
            auto* target = static_cast<std::uint8_t*>(capture_pixels_);
            for (int row = 0; row < frame_height_; ++row) {
                std::memcpy(target + static_cast<std::size_t>(row) * static_cast<std::size_t>(capture_pitch_),
                            source + static_cast<std::size_t>(row) * row_bytes, copy_bytes);
            }
        }
        capture_pixels_ = nullptr;
        capture_pitch_ = 0;
    }

    if (!ready_ || state_->frame_texture == 0) return;
    const Rect rect = locked_rect_;
    if (rect.w <= 0 || rect.h <= 0) return;
    const GlFunctions& gl = state_->gl;
    gl.glBindTexture(GL_TEXTURE_2D, state_->frame_texture);
    const bool part = rect.w != frame_width_;
    if (part) gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, frame_width_);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.w, rect.h, gles_ ? GL_RGBA : GL_BGRA,
                       GL_UNSIGNED_BYTE,
                       static_cast<const std::uint8_t*>(frame_pixels_.data()) +
                           (static_cast<std::size_t>(rect.y) * static_cast<std::size_t>(frame_width_) +
                            static_cast<std::size_t>(rect.x)) *
                               4);
    if (part) gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

const std::uint32_t* GlPresenter::frame_words(int* w, int* h) const {
    const bool kept = !frame_pixels_.empty() && frame_width_ > 0 && frame_height_ > 0;
    if (w) *w = kept ? frame_width_ : 0;
    if (h) *h = kept ? frame_height_ : 0;
    // Blue, green, red, alpha in memory: one little-endian word a pixel.
    return kept && std::endian::native == std::endian::little
               ? static_cast<const std::uint32_t*>(frame_pixels_.data())
               : nullptr;
}

void GlPresenter::set_frame_source(void* pixels, int pitch) {
    capture_pixels_ = pixels;
    capture_pitch_ = pixels != nullptr ? pitch : 0;
}

// --- Geometry ----------------------------------------------------------------------------------------

void GlPresenter::drawable_size(int* w, int* h) const {
    *w = 0;
    *h = 0;
    if (window_ != nullptr) SDL_GL_GetDrawableSize(window_, w, h);
}

Rect GlPresenter::viewport_for(int drawable_width, int drawable_height) const {
    return compute_viewport(frame_width_, frame_height_, drawable_width, drawable_height, integer_scale_);
}

void GlPresenter::logical_size(int* w, int* h) {
    if (w) *w = logical_width_;
    if (h) *h = logical_height_;
}

void GlPresenter::output_size(int* w, int* h) {
    int dw = 0;
    int dh = 0;
    drawable_size(&dw, &dh);
    if (w) *w = dw;
    if (h) *h = dh;
}

void GlPresenter::window_to_logical(int x, int y, int* lx, int* ly) {
    int ww = 0;
    int wh = 0;
    if (window_ != nullptr) SDL_GetWindowSize(window_, &ww, &wh);
    int out_x = x;
    int out_y = y;
    // Before the first frame (a game that has drawn nothing yet) the canvas is the logical size: the
    // pointer must still land where the pause menu and the game will be.
    const int canvas_w = frame_width_ > 0 ? frame_width_ : logical_width_;
    const int canvas_h = frame_height_ > 0 ? frame_height_ : logical_height_;
    if (ww > 0 && wh > 0 && canvas_w > 0 && canvas_h > 0) {
        const Rect box = compute_viewport(canvas_w, canvas_h, ww, wh, integer_scale_);
        if (box.w > 0 && box.h > 0) {
            out_x = static_cast<int>(std::trunc(static_cast<double>(x - box.x) * canvas_w / box.w));
            out_y = static_cast<int>(std::trunc(static_cast<double>(y - box.y) * canvas_h / box.h));
        }
    }
    if (lx) *lx = out_x;
    if (ly) *ly = out_y;
}

void GlPresenter::logical_to_window(int x, int y, int* wx, int* wy) {
    int out_x = x;
    int out_y = y;
    const int canvas_w = frame_width_ > 0 ? frame_width_ : logical_width_;
    const int canvas_h = frame_height_ > 0 ? frame_height_ : logical_height_;
    if (canvas_w > 0 && canvas_h > 0) {
        int ww = 0;
        int wh = 0;
        if (window_ != nullptr) SDL_GetWindowSize(window_, &ww, &wh);
        const Rect box = ww > 0 && wh > 0 ? compute_viewport(canvas_w, canvas_h, ww, wh, integer_scale_)
                                          : Rect{0, 0, ww, wh};
        out_x = box.x + static_cast<int>(std::trunc(static_cast<double>(x) * box.w / canvas_w));
        out_y = box.y + static_cast<int>(std::trunc(static_cast<double>(y) * box.h / canvas_h));
    }
    if (wx) *wx = out_x;
    if (wy) *wy = out_y;
}

// --- Drawing -----------------------------------------------------------------------------------------

void GlPresenter::clear(std::uint32_t color) {
    if (!ready_) return;
    int dw = 0;
    int dh = 0;
    drawable_size(&dw, &dh);
    const GlFunctions& gl = state_->gl;
    gl.glViewport(0, 0, dw, dh);
    gl.glClearColor(
        static_cast<float>(color & 0xff) / 255.0f, static_cast<float>((color >> 8) & 0xff) / 255.0f,
        static_cast<float>((color >> 16) & 0xff) / 255.0f, static_cast<float>((color >> 24) & 0xff) / 255.0f);
    gl.glClear(GL_COLOR_BUFFER_BIT);
}

void GlPresenter::draw_quad(int a_pos, int a_uv) {
    const GlFunctions& gl = state_->gl;
    gl.glBindBuffer(GL_ARRAY_BUFFER, state_->quad_buffer);
    if (a_pos != -1) {
        gl.glVertexAttribPointer(static_cast<GLuint>(a_pos), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl.glEnableVertexAttribArray(static_cast<GLuint>(a_pos));
    }
    if (a_uv != -1) {
        gl.glVertexAttribPointer(static_cast<GLuint>(a_uv), 2, GL_FLOAT, GL_FALSE, 16,
                                 reinterpret_cast<const void*>(8));
        gl.glEnableVertexAttribArray(static_cast<GLuint>(a_uv));
    }
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

bool GlPresenter::frames_blit() const {
    const GlFunctions& gl = state_->gl;
    return !gles_ && gl.has_framebuffers() && gl.glBlitFramebuffer != nullptr;
}

bool GlPresenter::copy_ready() {
    const GlShaderTexts& texts = gl_shader_texts(gles_);
    return program_ready(state_->copy, state_->copy_failed, texts.textured_vertex, texts.copy_fragment,
                         "GlPresenter: программа кадра не собрана — кадр копируется в окно без фильтра, "
                         "картинки поверх него не рисуются");
}

bool GlPresenter::colour_ready() {
    const GlShaderTexts& texts = gl_shader_texts(gles_);
    return program_ready(state_->colour, state_->colour_failed, texts.colour_vertex, texts.colour_fragment,
                         "GlPresenter: программа фигур не собрана — фигуры поверх кадра не рисуются");
}

void GlPresenter::refuse_program_builds() {
    state_->refuse_builds = true;
}

GlProgram GlPresenter::build_program_of(const char* vertex_text, const char* fragment_text) {
    return state_->refuse_builds ? GlProgram{} : compile_program(state_->gl, vertex_text, fragment_text);
}

bool GlPresenter::lanczos_ready() {
    const GlShaderTexts& texts = gl_shader_texts(gles_);
    return program_ready(state_->lanczos, state_->lanczos_failed, texts.textured_vertex,
                         texts.lanczos_fragment, "GlPresenter: Lanczos не собран — кадр рисуется без него");
}

// A program built at its first use; one that failed is not tried again, and said once.
bool GlPresenter::program_ready(GlProgram& program, bool& failed, const char* vertex_text,
                                const char* fragment_text, const char* failure_line) {
    if (program.program != 0) return true;
    if (failed) return false;
    program = build_program_of(vertex_text, fragment_text);
    if (program.program != 0) return true;
    failed = true;
    log(LogLevel::Warning, "%s", failure_line);
    return false;
}

void GlPresenter::draw_frame() {
    if (!ready_ || state_->frame_texture == 0) return;
    int dw = 0;
    int dh = 0;
    drawable_size(&dw, &dh);
    const Rect box = viewport_for(dw, dh);

    // Filters other than nearest and bilinear run in fullscreen only; in a window the copy program
    // draws every kind.
    paced_kind_ = -1;
    if (fullscreen_mode_ == FullscreenMode::Windowed) {
        pace_.pause();
        if (!blit_frame(box)) draw_frame_quad_or_blit(state_->copy, box);
        return;
    }
    // While the selected filter is built, a program or its first draw a frame, the frame shows the one
    // shown before it.
    const int shown = filters_.shown_kind();
    if (filters_.building()) {
        pace_.pause();
    } else {
        paced_kind_ = shown;
        paced_since_ = SDL_GetPerformanceCounter();
    }
    if (filters_.building() && build_filter_step(box, shown)) return;
    if (!draw_filter_path(shown, box)) {
        if (shown == FilterKind::Lanczos && lanczos_ready()) {
            draw_frame_quad(state_->lanczos, box);
        } else {
            draw_frame_quad_or_blit(state_->copy, box);
        }
    }
    // A filter built on this frame shows from the next, with the frame texture as it reads it.
    if (filters_.shown_kind() != shown) apply_frame_filter();
}

void GlPresenter::draw_frame_quad(const GlProgram& program, const Rect& box) {
    const GlFunctions& gl = state_->gl;
    gl.glViewport(box.x, box.y, box.w, box.h);
    gl.glUseProgram(program.program);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, state_->frame_texture);
    if (program.u_tex != -1) gl.glUniform1i(program.u_tex, 0);
    if (program.u_srcsize != -1) {
        gl.glUniform2f(program.u_srcsize, static_cast<float>(frame_width_),
                       static_cast<float>(frame_height_));
    }
    draw_quad(program.a_pos, program.a_uv);
}

void GlPresenter::draw_frame_quad_or_blit(const GlProgram& copy, const Rect& box) {
    if (copy_ready()) {
        draw_frame_quad(copy, box);
        return;
    }
    // Without a program the frame is still shown: stretched by a blit, nearest or bilinear as the kind says.
    blit_frame(box, true);
}

bool GlPresenter::frame_blits(const Rect& box) const {
    const GlFunctions& gl = state_->gl;
    return !gles_ && gl.has_framebuffers() && gl.glBlitFramebuffer != nullptr && state_->frame_texture != 0 &&
           box.w == frame_width_ && box.h == frame_height_;
}

// A windowed frame taken by a blit into the whole window. Mesa's software driver carries such a blit out as
// a copy, which first waits until its threads have drawn what came before it: a clear under the frame made
// the first picture wait 1.5-7 ms for those threads to wake and draw the window's fresh buffer.
bool GlPresenter::frame_fills_window(int w, int h) {
    if (!ready_ || fullscreen_mode_ != FullscreenMode::Windowed || gles_ || w <= 0 || h <= 0) return false;
    const GlFunctions& gl = state_->gl;
    if (!gl.has_framebuffers() || gl.glBlitFramebuffer == nullptr) return false;
    int dw = 0;
    int dh = 0;
    drawable_size(&dw, &dh);
    return dw == w && dh == h;
}

// A windowed frame at its own size goes into the window as it is, by a blit, which the driver carries out
// as a copy: the copy program's first draw makes Mesa's software driver generate code (6-8 ms even from
// its shader cache), on the way to a game's first picture. The pixels are the program's at that size.
// The frame's first row is at the top: the copy turns it over, as the quad does. OpenGL ES keeps the
// program: its frame is read through a swizzle, which a blit does not apply.
bool GlPresenter::blit_frame(const Rect& box, bool stretched) {
    if (stretched ? !frames_blit() || state_->frame_texture == 0 : !frame_blits(box)) return false;
    const GlFunctions& gl = state_->gl;
    const bool made = state_->frame_framebuffer == 0;
    if (made) gl.glGenFramebuffers(1, &state_->frame_framebuffer);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, state_->frame_framebuffer);
    if (made) {
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                  state_->frame_texture, 0);
    }
    const bool complete = gl.glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        // The window's state as the program's draw leaves it.
        gl.glViewport(box.x, box.y, box.w, box.h);
        const GLenum filter = stretched && (fullscreen_mode_ == FullscreenMode::Windowed
                                                ? filters_.kind
                                                : filters_.shown_kind()) == FilterKind::Bilinear
                                  ? GL_LINEAR
                                  : GL_NEAREST;
        gl.glBlitFramebuffer(0, 0, frame_width_, frame_height_, box.x, box.y + box.h, box.x + box.w, box.y,
                             GL_COLOR_BUFFER_BIT, filter);
    }
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return complete;
}

void GlPresenter::take_frame_ahead(ZeroedPages pages, int w, int h) {
    // Only for a first frame still to come.
    if (!frame_pixels_.empty() ||
        pages.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)
        return;
    frame_ahead_ = std::move(pages);
    frame_ahead_w_ = w;
    frame_ahead_h_ = h;
}

void GlPresenter::warm_up(int w, int h) {
    if (!ready_ || frame_locked_ || w <= 0 || h <= 0) return;
    ensure_frame(w, h);
    if (state_->frame_texture == 0) return;
    // The first upload and draw set up the texture's storage and build the driver's shader variants;
    // done here, never shown, they cost the first real frame little. One pixel takes the same upload path
    // as a whole frame without copying the frame's bytes twice; the real frame uploads its own pixels.
    const GlFunctions& gl = state_->gl;
    gl.glBindTexture(GL_TEXTURE_2D, state_->frame_texture);
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, gles_ ? GL_RGBA : GL_BGRA, GL_UNSIGNED_BYTE,
                       frame_pixels_.data());
    // Only the window's copy program is drawn ahead (filter paths of their own keep per-frame state, a
    // preset's frame count), into one pixel of a target of its own. Not into the window: a window whose
    // size is still to change (the game's first picture gives it the game's size) would keep buffers of
    // its present size with some drivers (Mesa's software one) until the next swap, and the first frame
    // at the new size would be drawn into them and shown shifted. A frame that the window takes by a blit
    // (one at its own size) needs no program.
    int dw = 0;
    int dh = 0;
    drawable_size(&dw, &dh);
    const bool blits = frame_blits(viewport_for(dw, dh));
    if (fullscreen_mode_ == FullscreenMode::Windowed && gl.has_framebuffers() && !blits) {
        GLuint target = 0;
        GLuint framebuffer = 0;
        gl.glGenTextures(1, &target);
        gl.glBindTexture(GL_TEXTURE_2D, target);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && copy_ready())
            draw_frame_quad(state_->copy, Rect{0, 0, 1, 1});
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glDeleteFramebuffers(1, &framebuffer);
        gl.glDeleteTextures(1, &target);
    }
    if (gl.glFinish != nullptr) gl.glFinish();
}

namespace {

struct NdcMapper {
    Rect box;
    double drawable_width;
    double drawable_height;
    double reference_width;
    double reference_height;

    float x(double px) const {
        return static_cast<float>((px * box.w / reference_width + box.x) / drawable_width * 2.0 - 1.0);
    }
    float y(double py) const {
        return static_cast<float>(1.0 - (py * box.h / reference_height + box.y) / drawable_height * 2.0);
    }
};

void push_vertex(std::vector<float>& out, const NdcMapper& map, double px, double py, std::uint32_t color) {
    out.push_back(map.x(px));
    out.push_back(map.y(py));
    out.push_back(static_cast<float>(color & 0xff) / 255.0f);
    out.push_back(static_cast<float>((color >> 8) & 0xff) / 255.0f);
    out.push_back(static_cast<float>((color >> 16) & 0xff) / 255.0f);
    out.push_back(static_cast<float>((color >> 24) & 0xff) / 255.0f);
}

void push_filled_rect(std::vector<float>& out, const NdcMapper& map, double x, double y, double w, double h,
                      std::uint32_t color) {
    push_vertex(out, map, x, y, color);
    push_vertex(out, map, x + w, y, color);
    push_vertex(out, map, x, y + h, color);
    push_vertex(out, map, x + w, y, color);
    push_vertex(out, map, x + w, y + h, color);
    push_vertex(out, map, x, y + h, color);
}

void push_line(std::vector<float>& out, const NdcMapper& map, double x1, double y1, double x2, double y2,
               std::uint32_t color) {
    push_vertex(out, map, x1, y1, color);
    push_vertex(out, map, x2, y2, color);
}

}  // namespace

void GlPresenter::draw_primitives(const Primitive* items, std::size_t count) {
    if (!ready_ || items == nullptr || count == 0 || !colour_ready()) return;
    int dw = 0;
    int dh = 0;
    drawable_size(&dw, &dh);
    if (dw <= 0 || dh <= 0) return;
    const Rect box = viewport_for(dw, dh);
    if (box.w <= 0 || box.h <= 0) return;
    const int reference_width = frame_width_ > 0 ? frame_width_ : logical_width_;
    const int reference_height = frame_height_ > 0 ? frame_height_ : logical_height_;
    if (reference_width <= 0 || reference_height <= 0) return;
    const NdcMapper map{box, static_cast<double>(dw), static_cast<double>(dh),
                        static_cast<double>(reference_width), static_cast<double>(reference_height)};

    triangles_.clear();
    lines_.clear();
    bool has_blits = false;
    for (std::size_t i = 0; i < count; ++i) {
        const Primitive& item = items[i];
        const double a = item.a;
        const double b = item.b;
        const double c = item.c;
        const double d = item.d;
        switch (item.kind) {
            case PrimitiveKind::FillRect:
                push_filled_rect(triangles_, map, a, b, c, d, item.color);
                break;
            case PrimitiveKind::OutlineRect:
                push_line(lines_, map, a, b, a + c, b, item.color);
                push_line(lines_, map, a + c, b, a + c, b + d, item.color);
                push_line(lines_, map, a + c, b + d, a, b + d, item.color);
                push_line(lines_, map, a, b + d, a, b, item.color);
                break;
            case PrimitiveKind::Line:
                push_line(lines_, map, a, b, c, d, item.color);
                break;
            case PrimitiveKind::Point:
                push_filled_rect(triangles_, map, a, b, 1.0, 1.0, item.color);
                break;
            case PrimitiveKind::PixelBlit:
                has_blits = true;
                break;
            default:
                break;
        }
    }

    const GlFunctions& gl = state_->gl;
    gl.glViewport(0, 0, dw, dh);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    // Blits first, then filled shapes and points, then lines: the overlay draws by kind, not in list order.
    if (has_blits) draw_pixel_blits(items, count, box, dw, dh, reference_width, reference_height);

    const GlProgram& colour = state_->colour;
    const auto draw_list = [&](const std::vector<float>& vertices, GLenum mode) {
        if (vertices.empty()) return;
        gl.glUseProgram(colour.program);
        gl.glBindBuffer(GL_ARRAY_BUFFER, state_->primitive_buffer);
        gl.glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                        vertices.data(), GL_DYNAMIC_DRAW);
        const GLsizei stride = kPrimitiveFloats * sizeof(float);
        if (colour.a_pos != -1) {
            gl.glVertexAttribPointer(static_cast<GLuint>(colour.a_pos), 2, GL_FLOAT, GL_FALSE, stride,
                                     nullptr);
            gl.glEnableVertexAttribArray(static_cast<GLuint>(colour.a_pos));
        }
        if (colour.a_color != -1) {
            gl.glVertexAttribPointer(static_cast<GLuint>(colour.a_color), 4, GL_FLOAT, GL_FALSE, stride,
                                     reinterpret_cast<const void*>(8));
            gl.glEnableVertexAttribArray(static_cast<GLuint>(colour.a_color));
        }
        gl.glDrawArrays(mode, 0, static_cast<GLsizei>(vertices.size() / kPrimitiveFloats));
    };
    draw_list(triangles_, GL_TRIANGLES);
    draw_list(lines_, GL_LINES);

    gl.glDisable(GL_BLEND);
}

void GlPresenter::draw_pixel_blits(const Primitive* items, std::size_t count, const Rect& box, int dw, int dh,
                                   double reference_width, double reference_height) {
    if (!copy_ready()) return;
    const GlProgram& copy = state_->copy;
    const GlFunctions& gl = state_->gl;
    const NdcMapper map{box, static_cast<double>(dw), static_cast<double>(dh), reference_width,
                        reference_height};
    const GLenum format = gles_ ? GL_RGBA : GL_BGRA;

    for (std::size_t i = 0; i < count; ++i) {
        const Primitive& item = items[i];
        if (item.kind != PrimitiveKind::PixelBlit) continue;
        if (item.pixels == nullptr || item.pixel_width <= 0 || item.pixel_height <= 0) continue;
        // Rows are pitch bytes apart; a pitch shorter than a row, or not a whole number of pixels,
        // cannot describe the block.
        const long long row_bytes = static_cast<long long>(item.pixel_width) * 4;
        const int pitch = item.pitch;
        if (pitch < row_bytes || pitch % 4 != 0) continue;
        const bool padded = pitch != row_bytes;
        if (padded) gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, pitch / 4);

        if (state_->blit_texture == 0) gl.glGenTextures(1, &state_->blit_texture);
        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, state_->blit_texture);
        if (state_->blit_width == item.pixel_width && state_->blit_height == item.pixel_height) {
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, item.pixel_width, item.pixel_height, format,
                               GL_UNSIGNED_BYTE, item.pixels);
        } else {
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            if (gles_) {
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_R, GL_BLUE);
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_B, GL_RED);
            }
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, item.pixel_width, item.pixel_height, 0, format,
                            GL_UNSIGNED_BYTE, item.pixels);
            state_->blit_width = item.pixel_width;
            state_->blit_height = item.pixel_height;
        }
        if (padded) gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

        const double x = item.a;
        const double y = item.b;
        const double w = item.c;
        const double h = item.d;
        const float u0 = static_cast<float>(static_cast<double>(item.src_x) / item.pixel_width);
        const float u1 = static_cast<float>(static_cast<double>(item.src_x + item.src_w) / item.pixel_width);
        const float v0 = static_cast<float>(static_cast<double>(item.src_y) / item.pixel_height);
        const float v1 = static_cast<float>(static_cast<double>(item.src_y + item.src_h) / item.pixel_height);
        const std::array<float, 16> vertices = {
            map.x(x),     map.y(y),     u0, v0,  //
            map.x(x + w), map.y(y),     u1, v0,  //
            map.x(x),     map.y(y + h), u0, v1,  //
            map.x(x + w), map.y(y + h), u1, v1,
        };
        gl.glBindBuffer(GL_ARRAY_BUFFER, state_->blit_buffer);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices.data(), GL_DYNAMIC_DRAW);
        gl.glUseProgram(copy.program);
        if (copy.u_tex != -1) gl.glUniform1i(copy.u_tex, 0);
        if (copy.a_pos != -1) {
            gl.glVertexAttribPointer(static_cast<GLuint>(copy.a_pos), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
            gl.glEnableVertexAttribArray(static_cast<GLuint>(copy.a_pos));
        }
        if (copy.a_uv != -1) {
            gl.glVertexAttribPointer(static_cast<GLuint>(copy.a_uv), 2, GL_FLOAT, GL_FALSE, 16,
                                     reinterpret_cast<const void*>(8));
            gl.glEnableVertexAttribArray(static_cast<GLuint>(copy.a_uv));
        }
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
}

bool GlPresenter::waits_for_display() {
    // SDL's offscreen driver swaps without a display to wait for.
    const char* driver = SDL_GetCurrentVideoDriver();
    return ready_ && SDL_GL_GetSwapInterval() != 0 && driver != nullptr &&
           std::strcmp(driver, "offscreen") != 0;
}

void GlPresenter::present() {
    if (!ready_) return;

    SDL_GL_SwapWindow(window_);

    // The first frame after a switch is in: the window system fills and keeps as it did before.
    if (std::exchange(settle_due_, false)) settle_window_background(window_, 0);
    if (!no_frame_pacing_) {
        // At most one frame in flight, so input stays close to what is on screen.
        const GlFunctions& gl = state_->gl;
        if (gl.has_fences()) {
            GLsync fence = gl.glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            if (state_->previous_fence != nullptr) {
                gl.glClientWaitSync(state_->previous_fence, GL_SYNC_FLUSH_COMMANDS_BIT, kFenceTimeoutNs);
                gl.glDeleteSync(state_->previous_fence);
            }
            state_->previous_fence = fence;
        } else if (gl.glFinish != nullptr) {
            gl.glFinish();
        }
    }
    if (paced_kind_ >= 0) judge_filter_pace(std::exchange(paced_kind_, -1));
}

// A full-screen filter whose frames cannot keep up with the game is named once, with the way back to the
// filter shown before it: the next F9.
void GlPresenter::judge_filter_pace(int kind) {
    const double cost_ms = static_cast<double>(SDL_GetPerformanceCounter() - paced_since_) * 1000.0 /
                           static_cast<double>(SDL_GetPerformanceFrequency());
    const std::optional<FilterPace::Slow> slow = pace_.frame(kind, cost_ms);
    if (!slow) return;
    const int back = slow->before >= 0 ? slow->before : FilterKind::Lanczos;
    const std::string name = filter_display_name(slow->kind, filters_.chain.name());
    const std::string back_name = filter_display_name(back, filters_.chain.name());
    const int pictures = std::max(1, static_cast<int>(slow->pictures_per_s));
    log(LogLevel::Warning,
        "GlPresenter: фильтр %s не успевает за игрой: %.0f мс на кадр (%d кадр/с), F9 вернёт %s",
        name.c_str(), 1000.0 / slow->pictures_per_s, pictures, back_name.c_str());
    notice_ = name + " не успевает: " + std::to_string(pictures) + " кадр/с. F9 - " + back_name;
    offer_back_ = FilterOffer{slow->kind, back};
}

std::string GlPresenter::take_notice() {
    return std::exchange(notice_, std::string());
}

// --- Filters -----------------------------------------------------------------------------------------

const char* GlPresenter::filter_name() {
    return filters_.name();
}

void GlPresenter::set_filter(int kind) {
    // Before the presenter is ready the backend keeps its setting for the next presenter.
    if (!ready_) return;
    filters_.set_filter(kind);
    if (make_current()) apply_frame_filter();
}

void GlPresenter::cycle_filter() {
    const std::optional<FilterOffer> offer = std::exchange(offer_back_, std::nullopt);
    if (offer && filters_.kind == offer->slow) {
        filters_.go_back(offer->back);
    } else {
        filters_.cycle(fullscreen_mode_ != FullscreenMode::Windowed);
    }
    if (ready_ && make_current()) apply_frame_filter();
}

void GlPresenter::init_filter_paths() {
    filters_.init(state_->gl, gles_, gl_shader_texts(gles_).textured_vertex);
}

void GlPresenter::restore_frame_texture(int shown) {
    // The chain's first pass samples the frame with the preset's wrap mode and filter; every other path
    // reads it clamped, with the presenter's own filter.
    const GlFunctions& gl = state_->gl;
    gl.glBindTexture(GL_TEXTURE_2D, state_->frame_texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    apply_frame_filter(shown);
}

bool GlPresenter::build_filter_step(const Rect& box, int shown) {
    // The step draws as the filter will, the frame texture read as the filter reads it (the driver builds
    // for that); the frame itself then reads it as the filter shown does.
    apply_frame_filter(filters_.kind);
    const bool drawn = filters_.build_step(state_->gl, state_->frame_texture, frame_width_, frame_height_,
                                           box.x, box.y, box.w, box.h, state_->quad_buffer);
    restore_frame_texture(drawn ? filters_.shown_kind() : shown);
    return drawn;
}

bool GlPresenter::draw_filter_path(int shown, const Rect& box) {
    const GlFunctions& gl = state_->gl;
    switch (filters_.path_for(shown)) {
        case GlFilterStage::Path::Fsr:
            // A target that proves incomplete skips this frame; the kind is Lanczos from then on.
            filters_.draw_fsr(gl, state_->frame_texture, frame_width_, frame_height_, box.x, box.y, box.w,
                              box.h, state_->quad_buffer);
            return true;
        case GlFilterStage::Path::Anime4K: {
            if (!copy_ready()) return false;
            const GLuint output =
                filters_.run_anime4k(gl, state_->frame_texture, frame_width_, frame_height_);
            if (output == 0) return true;
            const GlProgram& copy = state_->copy;
            gl.glViewport(box.x, box.y, box.w, box.h);
            gl.glUseProgram(copy.program);
            gl.glActiveTexture(GL_TEXTURE0);
            gl.glBindTexture(GL_TEXTURE_2D, output);
            if (copy.u_tex != -1) gl.glUniform1i(copy.u_tex, 0);
            draw_quad(copy.a_pos, copy.a_uv);
            return true;
        }
        case GlFilterStage::Path::Chain:
            filters_.chain.draw(gl, state_->frame_texture, frame_width_, frame_height_, box.x, box.y, box.w,
                                box.h);
            restore_frame_texture(shown);
            return true;
        case GlFilterStage::Path::Default:
            break;
    }
    return false;
}

void GlPresenter::forget_filter_objects() {
    filters_.forget_gl_objects();
}

void GlPresenter::release_filter_objects() {
    filters_.release(state_->gl);
}

bool GlPresenter::load_shader_pack(const char* path) {
    if (!ready_) return false;
    SDL_GL_MakeCurrent(window_, context_);
    return filters_.load_shader_pack(state_->gl, path);
}

// --- Fullscreen --------------------------------------------------------------------------------------

void GlPresenter::after_fullscreen_change() {
    if (!filters_.chosen) {
        filters_.kind =
            fullscreen_mode_ == FullscreenMode::Desktop ? FilterKind::Bilinear : FilterKind::Nearest;
    }
    apply_frame_filter();
}

void GlPresenter::switch_fullscreen(int mode) {
    if (window_ == nullptr) {
        fullscreen_mode_ = mode;
        return;
    }
    if (fullscreen_mode_ == FullscreenMode::Windowed && mode != FullscreenMode::Windowed)
        SDL_GetWindowSize(window_, &windowed_width_, &windowed_height_);
    // The frame at the size the change gives is what the window shows from the moment it has that size:
    // the first frame after it may come late (a filter built for full screen), and meanwhile the window
    // would show the old picture in its corner, or a part of it.
    const SDL_Point coming = size_after_switch(mode);
    bool pictured = false;
    if (coming.x > 0 && coming.y > 0) {
        std::vector<std::uint32_t> picture;
        if (frame_picture(coming.x, coming.y, mode, picture))
            pictured = show_picture_on_resize(window_, WindowPicture{picture.data(), coming.x, coming.y});
    }
    settle_due_ = settle_due_ || pictured;
    // The window stays as it was, and so do the mode and the filter that follows it.
    if (!switch_window_fullscreen(window_, mode, logical_width_, logical_height_, "GlPresenter",
                                  "GlPresenter exclusive: нет видеорежима под %dx%d (%s), беру желаемый",
                                  pictured ? coming.x : 0, pictured ? coming.y : 0))
        return;
    if (pictured) await_window_size(window_, coming.x, coming.y);
    fullscreen_mode_ = mode;
    after_fullscreen_change();
}

SDL_Point GlPresenter::size_after_switch(int mode) const {
    SDL_Point none{0, 0};
    // An exclusive mode changes the display's own; a window whose drawable has more pixels than its units
    // shows a picture of its units.
    if (mode == FullscreenMode::Exclusive || fullscreen_mode_ == FullscreenMode::Exclusive ||
        mode == fullscreen_mode_ || !ready_ || state_->frame_texture == 0)
        return none;
    int window_w = 0;
    int window_h = 0;
    int drawable_w = 0;
    int drawable_h = 0;
    SDL_GetWindowSize(window_, &window_w, &window_h);
    drawable_size(&drawable_w, &drawable_h);
    if (window_w != drawable_w || window_h != drawable_h) return none;
    if (mode == FullscreenMode::Windowed) return SDL_Point{windowed_width_, windowed_height_};
    SDL_Rect bounds{};
    const int display = SDL_GetWindowDisplayIndex(window_);
    if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) return none;
    return SDL_Point{bounds.w, bounds.h};
}

bool GlPresenter::frame_picture(int width, int height, int mode, std::vector<std::uint32_t>& picture) {
    if (!ready_ || state_->frame_texture == 0 || !make_current()) return false;
    const GlFunctions& gl = state_->gl;
    // The filter the frame has in that mode from its first frame (a filter of full screen still to be
    // built shows as the one it falls back to); one of a path of its own (FSR, Anime4K, a preset) draws
    // here as Lanczos does.
    const bool window = mode == FullscreenMode::Windowed;
    const int shown = filters_.chosen ? (window ? filters_.kind : filters_.shown_kind())
                                      : (window ? FilterKind::Nearest : FilterKind::Bilinear);
    const bool lanczos =
        !window && shown != FilterKind::Nearest && shown != FilterKind::Bilinear && lanczos_ready();
    if (!lanczos && !copy_ready()) return false;
    const bool drawn = draw_to_picture(
        gl, width, height,
        [&] {
            gl.glViewport(0, 0, width, height);
            gl.glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            gl.glClear(GL_COLOR_BUFFER_BIT);
            apply_frame_filter(shown);
            draw_frame_quad(lanczos ? state_->lanczos : state_->copy, viewport_for(width, height));
        },
        picture);
    apply_frame_filter();
    return drawn;
}

void GlPresenter::set_fullscreen_mode(int mode) {
    switch_fullscreen(mode);
}

void GlPresenter::toggle_fullscreen() {
    switch_fullscreen(fullscreen_mode_ == FullscreenMode::Desktop ? FullscreenMode::Windowed
                                                                  : FullscreenMode::Desktop);
}

void GlPresenter::toggle_exclusive_fullscreen() {
    switch_fullscreen(fullscreen_mode_ == FullscreenMode::Exclusive ? FullscreenMode::Windowed
                                                                    : FullscreenMode::Exclusive);
}

// --- Context life ------------------------------------------------------------------------------------

void GlPresenter::on_context_reset(GlContextHandle context) {
    if (!adopted_) return;
    context_ = context;
    if (context_ == nullptr) {
        ready_ = false;
        return;
    }
    rebuild_gl_objects();
}

void GlPresenter::rebuild_gl_objects() {
    // Every name belonged to the lost context: forget them, delete nothing.
    state_ = std::make_unique<GlState>();
    forget_filter_objects();
    ready_ = make_current() && init_gl();
    if (!ready_) {
        log(LogLevel::Error, "%s", "GlPresenter: пересборка GL-объектов после device-reset не удалась");
        return;
    }
    create_frame_texture();
    // The frame kept here goes into the new texture whole: the game's next frames may take in only the
    // parts of it that change.
    if (state_->frame_texture != 0 && !frame_pixels_.empty()) {
        const GlFunctions& gl = state_->gl;
        gl.glBindTexture(GL_TEXTURE_2D, state_->frame_texture);
        gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame_width_, frame_height_, gles_ ? GL_RGBA : GL_BGRA,
                           GL_UNSIGNED_BYTE, frame_pixels_.data());
    }
    log(LogLevel::Info, "GlPresenter: GL-объекты пересобраны после device-reset (%s)", gles_ ? "GLES" : "GL");
}

void GlPresenter::release_gl_objects() {
    if (context_ == nullptr) return;
    // The names live in this context only: when it cannot be made current they are left alone.
    if (SDL_GL_MakeCurrent(window_, context_) == 0) delete_gl_objects();
    if (!adopted_) SDL_GL_DeleteContext(context_);
    context_ = nullptr;
}

void GlPresenter::delete_gl_objects() {
    GlState& state = *state_;
    const GlFunctions& gl = state.gl;
    const auto delete_texture = [&gl](GLuint& name) {
        if (name != 0 && gl.glDeleteTextures != nullptr) gl.glDeleteTextures(1, &name);
        name = 0;
    };
    const auto delete_buffer = [&gl](GLuint& name) {
        if (name != 0 && gl.glDeleteBuffers != nullptr) gl.glDeleteBuffers(1, &name);
        name = 0;
    };
    if (state.frame_framebuffer != 0 && gl.glDeleteFramebuffers != nullptr)
        gl.glDeleteFramebuffers(1, &state.frame_framebuffer);
    state.frame_framebuffer = 0;
    delete_texture(state.frame_texture);
    delete_buffer(state.quad_buffer);
    delete_buffer(state.primitive_buffer);
    delete_buffer(state.blit_buffer);
    delete_texture(state.blit_texture);
    release_filter_objects();
    if (state.previous_fence != nullptr && gl.glDeleteSync != nullptr) gl.glDeleteSync(state.previous_fence);
    state.previous_fence = nullptr;
    delete_program(gl, state.copy);
    delete_program(gl, state.lanczos);
    delete_program(gl, state.colour);
}

}  // namespace velkoran
