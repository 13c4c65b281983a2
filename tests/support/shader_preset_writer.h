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
    std::vector<PresetPassSpec> passes;
    std::optional<std::string> shaders;  // written instead of the number of passes
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::string> extra_lines;  // comments, lines without '=', repeated keys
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

// A shader file for both stages: a version line (none when empty), include lines, "#pragma parameter"
// lines, then a vertex and a fragment main selected by VERTEX and FRAGMENT.
struct ShaderFileSpec {
    std::string version = "#version 120";
    std::vector<std::string> includes;
    std::vector<ShaderParameterSpec> parameters;
    std::string line_end = "\n";
};

std::string shader_file_text(const ShaderFileSpec& spec);

}  // namespace velkoran::test
