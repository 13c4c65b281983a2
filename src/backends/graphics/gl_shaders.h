#pragma once

// The GLSL texts of the GL presenter's own programs: "#version 120" for desktop GL, "#version 320 es"
// for OpenGL ES. Internal to src/backends/graphics.

namespace velkoran {

struct GlShaderTexts {
    // Passes a_pos (vec2) and a_uv (vec2) on as v_uv; shared by every textured program.
    const char* textured_vertex;
    // Samples u_tex at v_uv.
    const char* copy_fragment;
    // Lanczos-2 (a = 2) over 4 x 4 texels of u_tex, whose size is u_srcsize.
    const char* lanczos_fragment;
    // Passes a_pos (vec2) and a_color (vec4) on.
    const char* colour_vertex;
    const char* colour_fragment;
};

const GlShaderTexts& gl_shader_texts(bool gles);

}  // namespace velkoran
