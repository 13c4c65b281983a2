/*
 * Fills the GlFunctions pointer table by name from whatever GL context is current, then reports
 * which optional groups of calls are usable. load() must run with a context current. The has_
 * queries only read the pointers and program_binary_formats that load() set.
 */
#include "backends/graphics/gl_functions.h"

#include <SDL.h>

namespace velkoran {

bool GlFunctions::load() {
    bool complete = true;
// The untyped address from SDL is cast to the member's own type, and a name the driver lacks
// leaves the member nullptr.
#define VELKORAN_GL_LOAD(name, type) name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));
#define VELKORAN_GL_LOAD_REQUIRED(name, type) \
    VELKORAN_GL_LOAD(name, type)              \
    if (name == nullptr) complete = false;
    // Only the required group can make load() return false; a missing call in any other group just
    // stays null.
    VELKORAN_GL_REQUIRED_FUNCTIONS(VELKORAN_GL_LOAD_REQUIRED)
    VELKORAN_GL_FRAMEBUFFER_FUNCTIONS(VELKORAN_GL_LOAD)
    VELKORAN_GL_FENCE_FUNCTIONS(VELKORAN_GL_LOAD)
    VELKORAN_GL_PROGRAM_BINARY_FUNCTIONS(VELKORAN_GL_LOAD)
    VELKORAN_GL_INTERFACE_FUNCTIONS(VELKORAN_GL_LOAD)
#undef VELKORAN_GL_LOAD_REQUIRED
#undef VELKORAN_GL_LOAD
    program_binary_formats = 0;
    if (glGetIntegerv != nullptr && glGetProgramBinary != nullptr && glProgramBinary != nullptr) {
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        // A negative count is clamped to 0, so has_program_binaries() stays false.
        program_binary_formats = formats > 0 ? formats : 0;
    }
    return complete;
}

bool GlFunctions::has_framebuffers() const {
    return glGenFramebuffers != nullptr && glBindFramebuffer != nullptr &&
           glFramebufferTexture2D != nullptr && glDeleteFramebuffers != nullptr &&
           glCheckFramebufferStatus != nullptr;
}

bool GlFunctions::has_program_binaries() const {
    return glGetProgramBinary != nullptr && glProgramBinary != nullptr && program_binary_formats > 0;
}

bool GlFunctions::has_fences() const {
    return glFenceSync != nullptr && glClientWaitSync != nullptr && glDeleteSync != nullptr;
}

}  // namespace velkoran
