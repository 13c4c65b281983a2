/*
 * Turns a loaded shader preset into a chain of GL programs and draws the frame through it.
 * load_pack only parses and stores the pass sources. build_step then compiles one pass per call
 * and warms each in its own target. On the last pass it clears the sources, which makes ready()
 * true and lets draw run every pass each frame. Each pass reads the previous pass's texture, and
 * the final one writes into the caller's rectangle of the default framebuffer. drop, forget and
 * release end a chain: they delete its objects, abandon them after a context loss, or also delete
 * the quad buffer.
 */
#include "backends/graphics/gl_preset_chain.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "backends/graphics/gl_program.h"
#include "platform/log.h"

namespace velkoran {

namespace {

// Compile and link failure formats for the chain's builds; build_pass_program passes an empty pair
// instead on its first version attempt.
const GlBuildMessages kChainMessages{"GlPresenter: шейдер-пак — компиляция не удалась: %s",
                                     "GlPresenter: шейдер-пак — линковка не удалась: %s"};

// Positions 0..1 taken to clip space by MVPMatrix; the texture coordinates follow the positions.
constexpr float kChainQuad[16] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1};

// Column by column. Intermediate targets keep the source's row order; the last pass flips y so that the
// chain's first texture row lands at the top of the screen.
constexpr float kMvpTarget[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
// Maps y = 0 to the top of clip space (y' = 1 - 2y), where kMvpTarget gives y' = 2y - 1; both take
// x to 2x - 1, so the quad's 0..1 spans the whole viewport.
constexpr float kMvpScreen[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};

// Any wrap value the preset reader gives that is not one of these three falls back to clamp to
// edge.
GLint wrap_enum(std::int32_t mode) {
    switch (mode) {
        case ShaderWrapMode::ClampToBorder:
            return GL_CLAMP_TO_BORDER;
        case ShaderWrapMode::Repeat:
            return GL_REPEAT;
        case ShaderWrapMode::MirroredRepeat:
            return GL_MIRRORED_REPEAT;
        default:
            return GL_CLAMP_TO_EDGE;
    }
}

// A pass's target length along one axis: scale times the source length by default, times the
// viewport length for Viewport, and scale itself in pixels for Absolute. For example, a Source
// scale of 2 on a 320-wide input gives 640, and Viewport 1.0 in a 1280-wide rectangle gives 1280.
int scaled_size(std::int32_t type, float scale, int viewport, int source) {
    float base = static_cast<float>(source);
    if (type == ShaderScaleType::Viewport) base = static_cast<float>(viewport);
    if (type == ShaderScaleType::Absolute) base = 1.0f;
    float size = scale * base;
    // Zero and negative sizes become 1, and so does NaN, since every comparison with NaN is false.
    if (!(size > 0.0f)) return 1;  // also a NaN from a preset
    // Keeps lroundf's result representable; GL refuses sizes this large by itself.
    size = std::min(size, 1.0e6f);
    // Rounds half away from zero, e.g. 1.5 x 101 = 151.5 gives 152, and never answers below 1.
    return std::max(1, static_cast<int>(std::lroundf(size)));
}

// Version lines for a shader that names none, in the order tried: GLSL 1.20, which the format's shaders
// mostly are, then 1.30 for those that use its functions and operators (texture, round, %) without saying
// so. A blanket 1.30 would lose shaders that only build as 1.20. OpenGL ES knows neither: its counterparts
// are GLSL ES 1.00 and 3.00.
constexpr const char* kDesktopVersions[2] = {"#version 120", "#version 130"};
// Indexed by attempt in build_pass_program, whose loop expects exactly two entries in each array.
constexpr const char* kGlesVersions[2] = {"#version 100", "#version 300 es"};

// The stage source with the reader's default version line replaced by `version`.
std::string with_version(const std::string& source, const char* version) {
    // A source that does not begin with the default line is returned untouched, so both attempts
    // then build the same text.
    if (source.compare(0, kDefaultShaderVersion.size(), kDefaultShaderVersion) != 0) return source;
    // Only the default line's own characters are cut, so whatever follows it, its line break
    // included, stays.
    return version + source.substr(kDefaultShaderVersion.size());
}

// The pass's program, or 0 after the warning.
GLuint build_pass_program(const GlFunctions& gl, bool gles, const ShaderPass& source, std::size_t index) {
    // A shader that names its own version gets a single build, and its failure is warned about at
    // once.
    if (!source.default_version) {
        return build_program(gl, source.vertex_source.c_str(), source.fragment_source.c_str(),
                             kChainMessages);
    }
    const char* const* versions = gles ? kGlesVersions : kDesktopVersions;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::string vertex = with_version(source.vertex_source, versions[attempt]);
        const std::string fragment = with_version(source.fragment_source, versions[attempt]);
        // The first failure is expected of a newer shader: only the last attempt's is worth a warning.
        const GLuint program =
            build_program(gl, vertex.c_str(), fragment.c_str(),
                          attempt == 0 ? GlBuildMessages{nullptr, nullptr} : kChainMessages);
        // A failed attempt moves on to the next version; after both fail the caller logs the chain
        // failure and drops it.
        if (program == 0) continue;
        // Only a fallback build is logged, naming the version line it took.
        if (attempt > 0) {
            log(LogLevel::Info, "GlPresenter: шейдер-пак — пасс %zu без #version собран как '%s'", index,
                versions[attempt]);
        }
        return program;
    }
    return 0;
}

double elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

bool GlPresetChain::load_pack(const GlFunctions& gl, const char* path) {
    // An empty or null path asks to remove the custom chain, which always succeeds.
    if (path == nullptr || path[0] == '\0') {
        drop(gl);
        log(LogLevel::Info, "%s", "GlPresenter: пользовательская шейдер-цепочка снята");
        return true;
    }
    std::string error;
    ShaderPreset preset = load_shader_preset(path, error);
    // A preset with no passes counts as unreadable; returning before drop keeps any chain loaded
    // earlier.
    if (preset.passes.empty()) {
        log(LogLevel::Warning, "GlPresenter: не удалось разобрать шейдер-пак '%s': %s", path, error.c_str());
        return false;
    }
    drop(gl);
    // A single pass needs no framebuffer, because run_pass draws the last pass straight into the
    // default framebuffer; every pass before it needs a target of its own.
    if (preset.passes.size() > 1 && !gl.has_framebuffers()) {
        log(LogLevel::Warning, "%s", "GlPresenter: многопроходная цепочка требует FBO, а его нет");
        log(LogLevel::Warning,
            "GlPresenter: не удалось собрать шейдер-цепочку '%s' (компиляция/линковка/FBO)", path);
        return false;
    }
    // Nothing is compiled here; build_step starts from pass 0 because drop emptied passes_.
    loaded_ = true;
    name_ = preset.name.empty() ? "Custom" : preset.name;
    path_ = path;
    parameters_ = std::move(preset.parameters);
    sources_ = std::move(preset.passes);
    build_ms_ = 0.0;
    build_frames_ = 0;
    log(LogLevel::Info, "GlPresenter: шейдер-пак '%s' загружен (%zu пасс(ов)) → фильтр custom",
        preset.name.c_str(), sources_.size());
    return true;
}

GlPresetChain::Step GlPresetChain::build_step(const GlFunctions& gl, bool gles, GLuint frame_texture,
                                              int frame_w, int frame_h, int x, int y, int w, int h) {
    // Not loaded means there is nothing to build, and the caller shows another filter.
    if (!loaded_) return Step::Failed;
    if (ready()) return Step::Ready;
    const auto start = std::chrono::steady_clock::now();
    // The next pass to build is the one after those built; while the chain is not ready, sources_
    // still holds every pass, so index i lies within it.
    const std::size_t i = passes_.size();
    const ShaderPass& source = sources_[i];
    const GLuint program = build_pass_program(gl, gles, source, i);
    // A failing pass discards the passes built before it as well, so building again needs the pack
    // loaded again.
    if (program == 0) {
        log(LogLevel::Warning,
            "GlPresenter: не удалось собрать шейдер-цепочку '%s' (компиляция/линковка/FBO)", path_.c_str());
        drop(gl);
        return Step::Failed;
    }
    Pass pass;
    pass.program = program;
    // Names a shader does not use come back as location -1, which run_pass checks before every
    // upload.
    pass.vertex_coord = gl.glGetAttribLocation(program, "VertexCoord");
    pass.tex_coord = gl.glGetAttribLocation(program, "TexCoord");
    pass.mvp = gl.glGetUniformLocation(program, "MVPMatrix");
    pass.texture = gl.glGetUniformLocation(program, "Texture");
    pass.input_size = gl.glGetUniformLocation(program, "InputSize");
    pass.output_size = gl.glGetUniformLocation(program, "OutputSize");
    pass.texture_size = gl.glGetUniformLocation(program, "TextureSize");
    pass.frame_count = gl.glGetUniformLocation(program, "FrameCount");
    pass.frame_direction = gl.glGetUniformLocation(program, "FrameDirection");
    // One location per preset parameter, in parameters_ order, so run_pass pairs them by index.
    for (const ShaderParameter& parameter : parameters_) {
        pass.parameters.push_back(gl.glGetUniformLocation(program, parameter.name.c_str()));
    }
    pass.filter_linear = source.filter_linear;
    pass.scale_type_x = source.scale_type_x;
    pass.scale_type_y = source.scale_type_y;
    pass.scale_x = source.scale_x;
    pass.scale_y = source.scale_y;
    pass.wrap_mode = source.wrap_mode;
    passes_.push_back(std::move(pass));
    // The quad buffer is made once and outlives drop, so a chain loaded later reuses it.
    if (quad_buffer_ == 0) {
        gl.glGenBuffers(1, &quad_buffer_);
        gl.glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kChainQuad), kChainQuad, GL_STATIC_DRAW);
    }

    const bool last = passes_.size() == sources_.size();
    ++build_frames_;
    if (!last) {
        // A driver that compiles on first use does so now, on this frame, rather than all passes at once on
        // the chain's first one.
        const GLuint input = i == 0 ? frame_texture : passes_[i - 1].texture_name;
        const int input_w = i == 0 ? frame_w : passes_[i - 1].target_w;
        const int input_h = i == 0 ? frame_h : passes_[i - 1].target_h;
        // Without a frame texture or an input of positive size the warm-up draw is skipped, but
        // the pass still counts as built.
        if (input != 0 && input_w > 0 && input_h > 0) {
            int out_w = 0;
            int out_h = 0;
            run_pass(gl, i, input, input_w, input_h, x, y, w, h, out_w, out_h);
            // Leaves the default framebuffer bound for whatever the caller draws next.
            if (gl.has_framebuffers()) gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        build_ms_ += elapsed_ms(start);
        return Step::Building;
    }
    // Emptying sources_ makes ready() true and lets run_pass take the final pass as the one
    // drawing into the rectangle, so it must happen before draw.
    sources_.clear();
    sources_.shrink_to_fit();
    // The call that completes the build also shows the full chain, so Ready means the rectangle
    // was drawn.
    draw(gl, frame_texture, frame_w, frame_h, x, y, w, h);
    build_ms_ += elapsed_ms(start);
    log(LogLevel::Info, "GlPresenter: шейдер-цепочка '%s' собрана за %.0f мс (%zu пасс(ов), %d кадр(ов))",
        name_.c_str(), build_ms_, passes_.size(), build_frames_);
    return Step::Ready;
}

void GlPresetChain::run_pass(const GlFunctions& gl, std::size_t i, GLuint source, int source_w, int source_h,
                             int x, int y, int w, int h, int& out_w, int& out_h) {
    Pass& pass = passes_[i];
    // While the chain is building, no pass counts as last, so every pass built so far keeps a
    // target.
    const bool last = i + 1 == passes_.size() && sources_.empty();
    out_w = w;
    out_h = h;
    if (!last) {
        // Intermediate targets follow the pass's scale against its input and the rectangle, e.g.
        // Source 2x on a 256 x 224 input gives 512 x 448.
        out_w = scaled_size(pass.scale_type_x, pass.scale_x, w, source_w);
        out_h = scaled_size(pass.scale_type_y, pass.scale_y, h, source_h);
        if (pass.texture_name == 0) gl.glGenTextures(1, &pass.texture_name);
        if (pass.framebuffer == 0) gl.glGenFramebuffers(1, &pass.framebuffer);
        // The target texture and its attachment are remade only when the size changes, so a steady
        // rectangle reuses them.
        if (out_w != pass.target_w || out_h != pass.target_h) {
            gl.glBindTexture(GL_TEXTURE_2D, pass.texture_name);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, out_w, out_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            gl.glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
            gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pass.texture_name,
                                      0);
            pass.target_w = out_w;
            pass.target_h = out_h;
        } else {
            gl.glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
        }
        gl.glViewport(0, 0, out_w, out_h);
    } else {
        // The last pass fills the caller's rectangle, and its output size is that rectangle's.
        if (gl.has_framebuffers()) gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gl.glViewport(x, y, w, h);
    }

    gl.glActiveTexture(GL_TEXTURE0);
    // The pass's filter and wrap are set on its input texture, the frame texture for pass 0, and
    // decide how this pass samples it; the texture keeps these settings after the chain has run.
    gl.glBindTexture(GL_TEXTURE_2D, source);
    const GLint filter = pass.filter_linear ? GL_LINEAR : GL_NEAREST;
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_enum(pass.wrap_mode));
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_enum(pass.wrap_mode));

    gl.glUseProgram(pass.program);
    if (pass.texture != -1) gl.glUniform1i(pass.texture, 0);
    // Only the final pass flips rows, so intermediate targets keep the source's row order.
    if (pass.mvp != -1) gl.glUniformMatrix4fv(pass.mvp, 1, GL_FALSE, last ? kMvpScreen : kMvpTarget);
    if (pass.input_size != -1) gl.glUniform2f(pass.input_size, float(source_w), float(source_h));
    // Targets are allocated at exactly their size, so the texture size a shader sees equals its
    // input size.
    if (pass.texture_size != -1) gl.glUniform2f(pass.texture_size, float(source_w), float(source_h));
    if (pass.output_size != -1) gl.glUniform2f(pass.output_size, float(out_w), float(out_h));
    if (pass.frame_count != -1) gl.glUniform1i(pass.frame_count, frame_counter_);
    // The direction uniform is always 1.
    if (pass.frame_direction != -1) gl.glUniform1i(pass.frame_direction, 1);
    // Bounded by both vectors, so a length mismatch uploads only the pairs both have.
    for (std::size_t k = 0; k < pass.parameters.size() && k < parameters_.size(); ++k) {
        if (pass.parameters[k] != -1) gl.glUniform1f(pass.parameters[k], parameters_[k].value);
    }

    gl.glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
    if (pass.vertex_coord != -1) {
        // Each vertex of kChainQuad is four floats, 16 bytes, with the position at offset 0 and
        // the texture coordinates at offset 8.
        gl.glVertexAttribPointer(static_cast<GLuint>(pass.vertex_coord), 2, GL_FLOAT, GL_FALSE, 16, nullptr);
        gl.glEnableVertexAttribArray(static_cast<GLuint>(pass.vertex_coord));
    }
    if (pass.tex_coord != -1) {
        gl.glVertexAttribPointer(static_cast<GLuint>(pass.tex_coord), 2, GL_FLOAT, GL_FALSE, 16,
                                 reinterpret_cast<const void*>(static_cast<std::uintptr_t>(8)));
        gl.glEnableVertexAttribArray(static_cast<GLuint>(pass.tex_coord));
    }
    // The four vertices in strip order cover the unit quad with two triangles.
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void GlPresetChain::draw(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y,
                         int w, int h) {
    // Draws nothing until every pass is built, and nothing without a frame texture.
    if (frame_texture == 0 || !ready() || passes_.empty() || quad_buffer_ == 0) return;
    // Counted once per drawn frame before the passes, so every pass of a frame sees the same
    // FrameCount.
    ++frame_counter_;
    GLuint source = frame_texture;
    int source_w = frame_w;
    int source_h = frame_h;
    for (std::size_t i = 0; i < passes_.size(); ++i) {
        int out_w = 0;
        int out_h = 0;
        run_pass(gl, i, source, source_w, source_h, x, y, w, h, out_w, out_h);
        // Each pass's target feeds the next; the last pass has no target, and its zero name is
        // never read.
        source = passes_[i].texture_name;
        source_w = out_w;
        source_h = out_h;
    }
    if (gl.has_framebuffers()) gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Each delete call is made only when the function pointer is loaded; the quad buffer and the frame
// counter are kept for the next chain.
void GlPresetChain::drop(const GlFunctions& gl) {
    for (Pass& pass : passes_) {
        if (pass.program != 0 && gl.glDeleteProgram) gl.glDeleteProgram(pass.program);
        if (pass.texture_name != 0 && gl.glDeleteTextures) gl.glDeleteTextures(1, &pass.texture_name);
        if (pass.framebuffer != 0 && gl.glDeleteFramebuffers) gl.glDeleteFramebuffers(1, &pass.framebuffer);
    }
    passes_.clear();
    sources_.clear();
    parameters_.clear();
    loaded_ = false;
    name_.clear();
    path_.clear();
}

// The GL names went with the lost context, so they are forgotten without delete calls; zeroing
// quad_buffer_ makes the next build create a new one.
void GlPresetChain::forget() {
    passes_.clear();
    sources_.clear();
    parameters_.clear();
    quad_buffer_ = 0;
    loaded_ = false;
    name_.clear();
    path_.clear();
    frame_counter_ = 0;
}

void GlPresetChain::release(const GlFunctions& gl) {
    drop(gl);
    if (quad_buffer_ != 0 && gl.glDeleteBuffers) gl.glDeleteBuffers(1, &quad_buffer_);
    quad_buffer_ = 0;
}

}  // namespace velkoran
