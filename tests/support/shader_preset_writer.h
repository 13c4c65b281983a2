#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkoran::test {

// One pass of a .glslp preset: its shader and the settings to write (an unset one is left out).
struct PresetPassSpec {
    std::string shader;
    std::optional<std::string> filter_linear{};
    std::optional<std::string> wrap_mode{};
    std::optional<std::string> scale_type{};
    std::optional<std::string> scale_type_x{};
    std::optional<std::string> scale_type_y{};
    std::optional<std::string> scale{};
    std::optional<std::string> scale_x{};
    std::optional<std::string> scale_y{};
};

// A preset file: "shaders", then each pass's keys with its index, then parameter values and any further
// lines, each as "key = value".
struct ShaderPresetSpec {
    std::vector<PresetPassSpec> passes{};
    std::optional<std::string> shaders{};  // written instead of the number of passes
    std::vector<std::pair<std::string, std::string>> values{};
    std::vector<std::string> extra_lines{};  // comments, lines without '=', repeated keys
    std::string line_end = "\n";
};

std::string shader_preset_text(const ShaderPresetSpec& spec);

// A tunable value declared by a shader.
struct ShaderParameterSpec {
    std::string name;
    std::string description;
    float value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float step = 0.1f;
};

// A shader file for both stages: any preamble lines (a licence comment, say), a version line (none when
// empty), include lines, "#pragma parameter" lines, then a vertex and a fragment main selected by VERTEX and
// FRAGMENT. The vertex stage places the quad with MVPMatrix and passes TexCoord on as `uv`; the fragment
// stage reads `Texture` and writes `fragment_colour`, after `fragment_declarations`.
struct ShaderFileSpec {
    std::vector<std::string> preamble{};
    std::string version = "#version 120";
    std::vector<std::string> includes{};
    std::vector<ShaderParameterSpec> parameters{};
    std::string fragment_declarations{};
    std::string fragment_colour = "texture2D(Texture, uv)";
    // Stage variables declared `in` and `out` and the colour written to an `out` variable, as GLSL 1.30 and
    // GLSL ES 3.00 want them, instead of `attribute`, `varying` and gl_FragColor.
    bool in_out = false;
    std::string line_end = "\n";
};

std::string shader_file_text(const ShaderFileSpec& spec);

}  // namespace velkoran::test
