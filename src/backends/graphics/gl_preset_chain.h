#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/graphics/gl_functions.h"
#include "backends/graphics/shader_preset.h"

namespace velkoran {

// The Custom filter: a loaded .glslp preset compiled into a chain of programs with their own targets, run
// from the frame texture into the letterbox rectangle with the uniforms libretro shaders expect.
//
// Loading only reads the preset. The chain is built on the frames that want to show it, one pass per
// frame (build_step), because a large preset costs seconds on a software renderer: most of it on the first
// draw of each pass, which the step therefore makes as well. Until the last pass is built the caller shows
// another filter.
class GlPresetChain {
  public:
    // Reads the preset and keeps it for building, replacing any chain (null or empty path drops it). Logs
    // every outcome. True when the path was empty or the preset was read; a preset that cannot be read keeps
    // the chain loaded before. A preset of several passes on a context without framebuffers is refused (and
    // drops the chain loaded before).
    bool load_pack(const GlFunctions& gl, const char* path);

    enum class Step { Building, Ready, Failed };
    // Builds the next pass and draws it once into its target (from the frame texture, frame_w x frame_h,
    // or the previous pass's target). The step that builds the last pass draws the whole chain into the
    // rectangle x, y, w, h of the default framebuffer, logs the build time and answers Ready; Building means
    // nothing reached the default framebuffer. A pass that does not build drops the chain (logged): Failed.
    // A shader that names no GLSL version is tried with the default version first and with GLSL 1.30 (on
    // OpenGL ES: GLSL ES 1.00, then 3.00) when that fails.
    Step build_step(const GlFunctions& gl, bool gles, GLuint frame_texture, int frame_w, int frame_h, int x,
                    int y, int w, int h);

    // Runs the built chain from the frame texture (frame_w x frame_h) into the rectangle x, y, w, h of the
    // default framebuffer. Nothing while the chain is not built.
    void draw(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y, int w,
              int h);

    // Deletes the passes' GL objects and forgets the chain; the quad buffer and the frame counter stay.
    void drop(const GlFunctions& gl);
    // After a context loss: forgets everything without deleting, and the frame counter restarts.
    void forget();
    // Deletes the quad buffer as well (tear-down).
    void release(const GlFunctions& gl);

    // A preset is loaded: built or still building.
    bool loaded() const { return loaded_; }
    // Every pass is built: draw() shows the chain.
    bool ready() const { return loaded_ && sources_.empty(); }
    const std::string& name() const { return name_; }
    // Passes built so far.
    std::size_t pass_count() const { return passes_.size(); }
    std::int32_t frame_counter() const { return frame_counter_; }
    // A pass reads the frame count: the picture changes on every frame.
    bool counts_frames() const {
        for (const Pass& pass : passes_)
            if (pass.frame_count != -1) return true;
        return false;
    }

  private:
    struct Pass {
        GLuint program = 0;
        GLint vertex_coord = -1;
        GLint tex_coord = -1;
        GLint mvp = -1;
        GLint texture = -1;
        GLint input_size = -1;
        GLint output_size = -1;
        GLint texture_size = -1;
        GLint frame_count = -1;
        GLint frame_direction = -1;
        std::vector<GLint> parameters;
        bool filter_linear = false;
        std::int32_t scale_type_x = 0;
        std::int32_t scale_type_y = 0;
        float scale_x = 1.0f;
        float scale_y = 1.0f;
        std::int32_t wrap_mode = 0;
        GLuint framebuffer = 0;
        GLuint texture_name = 0;
        int target_w = 0;
        int target_h = 0;
    };

    // Draws pass i from `source` (source_w x source_h): into its own target, or for the last pass into the
    // rectangle. Leaves the output size in out_w, out_h.
    void run_pass(const GlFunctions& gl, std::size_t i, GLuint source, int source_w, int source_h, int x,
                  int y, int w, int h, int& out_w, int& out_h);

    std::vector<Pass> passes_;
    // Every pass's source while the chain is building (pass i is built when passes_ has more than i
    // entries); emptied once it is built.
    std::vector<ShaderPass> sources_;
    std::vector<ShaderParameter> parameters_;
    GLuint quad_buffer_ = 0;
    bool loaded_ = false;
    std::string name_;
    std::string path_;
    std::int32_t frame_counter_ = 0;
    // Main-thread time and frames spent on the build so far.
    double build_ms_ = 0.0;
    int build_frames_ = 0;
};

}  // namespace velkoran
