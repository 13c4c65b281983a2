#pragma once

// A hidden window with a desktop GL (or OpenGL ES) context on SDL's offscreen driver, for tests that run the
// presenter's filter code directly, plus small helpers to upload pictures and read pixels back.

#include <SDL.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backends/graphics/gl_functions.h"
#include "support/gl_offscreen.h"

namespace velkoran::test {

struct Rgb {
    int r = 0;
    int g = 0;
    int b = 0;
};

class GlFilterContext {
  public:
    GlFilterContext(int width, int height, GlProfile profile = GlProfile::Desktop)
        : width_(width), height_(height), gles_(profile == GlProfile::Es) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            reason_ = std::string("SDL video cannot start: ") + SDL_GetError();
            return;
        }
        request_gl_profile(profile);
        window_ = SDL_CreateWindow("filters", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window_ == nullptr) {
            reason_ = std::string("no GL window on this video driver: ") + SDL_GetError();
            return;
        }
        context_ = SDL_GL_CreateContext(window_);
        if (context_ == nullptr) {
            reason_ = std::string("no ") + profile_name(profile) + " context: " + SDL_GetError();
            return;
        }
        SDL_GL_MakeCurrent(window_, context_);
        if (!gl.load()) {
            reason_ = "GL 2.0 entry points missing";
            return;
        }
        read_pixels_ = reinterpret_cast<decltype(read_pixels_)>(SDL_GL_GetProcAddress("glReadPixels"));
        clear_color_ = reinterpret_cast<decltype(clear_color_)>(SDL_GL_GetProcAddress("glClearColor"));
        clear_ = reinterpret_cast<decltype(clear_)>(SDL_GL_GetProcAddress("glClear"));
        pixel_store_ = reinterpret_cast<decltype(pixel_store_)>(SDL_GL_GetProcAddress("glPixelStorei"));
        if (!read_pixels_ || !clear_color_ || !clear_ || !pixel_store_ || !gl.has_framebuffers()) {
            reason_ = "framebuffer or read-back entry points missing";
            return;
        }
        pixel_store_(GL_UNPACK_ALIGNMENT, 4);
        pixel_store_(GL_PACK_ALIGNMENT, 4);
        int drawable_w = 0;
        int drawable_h = 0;
        SDL_GL_GetDrawableSize(window_, &drawable_w, &drawable_h);
        if (drawable_w != width || drawable_h != height) {
            reason_ = "the offscreen drawable is not the window's size";
            return;
        }
        // The full-screen quad of the presenter: v = 0 (the frame's first row) at the top.
        static constexpr float kQuad[16] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
        gl.glGenBuffers(1, &quad_buffer);
        gl.glBindBuffer(GL_ARRAY_BUFFER, quad_buffer);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    }

    ~GlFilterContext() {
        if (context_ != nullptr) SDL_GL_DeleteContext(context_);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    GlFilterContext(const GlFilterContext&) = delete;
    GlFilterContext& operator=(const GlFilterContext&) = delete;

    // Why the context is not usable; empty when it is.
    const std::optional<std::string>& unavailable() const { return reason_; }

    // A texture of w x h BGRA pixels (rows top first), GL_NEAREST, clamped, as the presenter's frame. OpenGL
    // ES takes no BGRA upload: the words go up with red and blue swapped.
    GLuint make_frame(int w, int h, const std::vector<std::uint32_t>& bgra) {
        if (gles_) {
            std::vector<std::uint32_t> rgba(bgra.size());
            for (std::size_t i = 0; i < bgra.size(); ++i) {
                const std::uint32_t p = bgra[i];
                rgba[i] = (p & 0xff00ff00u) | ((p >> 16) & 0xffu) | ((p & 0xffu) << 16);
            }
            return upload(w, h, rgba.data(), GL_RGBA);
        }
        return upload(w, h, bgra.data(), GL_BGRA);
    }

    void clear(float r, float g, float b) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glViewport(0, 0, width_, height_);
        clear_color_(r, g, b, 1.0f);
        clear_(GL_COLOR_BUFFER_BIT);
    }

    // The bound framebuffer's pixels, rows top first (GL returns them bottom first); `flip` false keeps
    // GL's order, which for a texture target is the texture's own row order.
    std::vector<Rgb> read(int x, int y, int w, int h, bool flip = true) {
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(w) * h * 4);
        read_pixels_(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        std::vector<Rgb> out(static_cast<std::size_t>(w) * h);
        for (int row = 0; row < h; ++row) {
            const int src_row = flip ? h - 1 - row : row;
            for (int col = 0; col < w; ++col) {
                const std::uint8_t* p = &raw[(static_cast<std::size_t>(src_row) * w + col) * 4];
                out[static_cast<std::size_t>(row) * w + col] = {p[0], p[1], p[2]};
            }
        }
        return out;
    }
    std::vector<Rgb> read_screen() {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return read(0, 0, width_, height_);
    }

    int width() const { return width_; }
    int height() const { return height_; }

    GlFunctions gl;
    GLuint quad_buffer = 0;

  private:
    GLuint upload(int w, int h, const std::uint32_t* words, GLenum format) {
        GLuint texture = 0;
        gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, format, GL_UNSIGNED_BYTE, words);
        return texture;
    }

    int width_;
    int height_;
    bool gles_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    std::optional<std::string> reason_;
    void(APIENTRY* read_pixels_)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
    void(APIENTRY* clear_color_)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void(APIENTRY* clear_)(GLbitfield) = nullptr;
    void(APIENTRY* pixel_store_)(GLenum, GLint) = nullptr;
};

// BGRA word of an opaque colour.
inline std::uint32_t bgra(int r, int g, int b) {
    return 0xff000000u | (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

}  // namespace velkoran::test
