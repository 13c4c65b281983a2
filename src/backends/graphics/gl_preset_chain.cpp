#include "backends/graphics/gl_preset_chain.h"

#include <algorithm>
#include <cmath>

#include "backends/graphics/gl_program.h"
#include "platform/log.h"

namespace velkoran {

namespace {

const GlBuildMessages kChainMessages{"GlPresenter: шейдер-пак — компиляция не удалась: %s",
                                     "GlPresenter: шейдер-пак — линковка не удалась: %s"};

// Positions 0..1 taken to clip space by MVPMatrix; the texture coordinates follow the positions.
constexpr float kChainQuad[16] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1};

// Column by column. Intermediate targets keep the source's row order; the last pass flips y so that the
// chain's first texture row lands at the top of the screen.
constexpr float kMvpTarget[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, -1, -1, 0, 1};
constexpr float kMvpScreen[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};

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

int scaled_size(std::int32_t type, float scale, int viewport, int source) {
    float base = static_cast<float>(source);
    if (type == ShaderScaleType::Viewport) base = static_cast<float>(viewport);
    if (type == ShaderScaleType::Absolute) base = 1.0f;
    float size = scale * base;
    if (!(size > 0.0f)) return 1;  // also a NaN from a preset
    // Keeps lroundf's result representable; GL refuses sizes this large by itself.
    size = std::min(size, 1.0e6f);
    return std::max(1, static_cast<int>(std::lroundf(size)));
}

}  // namespace

bool GlPresetChain::load_pack(const GlFunctions& gl, const char* path) {
    if (path == nullptr || path[0] == '\0') {
        drop(gl);
        log(LogLevel::Info, "%s", "GlPresenter: пользовательская шейдер-цепочка снята");
        return true;
    }
    std::string error;
    const ShaderPreset preset = load_shader_preset(path, error);
    if (preset.passes.empty()) {
        log(LogLevel::Warning, "GlPresenter: не удалось разобрать шейдер-пак '%s': %s", path, error.c_str());
        return false;
    }
    if (!build(gl, preset)) {
        log(LogLevel::Warning,
            "GlPresenter: не удалось собрать шейдер-цепочку '%s' (компиляция/линковка/FBO)", path);
        return false;
    }
    loaded_ = true;
    name_ = preset.name.empty() ? "Custom" : preset.name;
    log(LogLevel::Info, "GlPresenter: шейдер-пак '%s' загружен (%zu пасс(ов)) → фильтр custom",
        preset.name.c_str(), preset.passes.size());
    return true;
}

bool GlPresetChain::build(const GlFunctions& gl, const ShaderPreset& preset) {
    drop(gl);
    const bool have_framebuffers = gl.has_framebuffers();
    if (preset.passes.size() > 1 && !have_framebuffers) {
        log(LogLevel::Warning, "%s", "GlPresenter: многопроходная цепочка требует FBO, а его нет");
        return false;
    }
    parameters_ = preset.parameters;
    for (const ShaderPass& source : preset.passes) {
        const GLuint program =
            build_program(gl, source.vertex_source.c_str(), source.fragment_source.c_str(), kChainMessages);
        if (program == 0) {
            drop(gl);
            return false;
        }
        Pass pass;
        pass.program = program;
        pass.vertex_coord = gl.glGetAttribLocation(program, "VertexCoord");
        pass.tex_coord = gl.glGetAttribLocation(program, "TexCoord");
        pass.mvp = gl.glGetUniformLocation(program, "MVPMatrix");
        pass.texture = gl.glGetUniformLocation(program, "Texture");
        pass.input_size = gl.glGetUniformLocation(program, "InputSize");
        pass.output_size = gl.glGetUniformLocation(program, "OutputSize");
        pass.texture_size = gl.glGetUniformLocation(program, "TextureSize");
        pass.frame_count = gl.glGetUniformLocation(program, "FrameCount");
        pass.frame_direction = gl.glGetUniformLocation(program, "FrameDirection");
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
    }
    if (quad_buffer_ == 0) {
        gl.glGenBuffers(1, &quad_buffer_);
        gl.glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
        gl.glBufferData(GL_ARRAY_BUFFER, sizeof(kChainQuad), kChainQuad, GL_STATIC_DRAW);
    }
    return true;
}

void GlPresetChain::draw(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y,
                         int w, int h) {
    if (frame_texture == 0 || passes_.empty() || quad_buffer_ == 0) return;
    const bool have_framebuffers = gl.has_framebuffers();
    ++frame_counter_;
    GLuint source = frame_texture;
    int source_w = frame_w;
    int source_h = frame_h;
    for (std::size_t i = 0; i < passes_.size(); ++i) {
        Pass& pass = passes_[i];
        const bool last = i + 1 == passes_.size();
        int out_w = w;
        int out_h = h;
        if (!last) {
            out_w = scaled_size(pass.scale_type_x, pass.scale_x, w, source_w);
            out_h = scaled_size(pass.scale_type_y, pass.scale_y, h, source_h);
            if (pass.texture_name == 0) gl.glGenTextures(1, &pass.texture_name);
            if (pass.framebuffer == 0) gl.glGenFramebuffers(1, &pass.framebuffer);
            if (out_w != pass.target_w || out_h != pass.target_h) {
                gl.glBindTexture(GL_TEXTURE_2D, pass.texture_name);
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, out_w, out_h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                nullptr);
                gl.glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
                gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                          pass.texture_name, 0);
                pass.target_w = out_w;
                pass.target_h = out_h;
            } else {
                gl.glBindFramebuffer(GL_FRAMEBUFFER, pass.framebuffer);
            }
            gl.glViewport(0, 0, out_w, out_h);
        } else {
            if (have_framebuffers) gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
            gl.glViewport(x, y, w, h);
        }

        gl.glActiveTexture(GL_TEXTURE0);
        gl.glBindTexture(GL_TEXTURE_2D, source);
        const GLint filter = pass.filter_linear ? GL_LINEAR : GL_NEAREST;
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap_enum(pass.wrap_mode));
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap_enum(pass.wrap_mode));

        gl.glUseProgram(pass.program);
        if (pass.texture != -1) gl.glUniform1i(pass.texture, 0);
        if (pass.mvp != -1) gl.glUniformMatrix4fv(pass.mvp, 1, GL_FALSE, last ? kMvpScreen : kMvpTarget);
        if (pass.input_size != -1) gl.glUniform2f(pass.input_size, float(source_w), float(source_h));
        if (pass.texture_size != -1) gl.glUniform2f(pass.texture_size, float(source_w), float(source_h));
        if (pass.output_size != -1) gl.glUniform2f(pass.output_size, float(out_w), float(out_h));
        if (pass.frame_count != -1) gl.glUniform1i(pass.frame_count, frame_counter_);
        if (pass.frame_direction != -1) gl.glUniform1i(pass.frame_direction, 1);
        for (std::size_t k = 0; k < pass.parameters.size() && k < parameters_.size(); ++k) {
            if (pass.parameters[k] != -1) gl.glUniform1f(pass.parameters[k], parameters_[k].value);
        }

        gl.glBindBuffer(GL_ARRAY_BUFFER, quad_buffer_);
        if (pass.vertex_coord != -1) {
            gl.glVertexAttribPointer(static_cast<GLuint>(pass.vertex_coord), 2, GL_FLOAT, GL_FALSE, 16,
                                     nullptr);
            gl.glEnableVertexAttribArray(static_cast<GLuint>(pass.vertex_coord));
        }
        if (pass.tex_coord != -1) {
            gl.glVertexAttribPointer(static_cast<GLuint>(pass.tex_coord), 2, GL_FLOAT, GL_FALSE, 16,
                                     reinterpret_cast<const void*>(static_cast<std::uintptr_t>(8)));
            gl.glEnableVertexAttribArray(static_cast<GLuint>(pass.tex_coord));
        }
        gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

        source = pass.texture_name;
        source_w = out_w;
        source_h = out_h;
    }
    if (have_framebuffers) gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlPresetChain::drop(const GlFunctions& gl) {
    for (Pass& pass : passes_) {
        if (pass.program != 0 && gl.glDeleteProgram) gl.glDeleteProgram(pass.program);
        if (pass.texture_name != 0 && gl.glDeleteTextures) gl.glDeleteTextures(1, &pass.texture_name);
        if (pass.framebuffer != 0 && gl.glDeleteFramebuffers) gl.glDeleteFramebuffers(1, &pass.framebuffer);
    }
    passes_.clear();
    parameters_.clear();
    loaded_ = false;
    name_.clear();
}

void GlPresetChain::forget() {
    passes_.clear();
    parameters_.clear();
    quad_buffer_ = 0;
    loaded_ = false;
    name_.clear();
    frame_counter_ = 0;
}

void GlPresetChain::release(const GlFunctions& gl) {
    drop(gl);
    if (quad_buffer_ != 0 && gl.glDeleteBuffers) gl.glDeleteBuffers(1, &quad_buffer_);
    quad_buffer_ = 0;
}

}  // namespace velkoran
