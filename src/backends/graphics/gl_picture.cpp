/*
 * Reads GL pixels back as top-down rows of 0xAARRGGBB words. The source is either the framebuffer
 * bound for reading, or a texture-backed framebuffer that draw_to_picture creates, draws into,
 * reads back and deletes on each call.
 */
#include "backends/graphics/gl_picture.h"

#include "backends/graphics/gl_functions.h"

namespace velkoran {

void read_picture(const GlFunctions& gl, int width, int height, std::vector<std::uint32_t>& picture) {
    // A zero or negative size leaves `picture` untouched.
    if (width <= 0 || height <= 0) return;
    const auto row = static_cast<std::size_t>(width);
    const auto rows = static_cast<std::size_t>(height);
    std::vector<std::uint32_t> rgba(row * rows);
    // RGBA bytes make every row a multiple of 4 bytes, so alignment 4 adds no padding.
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // GL's rows run bottom up, its bytes red first.
    picture.resize(rgba.size());
    for (std::size_t y = 0; y < rows; ++y) {
        // Output row y comes from GL row rows-1-y; with a height of 3, output row 0 reads GL row
        // 2.
        const std::uint32_t* from = rgba.data() + (rows - 1 - y) * row;
        std::uint32_t* to = picture.data() + y * row;
        for (std::size_t x = 0; x < row; ++x) {
            const std::uint32_t v = from[x];
            // Swaps the low and third bytes and keeps green and alpha: 0x11223344 becomes
            // 0x11443322.
            to[x] = (v & 0xff00ff00u) | (v & 0xffu) << 16 | (v >> 16 & 0xffu);
        }
    }
}

bool draw_to_picture(const GlFunctions& gl, int width, int height, const std::function<void()>& draw,
                     std::vector<std::uint32_t>& picture) {
    // Without framebuffer objects the function returns before making any GL call.
    if (width <= 0 || height <= 0 || !gl.has_framebuffers()) return false;
    GLuint texture = 0;
    GLuint framebuffer = 0;
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // Null data allocates storage only; `draw` fills it.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    // With an incomplete target `draw` is not called, so `picture` keeps its old contents.
    if (complete) {
        draw();
        read_picture(gl, width, height, picture);
    }
    // The window's framebuffer is rebound and both objects are deleted, whether or not the target
    // was complete.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    gl.glDeleteTextures(1, &texture);
    return complete;
}

}  // namespace velkoran
