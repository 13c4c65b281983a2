#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velkoran {

// How a pass's output size is derived from its scale factor.
struct ShaderScaleType {
    static constexpr std::int32_t Source = 0;    // factor x size of the pass's input
    static constexpr std::int32_t Viewport = 1;  // factor x size of the output viewport
    static constexpr std::int32_t Absolute = 2;  // the scale value is the size in pixels
};

// Wrap mode of a pass's input texture.
struct ShaderWrapMode {
    static constexpr std::int32_t ClampToEdge = 0;
    static constexpr std::int32_t ClampToBorder = 1;
    static constexpr std::int32_t Repeat = 2;
    static constexpr std::int32_t MirroredRepeat = 3;
};

struct ShaderPass {
    std::string vertex_source;
    std::string fragment_source;
    std::string path;
    bool filter_linear = false;
    std::int32_t scale_type_x = ShaderScaleType::Source;
    std::int32_t scale_type_y = ShaderScaleType::Source;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    std::int32_t wrap_mode = ShaderWrapMode::ClampToEdge;
    // The shader names no GLSL version: both sources begin with kDefaultShaderVersion, put there by the
    // reader, which a compiler may raise.
    bool default_version = false;
};

// The version line the reader puts in front of a shader that names none.
inline constexpr std::string_view kDefaultShaderVersion = "#version 120";

// A tunable value declared by a "#pragma parameter" line.
struct ShaderParameter {
    std::string name;
    float value = 0.0f;
    float minimum = 0.0f;
    float maximum = 0.0f;
    float step = 0.0f;
};

struct ShaderPreset {
    std::string name;
    std::vector<ShaderPass> passes;
    std::vector<ShaderParameter> parameters;
};

// Reads a libretro-style .glslp preset (a subset: passes with their shader, filter, wrap and scale keys,
// quoted #include lines in shaders, #pragma parameter declarations with preset overrides). Never throws
// on bad input: success is an empty `error` with at least one pass; on failure `error` says why and
// `passes` is empty. Compiles nothing and touches no GL state.
ShaderPreset load_shader_preset(const std::string& preset_path, std::string& error);

// The pieces of the reader, public for tests.
namespace shader_preset_detail {

// Replaces each `#include "file"` line with the file's expanded text (relative to `directory`); each file
// is taken in at most once per `seen` set, so include cycles end. Unreadable includes vanish silently.
std::string expand_includes(std::string_view text, const std::string& directory, std::set<std::string>& seen);

// The source of one stage: `#define <stage_word> 1` and `#define PARAMETER_UNIFORM 1` after the text's
// own #version line, or after kDefaultShaderVersion when the text has none. A #version line below
// comments (a licence block, say) is moved to the front, since the directive must come first.
std::string make_stage_source(std::string_view text, std::string_view stage_word);

// Whether some line of the text is a #version directive.
bool names_version(std::string_view text);

// Appends the parameters that `text` declares and `parameters` does not hold yet.
void collect_shader_parameters(std::string_view text, std::vector<ShaderParameter>& parameters);

}  // namespace shader_preset_detail

}  // namespace velkoran
