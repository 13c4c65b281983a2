/*
 * Names the upscale filter kinds, picks the next kind when the user cycles or changes the setting,
 * and drives the two built-in multi-pass GL filters. FSR draws the frame through EASU into an
 * offscreen texture the size of the screen area, then RCAS from that texture onto the screen.
 * Anime4K runs ten passes through half-float feature textures at frame size into one texture twice
 * that size. GlFilterStage holds the selected kind, the fallback shown while a kind builds, and
 * what this context supports. It builds one program per build_step call and gives each new program
 * a 1x1 warm-up draw on the next call, switching away from any filter that fails.
 */
#include "backends/graphics/gl_filters.h"

#include <SDL.h>

#include <utility>

#include "backends/graphics/filter_shaders.h"
#include "platform/log.h"

namespace velkoran {

// ------------------------------------------------------------------ kinds

const char* filter_display_name(int kind, const std::string& chain_name) {
    // Any kind outside the known values is named "Nearest". For Custom the pointer comes from
    // chain_name, so it is valid only while that string lives and is unchanged.
    switch (kind) {
        case FilterKind::Bilinear:
            return "Bilinear";
        case FilterKind::Lanczos:
            return "Lanczos";
        case FilterKind::Fsr:
            return "FSR";
        case FilterKind::Anime4K:
            return "Anime4K";
        case FilterKind::Custom:
            return chain_name.empty() ? "Custom" : chain_name.c_str();
        default:
            return "Nearest";
    }
}

// The lowercase names the cycling and setting logs print; unknown kinds print "nearest".
const char* filter_cycle_name(int kind) {
    switch (kind) {
        case FilterKind::Bilinear:
            return "bilinear";
        case FilterKind::Lanczos:
            return "lanczos";
        case FilterKind::Fsr:
            return "fsr";
        case FilterKind::Anime4K:
            return "anime4k";
        case FilterKind::Custom:
            return "custom";
        default:
            return "nearest";
    }
}

// In a window only Nearest and Bilinear alternate: Nearest goes to Bilinear and every other kind
// goes to Nearest. In full screen the kinds are stepped through in value order, skipping FSR and
// Anime4K when unavailable and Custom when no preset is loaded. Stepping past Custom wraps to
// Nearest, so with no preset the last available kind cycles back to Nearest.
int filter_after_cycle(int kind, bool fullscreen, const FilterAvailability& available) {
    if (!fullscreen) return kind == FilterKind::Nearest ? FilterKind::Bilinear : FilterKind::Nearest;
    // From Custom, and from anything outside the known kinds, back to the start.
    if (kind < FilterKind::Nearest || kind >= FilterKind::Custom) return FilterKind::Nearest;
    // The loop ends because next only grows and returns once it passes Custom.
    int next = kind;
    for (;;) {
        ++next;
        if (next > FilterKind::Custom) return FilterKind::Nearest;
        if (next == FilterKind::Fsr && !available.fsr) continue;
        if (next == FilterKind::Anime4K && !available.anime4k) continue;
        if (next == FilterKind::Custom && !available.chain_loaded) continue;
        return next;
    }
}

// The three plain kinds always apply. FSR and Anime4K fall to Lanczos when this context cannot run
// them. Custom and unknown values leave the current kind, so a setting never selects a preset
// chain.
int filter_for_setting(int requested, int current, const FilterAvailability& available) {
    switch (requested) {
        case FilterKind::Nearest:
        case FilterKind::Bilinear:
        case FilterKind::Lanczos:
            return requested;
        case FilterKind::Fsr:
            return available.fsr ? FilterKind::Fsr : FilterKind::Lanczos;
        case FilterKind::Anime4K:
            return available.anime4k ? FilterKind::Anime4K : FilterKind::Lanczos;
        default:
            return current;
    }
}

// ------------------------------------------------------------------ programs

namespace {

// Only a position attribute: both FSR passes work from gl_FragCoord, so draw_strip is given -1 for
// the uv attribute.
constexpr const char* kFsrVertex =
    "#version 420 compatibility\n"
    "in vec2 a_pos;\n"
    "void main() { gl_Position = vec4(a_pos, 0.0, 1.0); }\n";

constexpr const char* kFsrHead = "#version 420 compatibility\n#define A_GPU 1\n#define A_GLSL 1\n";

// EASU reads each colour channel as a 2x2 gather: each callback returns one channel of the four
// texels around p.
constexpr const char* kEasuGlue = R"(
uniform sampler2D u_tex;
uniform vec2 u_srcsize;
uniform vec2 u_dstsize;
#define FSR_EASU_F 1
vec4 FsrEasuRF(vec2 p) { return textureGather(u_tex, p, 0); }
vec4 FsrEasuGF(vec2 p) { return textureGather(u_tex, p, 1); }
vec4 FsrEasuBF(vec2 p) { return textureGather(u_tex, p, 2); }
)";

// u_srcsize is passed as both the rendered area and the texture size, so the whole frame is scaled
// up to u_dstsize.
constexpr const char* kEasuMain = R"(
void main() {
    uvec4 con0, con1;
    FsrEasuCon(con0, con1, u_srcsize, u_srcsize, u_dstsize);
    vec3 c;
    FsrEasuF(c, uvec2(gl_FragCoord.xy), con0, con1);
    gl_FragColor = vec4(c, 1.0);
}
)";

// Loads clamp to the texture: the cross of an edge texel would otherwise read outside it, which GL leaves
// undefined.
constexpr const char* kRcasGlue = R"(
uniform sampler2D u_tex;
uniform vec2 u_dstsize;
uniform vec2 u_dstoffset;
uniform float u_sharp;
#define FSR_RCAS_F 1
vec4 FsrRcasLoadF(ivec2 p) { return texelFetch(u_tex, clamp(p, ivec2(0), textureSize(u_tex, 0) - 1), 0); }
void FsrRcasInputF(inout float r, inout float g, inout float b) {}
)";

// The FSR texture holds the picture's first row in its row 0; the screen's row 0 is at the bottom.
constexpr const char* kRcasMain = R"(
void main() {
    uvec4 con = uvec4(floatBitsToUint(exp2(-u_sharp)), 0u, 0u, 0u);
    ivec2 fc = ivec2(gl_FragCoord.xy - u_dstoffset);
    ivec2 ip = ivec2(fc.x, int(u_dstsize.y) - 1 - fc.y);
    float r, g, b;
    FsrRcasF(r, g, b, ip, con);
    gl_FragColor = vec4(r, g, b, 1.0);
}
)";

// Sharpness given to RCAS as u_sharp. kRcasMain turns it into exp2(-0.25), about 0.84, in con.x.
constexpr float kFsrSharpnessStops = 0.25f;

// Clamps both axes and sets min and mag to `filter`. Callers pass GL_NEAREST or GL_LINEAR, neither
// of which uses mipmaps, so the single-level textures made here stay complete.
void set_nearest_clamp(const GlFunctions& gl, GLint filter) {
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// Binds the x, y, u, v quad buffer to the given attribute locations and draws the 4-vertex strip.
void draw_strip(const GlFunctions& gl, GLuint buffer, GLint a_pos, GLint a_uv) {
    gl.glBindBuffer(GL_ARRAY_BUFFER, buffer);
    if (a_pos != -1) {
        // Each vertex is four floats (16 bytes): x, y at offset 0 and u, v at offset 8. A location
        // of -1 means the program has no such attribute, and that step is skipped. The buffer
        // stays bound to GL_ARRAY_BUFFER afterwards.
        gl.glVertexAttribPointer(static_cast<GLuint>(a_pos), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl.glEnableVertexAttribArray(static_cast<GLuint>(a_pos));
    }
    if (a_uv != -1) {
        gl.glVertexAttribPointer(static_cast<GLuint>(a_uv), 2, GL_FLOAT, GL_FALSE, 16,
                                 reinterpret_cast<const void*>(static_cast<std::uintptr_t>(8)));
        gl.glEnableVertexAttribArray(static_cast<GLuint>(a_uv));
    }
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

// The order matters: the glue defines FSR_EASU_F and the gather callbacks after the portability
// helpers and before the core, so the core compiles its EASU float path against them.
std::string fsr_easu_fragment_text() {
    return std::string(kFsrHead) + filter_shaders::kFsrPortability + kEasuGlue + filter_shaders::kFsrCore +
           kEasuMain;
}

// The same assembly as EASU, with the RCAS glue supplying FSR_RCAS_F, the clamped texel load and
// an input hook that does nothing.
std::string fsr_rcas_fragment_text() {
    return std::string(kFsrHead) + filter_shaders::kFsrPortability + kRcasGlue + filter_shaders::kFsrCore +
           kRcasMain;
}

// ------------------------------------------------------------------ FSR

bool GlFsrFilter::build(const GlFunctions& gl) {
    // Compiles whatever is still missing in one call. build_step uses build_next instead, to
    // spread the work over frames.
    while (!built()) {
        if (!build_next(gl)) return false;
    }
    return true;
}

// One program per call: EASU while easu_ has no program, RCAS after that. If compiling fails, the
// EASU program is deleted too and false is returned.
bool GlFsrFilter::build_next(const GlFunctions& gl) {
    if (built()) return true;
    const bool easu = easu_.program == 0;
    const std::string text = easu ? fsr_easu_fragment_text() : fsr_rcas_fragment_text();
    const GlProgram program = compile_program(gl, kFsrVertex, text.c_str());
    if (program.program == 0) {
        delete_program(gl, easu_);
        return false;
    }
    (easu ? easu_ : rcas_) = program;
    return true;
}

void GlFsrFilter::warm_up(const GlFunctions& gl, int index, GLuint frame_texture, int frame_w, int frame_h,
                          int x, int y, GLuint quad_buffer) {
    // Does nothing until ensure_target has made the texture and framebuffer, or for an index of a
    // program not built yet.
    if (texture_ == 0 || index < 0 || index >= programs_built()) return;
    // Index 0 is EASU, drawn into one pixel of the offscreen texture. Drawing it once here means
    // the first real frame is not the program's first use.
    if (index == 0) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.glViewport(0, 0, 1, 1);
        use_easu(gl, frame_texture, frame_w, frame_h);
        draw_strip(gl, quad_buffer, easu_.a_pos, -1);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return;
    }
    // RCAS is warmed on the single screen pixel at (x, y), the corner of the area it will later
    // fill.
    gl.glViewport(x, y, 1, 1);
    use_rcas(gl, x, y);
    draw_strip(gl, quad_buffer, rcas_.a_pos, -1);
}

// The frame goes on texture unit 0. u_dstsize comes from target_w_ and target_h_, so ensure_target
// must have run for the current size. Uniforms the compiler dropped have location -1 and are not
// set.
void GlFsrFilter::use_easu(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h) const {
    gl.glUseProgram(easu_.program);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, frame_texture);
    if (easu_.u_tex != -1) gl.glUniform1i(easu_.u_tex, 0);
    if (easu_.u_srcsize != -1) gl.glUniform2f(easu_.u_srcsize, float(frame_w), float(frame_h));
    if (easu_.u_dstsize != -1) gl.glUniform2f(easu_.u_dstsize, float(target_w_), float(target_h_));
}

// Reads the texture EASU wrote. u_dstoffset lets kRcasMain subtract the viewport's origin from
// gl_FragCoord, so texel coordinates start at 0 inside the area.
void GlFsrFilter::use_rcas(const GlFunctions& gl, int x, int y) const {
    gl.glUseProgram(rcas_.program);
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindTexture(GL_TEXTURE_2D, texture_);
    if (rcas_.u_tex != -1) gl.glUniform1i(rcas_.u_tex, 0);
    if (rcas_.u_dstsize != -1) gl.glUniform2f(rcas_.u_dstsize, float(target_w_), float(target_h_));
    if (rcas_.u_dstoffset != -1) gl.glUniform2f(rcas_.u_dstoffset, float(x), float(y));
    if (rcas_.u_sharp != -1) gl.glUniform1f(rcas_.u_sharp, kFsrSharpnessStops);
}

// A zero or negative size counts as success without making anything. The texture is reused while
// the size is unchanged. Otherwise it gets new storage at w x h (the screen area, not the frame
// size), and the framebuffer's completeness is checked again.
bool GlFsrFilter::ensure_target(const GlFunctions& gl, int w, int h) {
    if (w <= 0 || h <= 0) return true;
    if (texture_ != 0 && w == target_w_ && h == target_h_) return true;
    target_w_ = w;
    target_h_ = h;
    if (framebuffer_ == 0) gl.glGenFramebuffers(1, &framebuffer_);
    if (texture_ == 0) gl.glGenTextures(1, &texture_);
    gl.glBindTexture(GL_TEXTURE_2D, texture_);
    set_nearest_clamp(gl, GL_NEAREST);
    // A null pointer only allocates storage; the contents stay undefined until EASU draws into
    // them.
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (!complete)
        log(LogLevel::Warning, "%s", "GlPresenter: FSR FBO неполон — FSR отключён, откат на lanczos");
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

// Two draws per frame: EASU scales the frame into texture_ at w x h, then RCAS sharpens texture_
// into the screen rectangle at (x, y). Afterwards the default framebuffer is bound and the
// viewport is the screen rectangle. False only when the target is incomplete.
bool GlFsrFilter::draw(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y,
                       int w, int h, GLuint quad_buffer) {
    if (!ensure_target(gl, w, h)) return false;

    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    gl.glViewport(0, 0, w, h);
    use_easu(gl, frame_texture, frame_w, frame_h);
    draw_strip(gl, quad_buffer, easu_.a_pos, -1);

    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glViewport(x, y, w, h);
    use_rcas(gl, x, y);
    draw_strip(gl, quad_buffer, rcas_.a_pos, -1);
    return true;
}

void GlFsrFilter::release(const GlFunctions& gl) {
    // Each delete is skipped when its entry point was never fetched, so release can follow a
    // partial load of the GL functions.
    if (texture_ != 0 && gl.glDeleteTextures) gl.glDeleteTextures(1, &texture_);
    if (framebuffer_ != 0 && gl.glDeleteFramebuffers) gl.glDeleteFramebuffers(1, &framebuffer_);
    delete_program(gl, easu_);
    delete_program(gl, rcas_);
    forget();
}

// ------------------------------------------------------------------ Anime4K

namespace {
// printf formats for build_program's compile and link failures; each has one %s.
const GlBuildMessages kAnime4kMessages{"GlPresenter: Anime4K — компиляция шейдера не удалась: %s",
                                       "GlPresenter: Anime4K — линковка не удалась: %s"};
}  // namespace

// Allocates a 4x4 RGBA16F texture, attaches it to a temporary framebuffer and asks whether the
// framebuffer is complete. Both objects are deleted before returning, and framebuffer 0 is bound
// again.
bool GlAnime4kFilter::float_targets_supported(const GlFunctions& gl) {
    GLuint framebuffer = 0;
    GLuint probe = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glGenTextures(1, &probe);
    gl.glBindTexture(GL_TEXTURE_2D, probe);
    set_nearest_clamp(gl, GL_NEAREST);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, 4, 4, 0, GL_RGBA, GL_FLOAT, nullptr);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, probe, 0);
    const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteTextures(1, &probe);
    gl.glDeleteFramebuffers(1, &framebuffer);
    if (!complete)
        log(LogLevel::Info, "%s", "GlPresenter: Anime4K — float-FBO (RGBA16F) не поддержан драйвером");
    return complete;
}

bool GlAnime4kFilter::build(const GlFunctions& gl, const char* vertex_text) {
    while (!built()) {
        if (!build_next(gl, vertex_text)) return false;
    }
    return true;
}

// Builds pass number passes_built_, so the passes are built in order, one per call. Any failure
// deletes every pass built so far and resets the count to 0, so a later build starts from pass 0.
bool GlAnime4kFilter::build_next(const GlFunctions& gl, const char* vertex_text) {
    if (built()) return true;
    const int p = passes_built_;
    const GLuint program = build_program(gl, vertex_text, filter_shaders::kAnime4kPass[p], kAnime4kMessages);
    if (program == 0) {
        delete_programs(gl);
        return false;
    }
    Pass& pass = passes_[p];
    pass.program = program;
    pass.a_pos = gl.glGetAttribLocation(program, "a_pos");
    pass.a_uv = gl.glGetAttribLocation(program, "a_uv");
    pass.u_srcsize = gl.glGetUniformLocation(program, "u_srcsize");
    pass.inputs = kInputCount[p];
    static constexpr const char* kNames[4] = {"u_tex0", "u_tex1", "u_tex2", "u_tex3"};
    for (int j = 0; j < 4; ++j) {
        // Sampler locations are looked up only for the inputs this pass reads; the rest stay -1,
        // and draw_pass never binds them.
        pass.u_tex[j] = j < pass.inputs ? gl.glGetUniformLocation(program, kNames[j]) : -1;
    }
    ++passes_built_;
    return true;
}

void GlAnime4kFilter::warm_up(const GlFunctions& gl, int index, GLuint frame_texture, int frame_w,
                              int frame_h) {
    // Needs the first feature texture from ensure_targets_through, and only warms a pass that is
    // already built.
    if (features_[0] == 0 || index < 0 || index >= passes_built_) return;
    sample_frame_linearly(gl, frame_texture);
    // A 1x1 viewport: the pass runs once on a single pixel of its target.
    draw_pass(gl, index, frame_texture, frame_w, frame_h, 1, 1);
    // Unit 0 and framebuffer 0 are restored as run restores them, so later binds by the presenter
    // land where it expects.
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlAnime4kFilter::delete_programs(const GlFunctions& gl) {
    for (Pass& pass : passes_) {
        if (pass.program != 0 && gl.glDeleteProgram) gl.glDeleteProgram(pass.program);
        pass = Pass();
    }
    passes_built_ = 0;
}

bool GlAnime4kFilter::ensure_targets(const GlFunctions& gl, int frame_w, int frame_h) {
    return ensure_targets_through(gl, kPasses - 1, frame_w, frame_h);
}

// Makes the targets up to pass `last` (inclusive), counting them in targets_made_. A change of
// frame size sets the count to 0, so every texture gets new storage while keeping its name. For
// example, a 320x240 frame gives nine RGBA16F features of 320x240 and a 640x480 RGBA8 output.
bool GlAnime4kFilter::ensure_targets_through(const GlFunctions& gl, int last, int frame_w, int frame_h) {
    if (frame_w <= 0 || frame_h <= 0) return true;
    if (frame_w != target_w_ || frame_h != target_h_) targets_made_ = 0;
    if (targets_made_ > last) return true;
    target_w_ = frame_w;
    target_h_ = frame_h;
    if (framebuffer_ == 0) gl.glGenFramebuffers(1, &framebuffer_);
    if (quad_buffer_ == 0) {
        // Unlike the presenter's quad, v is not reversed: every target keeps the frame's row order.
        static constexpr float kQuad[16] = {-1, -1, 0, 0, 1, -1, 1, 0, -1, 1, 0, 1, 1, 1, 1, 1};
        gl.glGenBuffers(1, &quad_buffer_);
        gl.glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW);
    }
    // Only the first feature is checked for completeness: the other eight share its format and
    // size.
    for (; targets_made_ <= last && targets_made_ < kPasses; ++targets_made_) {
        // Passes 0-8 write a half-float feature at frame size, the last the 2x output.
        const bool output = targets_made_ == kPasses - 1;
        // A reference into the member array, so glGenTextures stores the new name where draw_pass
        // and release find it.
        GLuint& texture = output ? output_ : features_[targets_made_];
        if (texture == 0) gl.glGenTextures(1, &texture);
        gl.glBindTexture(GL_TEXTURE_2D, texture);
        if (output) {
            // The 2x output is sampled linearly when it is drawn onto the screen; the features are
            // read texel by texel.
            set_nearest_clamp(gl, GL_LINEAR);
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, frame_w * 2, frame_h * 2, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                            nullptr);
            continue;
        }
        set_nearest_clamp(gl, GL_NEAREST);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, frame_w, frame_h, 0, GL_RGBA, GL_FLOAT, nullptr);
        if (targets_made_ != 0) continue;
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        const bool complete = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!complete) {
            log(LogLevel::Warning, "%s",
                "GlPresenter: Anime4K float-FBO неполон — Anime4K отключён, откат на fsr/lanczos");
            ++targets_made_;
            return false;
        }
    }
    return true;
}

void GlAnime4kFilter::sample_frame_linearly(const GlFunctions& gl, GLuint frame_texture) {
    // The frame is read bilinearly by the residual of the last pass; the next filter change resets it.
    gl.glBindTexture(GL_TEXTURE_2D, frame_texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
}

void GlAnime4kFilter::draw_pass(const GlFunctions& gl, int index, GLuint frame_texture, int frame_w,
                                int frame_h, int w, int h) {
    // How the passes are wired. Passes 0 and 1 read the frame. Passes 2-3, 4-5 and 6-8 each read
    // the pair of features written just before them. The last pass reads the frame and features 6
    // to 8. Pass p writes feature p; the last pass writes output_.
    const GLuint* f = features_.data();
    const std::array<std::array<GLuint, 4>, kPasses> inputs = {{
        {frame_texture, 0, 0, 0},
        {frame_texture, 0, 0, 0},
        {f[0], f[1], 0, 0},
        {f[0], f[1], 0, 0},
        {f[2], f[3], 0, 0},
        {f[2], f[3], 0, 0},
        {f[4], f[5], 0, 0},
        {f[4], f[5], 0, 0},
        {f[4], f[5], 0, 0},
        {frame_texture, f[6], f[7], f[8]},
    }};
    const Pass& pass = passes_[index];
    const bool last = index == kPasses - 1;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // One framebuffer serves every pass, so the target is attached again before each draw.
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, last ? output_ : f[index],
                              0);
    gl.glViewport(0, 0, w, h);
    gl.glUseProgram(pass.program);
    // Input j goes on texture unit j and its sampler uniform is set to j. The bindings are redone
    // on every draw because each pass reads different textures.
    for (int j = 0; j < pass.inputs; ++j) {
        gl.glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(j));
        gl.glBindTexture(GL_TEXTURE_2D, inputs[index][j]);
        if (pass.u_tex[j] != -1) gl.glUniform1i(pass.u_tex[j], j);
    }
    // Every pass is given the frame size, including the last one, which draws at twice that size.
    if (pass.u_srcsize != -1) gl.glUniform2f(pass.u_srcsize, float(frame_w), float(frame_h));
    draw_strip(gl, quad_buffer_, pass.a_pos, pass.a_uv);
}

// Runs all ten passes at frame size, and the last at twice the size. Returns the 2x texture, or 0
// when the targets cannot be made; run_anime4k then switches Anime4K off.
GLuint GlAnime4kFilter::run(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h) {
    if (!ensure_targets(gl, frame_w, frame_h)) return 0;
    sample_frame_linearly(gl, frame_texture);
    for (int p = 0; p < kPasses; ++p) {
        const bool last = p == kPasses - 1;
        draw_pass(gl, p, frame_texture, frame_w, frame_h, last ? target_w_ * 2 : target_w_,
                  last ? target_h_ * 2 : target_h_);
    }
    gl.glActiveTexture(GL_TEXTURE0);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return output_;
}

// Programs, textures, framebuffer and quad buffer are deleted only where both the name and the
// delete entry point exist.
void GlAnime4kFilter::release(const GlFunctions& gl) {
    delete_programs(gl);
    for (GLuint& feature : features_) {
        if (feature != 0 && gl.glDeleteTextures) gl.glDeleteTextures(1, &feature);
    }
    if (output_ != 0 && gl.glDeleteTextures) gl.glDeleteTextures(1, &output_);
    if (framebuffer_ != 0 && gl.glDeleteFramebuffers) gl.glDeleteFramebuffers(1, &framebuffer_);
    if (quad_buffer_ != 0 && gl.glDeleteBuffers) gl.glDeleteBuffers(1, &quad_buffer_);
    forget();
}

// ------------------------------------------------------------------ presenter state

namespace {
constexpr const char* kGlesReason = "GLES-контекст: десктопный шейдер не портирован";
constexpr const char* kFsrReason = "нет GL 3.3/FBO/gather";
constexpr const char* kAnime4kReason = "нет FBO/шейдеры не собрались";
}  // namespace

void GlFilterStage::log_fsr_unavailable(const char* reason) const {
    log(LogLevel::Info, "GlPresenter: FSR недоступен (%s) — цикл фильтра без FSR", reason);
}

void GlFilterStage::log_anime4k_unavailable(const char* reason) const {
    log(LogLevel::Info, "GlPresenter: Anime4K недоступен (%s) — цикл без него", reason);
}

// Needs the GL functions already loaded from the current context, because the Anime4K probe makes
// GL objects. The copy vertex text is kept only as a pointer, so it must outlive this stage. GLES
// turns both built-in filters off.
void GlFilterStage::init(const GlFunctions& gl, bool gles, const char* copy_vertex_text) {
    copy_vertex_text_ = copy_vertex_text;
    gles_ = gles;
    const bool desktop_with_framebuffers = !gles && gl.has_framebuffers();
    fsr_available = desktop_with_framebuffers;
    anime4k_available = desktop_with_framebuffers && GlAnime4kFilter::float_targets_supported(gl);
    if (!fsr_available) log_fsr_unavailable(gles ? kGlesReason : kFsrReason);
    if (!anime4k_available) log_anime4k_unavailable(gles ? kGlesReason : kAnime4kReason);
}

// FSR and Anime4K count as building while a program is missing or a warm-up draw is still owed.
// Custom counts as building while a loaded preset chain is not ready.
bool GlFilterStage::to_build(int k) const {
    switch (k) {
        case FilterKind::Fsr:
            return fsr_available && (!fsr.built() || fsr_first_draw_due_);
        case FilterKind::Anime4K:
            return anime4k_available && (!anime4k.built() || anime4k_first_draw_due_);
        case FilterKind::Custom:
            return chain.loaded() && !chain.ready();
        default:
            return false;
    }
}

bool GlFilterStage::building() const {
    return to_build(kind);
}

// The kind shown until `next` is ready becomes the fallback whenever `next` still needs building.
// build_step and give_up fall back to it.
void GlFilterStage::select(int next, int shown_meanwhile) {
    // A preset is remembered with the kind shown before it: another preset loaded over it builds with that.
    if (to_build(next) || (next == FilterKind::Custom && kind != FilterKind::Custom))
        fallback = shown_meanwhile;
    kind = next;
}

// The fallback is replaced too, so a later failure does not fall back onto a kind already known to
// be unavailable.
void GlFilterStage::replace_kind(int unavailable, int replacement) {
    if (kind == unavailable) kind = replacement;
    if (fallback == unavailable) fallback = replacement;
}

// Any kind other than FSR is taken to be Anime4K. The fallback is used unless it is the failed
// kind, in which case Lanczos is used. For example, Anime4K chosen while FSR was shown falls back
// to FSR.
void GlFilterStage::give_up(int failed) {
    if (failed == FilterKind::Fsr) {
        fsr_available = false;
        log_fsr_unavailable(kFsrReason);
    } else {
        anime4k_available = false;
        log_anime4k_unavailable(kAnime4kReason);
    }
    replace_kind(failed, fallback != failed ? fallback : FilterKind::Lanczos);
}

// A change made through the setting shows Lanczos while a built-in filter is still building.
void GlFilterStage::set_filter(int requested) {
    chosen = true;
    select(filter_for_setting(requested, kind, availability()), FilterKind::Lanczos);
    log(LogLevel::Info, "GlPresenter: пресет апскейла (настройка) → %s", name());
}

void GlFilterStage::cycle(bool fullscreen) {
    select(filter_after_cycle(kind, fullscreen, availability()), shown_kind());
    // When the new kind must build, the next build_step does nothing, so a frame is shown before
    // any compile work starts.
    wait_a_frame_ = building();
    if (!fullscreen) {
        log(LogLevel::Info, "GlPresenter: фильтр апскейла → %s (окно: шейдеры только в полноэкранке)",
            filter_cycle_name(kind));
    } else {
        log(LogLevel::Info, "GlPresenter: фильтр апскейла → %s", filter_cycle_name(kind));
    }
}

// Returns to a kind shown earlier, with the current picture kept as the fallback while it builds.
void GlFilterStage::go_back(int shown_before) {
    select(shown_before, shown_kind());
    log(LogLevel::Info, "GlPresenter: фильтр апскейла → %s (назад)", filter_cycle_name(kind));
}

bool GlFilterStage::load_shader_pack(const GlFunctions& gl, const char* path) {
    // A preset loaded over another replaces it: the kind shown before the presets shows while it builds.
    const int shown = kind == FilterKind::Custom ? fallback : shown_kind();
    // When loading fails and no chain is loaded, Custom drops to Nearest. When an older preset is
    // still loaded, the kind is left unchanged.
    const bool ok = chain.load_pack(gl, path);
    if (chain.loaded()) {
        if (ok) select(FilterKind::Custom, shown);
    } else if (kind == FilterKind::Custom) {
        kind = FilterKind::Nearest;
    }
    return ok;
}

// One unit of work per call. For FSR the work alternates between building a program and warming it
// up, so it takes four calls: EASU, its warm-up, RCAS, its warm-up. Anime4K takes twenty calls.
// Only a preset chain that becomes ready returns true.
bool GlFilterStage::build_step(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x,
                               int y, int w, int h, GLuint quad_buffer) {
    if (std::exchange(wait_a_frame_, false)) return false;
    // -1 matches no case, so a kind with nothing to build falls to default.
    switch (building() ? kind : -1) {
        case FilterKind::Custom: {
            const GlPresetChain::Step step =
                chain.build_step(gl, gles_, frame_texture, frame_w, frame_h, x, y, w, h);
            if (step == GlPresetChain::Step::Failed) kind = fallback;
            return step == GlPresetChain::Step::Ready;
        }
        case FilterKind::Fsr:
            // The offscreen target is made before the programs, so the EASU warm-up has a
            // framebuffer to draw into.
            if (!fsr.ensure_target(gl, w, h)) {
                fsr_available = false;
                replace_kind(FilterKind::Fsr, FilterKind::Lanczos);
                return false;
            }
            if (std::exchange(fsr_first_draw_due_, false)) {
                fsr.warm_up(gl, fsr.programs_built() - 1, frame_texture, frame_w, frame_h, x, y, quad_buffer);
                return false;
            }
            if (!fsr.build_next(gl)) {
                give_up(FilterKind::Fsr);
                return false;
            }
            fsr_first_draw_due_ = true;
            return false;
        case FilterKind::Anime4K:
            if (std::exchange(anime4k_first_draw_due_, false)) {
                anime4k.warm_up(gl, anime4k.passes_built() - 1, frame_texture, frame_w, frame_h);
                return false;
            }
            // The target the next pass draws into comes with its program.
            if (!anime4k.ensure_targets_through(gl, anime4k.passes_built(), frame_w, frame_h)) {
                anime4k_available = false;
                // A failed Anime4K target falls to FSR when FSR is available, otherwise to
                // Lanczos.
                replace_kind(FilterKind::Anime4K, fsr_available ? FilterKind::Fsr : FilterKind::Lanczos);
                return false;
            }
            if (!anime4k.build_next(gl, copy_vertex_text_)) {
                give_up(FilterKind::Anime4K);
                return false;
            }
            anime4k_first_draw_due_ = true;
            return false;
        default:
            return false;
    }
}

// A built-in path is taken only once all its programs exist and the filter is still available;
// everything else draws the default way.
GlFilterStage::Path GlFilterStage::path_for(int shown) const {
    if (shown == FilterKind::Fsr && fsr_available && fsr.built()) return Path::Fsr;
    if (shown == FilterKind::Anime4K && anime4k_available && anime4k.built()) return Path::Anime4K;
    if (shown == FilterKind::Custom && chain.ready()) return Path::Chain;
    return Path::Default;
}

// A draw that fails switches FSR off for the rest of this context's life and shows Lanczos
// instead.
bool GlFilterStage::draw_fsr(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x,
                             int y, int w, int h, GLuint quad_buffer) {
    if (fsr.draw(gl, frame_texture, frame_w, frame_h, x, y, w, h, quad_buffer)) return true;
    fsr_available = false;
    replace_kind(FilterKind::Fsr, FilterKind::Lanczos);
    return false;
}

// 0 means Anime4K drew nothing this frame; the caller must draw another way. The selection has
// already moved to FSR or Lanczos.
GLuint GlFilterStage::run_anime4k(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h) {
    const GLuint output = anime4k.run(gl, frame_texture, frame_w, frame_h);
    if (output != 0) return output;
    anime4k_available = false;
    replace_kind(FilterKind::Anime4K, fsr_available ? FilterKind::Fsr : FilterKind::Lanczos);
    return 0;
}

// Takes no GL functions, so it deletes nothing through GL; it only drops the handles. Custom falls
// to Nearest because the chain's programs are gone.
void GlFilterStage::forget_gl_objects() {
    fsr_first_draw_due_ = false;
    anime4k_first_draw_due_ = false;
    fsr.forget();
    anime4k.forget();
    chain.forget();
    if (kind == FilterKind::Custom) kind = FilterKind::Nearest;
}

// Deletes every filter object through GL. Like forget_gl_objects, it clears pending warm-ups and
// leaves Custom for Nearest.
void GlFilterStage::release(const GlFunctions& gl) {
    fsr_first_draw_due_ = false;
    anime4k_first_draw_due_ = false;
    fsr.release(gl);
    anime4k.release(gl);
    chain.release(gl);
    if (kind == FilterKind::Custom) kind = FilterKind::Nearest;
}

}  // namespace velkoran
