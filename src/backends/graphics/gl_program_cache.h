#pragma once

// Linked programs kept between runs as the driver's own binaries, so that a start does not compile and
// link again the shaders it built before (on a software driver the first compile of a run alone costs
// tens of milliseconds). Internal to src/backends/graphics.

#include <filesystem>

#include "backends/graphics/gl_functions.h"

namespace velkoran {

// "Velkoran/gl-programs" in XDG_CACHE_HOME, else in ~/.cache; empty (nothing is kept) without either.
std::filesystem::path gl_program_cache_folder();

// The file that keeps the program of these texts for the current context's driver (its vendor, renderer,
// versions and the context's profile are part of the name, so another driver never reads it); empty when
// the driver cannot hand out program binaries or there is no folder.
std::filesystem::path gl_program_cache_file(const GlFunctions& gl, const std::filesystem::path& folder,
                                            const char* vertex_text, const char* fragment_text);

// The kept program, linked; 0 when there is none or the driver refuses it. A file that is damaged or
// refused is removed, so the program is built and kept again.
GLuint load_kept_program(const GlFunctions& gl, const std::filesystem::path& file);

// Keeps a linked program (the write goes through a temporary file, so a reader never sees half of one).
void keep_program(const GlFunctions& gl, GLuint program, const std::filesystem::path& file);

}  // namespace velkoran
