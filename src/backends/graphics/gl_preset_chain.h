#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backends/graphics/gl_functions.h"
#include "backends/graphics/shader_preset.h"

namespace velkoran {

// The Custom filter: a loaded .glslp preset compiled into a chain of programs with their own targets, run
// from the frame texture into the letterbox rectangle with the uniforms libretro shaders expect.
class GlPresetChain {
  public:
    // Loads, replaces or drops the chain (null or empty path drops it). Logs every outcome. True when the
    // path was empty or the chain was built; a preset that cannot be read keeps the chain loaded before.
    bool load_pack(const GlFunctions& gl, const char* path);

    // Compiles the preset's passes, replacing any chain. A chain of several passes needs framebuffers.
    bool build(const GlFunctions& gl, const ShaderPreset& preset);

    // Runs the chain from the frame texture (frame_w x frame_h) into the rectangle x, y, w, h of the
    // default framebuffer.
    void draw(const GlFunctions& gl, GLuint frame_texture, int frame_w, int frame_h, int x, int y, int w,
              int h);

    // Deletes the passes' GL objects and forgets the chain; the quad buffer and the frame counter stay.
    void drop(const GlFunctions& gl);
    // After a context loss: forgets everything without deleting, and the frame counter restarts.
    void forget();
    // Deletes the quad buffer as well (tear-down).
    void release(const GlFunctions& gl);

    bool loaded() const { return loaded_; }
    const std::string& name() const { return name_; }
    std::size_t pass_count() const { return passes_.size(); }
    std::int32_t frame_counter() const { return frame_counter_; }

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

    std::vector<Pass> passes_;
    std::vector<ShaderParameter> parameters_;
    GLuint quad_buffer_ = 0;
    bool loaded_ = false;
    std::string name_;
    std::int32_t frame_counter_ = 0;
};

}  // namespace velkoran
