/*
 * Builds linked GL programs from a vertex text and a fragment text, and records the attribute and
 * uniform locations the presenter draws with. build_program first asks the program cache for a
 * file keyed on the driver and the texts. When there is such a file, it tries the binary kept
 * there. When there is no file or the load yields 0, it compiles both stages with compile_stage,
 * links them, and passes the linked program to keep_program. compile_program wraps build_program
 * and fills a GlProgram, and delete_program releases one and resets it to its defaults.
 */
#include "backends/graphics/gl_program.h"

#include <array>

#include "backends/graphics/gl_program_cache.h"
#include "platform/log.h"

namespace velkoran {

namespace {

// Logs are read into a zero-filled array of this size with a limit one byte smaller, so the last
// byte always stays a terminator for the %s warning.
constexpr GLsizei kInfoLogBytes = 1024;

// Compiles one shader stage; 0 (after the warning) when it does not compile.
GLuint compile_stage(const GlFunctions& gl, GLenum stage, const char* text, const char* failure_format) {
    const GLuint shader = gl.glCreateShader(stage);
    if (shader == 0) return 0;
    gl.glShaderSource(shader, 1, &text, nullptr);
    gl.glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE) return shader;
    std::array<GLchar, kInfoLogBytes> info{};
    gl.glGetShaderInfoLog(shader, kInfoLogBytes - 1, nullptr, info.data());
    // A null format is how a caller keeps this failure quiet; the log is still read but not shown.
    if (failure_format != nullptr) log(LogLevel::Warning, failure_format, info.data());
    gl.glDeleteShader(shader);
    return 0;
}

}  // namespace

GLuint build_program(const GlFunctions& gl, const char* vertex_text, const char* fragment_text,
                     const GlBuildMessages& messages) {
    const std::filesystem::path kept =
        gl_program_cache_file(gl, gl_program_cache_folder(), vertex_text, fragment_text);
    if (!kept.empty()) {
        if (const GLuint program = load_kept_program(gl, kept); program != 0) return program;
    }

    // The fragment stage is compiled even when the vertex stage failed, so both stages' errors
    // reach the log in one attempt.
    const GLuint vertex = compile_stage(gl, GL_VERTEX_SHADER, vertex_text, messages.compile_failed);
    const GLuint fragment = compile_stage(gl, GL_FRAGMENT_SHADER, fragment_text, messages.compile_failed);
    // Whichever stage did compile is deleted here, so a failed build leaks no shader object.
    if (vertex == 0 || fragment == 0) {
        if (vertex != 0) gl.glDeleteShader(vertex);
        if (fragment != 0) gl.glDeleteShader(fragment);
        return 0;
    }

    const GLuint program = gl.glCreateProgram();
    if (program == 0) {
        gl.glDeleteShader(vertex);
        gl.glDeleteShader(fragment);
        return 0;
    }
    gl.glAttachShader(program, vertex);
    gl.glAttachShader(program, fragment);
    // The retrievable hint has to be set before glLinkProgram to affect the binary. It is asked
    // for only when there is a cache file to write it to.
    if (!kept.empty() && gl.glProgramParameteri != nullptr)
        gl.glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    gl.glLinkProgram(program);
    // The program keeps what it needs; the shader objects go once it is linked.
    gl.glDeleteShader(vertex);
    gl.glDeleteShader(fragment);
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) {
        // keep_program returns at once for an empty path, so with no cache this only returns the
        // program.
        keep_program(gl, program, kept);
        return program;
    }
    std::array<GLchar, kInfoLogBytes> info{};
    gl.glGetProgramInfoLog(program, kInfoLogBytes - 1, nullptr, info.data());
    if (messages.link_failed != nullptr) log(LogLevel::Warning, messages.link_failed, info.data());
    gl.glDeleteProgram(program);
    return 0;
}

GlProgram compile_program(const GlFunctions& gl, const char* vertex_text, const char* fragment_text,
                          const GlBuildMessages& messages) {
    GlProgram result;
    result.program = build_program(gl, vertex_text, fragment_text, messages);
    // On failure every location keeps its default of -1 and program stays 0, which is what callers
    // test.
    if (result.program == 0) return result;
    // A name the linked program does not have gives -1. For example, textured_vertex with
    // copy_fragment leaves a_color, u_srcsize, u_dstsize, u_dstoffset and u_sharp at -1.
    result.a_pos = gl.glGetAttribLocation(result.program, "a_pos");
    result.a_uv = gl.glGetAttribLocation(result.program, "a_uv");
    result.a_color = gl.glGetAttribLocation(result.program, "a_color");
    result.u_tex = gl.glGetUniformLocation(result.program, "u_tex");
    result.u_srcsize = gl.glGetUniformLocation(result.program, "u_srcsize");
    result.u_dstsize = gl.glGetUniformLocation(result.program, "u_dstsize");
    result.u_dstoffset = gl.glGetUniformLocation(result.program, "u_dstoffset");
    result.u_sharp = gl.glGetUniformLocation(result.program, "u_sharp");
    return result;
}

void delete_program(const GlFunctions& gl, GlProgram& program) {
    // The null check on glDeleteProgram allows this to run when no GL functions were loaded.
    if (program.program != 0 && gl.glDeleteProgram != nullptr) gl.glDeleteProgram(program.program);
    // The reset makes a second call a no-op and leaves every location back at -1.
    program = GlProgram{};
}

}  // namespace velkoran
