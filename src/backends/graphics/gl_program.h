#pragma once

// Shader programs of the GL presenter and the helpers that build them (the interface's renderer builds its
// program with them too).

#include "backends/graphics/gl_functions.h"

namespace velkoran {

// A linked program with the locations the presenter's programs may use; -1 where the program lacks one.
struct GlProgram {
    GLuint program = 0;
    GLint a_pos = -1;
    GLint a_uv = -1;
    GLint a_color = -1;
    GLint u_tex = -1;
    GLint u_srcsize = -1;
    GLint u_dstsize = -1;
    GLint u_dstoffset = -1;
    GLint u_sharp = -1;
};

// The two warnings a failed build logs; each takes the driver's info log as its one "%s". Null keeps the
// failure quiet (a build that will be tried again another way).
struct GlBuildMessages {
    const char* compile_failed = "GlPresenter: компиляция шейдера не удалась: %s";
    const char* link_failed = "GlPresenter: линковка программы не удалась: %s";
};

// Compiles and links one program from a vertex and a fragment text; 0 on failure, after one warning
// with the driver's log. The shaders are deleted either way. A program built before with the same texts
// on the same driver is read back from the kept binaries (gl_program_cache.h) instead, and a new one is
// kept.
GLuint build_program(const GlFunctions& gl, const char* vertex_text, const char* fragment_text,
                     const GlBuildMessages& messages = {});

// build_program plus the attribute and uniform locations of the presenter's programs.
GlProgram compile_program(const GlFunctions& gl, const char* vertex_text, const char* fragment_text,
                          const GlBuildMessages& messages = {});

// Deletes the program (when there is one) and forgets it.
void delete_program(const GlFunctions& gl, GlProgram& program);

}  // namespace velkoran
