#pragma once

// Shader texts of the GL presenter's multi-pass filters, generated at build time (see gen/).
namespace velkoran::filter_shaders {

// Fragment shaders of the ten Anime4K passes ("#version 120"; uniforms u_tex0.. and u_srcsize, varying
// v_uv), made from the trained weights in assets/anime4k/weights.txt.
extern const char* const kAnime4kPass[10];

// The two shared pieces of the FSR fragment shaders: helpers, then the EASU and RCAS passes.
extern const char* const kFsrPortability;
extern const char* const kFsrCore;

}  // namespace velkoran::filter_shaders
