/*
 * Builds the text of a .glslp shader preset and of a two-stage GLSL shader file from in-memory
 * specs. Each function writes its sections in a fixed order, and no state is shared between calls.
 */
#include "support/shader_preset_writer.h"

#include <cstdio>

namespace velkoran::test {

std::string shader_preset_text(const ShaderPresetSpec& spec) {
    std::string text;
    auto line = [&](const std::string& key, const std::string& value) {
        text += key + " = " + value + spec.line_end;
    };
    // Unless `spec.shaders` overrides it, the count is the number of passes: two passes and no
    // override give "shaders = 2".
    line("shaders", spec.shaders.value_or(std::to_string(spec.passes.size())));
    for (std::size_t i = 0; i < spec.passes.size(); ++i) {
        const PresetPassSpec& pass = spec.passes[i];
        const std::string n = std::to_string(i);
        line("shader" + n, pass.shader);
        // Pairs each key with a pointer to its optional, so the loop writes only the set ones with
        // the pass index appended. `scale_x` on pass 1 becomes "scale_x1 = ...".
        const std::pair<const char*, const std::optional<std::string>*> settings[] = {
            {"filter_linear", &pass.filter_linear},
            {"wrap_mode", &pass.wrap_mode},
            {"scale_type", &pass.scale_type},
            {"scale_type_x", &pass.scale_type_x},
            {"scale_type_y", &pass.scale_type_y},
            {"scale", &pass.scale},
            {"scale_x", &pass.scale_x},
            {"scale_y", &pass.scale_y},
        };
        for (const auto& [key, value] : settings)
            if (*value) line(key + n, **value);
    }
    // Parameter values come after all passes; extra lines are appended verbatim, without the " = "
    // form.
    for (const auto& [key, value] : spec.values)
        line(key, value);
    for (const std::string& extra : spec.extra_lines)
        text += extra + spec.line_end;
    return text;
}

std::string shader_file_text(const ShaderFileSpec& spec) {
    std::string text;
    const std::string& end = spec.line_end;
    for (const std::string& line : spec.preamble)
        text += line + end;
    if (!spec.version.empty()) text += spec.version + end;
    for (const std::string& include : spec.includes)
        text += "#include \"" + include + "\"" + end;
    for (const ShaderParameterSpec& p : spec.parameters) {
        char numbers[128];
        // %g prints at most six significant digits, so 0.1f is written as "0.1" and 1.0f as "1".
        std::snprintf(numbers, sizeof numbers, " %g %g %g %g", p.value, p.minimum, p.maximum, p.step);
        text += "#pragma parameter " + p.name + " \"" + p.description + "\"" + numbers + end;
    }
    // `in_out` picks the GLSL 1.30 / ES 3.00 keywords over `attribute`, `varying` and
    // gl_FragColor.
    const std::string attribute = spec.in_out ? "in" : "attribute";
    const std::string vertex_out = spec.in_out ? "out" : "varying";
    const std::string fragment_in = spec.in_out ? "in" : "varying";
    text += "#if defined(VERTEX)" + end;
    text += attribute + " vec4 VertexCoord;" + end + attribute + " vec4 TexCoord;" + end;
    text += "uniform mat4 MVPMatrix;" + end + vertex_out + " vec2 uv;" + end;
    text += "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }" + end;
    text += "#elif defined(FRAGMENT)" + end;
    text += "#ifdef GL_ES" + end + "precision mediump float;" + end + "#endif" + end;
    text += "uniform sampler2D Texture;" + end + fragment_in + " vec2 uv;" + end;
    if (spec.in_out) text += "out vec4 FragColor;" + end;
    text += spec.fragment_declarations;
    // A line end is added only when the declarations do not already end in '\n'. Without it,
    // `main` would share their last line.
    if (!spec.fragment_declarations.empty() && !spec.fragment_declarations.ends_with('\n')) text += end;
    text += std::string("void main() { ") + (spec.in_out ? "FragColor" : "gl_FragColor") + " = " +
            spec.fragment_colour + "; }" + end;
    text += "#endif" + end;
    return text;
}

}  // namespace velkoran::test
