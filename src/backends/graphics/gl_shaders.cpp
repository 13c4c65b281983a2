/*
 * Holds the GLSL sources of the presenter's three programs in two dialects: GLSL 1.20 for desktop
 * GL and GLSL ES 3.20 for OpenGL ES. gl_shader_texts picks one set by its flag. Each set uses the
 * names compile_program looks up (a_pos, a_uv, a_color, u_tex, u_srcsize), so either set yields
 * the same locations. Both vertex shaders pass a_pos through unchanged as the clip-space position,
 * so callers supply vertices already in the -1..1 range.
 */
#include "backends/graphics/gl_shaders.h"

namespace velkoran {

namespace {

// There is no matrix here; z is 0 and w is 1, so a_pos must already be in clip space.
constexpr const char* kTexturedVertexGl = R"(#version 120
attribute vec2 a_pos;
attribute vec2 a_uv;
varying vec2 v_uv;
void main() {
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

constexpr const char* kCopyFragmentGl = R"(#version 120
uniform sampler2D u_tex;
varying vec2 v_uv;
void main() {
    gl_FragColor = texture2D(u_tex, v_uv);
}
)";

// The body is shared by both dialects through the SAMPLE macro.
#define VELKORAN_LANCZOS_BODY                                                              \
    "uniform sampler2D u_tex;\n"                                                           \
    "uniform vec2 u_srcsize;\n"                                                            \
    "const float PI = 3.14159265359;\n"                                                    \
    "float sinc(float x) {\n"                                                              \
    "    if (abs(x) < 1e-4) return 1.0;\n"                                                 \
    "    float p = PI * x;\n"                                                              \
    "    return sin(p) / p;\n"                                                             \
    "}\n"                                                                                  \
    "float lanczos2(float x) {\n"                                                          \
    "    return abs(x) < 2.0 ? sinc(x) * sinc(x * 0.5) : 0.0;\n"                           \
    "}\n"                                                                                  \
    "vec4 lanczos_sample() {\n"                                                            \
    "    vec2 tc = v_uv * u_srcsize - 0.5;\n"                                              \
    "    vec2 f = fract(tc);\n"                                                            \
    "    vec2 base = (floor(tc) + 0.5) / u_srcsize;\n"                                     \
    "    vec4 sum = vec4(0.0);\n"                                                          \
    "    float weights = 0.0;\n"                                                           \
    "    for (int j = -1; j <= 2; ++j) {\n"                                                \
    "        for (int i = -1; i <= 2; ++i) {\n"                                            \
    "            float w = lanczos2(float(i) - f.x) * lanczos2(float(j) - f.y);\n"         \
    "            sum += SAMPLE(u_tex, base + vec2(float(i), float(j)) / u_srcsize) * w;\n" \
    "            weights += w;\n"                                                          \
    "        }\n"                                                                          \
    "    }\n"                                                                              \
    "    return sum / weights;\n"                                                          \
    "}\n"

// SAMPLE is defined before the shared body so the GLSL preprocessor maps it to texture2D. The body
// shifts by half a texel so that f is the distance from the nearest lower texel centre. For
// example, with u_srcsize.x = 320 and v_uv.x = 0.5, tc = 159.5, f = 0.5, and base is texel 159's
// centre. The taps then read texels 158 to 161 with weights lanczos2(1.5), lanczos2(0.5),
// lanczos2(-0.5) and lanczos2(-1.5). Dividing by their sum keeps a flat colour flat.
constexpr const char* kLanczosFragmentGl =
    "#version 120\n"
    "#define SAMPLE texture2D\n"
    "varying vec2 v_uv;\n" VELKORAN_LANCZOS_BODY
    "void main() {\n"
    "    gl_FragColor = lanczos_sample();\n"
    "}\n";

// a_color is interpolated across each primitive, so each vertex can carry its own colour word.
constexpr const char* kColourVertexGl = R"(#version 120
attribute vec2 a_pos;
attribute vec4 a_color;
varying vec4 v_color;
void main() {
    v_color = a_color;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

constexpr const char* kColourFragmentGl = R"(#version 120
varying vec4 v_color;
void main() {
    gl_FragColor = v_color;
}
)";

// ES 3.20 uses in and out where the desktop texts use attribute and varying, and has no
// gl_FragColor, so each fragment text declares fragColor.
constexpr const char* kTexturedVertexEs = R"(#version 320 es
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;
void main() {
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

// An ES fragment shader has no default float precision, so precision highp float is required
// before any float declaration.
constexpr const char* kCopyFragmentEs = R"(#version 320 es
precision highp float;
uniform sampler2D u_tex;
in vec2 v_uv;
out vec4 fragColor;
void main() {
    fragColor = texture(u_tex, v_uv);
}
)";

// texture2D does not exist in ES 3.x, so SAMPLE maps to texture. The precision statement precedes
// the shared body because the body declares floats.
constexpr const char* kLanczosFragmentEs =
    "#version 320 es\n"
    "precision highp float;\n"
    "#define SAMPLE texture\n"
    "in vec2 v_uv;\n"
    "out vec4 fragColor;\n" VELKORAN_LANCZOS_BODY
    "void main() {\n"
    "    fragColor = lanczos_sample();\n"
    "}\n";

#undef VELKORAN_LANCZOS_BODY

constexpr const char* kColourVertexEs = R"(#version 320 es
in vec2 a_pos;
in vec4 a_color;
out vec4 v_color;
void main() {
    v_color = a_color;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

constexpr const char* kColourFragmentEs = R"(#version 320 es
precision highp float;
in vec4 v_color;
out vec4 fragColor;
void main() {
    fragColor = v_color;
}
)";

// The initialisers follow GlShaderTexts' field order: textured vertex, copy, Lanczos, colour
// vertex, colour fragment. Swapping two entries would pair the wrong texts.
constexpr GlShaderTexts kDesktopTexts{kTexturedVertexGl, kCopyFragmentGl, kLanczosFragmentGl, kColourVertexGl,
                                      kColourFragmentGl};
constexpr GlShaderTexts kEsTexts{kTexturedVertexEs, kCopyFragmentEs, kLanczosFragmentEs, kColourVertexEs,
                                 kColourFragmentEs};

}  // namespace

// The returned reference is to a namespace-scope constant, so it stays valid for the whole run.
const GlShaderTexts& gl_shader_texts(bool gles) {
    return gles ? kEsTexts : kDesktopTexts;
}

}  // namespace velkoran
