/*
 * An OpenGL renderer for Dear ImGui that keeps one Renderer per ImGui context in
 * `io.BackendRendererUserData`, so every call works on whichever ImGui context is current.
 * `gl_renderer_init` attaches the Renderer with the GL function table and the context's version.
 * The program, buffers and nearest sampler are made lazily by `gl_renderer_new_frame`, or on
 * demand by `gl_renderer_create_device_objects`, which also remakes them after a device reset.
 * `gl_renderer_render` saves the GL state it touches, draws the frame's lists and gives that state
 * back. `gl_renderer_shutdown` frees everything, so it needs both the same ImGui context and a GL
 * context current.
 */
#include "gui/imgui_gl_renderer.h"

#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "backends/graphics/gl_program.h"

namespace velkoran::gui {

namespace {

#ifndef GL_CLIP_ORIGIN
// These enums are defined only where the GL headers lack them, so the code builds against older
// headers; the version checks in Renderer decide at run time whether they are used.
#define GL_CLIP_ORIGIN 0x935C
#endif
#ifndef GL_UPPER_LEFT
#define GL_UPPER_LEFT 0x8CA2
#endif
#ifndef GL_PRIMITIVE_RESTART
#define GL_PRIMITIVE_RESTART 0x8F9D
#endif
#ifndef GL_SAMPLER_BINDING
#define GL_SAMPLER_BINDING 0x8919
#endif
#ifndef GL_VERTEX_ARRAY_BINDING
#define GL_VERTEX_ARRAY_BINDING 0x85B5
#endif

// Per-context renderer state, made with IM_NEW in `gl_renderer_init` and freed with IM_DELETE in
// `gl_renderer_shutdown`; `gl` is not owned and must outlive it.
struct Renderer {
    const GlFunctions* gl = nullptr;
    // The context's version as 100 * major + 10 * minor (3.2: 320).
    int gl_version = 0;
    std::string glsl_line;
    GLuint program = 0;
    // Uniform and attribute locations in `program`, -1 until a program is built.
    GLint tex = -1;
    GLint proj = -1;
    GLint pos = -1;
    GLint uv = -1;
    GLint color = -1;
    GLuint vbo = 0;
    GLuint ebo = 0;
    // Bytes allocated in `vbo` and `ebo`; they only grow, and are reset to 0 when the buffers are
    // deleted.
    GLsizeiptr vbo_size = 0;
    GLsizeiptr ebo_size = 0;
    // Reads the font atlas's white pixel for shapes (0: none, the atlas's own filter serves).
    GLuint plain_sampler = 0;
    // Set through `gl_renderer_set_unfiltered_shapes`; it only matters when `plain_sampler` could
    // be made.
    bool unfiltered_shapes = true;
    // Only GL 4.5 and later can be asked for GL_CLIP_ORIGIN, so only they may have an upper-left
    // origin.
    bool clip_origin = false;
    // The device objects were asked for: a program that does not build is not tried again every frame.
    bool made = false;

    // Each capability needs both the context version and the function pointers the loader found.
    bool vertex_arrays() const {
        return gl_version >= 300 && gl->glGenVertexArrays != nullptr && gl->glBindVertexArray != nullptr &&
               gl->glDeleteVertexArrays != nullptr;
    }
    // With base vertex, ImGui is told it may use `VtxOffset`, so a list can hold more vertices
    // than 16-bit indices reach.
    bool base_vertex() const { return gl_version >= 320 && gl->glDrawElementsBaseVertex != nullptr; }
    bool samplers() const { return gl_version >= 330 && gl->glBindSampler != nullptr; }
    bool sampler_objects() const {
        return samplers() && gl->glGenSamplers != nullptr && gl->glDeleteSamplers != nullptr &&
               gl->glSamplerParameteri != nullptr;
    }
    // GL_PRIMITIVE_RESTART exists from 3.1 on; before that it is neither queried nor touched.
    bool primitive_restart() const { return gl_version >= 310; }
    bool polygon_mode() const { return gl->glPolygonMode != nullptr; }
};

// Null without a current ImGui context, or before `gl_renderer_init` succeeded on it.
Renderer* renderer() {
    return ImGui::GetCurrentContext() != nullptr
               ? static_cast<Renderer*>(ImGui::GetIO().BackendRendererUserData)
               : nullptr;
}

// ImGui's own shaders, by the GLSL version they are written for: a version's declarations, then the
// body all but the oldest share.
const char* const kVertex120 =
    "uniform mat4 ProjMtx;\n"
    "attribute vec2 Position;\n"
    "attribute vec2 UV;\n"
    "attribute vec4 Color;\n"
    "varying vec2 Frag_UV;\n"
    "varying vec4 Frag_Color;\n";
const char* const kVertex130 =
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 UV;\n"
    "in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n";
// Explicit attribute locations, used for the "300 es" line and for 410 and later.
const char* const kVertexLayout =
    "layout (location = 0) in vec2 Position;\n"
    "layout (location = 1) in vec2 UV;\n"
    "layout (location = 2) in vec4 Color;\n"
    "uniform mat4 ProjMtx;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n";
const char* const kVertexBody =
    "void main()\n"
    "{\n"
    "    Frag_UV = UV;\n"
    "    Frag_Color = Color;\n"
    "    gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";
const char* const kFragment120 =
    "#ifdef GL_ES\n"
    "    precision mediump float;\n"
    "#endif\n"
    "uniform sampler2D Texture;\n"
    "varying vec2 Frag_UV;\n"
    "varying vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = Frag_Color * texture2D(Texture, Frag_UV.st);\n"
    "}\n";
const char* const kFragment130 =
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n";
const char* const kFragment300Es =
    "precision mediump float;\n"
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "layout (location = 0) out vec4 Out_Color;\n";
const char* const kFragment410Core =
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "uniform sampler2D Texture;\n"
    "layout (location = 0) out vec4 Out_Color;\n";
const char* const kFragmentBody =
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

// Puts GL in the state ImGui's lists assume: alpha blending, no culling, depth or stencil test,
// scissor on, filled polygons. It sets the projection and binds the buffers and attributes. It
// runs before drawing and again on ImDrawCallback_ResetRenderState.
void setup_render_state(const Renderer& r, const ImDrawData& draw_data, int fb_width, int fb_height,
                        GLuint vertex_array) {
    const GlFunctions& gl = *r.gl;
    gl.glEnable(GL_BLEND);
    gl.glBlendEquation(GL_FUNC_ADD);
    gl.glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glEnable(GL_SCISSOR_TEST);
    // Disabled so that no index value in the lists is taken as a restart mark left on by other
    // drawing.
    if (r.primitive_restart()) gl.glDisable(GL_PRIMITIVE_RESTART);
    if (r.polygon_mode()) gl.glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

    // With an upper-left clip origin, y runs the other way, so top and bottom are swapped before
    // the matrix is built.
    bool clip_origin_lower_left = true;
    if (r.clip_origin) {
        GLint current = 0;
        gl.glGetIntegerv(GL_CLIP_ORIGIN, &current);
        if (current == GL_UPPER_LEFT) clip_origin_lower_left = false;
    }
    gl.glViewport(0, 0, fb_width, fb_height);
    const float left = draw_data.DisplayPos.x;
    const float right = draw_data.DisplayPos.x + draw_data.DisplaySize.x;
    float top = draw_data.DisplayPos.y;
    float bottom = draw_data.DisplayPos.y + draw_data.DisplaySize.y;
    if (!clip_origin_lower_left) std::swap(top, bottom);
    // For DisplayPos (0,0) and DisplaySize 800x600 this gives x' = x/400 - 1 and y' = 1 - y/300:
    // the top-left pixel maps to (-1, 1).
    const float ortho[4][4] = {
        {2.0f / (right - left), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (top - bottom), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(right + left) / (left - right), (top + bottom) / (bottom - top), 0.0f, 1.0f},
    };
    gl.glUseProgram(r.program);
    gl.glUniform1i(r.tex, 0);
    gl.glUniformMatrix4fv(r.proj, 1, GL_FALSE, &ortho[0][0]);
    // Sampler 0 lets each texture's own filter apply; `gl_renderer_render`'s `bound_sampler`
    // starts from this.
    if (r.samplers()) gl.glBindSampler(0, 0);
    if (vertex_array != 0) gl.glBindVertexArray(vertex_array);

    gl.glBindBuffer(GL_ARRAY_BUFFER, r.vbo);
    gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r.ebo);
    gl.glEnableVertexAttribArray(static_cast<GLuint>(r.pos));
    gl.glEnableVertexAttribArray(static_cast<GLuint>(r.uv));
    gl.glEnableVertexAttribArray(static_cast<GLuint>(r.color));
    gl.glVertexAttribPointer(static_cast<GLuint>(r.pos), 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                             reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    gl.glVertexAttribPointer(static_cast<GLuint>(r.uv), 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                             reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    gl.glVertexAttribPointer(static_cast<GLuint>(r.color), 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                             reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
}

// Names are zeroed after deletion, so calling it twice, or on objects never made, does nothing.
// Vertex arrays are not kept here: each render makes and deletes its own.
void destroy_device_objects(Renderer& r) {
    const GlFunctions& gl = *r.gl;
    if (r.vbo != 0) gl.glDeleteBuffers(1, &r.vbo);
    if (r.ebo != 0) gl.glDeleteBuffers(1, &r.ebo);
    if (r.program != 0) gl.glDeleteProgram(r.program);
    if (r.plain_sampler != 0) gl.glDeleteSamplers(1, &r.plain_sampler);
    r.vbo = r.ebo = r.program = r.plain_sampler = 0;
    r.vbo_size = r.ebo_size = 0;
}

}  // namespace

// False without a current ImGui context, when this context already has a renderer, or when a
// function the drawing needs is missing. Contexts older than 3.0 leave GL_MAJOR_VERSION
// unanswered, so both stay 0 and the version string is parsed instead, e.g. "2.1 Mesa" gives 210.
bool gl_renderer_init(const GlFunctions& gl, const std::string& glsl_version) {
    if (ImGui::GetCurrentContext() == nullptr || renderer() != nullptr) return false;
    if (gl.glScissor == nullptr || gl.glIsEnabled == nullptr || gl.glDrawElements == nullptr ||
        gl.glBlendEquation == nullptr || gl.glBlendEquationSeparate == nullptr ||
        gl.glBlendFuncSeparate == nullptr || gl.glBufferSubData == nullptr)
        return false;
    auto* r = IM_NEW(Renderer)();
    r->gl = &gl;
    GLint major = 0;
    GLint minor = 0;
    gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major == 0 && minor == 0) {
        if (const auto* text = reinterpret_cast<const char*>(gl.glGetString(GL_VERSION)))
            std::sscanf(text, "%d.%d", &major, &minor);
    }
    // For example, 3.3 gives 330 and 4.5 gives 450.
    r->gl_version = major * 100 + minor * 10;
    r->clip_origin = r->gl_version >= 450;
    r->glsl_line = glsl_version;

    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererUserData = r;
    io.BackendRendererName = "imgui_impl_opengl3";
    if (r->base_vertex()) io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    return true;
}

// Undoes `gl_renderer_init` for the current ImGui context, deleting its GL objects first; it does
// nothing when there is no renderer.
void gl_renderer_shutdown() {
    Renderer* r = renderer();
    if (r == nullptr) return;
    destroy_device_objects(*r);
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendRendererUserData = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    IM_DELETE(r);
}

// Deletes any earlier objects and builds them anew. `made` is set before the attempt, so
// `gl_renderer_new_frame` does not retry a failed build every frame. A program lacking any of the
// three attributes is deleted, and the call answers false.
bool gl_renderer_create_device_objects() {
    Renderer* r = renderer();
    if (r == nullptr) return false;
    destroy_device_objects(*r);
    r->made = true;
    const GlFunctions& gl = *r->gl;
    const auto [vertex_text, fragment_text] = gl_renderer_program_texts(r->glsl_line);
    GlBuildMessages messages;
    // Format strings for `build_program`'s log lines; `%s` takes the compiler's or linker's log.
    messages.compile_failed = "gui-host: шейдер интерфейса не компилируется: %s";
    messages.link_failed = "gui-host: программа интерфейса не линкуется: %s";
    r->program = build_program(gl, vertex_text.c_str(), fragment_text.c_str(), messages);
    if (r->program == 0) return false;
    r->tex = gl.glGetUniformLocation(r->program, "Texture");
    r->proj = gl.glGetUniformLocation(r->program, "ProjMtx");
    r->pos = gl.glGetAttribLocation(r->program, "Position");
    r->uv = gl.glGetAttribLocation(r->program, "UV");
    r->color = gl.glGetAttribLocation(r->program, "Color");
    if (r->pos < 0 || r->uv < 0 || r->color < 0) {
        destroy_device_objects(*r);
        return false;
    }
    gl.glGenBuffers(1, &r->vbo);
    gl.glGenBuffers(1, &r->ebo);
    // Nearest filtering with clamped edges, used only for shape triangles; without sampler objects
    // shapes keep the atlas's filter.
    if (r->sampler_objects()) {
        gl.glGenSamplers(1, &r->plain_sampler);
        gl.glSamplerParameteri(r->plain_sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glSamplerParameteri(r->plain_sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl.glSamplerParameteri(r->plain_sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl.glSamplerParameteri(r->plain_sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    return true;
}

// Does nothing when the current ImGui context has no renderer.
void gl_renderer_set_unfiltered_shapes(bool on) {
    if (Renderer* r = renderer()) r->unfiltered_shapes = on;
}

// Builds the vertex and fragment sources for a GLSL version line; an empty line means "#version
// 130", and a missing newline is added. "#version 120" gets attribute/varying with gl_FragColor;
// "#version 300 es" gets a highp vertex shader and mediump fragments. 410 and later use explicit
// locations; anything else, "#version 150" or 330 included, takes the in/out texts. A line sscanf
// cannot read stays at 130.
std::pair<std::string, std::string> gl_renderer_program_texts(const std::string& glsl_version) {
    std::string line = glsl_version.empty() ? std::string("#version 130") : glsl_version;
    if (line.back() != '\n') line += '\n';
    int version = 130;
    std::sscanf(line.c_str(), "#version %d", &version);
    if (version < 130) return {line + kVertex120 + kVertexBody, line + kFragment120};
    if (version >= 410) return {line + kVertexLayout + kVertexBody, line + kFragment410Core + kFragmentBody};
    if (version == 300) {
        return {line + "precision highp float;\n" + kVertexLayout + kVertexBody,
                line + kFragment300Es + kFragmentBody};
    }
    return {line + kVertex130 + kVertexBody, line + kFragment130 + kFragmentBody};
}

// Builds the device objects at the first frame only; after a failure, only an explicit
// `gl_renderer_create_device_objects` tries again.
void gl_renderer_new_frame() {
    Renderer* r = renderer();
    if (r != nullptr && !r->made) gl_renderer_create_device_objects();
}

// Draws nothing without a program or draw data, or when the framebuffer size is zero, as with a
// minimized window. For example, DisplaySize 640x360 at FramebufferScale 2 gives a 1280x720
// framebuffer.
void gl_renderer_render(ImDrawData* draw_data) {
    Renderer* r = renderer();
    if (r == nullptr || r->program == 0 || draw_data == nullptr) return;
    const int fb_width = static_cast<int>(draw_data->DisplaySize.x * draw_data->FramebufferScale.x);
    const int fb_height = static_cast<int>(draw_data->DisplaySize.y * draw_data->FramebufferScale.y);
    if (fb_width <= 0 || fb_height <= 0) return;
    const GlFunctions& gl = *r->gl;

    // What is changed is given back after.
    GLint last_active_texture = 0;
    gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &last_active_texture);
    // Switched to unit 0 only after saving the old unit, since the Texture uniform is set to 0.
    gl.glActiveTexture(GL_TEXTURE0);
    GLint last_program = 0;
    gl.glGetIntegerv(GL_CURRENT_PROGRAM, &last_program);
    GLint last_texture = 0;
    gl.glGetIntegerv(GL_TEXTURE_BINDING_2D, &last_texture);
    GLint last_sampler = 0;
    if (r->samplers()) gl.glGetIntegerv(GL_SAMPLER_BINDING, &last_sampler);
    GLint last_array_buffer = 0;
    gl.glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &last_array_buffer);
    GLint last_vertex_array = 0;
    if (r->vertex_arrays()) gl.glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &last_vertex_array);
    GLint last_polygon_mode[2] = {GL_FILL, GL_FILL};
    if (r->polygon_mode()) gl.glGetIntegerv(GL_POLYGON_MODE, last_polygon_mode);
    GLint last_viewport[4] = {};
    gl.glGetIntegerv(GL_VIEWPORT, last_viewport);
    GLint last_scissor_box[4] = {};
    gl.glGetIntegerv(GL_SCISSOR_BOX, last_scissor_box);
    GLint last_blend_src_rgb = 0;
    gl.glGetIntegerv(GL_BLEND_SRC_RGB, &last_blend_src_rgb);
    GLint last_blend_dst_rgb = 0;
    gl.glGetIntegerv(GL_BLEND_DST_RGB, &last_blend_dst_rgb);
    GLint last_blend_src_alpha = 0;
    gl.glGetIntegerv(GL_BLEND_SRC_ALPHA, &last_blend_src_alpha);
    GLint last_blend_dst_alpha = 0;
    gl.glGetIntegerv(GL_BLEND_DST_ALPHA, &last_blend_dst_alpha);
    GLint last_blend_equation_rgb = 0;
    gl.glGetIntegerv(GL_BLEND_EQUATION_RGB, &last_blend_equation_rgb);
    GLint last_blend_equation_alpha = 0;
    gl.glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &last_blend_equation_alpha);
    const GLboolean last_blend = gl.glIsEnabled(GL_BLEND);
    const GLboolean last_cull_face = gl.glIsEnabled(GL_CULL_FACE);
    const GLboolean last_depth_test = gl.glIsEnabled(GL_DEPTH_TEST);
    const GLboolean last_stencil_test = gl.glIsEnabled(GL_STENCIL_TEST);
    const GLboolean last_scissor_test = gl.glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean last_primitive_restart =
        r->primitive_restart() ? gl.glIsEnabled(GL_PRIMITIVE_RESTART) : GL_FALSE;

    // Made here and deleted at the end, so no vertex array outlives a call.
    GLuint vertex_array = 0;
    if (r->vertex_arrays()) gl.glGenVertexArrays(1, &vertex_array);
    setup_render_state(*r, *draw_data, fb_width, fb_height, vertex_array);

    const ImVec2 clip_off = draw_data->DisplayPos;
    const ImVec2 clip_scale = draw_data->FramebufferScale;
    // Matches ImDrawIdx as ImGui was built with it, 16 or 32 bits.
    const GLenum index_type = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // Shapes take their colour from the font atlas's white pixel, read at the middle of a white texel:
    // read without filtering it is the same white, and costs the software renderer far less for each
    // pixel (a filtered read is four texels and their weights): its drawing of the launcher's frames falls
    // by a fifth or more. Text and pictures keep their textures' own filter.
    const ImTextureID fonts_texture =
        ImGui::GetIO().Fonts != nullptr ? ImGui::GetIO().Fonts->TexID : ImTextureID{};
    const ImVec2 white = ImGui::GetIO().Fonts != nullptr ? ImGui::GetIO().Fonts->TexUvWhitePixel : ImVec2();
    // A value no real sampler has, so after a user callback the next `bind_sampler` always binds
    // again.
    constexpr GLuint kUnknownSampler = ~GLuint{0};
    GLuint bound_sampler = 0;
    // Skips binds that would not change anything; `bound_sampler` starts at 0 because the set-up
    // bound sampler 0.
    const auto bind_sampler = [&](GLuint sampler) {
        if (sampler == bound_sampler) return;
        gl.glBindSampler(0, sampler);
        bound_sampler = sampler;
    };
    for (int n = 0; n < draw_data->CmdListsCount; ++n) {
        const ImDrawList* list = draw_data->CmdLists[n];
        const auto vtx_size =
            static_cast<GLsizeiptr>(list->VtxBuffer.Size) * static_cast<int>(sizeof(ImDrawVert));
        const auto idx_size =
            static_cast<GLsizeiptr>(list->IdxBuffer.Size) * static_cast<int>(sizeof(ImDrawIdx));
        // Storage is reallocated only when a list outgrows it, then each list's data is written
        // from offset 0 over the previous list's.
        if (r->vbo_size < vtx_size) {
            r->vbo_size = vtx_size;
            gl.glBufferData(GL_ARRAY_BUFFER, r->vbo_size, nullptr, GL_STREAM_DRAW);
        }
        if (r->ebo_size < idx_size) {
            r->ebo_size = idx_size;
            gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, r->ebo_size, nullptr, GL_STREAM_DRAW);
        }
        gl.glBufferSubData(GL_ARRAY_BUFFER, 0, vtx_size, list->VtxBuffer.Data);
        gl.glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, idx_size, list->IdxBuffer.Data);

        for (int i = 0; i < list->CmdBuffer.Size; ++i) {
            const ImDrawCmd* cmd = &list->CmdBuffer[i];
            // The reset callback restores this renderer's state; any other callback runs as given
            // and may leave GL changed.
            if (cmd->UserCallback != nullptr) {
                if (cmd->UserCallback == ImDrawCallback_ResetRenderState)
                    setup_render_state(*r, *draw_data, fb_width, fb_height, vertex_array);
                else
                    cmd->UserCallback(list, cmd);
                // Sampler 0 after the set-up; after a callback, whatever it left.
                bound_sampler = cmd->UserCallback == ImDrawCallback_ResetRenderState ? 0 : kUnknownSampler;
                continue;
            }
            // Clip rectangles are in display coordinates; they are made relative to DisplayPos and
            // scaled to framebuffer pixels. ClipRect (10,20,110,70) at scale 2 gives min (20,40)
            // and max (220,140).
            const ImVec2 clip_min((cmd->ClipRect.x - clip_off.x) * clip_scale.x,
                                  (cmd->ClipRect.y - clip_off.y) * clip_scale.y);
            const ImVec2 clip_max((cmd->ClipRect.z - clip_off.x) * clip_scale.x,
                                  (cmd->ClipRect.w - clip_off.y) * clip_scale.y);
            // A clip rectangle with no area draws nothing.
            if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y) continue;
            // GL counts scissor rows from the bottom: with fb_height 720 and the example above,
            // the box is x 20, y 580, 200 by 100.
            gl.glScissor(
                static_cast<int>(clip_min.x), static_cast<int>(static_cast<float>(fb_height) - clip_max.y),
                static_cast<int>(clip_max.x - clip_min.x), static_cast<int>(clip_max.y - clip_min.y));
            gl.glBindTexture(GL_TEXTURE_2D,
                             static_cast<GLuint>(reinterpret_cast<std::intptr_t>(cmd->GetTexID())));
            // `first` and `count` are in indices from the command's own start. Without base
            // vertex, ImGui was not told it may use VtxOffset, so the offset is expected to be 0.
            const auto draw = [&](unsigned int first, unsigned int count) {
                const auto* offset = reinterpret_cast<const void*>(
                    static_cast<std::intptr_t>((cmd->IdxOffset + first) * sizeof(ImDrawIdx)));
                if (r->base_vertex())
                    gl.glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(count), index_type, offset,
                                                static_cast<GLint>(cmd->VtxOffset));
                else
                    gl.glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(count), index_type, offset);
            };
            // Commands on other textures, or with the plain path off or not made, are drawn whole
            // with the texture's own filter.
            if (r->plain_sampler == 0 || !r->unfiltered_shapes || cmd->GetTexID() != fonts_texture) {
                bind_sampler(0);
                draw(0, cmd->ElemCount);
                continue;
            }
            // Shapes (every corner at the atlas's white pixel) and text in turn, each run in one draw.
            const auto plain = [&](unsigned int first) {
                for (unsigned int k = 0; k < 3; ++k) {
                    const ImDrawVert& v = list->VtxBuffer[static_cast<int>(
                        cmd->VtxOffset + list->IdxBuffer[static_cast<int>(cmd->IdxOffset + first + k)])];
                    if (v.uv.x != white.x || v.uv.y != white.y) return false;
                }
                return true;
            };
            // Triangles are grouped into the longest runs of one kind, one draw each. With 12
            // indices holding shape, shape, text, shape, the draws are [0,6) nearest, [6,9)
            // filtered and [9,12) nearest. `run + 2 < ElemCount` keeps every run made of whole
            // triangles.
            for (unsigned int run = 0; run + 2 < cmd->ElemCount;) {
                const bool shapes = plain(run);
                unsigned int end = run + 3;
                while (end + 2 < cmd->ElemCount && plain(end) == shapes)
                    end += 3;
                bind_sampler(shapes ? r->plain_sampler : 0);
                draw(run, end - run);
                run = end;
            }
        }
    }

    // The state saved at the start is now given back in the same form it was read.
    if (vertex_array != 0) gl.glDeleteVertexArrays(1, &vertex_array);
    gl.glUseProgram(static_cast<GLuint>(last_program));
    gl.glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last_texture));
    if (r->samplers()) gl.glBindSampler(0, static_cast<GLuint>(last_sampler));
    gl.glActiveTexture(static_cast<GLenum>(last_active_texture));
    if (r->vertex_arrays()) gl.glBindVertexArray(static_cast<GLuint>(last_vertex_array));
    gl.glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(last_array_buffer));
    gl.glBlendEquationSeparate(static_cast<GLenum>(last_blend_equation_rgb),
                               static_cast<GLenum>(last_blend_equation_alpha));
    gl.glBlendFuncSeparate(static_cast<GLenum>(last_blend_src_rgb), static_cast<GLenum>(last_blend_dst_rgb),
                           static_cast<GLenum>(last_blend_src_alpha),
                           static_cast<GLenum>(last_blend_dst_alpha));
    // Sets one capability back on or off as it was found.
    const auto restore = [&gl](GLenum cap, GLboolean on) { on ? gl.glEnable(cap) : gl.glDisable(cap); };
    restore(GL_BLEND, last_blend);
    restore(GL_CULL_FACE, last_cull_face);
    restore(GL_DEPTH_TEST, last_depth_test);
    restore(GL_STENCIL_TEST, last_stencil_test);
    restore(GL_SCISSOR_TEST, last_scissor_test);
    if (r->primitive_restart()) restore(GL_PRIMITIVE_RESTART, last_primitive_restart);
    // Only the front-face mode is reapplied, to both faces.
    if (r->polygon_mode()) gl.glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(last_polygon_mode[0]));
    gl.glViewport(last_viewport[0], last_viewport[1], last_viewport[2], last_viewport[3]);
    gl.glScissor(last_scissor_box[0], last_scissor_box[1], last_scissor_box[2], last_scissor_box[3]);
}

}  // namespace velkoran::gui
