#pragma once

// The GL entry points the presenter's filters use, fetched by name through SDL (nothing links against a
// GL library). Prototypes are only used for their types.
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <SDL_opengl.h>

namespace velkoran {

#define VELKORAN_GL_FILTER_REQUIRED(X)                                                                \
    X(glViewport)                                                                                     \
    X(glGenTextures)                                                                                  \
    X(glBindTexture) X(glDeleteTextures) X(glTexImage2D) X(glTexParameteri) X(glDrawArrays)           \
        X(glCreateShader) X(glShaderSource) X(glCompileShader) X(glGetShaderiv) X(glGetShaderInfoLog) \
            X(glDeleteShader) X(glCreateProgram) X(glAttachShader) X(glLinkProgram) X(glGetProgramiv) \
                X(glGetProgramInfoLog) X(glUseProgram) X(glDeleteProgram) X(glGetAttribLocation)      \
                    X(glGetUniformLocation) X(glUniform1i) X(glUniform2f) X(glUniform1f)              \
                        X(glUniformMatrix4fv) X(glVertexAttribPointer) X(glEnableVertexAttribArray)   \
                            X(glGenBuffers) X(glBindBuffer) X(glBufferData) X(glDeleteBuffers)        \
                                X(glActiveTexture)

#define VELKORAN_GL_FILTER_FRAMEBUFFER(X) \
    X(glGenFramebuffers)                  \
    X(glBindFramebuffer) X(glFramebufferTexture2D) X(glDeleteFramebuffers) X(glCheckFramebufferStatus)

struct GlFilterFunctions {
#define VELKORAN_GL_MEMBER(name) decltype(&::name) name = nullptr;
    VELKORAN_GL_FILTER_REQUIRED(VELKORAN_GL_MEMBER)
    VELKORAN_GL_FILTER_FRAMEBUFFER(VELKORAN_GL_MEMBER)
#undef VELKORAN_GL_MEMBER

    // Fetches every entry point from the current context; true when all required ones exist.
    bool load();
    // All five framebuffer functions are there.
    bool has_framebuffers() const {
        return glGenFramebuffers && glBindFramebuffer && glFramebufferTexture2D && glDeleteFramebuffers &&
               glCheckFramebufferStatus;
    }
};

}  // namespace velkoran
