#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "backends/graphics/gl_functions.h"
#include "backends/graphics/gl_preset_chain.h"
#include "backends/graphics/gl_program.h"
#include "backends/graphics/graphics_backend.h"

namespace velkoran {

// What the current context and the loaded preset allow beyond the three always-present kinds.
struct FilterAvailability {
    bool fsr = false;
    bool anime4k = false;
    bool chain_loaded = false;
};

// "Nearest", "Bilinear", "Lanczos", "FSR", "Anime4K", or for Custom the chain's name ("Custom" when
// empty); "Nearest" for anything else.
const char* filter_display_name(int kind, const std::string& chain_name);
// Lower-case name for the cycle's log line: "nearest" ... "custom".
const char* filter_cycle_name(int kind);
// F9: in a window Nearest <-> Bilinear (anything else gives Nearest); in fullscreen the next available kind
// of Nearest, Bilinear, Lanczos, FSR, Anime4K, Custom, wrapping to Nearest.
int filter_after_cycle(int kind, bool fullscreen, const FilterAvailability& available);
// The stored setting: FSR or Anime4K fall back to Lanczos when unavailable; unknown values keep `current`.
int filter_for_setting(int requested, int current, const FilterAvailability& available);

// The two FSR fragment texts as the program is put together from its pieces; public for tests.
std::string fsr_easu_fragment_text();
std::string fsr_rcas_fragment_text();

// FSR 1: EASU from the frame into a target of the letterbox size, then RCAS from it onto the screen.
class GlFsrFilter {
  public:
    // Builds both programs and the framebuffer (desktop context with framebuffers only). False leaves
    // nothing behind.
    bool build(const GlFunctions& gl);
    bool built() const { return easu_.program != 0; }

    // Draws the frame texture (frame_w x frame_h) into the letterbox rectangle of the default framebuffer.
    // `quad_buffer` holds the presenter's full-screen quad (x, y, u, v floats). False when the target
    // framebuffer proved incomplete: the frame is not drawn and FSR is to be taken out of use.
    bool draw(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y, int w,
              int h, GLuint quad_buffer);

    // Sizes the target; false (with the warning) when its framebuffer is incomplete.
    bool ensure_target(const GlFunctions& gl, int w, int h);
    int target_width() const { return target_w_; }
    int target_height() const { return target_h_; }
    GLuint target_texture() const { return texture_; }

    // Deletes the GL objects (context current).
    void release(const GlFunctions& gl);
    // Drops the names without deleting them (their context is gone).
    void forget() { *this = GlFsrFilter(); }

  private:
    GlProgram easu_;
    GlProgram rcas_;
    GLuint framebuffer_ = 0;
    GLuint texture_ = 0;
    int target_w_ = 0;
    int target_h_ = 0;
};

// The Anime4K-style 2x upscaler: nine convolution passes at frame size into half-float features, a
// depth-to-space pass into a 2x RGBA8 output.
class GlAnime4kFilter {
  public:
    static constexpr int kPasses = 10;
    static constexpr std::array<int, kPasses> kInputCount = {1, 1, 2, 2, 2, 2, 2, 2, 2, 4};

    // Whether the context can render into the half-float feature targets (a small probe; logs when not).
    static bool float_targets_supported(const GlFunctions& gl);

    // Compiles the ten passes and makes the framebuffer and quad. `vertex_text` is the presenter's copy
    // vertex shader (a_pos, a_uv -> v_uv). False leaves nothing behind.
    bool build(const GlFunctions& gl, const char* vertex_text);
    bool built() const { return passes_[0].program != 0; }

    // Runs the ten passes on the frame texture and answers the output texture (2x frame size), left bound
    // to the Anime4K framebuffer; 0 when the targets proved incomplete (the frame is not drawn and Anime4K is
    // to be taken out of use). Leaves texture unit 0 active and framebuffer 0 bound.
    GLuint run(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h);

    bool ensure_targets(const GlFunctions& gl, int frame_w, int frame_h);
    int target_width() const { return target_w_; }
    int target_height() const { return target_h_; }
    GLuint framebuffer() const { return framebuffer_; }

    void release(const GlFunctions& gl);
    void forget() { *this = GlAnime4kFilter(); }

  private:
    struct Pass {
        GLuint program = 0;
        GLint a_pos = -1;
        GLint a_uv = -1;
        std::array<GLint, 4> u_tex = {-1, -1, -1, -1};
        GLint u_srcsize = -1;
        int inputs = 0;
    };
    void delete_programs(const GlFunctions& gl);

    std::array<Pass, kPasses> passes_{};
    GLuint framebuffer_ = 0;
    std::array<GLuint, 9> features_{};
    GLuint output_ = 0;
    GLuint quad_buffer_ = 0;
    int target_w_ = 0;
    int target_h_ = 0;
};

// The GL presenter's filter state: the chosen kind, what is available, and the FSR, Anime4K and preset
// chain resources. The presenter checks readiness, keeps its context current and applies the frame
// texture's filter after each change of `kind`.
//
// FSR and Anime4K are compiled the first time they are chosen, not when the window opens: together they
// cost most of a second on a software renderer. Where an operation takes `gl` as a pointer, null means the
// context cannot be used now; nothing is compiled then, and the draw that follows builds what it needs.
class GlFilterStage {
  public:
    // The availability step of the presenter's GL set-up: FSR and Anime4K are available on a desktop context
    // with framebuffers (Anime4K also needs half-float targets); logs what is not. `copy_vertex_text`, the
    // copy program's vertex shader, must outlive the stage.
    void init(const GlFunctions& gl, bool gles, const char* copy_vertex_text);

    // Builds the programs of `kind` when it is FSR or Anime4K, available and not built yet. False when they
    // do not compile or link: the kind is then unavailable (logged) until the next init.
    bool prepare(const GlFunctions* gl, int kind);

    // The stored setting (marks the filter as chosen) and F9; both log the result. A kind whose programs
    // fail to build on the way is skipped as an unavailable one.
    void set_filter(const GlFunctions* gl, int requested);
    void cycle(const GlFunctions* gl, bool fullscreen);
    const char* name() const { return filter_display_name(kind, chain.name()); }
    FilterAvailability availability() const { return {fsr_available, anime4k_available, chain.loaded()}; }

    // Shader-pack loading (null or empty path drops the chain); the kind follows the chain. Only reads the
    // preset: the chain is built on the fullscreen frames that choose it (step_chain).
    bool load_shader_pack(const GlFunctions& gl, const char* path);

    // The kind the picture shows: the selected one, or while a chosen chain is still being built the filter
    // that was selected before it.
    int shown_kind() const { return kind == FilterKind::Custom && chain_building() ? chain_fallback : kind; }
    bool chain_building() const { return chain.loaded() && !chain.ready(); }
    // One build step of the chain (see GlPresetChain::build_step); a chain that fails to build leaves the
    // filter that was shown while it built.
    GlPresetChain::Step step_chain(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h,
                                   int x, int y, int w, int h);

    // What a fullscreen frame draws through, for the shown kind.
    enum class Path { Default, Fsr, Anime4K, Chain };
    Path fullscreen_path() const;

    // FSR into the letterbox rectangle; false when the frame was skipped because FSR became unavailable
    // (the kind is then Lanczos).
    bool draw_fsr(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y, int w,
                  int h, GLuint quad_buffer);
    // The Anime4K passes; answers the output texture for the presenter's final copy, or 0 when the frame
    // is skipped because Anime4K became unavailable (the kind is then FSR or Lanczos).
    GLuint run_anime4k(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h);

    // After a context loss: forget every GL name, drop the chain (Custom becomes Nearest).
    void forget_gl_objects();
    // Tear-down with the context current.
    void release(const GlFunctions& gl);

    int kind = FilterKind::Nearest;
    // The kind selected before Custom: shown while the chain builds.
    int chain_fallback = FilterKind::Nearest;
    bool chosen = false;
    bool fsr_available = false;
    bool anime4k_available = false;
    GlFsrFilter fsr;
    GlAnime4kFilter anime4k;
    GlPresetChain chain;

  private:
    void log_fsr_unavailable(const char* reason) const;
    void log_anime4k_unavailable(const char* reason) const;
    // The kind becomes `next`; a move to Custom remembers what was there before.
    void select(int next);
    // A kind that became unavailable gives way to `replacement`, as the selection and as the fallback.
    void replace_kind(int unavailable, int replacement);

    const char* copy_vertex_text_ = nullptr;
    bool gles_ = false;
};

}  // namespace velkoran
