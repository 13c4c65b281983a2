// Build-time generator of the GL presenter's filter shader texts.
//
//   filter_shaders_gen OUT.cpp WEIGHTS.txt FSR_PORTABILITY.glsl FSR_CORE.glsl
//
// Turns the trained Anime4K weights (tools/anime4k-train writes them) into the ten pass fragment shaders
// and embeds the two FSR shader pieces, all as string constants of velkoran::filter_shaders.
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Layer {
    std::string name;
    int out = 0;
    int in = 0;
    std::vector<float> weights;  // [out][in][ky][kx]
    std::vector<float> bias;

    float w(int o, int i, int ky, int kx) const { return weights[((o * in + i) * 3 + ky) * 3 + kx]; }
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "filter_shaders_gen: " << message << "\n";
    std::exit(1);
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// weights.txt: '#' comment lines, then per layer "layer NAME OUT IN", OUT*IN*9 weights, OUT biases.
std::vector<Layer> read_weights(const std::string& path) {
    std::istringstream text(read_file(path));
    std::string line;
    std::string numbers;
    std::vector<std::string> headers;
    std::vector<std::string> bodies;
    while (std::getline(text, line)) {
        if (!line.empty() && line[0] == '#') continue;
        if (line.rfind("layer ", 0) == 0) {
            headers.push_back(line);
            bodies.emplace_back();
        } else if (!bodies.empty()) {
            bodies.back() += line + "\n";
        }
    }
    std::vector<Layer> layers;
    for (std::size_t n = 0; n < headers.size(); ++n) {
        Layer layer;
        std::istringstream head(headers[n].substr(6));
        head >> layer.name >> layer.out >> layer.in;
        if (!head || layer.out <= 0 || layer.in <= 0 || layer.out > 64 || layer.in > 64) {
            fail("bad layer line: " + headers[n]);
        }
        std::istringstream body(bodies[n]);
        const std::size_t count = static_cast<std::size_t>(layer.out) * layer.in * 9;
        float v = 0.0f;
        while (body >> v) {
            if (!std::isfinite(v)) fail("non-finite value in " + layer.name);
            (layer.weights.size() < count ? layer.weights : layer.bias).push_back(v);
        }
        if (!body.eof()) fail("unreadable number in " + layer.name);
        if (layer.weights.size() != count || layer.bias.size() != static_cast<std::size_t>(layer.out)) {
            fail("wrong number of values in " + layer.name);
        }
        layers.push_back(std::move(layer));
    }
    return layers;
}

std::string num(float v) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.7g", static_cast<double>(v));
    std::string s = buffer;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// mat4 whose column k maps input channel (base_in + k) to the four outputs base_out..base_out+3; channels
// past `in_limit` (the frame's alpha) get zero columns.
std::string mat(const Layer& l, int base_out, int base_in, int in_limit, int ky, int kx) {
    std::string s = "mat4(";
    for (int k = 0; k < 4; ++k) {
        for (int o = 0; o < 4; ++o) {
            const int in = base_in + k;
            const float v = (k < in_limit) ? l.w(base_out + o, in, ky, kx) : 0.0f;
            s += num(v);
            if (k != 3 || o != 3) s += ", ";
        }
    }
    return s + ")";
}

std::string vec4_bias(const Layer& l, int base_out) {
    return "vec4(" + num(l.bias[base_out]) + ", " + num(l.bias[base_out + 1]) + ", " +
           num(l.bias[base_out + 2]) + ", " + num(l.bias[base_out + 3]) + ")";
}

std::string offset(int dx, int dy) {
    return "vec2(" + num(float(dx)) + ", " + num(float(dy)) + ") * d";
}

std::string conv_pass(const char* name, const Layer& l, int part, bool from_frame) {
    const int base_out = part * 4;
    std::string s = "#version 120\n// " + std::string(name) + "\nuniform sampler2D u_tex0;\n";
    if (!from_frame) s += "uniform sampler2D u_tex1;\n";
    s += "uniform vec2 u_srcsize;\nvarying vec2 v_uv;\nvoid main() {\n    vec2 d = 1.0 / u_srcsize;\n";
    s += "    vec4 r = " + vec4_bias(l, base_out) + ";\n    vec4 a;\n";
    if (!from_frame) s += "    vec4 b;\n";
    for (int ky = 0; ky < 3; ++ky) {
        for (int kx = 0; kx < 3; ++kx) {
            const std::string at = "v_uv + " + offset(kx - 1, ky - 1);
            s += "    a = texture2D(u_tex0, " + at + ");\n";
            if (from_frame) {
                s += "    r += " + mat(l, base_out, 0, 3, ky, kx) + " * a;\n";
                continue;
            }
            s += "    b = texture2D(u_tex1, " + at + ");\n";
            // Input channels: max(A, 0), max(B, 0), max(-A, 0), max(-B, 0), four each.
            s += "    r += " + mat(l, base_out, 0, 4, ky, kx) + " * max(a, 0.0);\n";
            s += "    r += " + mat(l, base_out, 4, 4, ky, kx) + " * max(b, 0.0);\n";
            s += "    r += " + mat(l, base_out, 8, 4, ky, kx) + " * max(-a, 0.0);\n";
            s += "    r += " + mat(l, base_out, 12, 4, ky, kx) + " * max(-b, 0.0);\n";
        }
    }
    return s + "    gl_FragColor = r;\n}\n";
}

const char* kDepthToSpace = R"(#version 120
// depth to space: 2x from the twelve sub-pixel features, added to the frame sampled bilinearly
uniform sampler2D u_tex0;
uniform sampler2D u_tex1;
uniform sampler2D u_tex2;
uniform sampler2D u_tex3;
uniform vec2 u_srcsize;
varying vec2 v_uv;
void main() {
    vec2 d = 1.0 / u_srcsize;
    vec2 f = fract(v_uv * u_srcsize);
    vec2 i = floor(f * 2.0);
    float k = i.y * 2.0 + i.x;
    vec4 pick = vec4(equal(vec4(k), vec4(0.0, 1.0, 2.0, 3.0)));
    vec2 centre = v_uv + (0.5 - f) * d;
    float c0 = dot(texture2D(u_tex1, centre), pick);
    float c1 = dot(texture2D(u_tex2, centre), pick);
    float c2 = dot(texture2D(u_tex3, centre), pick);
    gl_FragColor = vec4(c0, c1, c2, c2) + texture2D(u_tex0, v_uv);
}
)";

void append_literal(std::string& out, const std::string& text) {
    if (text.find(")glsl\"") != std::string::npos) fail("text holds the raw-string delimiter");
    out += "R\"glsl(" + text + ")glsl\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) fail("usage: filter_shaders_gen OUT.cpp WEIGHTS.txt FSR_PORTABILITY.glsl FSR_CORE.glsl");
    const std::vector<Layer> layers = read_weights(argv[2]);
    const struct {
        const char* name;
        int in;
        int out;
    } shape[] = {{"conv1", 3, 8}, {"conv2", 16, 8}, {"conv3", 16, 8}, {"conv4", 16, 12}};
    if (layers.size() != 4) fail("expected 4 layers");
    for (int n = 0; n < 4; ++n) {
        if (layers[n].name != shape[n].name || layers[n].in != shape[n].in || layers[n].out != shape[n].out) {
            fail("layer " + std::to_string(n) + " does not match the network's layout");
        }
    }

    std::array<std::string, 10> passes;
    passes[0] = conv_pass("conv2d_tf", layers[0], 0, true);
    passes[1] = conv_pass("conv2d_tf1", layers[0], 1, true);
    passes[2] = conv_pass("conv2d_1_tf", layers[1], 0, false);
    passes[3] = conv_pass("conv2d_1_tf1", layers[1], 1, false);
    passes[4] = conv_pass("conv2d_2_tf", layers[2], 0, false);
    passes[5] = conv_pass("conv2d_2_tf1", layers[2], 1, false);
    passes[6] = conv_pass("conv2d_last_tf", layers[3], 0, false);
    passes[7] = conv_pass("conv2d_last_tf1", layers[3], 1, false);
    passes[8] = conv_pass("conv2d_last_tf2", layers[3], 2, false);
    passes[9] = kDepthToSpace;

    std::string out =
        "// Generated by src/backends/graphics/gen/filter_shaders_gen.cpp from assets/anime4k/weights.txt "
        "and\n"
        "// assets/shaders/fsr; do not edit.\n#include \"backends/graphics/filter_shaders.h\"\n\n"
        "namespace velkoran::filter_shaders {\n\nconst char* const kAnime4kPass[10] = {\n";
    for (const std::string& pass : passes) {
        append_literal(out, pass);
        out += ",\n";
    }
    out += "};\n\nconst char* const kFsrPortability = ";
    append_literal(out, read_file(argv[3]));
    out += ";\n\nconst char* const kFsrCore = ";
    append_literal(out, read_file(argv[4]));
    out += ";\n\n}  // namespace velkoran::filter_shaders\n";

    const std::string tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << out;
        if (!file) fail("cannot write " + tmp);
    }
    if (std::rename(tmp.c_str(), argv[1]) != 0) fail(std::string("cannot rename onto ") + argv[1]);
    return 0;
}
