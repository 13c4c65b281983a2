#pragma once

// Every GL object of one GL presenter, on the presenter's context. A device reset replaces the whole
// record without deleting anything (the names belonged to the lost context). Internal to
// src/backends/graphics.

#include "backends/graphics/gl_functions.h"
#include "backends/graphics/gl_program.h"

namespace velkoran {

struct GlState {
    GlFunctions gl;
    // The fence of the last presented frame.
    GLsync previous_fence = nullptr;

    // Built at their first draw where the window takes its frames by a blit, with the context elsewhere.
    GlProgram copy;
    bool copy_failed = false;  // its build failed: frames are stretched into the window by a blit
    // Built at the first frame that shows it (fullscreen with the Lanczos filter): it costs more to read
    // back than the other two together, and most runs never show it.
    GlProgram lanczos;
    bool lanczos_failed = false;  // its build failed: frames it would draw go through the copy program
    GlProgram colour;
    bool colour_failed = false;  // its build failed: the overlay's shapes are not drawn
    // A driver that refuses the builds still to come (tests).
    bool refuse_builds = false;

    // The full-screen quad: (x, y, u, v) x 4, a triangle strip with the frame's first row at the top.
    GLuint quad_buffer = 0;
    GLuint frame_texture = 0;
    // Reads the frame texture for the windowed frame's copy into the window.
    GLuint frame_framebuffer = 0;
    // Refilled each frame with the overlay's triangles and lines.
    GLuint primitive_buffer = 0;
    // Pixel-blit primitives: one texture reused while the block size stays the same.
    GLuint blit_texture = 0;
    int blit_width = 0;
    int blit_height = 0;
    GLuint blit_buffer = 0;

    // The multi-pass filters and the shader-preset chain keep their objects in the presenter's
    // GlFilterStage, which outlives this record (a reset forgets their names there).
};

}  // namespace velkoran
