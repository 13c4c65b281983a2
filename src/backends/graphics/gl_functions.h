#pragma once

// The OpenGL entry points the GL presenter and the GUI host use, fetched by name through
// SDL_GL_GetProcAddress: nothing here links against a GL library, so the same table serves desktop GL and
// OpenGL ES contexts.

#include <SDL_opengl.h>

namespace velkoran {

// GL 2.0-level calls; presenting is impossible without any of them.
#define VELKORAN_GL_REQUIRED_FUNCTIONS(X)                          \
    X(glViewport, decltype(&::glViewport))                         \
    X(glClear, decltype(&::glClear))                               \
    X(glFinish, decltype(&::glFinish))                             \
    X(glFlush, decltype(&::glFlush))                               \
    X(glClearColor, decltype(&::glClearColor))                     \
    X(glDisable, decltype(&::glDisable))                           \
    X(glEnable, decltype(&::glEnable))                             \
    X(glBlendFunc, decltype(&::glBlendFunc))                       \
    X(glGenTextures, decltype(&::glGenTextures))                   \
    X(glBindTexture, decltype(&::glBindTexture))                   \
    X(glDeleteTextures, decltype(&::glDeleteTextures))             \
    X(glTexImage2D, decltype(&::glTexImage2D))                     \
    X(glTexSubImage2D, decltype(&::glTexSubImage2D))               \
    X(glTexParameteri, decltype(&::glTexParameteri))               \
    X(glPixelStorei, decltype(&::glPixelStorei))                   \
    X(glDrawArrays, decltype(&::glDrawArrays))                     \
    X(glGetIntegerv, decltype(&::glGetIntegerv))                   \
    X(glGetString, decltype(&::glGetString))                       \
    X(glReadPixels, decltype(&::glReadPixels))                     \
    X(glCreateShader, PFNGLCREATESHADERPROC)                       \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                       \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                     \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                         \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)               \
    X(glDeleteShader, PFNGLDELETESHADERPROC)                       \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                     \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                       \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                         \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                       \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)             \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                           \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                     \
    X(glGetAttribLocation, PFNGLGETATTRIBLOCATIONPROC)             \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)           \
    X(glUniform1i, PFNGLUNIFORM1IPROC)                             \
    X(glUniform2f, PFNGLUNIFORM2FPROC)                             \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)         \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC) \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                           \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                           \
    X(glBufferData, PFNGLBUFFERDATAPROC)                           \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                     \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                     \
    X(glUniform1f, PFNGLUNIFORM1FPROC)                             \
    X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)

// Framebuffer objects (render targets of the multi-pass filters); may be missing.
#define VELKORAN_GL_FRAMEBUFFER_FUNCTIONS(X)                     \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)               \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)               \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)     \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)         \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC) \
    X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)

// Fences (frame pacing); may be missing, glFinish stands in then.
#define VELKORAN_GL_FENCE_FUNCTIONS(X)           \
    X(glFenceSync, PFNGLFENCESYNCPROC)           \
    X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC) \
    X(glDeleteSync, PFNGLDELETESYNCPROC)

// Linked programs as the driver's binaries (programs kept between runs); may be missing.
#define VELKORAN_GL_PROGRAM_BINARY_FUNCTIONS(X)      \
    X(glGetProgramBinary, PFNGLGETPROGRAMBINARYPROC) \
    X(glProgramBinary, PFNGLPROGRAMBINARYPROC)       \
    X(glProgramParameteri, PFNGLPROGRAMPARAMETERIPROC)

// What the interface's renderer uses beyond the required calls (as ImGui's OpenGL3 backend does); the
// vertex arrays, base vertices and samplers only where the context's version has them.
#define VELKORAN_GL_INTERFACE_FUNCTIONS(X)                       \
    X(glScissor, decltype(&::glScissor))                         \
    X(glIsEnabled, decltype(&::glIsEnabled))                     \
    X(glDrawElements, decltype(&::glDrawElements))               \
    X(glPolygonMode, decltype(&::glPolygonMode))                 \
    X(glBlendEquation, PFNGLBLENDEQUATIONPROC)                   \
    X(glBlendEquationSeparate, PFNGLBLENDEQUATIONSEPARATEPROC)   \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)           \
    X(glBufferSubData, PFNGLBUFFERSUBDATAPROC)                   \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)               \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)               \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)         \
    X(glDrawElementsBaseVertex, PFNGLDRAWELEMENTSBASEVERTEXPROC) \
    X(glBindSampler, PFNGLBINDSAMPLERPROC)                       \
    X(glGenSamplers, PFNGLGENSAMPLERSPROC)                       \
    X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC)                 \
    X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC)

struct GlFunctions {
#define VELKORAN_GL_MEMBER(name, type) type name = nullptr;
    VELKORAN_GL_REQUIRED_FUNCTIONS(VELKORAN_GL_MEMBER)
    VELKORAN_GL_FRAMEBUFFER_FUNCTIONS(VELKORAN_GL_MEMBER)
    VELKORAN_GL_FENCE_FUNCTIONS(VELKORAN_GL_MEMBER)
    VELKORAN_GL_PROGRAM_BINARY_FUNCTIONS(VELKORAN_GL_MEMBER)
    VELKORAN_GL_INTERFACE_FUNCTIONS(VELKORAN_GL_MEMBER)
#undef VELKORAN_GL_MEMBER
    // Binary formats the driver writes and reads back (0: programs cannot be kept).
    int program_binary_formats = 0;

    // Fetches every entry point from the current context; answers whether all required ones exist.
    bool load();
    bool has_framebuffers() const;
    bool has_fences() const;
    bool has_program_binaries() const;
};

// Constants that SDL's GL headers may lack on some systems (OpenGL ES names included).
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_TEXTURE_SWIZZLE_R
#define GL_TEXTURE_SWIZZLE_R 0x8E42
#endif
#ifndef GL_TEXTURE_SWIZZLE_B
#define GL_TEXTURE_SWIZZLE_B 0x8E44
#endif
#ifndef GL_SYNC_GPU_COMMANDS_COMPLETE
#define GL_SYNC_GPU_COMMANDS_COMPLETE 0x9117
#endif
#ifndef GL_SYNC_FLUSH_COMMANDS_BIT
#define GL_SYNC_FLUSH_COMMANDS_BIT 0x00000001
#endif
#ifndef GL_NUM_PROGRAM_BINARY_FORMATS
#define GL_NUM_PROGRAM_BINARY_FORMATS 0x87FE
#endif
#ifndef GL_PROGRAM_BINARY_RETRIEVABLE_HINT
#define GL_PROGRAM_BINARY_RETRIEVABLE_HINT 0x8257
#endif
#ifndef GL_PROGRAM_BINARY_LENGTH
#define GL_PROGRAM_BINARY_LENGTH 0x8741
#endif
#ifndef GL_UNPACK_ROW_LENGTH
#define GL_UNPACK_ROW_LENGTH 0x0CF2
#endif

}  // namespace velkoran
