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
    static constexpr int kPrograms = 2;

    // Builds both programs (desktop context with framebuffers only). False leaves nothing behind.
    bool build(const GlFunctions& gl);
    // Builds the next program not built yet, EASU then RCAS; false (nothing left behind) when it does not
    // build.
    bool build_next(const GlFunctions& gl);
    // Draws program `index` once, as draw() does, into one pixel: of the target (EASU) or of the screen at
    // the letterbox's corner (RCAS), which the frame then draws over. A driver that builds a program on its
    // first draw does so now. Needs the target (ensure_target).
    void warm_up(const GlFunctions& gl, int index, GLuint frame_texture, int frame_w, int frame_h, int x,
                 int y, GLuint quad_buffer);
    int programs_built() const { return (easu_.program != 0 ? 1 : 0) + (rcas_.program != 0 ? 1 : 0); }
    bool built() const { return programs_built() == kPrograms; }

    // Draws the frame texture (frame_w x frame_h) into the letterbox rectangle of the default framebuffer.
    // `quad_buffer` holds the presenter's full-screen quad (x, y, u, v floats). False when the target
    // framebuffer proved incomplete: the frame is not drawn and FSR is to be taken out of use.
    bool draw(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y, int w,
              int h, GLuint quad_buffer);

    // Sizes the target (making the framebuffer at first); false (with the warning) when its framebuffer is
    // incomplete.
    bool ensure_target(const GlFunctions& gl, int w, int h);
    int target_width() const { return target_w_; }
    int target_height() const { return target_h_; }
    GLuint target_texture() const { return texture_; }

    // Deletes the GL objects (context current).
    void release(const GlFunctions& gl);
    // Drops the names without deleting them (their context is gone).
    void forget() { *this = GlFsrFilter(); }

  private:
    // The program in use with its inputs bound and its uniforms set, as draw() runs it.
    void use_easu(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h) const;
    void use_rcas(const GlFunctions& gl, int x, int y) const;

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

    // Compiles the ten passes. `vertex_text` is the presenter's copy vertex shader (a_pos, a_uv -> v_uv).
    // False leaves nothing behind.
    bool build(const GlFunctions& gl, const char* vertex_text);
    // Compiles the next pass not built yet; false (no pass left behind) when it does not build.
    bool build_next(const GlFunctions& gl, const char* vertex_text);
    // Draws pass `index` once, as run() does, into one pixel of its target: a driver that builds a program on
    // its first draw does so now. Needs the targets (ensure_targets). Leaves texture unit 0 active and
    // framebuffer 0 bound.
    void warm_up(const GlFunctions& gl, int index, GLuint frame_texture, int frame_w, int frame_h);
    int passes_built() const { return passes_built_; }
    bool built() const { return passes_built_ == kPasses; }

    // Runs the ten passes on the frame texture and answers the output texture (2x frame size), left bound
    // to the Anime4K framebuffer; 0 when the targets proved incomplete (the frame is not drawn and Anime4K is
    // to be taken out of use). Leaves texture unit 0 active and framebuffer 0 bound.
    GLuint run(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h);

    // Sizes the targets to the frame (making the framebuffer and quad at first); false (with the warning)
    // when the framebuffer is incomplete.
    bool ensure_targets(const GlFunctions& gl, int frame_w, int frame_h);
    // The same for the targets of passes 0 to `last` only (a frame of another size starts them again): on a
    // software renderer each costs tens of milliseconds, so a build makes them a pass at a time.
    bool ensure_targets_through(const GlFunctions& gl, int last, int frame_w, int frame_h);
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
    // The frame read as pass 9's residual reads it, bilinearly.
    static void sample_frame_linearly(const GlFunctions& gl, GLuint frame_texture);
    // Pass `index` from its inputs into its target, over the viewport w x h from the corner.
    void draw_pass(const GlFunctions& gl, int index, GLuint frame_texture, int frame_w, int frame_h, int w,
                   int h);

    std::array<Pass, kPasses> passes_{};
    int passes_built_ = 0;
    GLuint framebuffer_ = 0;
    std::array<GLuint, 9> features_{};
    GLuint output_ = 0;
    GLuint quad_buffer_ = 0;
    int target_w_ = 0;
    int target_h_ = 0;
    // Targets of the passes before this one are sized to target_w_ x target_h_.
    int targets_made_ = 0;
};

// The GL presenter's filter state: the chosen kind, what is available, and the FSR, Anime4K and preset
// chain resources. The presenter checks readiness, keeps its context current and applies the frame
// texture's filter after each change of `kind`.
//
// FSR, Anime4K and a preset are built the first time they are to be shown, not when the window opens, and
// on the fullscreen frames that would show them: on a software renderer each program's build and first draw
// cost a good part of a second (Anime4K's ten most of three seconds). A frame takes one of a program's two
// costly steps, its build (with its target) or its first draw, where such a driver compiles it to machine
// code. The chosen kind is selected (its name shown) at once; until its last program is built and drawn the
// frames show the kind shown before it, so the game's picture goes on moving meanwhile.
class GlFilterStage {
  public:
    // The availability step of the presenter's GL set-up: FSR and Anime4K are available on a desktop context
    // with framebuffers (Anime4K also needs half-float targets); logs what is not. `copy_vertex_text`, the
    // copy program's vertex shader, must outlive the stage.
    void init(const GlFunctions& gl, bool gles, const char* copy_vertex_text);

    // The stored setting (marks the filter as chosen) and F9; both log the result. While a kind chosen by
    // the setting is built the frames show Lanczos, what the setting falls back to when the kind cannot be
    // had; while one chosen by F9 is built they show what they showed before, and its build starts on the
    // frame after the next, so that the key's label comes at the game's pace.
    void set_filter(int requested);
    void cycle(bool fullscreen);
    // Back to `shown_before`, a kind shown before the selected one (F9 after a slow filter was named).
    void go_back(int shown_before);
    const char* name() const { return filter_display_name(kind, chain.name()); }
    FilterAvailability availability() const { return {fsr_available, anime4k_available, chain.loaded()}; }

    // Shader-pack loading (null or empty path drops the chain); the kind follows the chain. Only reads the
    // preset: the chain is built on the fullscreen frames that choose it (build_step).
    bool load_shader_pack(const GlFunctions& gl, const char* path);

    // The selected kind is still to be built (it is available, and its programs or chain are not all there).
    bool building() const;
    // The kind the picture shows: the selected one, or while it is being built the one shown before it.
    int shown_kind() const { return building() ? fallback : kind; }
    // One build step of the selected kind while building(): FSR and Anime4K build their next program (with
    // the target it draws into) on one step and draw it once, as the kind draws it, on the next (into one
    // pixel of their targets, FSR's last into the corner of the letterbox rectangle x, y, w, h of the
    // default framebuffer, which the frame then covers); a preset steps as GlPresetChain::build_step. True
    // only when the step drew the frame: a preset's last pass draws it. A kind that does not build leaves
    // the cycle (logged) and the kind shown meanwhile stays selected; a target that proves incomplete takes
    // the kind out of use as a draw would.
    bool build_step(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y,
                    int w, int h, GLuint quad_buffer);

    // What a fullscreen frame draws through, for a kind shown (the default path for a kind not built).
    enum class Path { Default, Fsr, Anime4K, Chain };
    Path path_for(int shown) const;
    Path fullscreen_path() const { return path_for(shown_kind()); }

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
    // The kind shown while the selected one is being built.
    int fallback = FilterKind::Nearest;
    bool chosen = false;
    bool fsr_available = false;
    bool anime4k_available = false;
    GlFsrFilter fsr;
    GlAnime4kFilter anime4k;
    GlPresetChain chain;

  private:
    void log_fsr_unavailable(const char* reason) const;
    void log_anime4k_unavailable(const char* reason) const;
    // Whether `k` is available and still to be built.
    bool to_build(int k) const;
    // The kind becomes `next`; one still to be built shows `shown_meanwhile` until it is.
    void select(int next, int shown_meanwhile);
    // A kind that became unavailable gives way to `replacement`, as the selection and as the fallback.
    void replace_kind(int unavailable, int replacement);
    // A kind whose programs did not build: the selection goes back to what was shown meanwhile.
    void give_up(int failed);

    const char* copy_vertex_text_ = nullptr;
    bool gles_ = false;
    // F9 chose a kind still to be built: the next frame, which shows the key's label, builds nothing.
    bool wait_a_frame_ = false;
    // The kind's last built program is still to be drawn once.
    bool fsr_first_draw_due_ = false;
    bool anime4k_first_draw_due_ = false;
};

}  // namespace velkoran
