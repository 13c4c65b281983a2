#pragma once

// Helpers for tests that draw through real OpenGL contexts on SDL's offscreen video driver.

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace velkoran::test {

enum class GlProfile { Desktop, Es };

inline const char* profile_name(GlProfile profile) {
    return profile == GlProfile::Es ? "gles" : "gl";
}

// Names the profile in test output.
inline void PrintTo(GlProfile profile, std::ostream* out) {
    *out << profile_name(profile);
}

// Asks SDL for the context the program asks for on desktop GL (4.2 compatibility), or for OpenGL ES 3.2.
inline void request_gl_profile(GlProfile profile) {
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    if (profile == GlProfile::Es) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    } else {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    }
}

// Why this machine cannot make a context of the profile, or an empty text when it can. SDL's video
// must be up; the attributes stay requested.
inline std::string gl_context_unavailable(GlProfile profile) {
    request_gl_profile(profile);
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window == nullptr) return std::string("no OpenGL window here: ") + SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    std::string reason;
    if (context == nullptr) {
        reason = std::string("no ") + profile_name(profile) + " context here: " + SDL_GetError();
    } else {
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(window);
    return reason;
}

// The current context's colour buffer as ARGB words (alpha forced to 0xff), rows top first. The
// offscreen driver's surfaces keep their contents after a swap, so this may run before or after one.
inline std::vector<std::uint32_t> read_drawable(int width, int height) {
    using ReadPixels = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
    using PixelStore = void(APIENTRY*)(GLenum, GLint);
    auto read_pixels = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
    auto pixel_store = reinterpret_cast<PixelStore>(SDL_GL_GetProcAddress("glPixelStorei"));
    std::vector<std::uint32_t> words(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    if (read_pixels == nullptr || pixel_store == nullptr || width <= 0 || height <= 0) return words;
    std::vector<std::uint8_t> rgba(words.size() * 4);
    pixel_store(GL_PACK_ALIGNMENT, 4);
    read_pixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    for (int y = 0; y < height; ++y) {
        // GL's first row is the bottom one.
        const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(height - 1 - y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            words[static_cast<std::size_t>(y) * width + x] =
                0xff000000u | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
        }
    }
    return words;
}

}  // namespace velkoran::test
