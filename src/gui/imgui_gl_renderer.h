#pragma once

// The interface's renderer for ImGui's draw data on the host's GL context: the shaders, the render state
// and the state given back of ImGui's own OpenGL3 backend (the same pictures, pixel for pixel), with the
// host's GL functions, and its program built as the presenter's are (gl_program.h): kept between runs as
// the driver's binary, so that a start after the first compiles no shader at all (the first compile of a
// process readies the driver's whole shader compiler, milliseconds of the start even when the driver's
// own cache holds the program).
//
// Each ImGui context has a renderer of its own, kept in its `io.BackendRendererUserData` as ImGui's
// backends keep theirs; the calls work on the current ImGui context.

#include <string>
#include <utility>

#include "backends/graphics/gl_functions.h"

struct ImDrawData;

namespace velkoran::gui {

// Takes the current ImGui context over with `gl` (which must outlive it) and the GLSL version line the
// shaders are written for ("#version 150"); false (nothing taken) when the context's GL lacks what the
// renderer needs.
bool gl_renderer_init(const GlFunctions& gl, const std::string& glsl_version);
// Gives the context back, deleting the program and buffers.
void gl_renderer_shutdown();
// The program and buffers; false when the program does not build (after the driver's log).
bool gl_renderer_create_device_objects();
// Makes the device objects if they are missing (as a frame of ImGui's backend would).
void gl_renderer_new_frame();
// Draws the data into the current framebuffer; the GL state it changes is given back after.
void gl_renderer_render(ImDrawData* draw_data);
// Whether shapes read the atlas's white pixel without filtering (the default, where the context has
// sampler objects), or through the atlas's own filter as text does: the same pixels either way.
void gl_renderer_set_unfiltered_shapes(bool on);
// The vertex and the fragment text the renderer builds its program from, for a GLSL version line.
std::pair<std::string, std::string> gl_renderer_program_texts(const std::string& glsl_version);

}  // namespace velkoran::gui
