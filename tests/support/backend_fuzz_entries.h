#pragma once

// What the fuzz targets of the shader-preset reader and the AVI decoding backend do with one input. The
// fuzzers and the corpus replay in the regular suite both call these. Header-only: whoever includes it
// links velkoran_backends_graphics, velkoran_backends_video and the test support.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backends/graphics/shader_preset.h"
#include "backends/video/ffmpeg_avi_backend.h"
#include "platform/file_system.h"
#include "support/fuzz_input.h"
#include "support/shader_preset_writer.h"

namespace velkoran::test {

// The files of a shader-preset input, in the order the input holds them.
inline constexpr const char* kPresetFuzzFiles[] = {"preset.glslp", "a.glsl",     "b.glsl",
                                                   "common.inc",   "sub/c.glsl", "sub/d.inc"};

// A vertex and a fragment source made from one text: the same but for the stage word of the inserted
// definitions.
inline bool stage_sources_match(const std::string& vertex, const std::string& fragment) {
    std::size_t common = 0;
    while (common < vertex.size() && common < fragment.size() && vertex[common] == fragment[common])
        ++common;
    const std::string_view head(vertex.data(), common);
    if (!head.ends_with("#define ")) return false;
    constexpr std::string_view kRest = " 1\n#define PARAMETER_UNIFORM 1\n";
    const std::string_view v = std::string_view(vertex).substr(common);
    const std::string_view f = std::string_view(fragment).substr(common);
    if (!v.starts_with("VERTEX") || !f.starts_with("FRAGMENT")) return false;
    const std::string_view v_rest = v.substr(6);
    const std::string_view f_rest = f.substr(8);
    return v_rest.starts_with(kRest) && v_rest == f_rest;
}

inline bool same_float(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

inline const char* wrap_mode_word(std::int32_t mode) {
    switch (mode) {
        case ShaderWrapMode::ClampToBorder:
            return "clamp_to_border";
        case ShaderWrapMode::Repeat:
            return "repeat";
        case ShaderWrapMode::MirroredRepeat:
            return "mirrored_repeat";
        default:
            return "clamp_to_edge";
    }
}

inline const char* scale_type_word(std::int32_t type) {
    return type == ShaderScaleType::Viewport   ? "viewport"
           : type == ShaderScaleType::Absolute ? "absolute"
                                               : "source";
}

inline std::string float_word(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// A loaded preset written out again, pass by pass with every setting. Parameter values go along under
// the names a preset line can carry (no '=', no leading '#', not one of the pass keys).
inline ShaderPresetSpec preset_spec_of(const ShaderPreset& preset, std::set<std::string>& written_names) {
    ShaderPresetSpec spec;
    std::set<std::string> keys = {"shaders"};
    for (std::size_t i = 0; i < preset.passes.size(); ++i) {
        const ShaderPass& pass = preset.passes[i];
        PresetPassSpec out;
        out.shader = pass.path;
        out.filter_linear = pass.filter_linear ? "1" : "0";
        out.wrap_mode = wrap_mode_word(pass.wrap_mode);
        out.scale_type_x = scale_type_word(pass.scale_type_x);
        out.scale_type_y = scale_type_word(pass.scale_type_y);
        out.scale_x = float_word(pass.scale_x);
        out.scale_y = float_word(pass.scale_y);
        spec.passes.push_back(out);
        for (const char* key :
             {"shader", "filter_linear", "wrap_mode", "scale_type_x", "scale_type_y", "scale_x", "scale_y"})
            keys.insert(key + std::to_string(i));
    }
    for (const ShaderParameter& parameter : preset.parameters) {
        const std::string& name = parameter.name;
        if (name.empty() || name.find('=') != std::string::npos || name.front() == '#' ||
            keys.count(name) != 0)
            continue;
        spec.values.emplace_back(name, float_word(parameter.value));
        written_names.insert(name);
    }
    return spec;
}

// Input: a preset file, then the shader and include files it may name (kPresetFuzzFiles), separated by
// kFuzzFileSeparator. A loaded preset keeps the reader's promises and loads the same from a preset
// written out from it.
inline void fuzz_shader_preset(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path folder = fresh_fuzz_folder("shader_preset");
    const std::vector<std::string_view> files = split_fuzz_files(data, size);
    for (std::size_t i = 0; i < files.size() && i < std::size(kPresetFuzzFiles); ++i)
        disk::write_all(folder / kPresetFuzzFiles[i], files[i].data(), files[i].size());
    std::string error = "stale";
    const ShaderPreset preset = load_shader_preset((folder / kPresetFuzzFiles[0]).string(), error);
    VELKORAN_FUZZ_CHECK(error.empty() == !preset.passes.empty());
    if (preset.passes.empty()) return;
    VELKORAN_FUZZ_CHECK(preset.passes.size() <= 32);
    VELKORAN_FUZZ_CHECK(preset.name == "preset");
    for (const ShaderPass& pass : preset.passes) {
        VELKORAN_FUZZ_CHECK(stage_sources_match(pass.vertex_source, pass.fragment_source));
        const std::size_t first = pass.vertex_source.find_first_not_of(" \t\r\n\v\f");
        VELKORAN_FUZZ_CHECK(first != std::string::npos &&
                            pass.vertex_source.compare(first, 8, "#version") == 0);
        VELKORAN_FUZZ_CHECK(pass.scale_type_x >= 0 && pass.scale_type_x <= 2 && pass.scale_type_y >= 0 &&
                            pass.scale_type_y <= 2 && pass.wrap_mode >= 0 && pass.wrap_mode <= 3);
    }
    std::set<std::string> names;
    for (const ShaderParameter& parameter : preset.parameters)
        VELKORAN_FUZZ_CHECK(!parameter.name.empty() && names.insert(parameter.name).second);

    std::set<std::string> carried;
    const std::string text = shader_preset_text(preset_spec_of(preset, carried));
    const std::filesystem::path again_path = fresh_fuzz_folder("shader_preset_again") / kPresetFuzzFiles[0];
    VELKORAN_FUZZ_CHECK(disk::write_all(again_path, text.data(), text.size()));
    std::string again_error;
    const ShaderPreset again = load_shader_preset(again_path.string(), again_error);
    VELKORAN_FUZZ_CHECK(again_error.empty() && again.name == preset.name);
    VELKORAN_FUZZ_CHECK(again.passes.size() == preset.passes.size());
    for (std::size_t i = 0; i < again.passes.size() && i < preset.passes.size(); ++i) {
        const ShaderPass& a = preset.passes[i];
        const ShaderPass& b = again.passes[i];
        VELKORAN_FUZZ_CHECK(a.path == b.path && a.vertex_source == b.vertex_source &&
                            a.fragment_source == b.fragment_source);
        VELKORAN_FUZZ_CHECK(a.filter_linear == b.filter_linear && a.wrap_mode == b.wrap_mode &&
                            a.scale_type_x == b.scale_type_x && a.scale_type_y == b.scale_type_y);
        VELKORAN_FUZZ_CHECK(same_float(a.scale_x, b.scale_x) && same_float(a.scale_y, b.scale_y));
    }
    VELKORAN_FUZZ_CHECK(again.parameters.size() == preset.parameters.size());
    for (std::size_t i = 0; i < again.parameters.size() && i < preset.parameters.size(); ++i) {
        const ShaderParameter& a = preset.parameters[i];
        const ShaderParameter& b = again.parameters[i];
        VELKORAN_FUZZ_CHECK(a.name == b.name && same_float(a.minimum, b.minimum) &&
                            same_float(a.maximum, b.maximum) && same_float(a.step, b.step));
        if (carried.count(a.name) != 0) VELKORAN_FUZZ_CHECK(same_float(a.value, b.value));
    }
}

// Pictures and pieces of sound decoded per input; enough to pass the headers and the first packets.
inline constexpr int kFuzzAviPictures = 12;
inline constexpr int kFuzzAviSoundPieces = 12;

// Every byte of a converted picture, read so that a plane shorter than its pitch and size say shows.
inline std::uint32_t sum_planes(const video::VideoFrame& frame, int width, int height) {
    std::uint32_t sum = 0;
    for (int row = 0; row < height; ++row) {
        for (int x = 0; x < width; ++x)
            sum += frame.y[static_cast<std::ptrdiff_t>(row) * frame.y_pitch + x];
        if (row % 2 != 0) continue;
        for (int x = 0; x < (width + 1) / 2; ++x) {
            sum += frame.u[static_cast<std::ptrdiff_t>(row / 2) * frame.u_pitch + x];
            sum += frame.v[static_cast<std::ptrdiff_t>(row / 2) * frame.v_pitch + x];
        }
    }
    return sum;
}

// Input: an AVI file. An opened video reports a usable size and rate, gives pictures of that size, and
// opens the same way a second time.
inline void fuzz_avi(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = fresh_fuzz_folder("avi") / "video.avi";
    VELKORAN_FUZZ_CHECK(disk::write_all(path, data, size));
    video::FfmpegAviBackend backend;
    video::VideoInfo info;
    if (!backend.open(path.string(), &info)) return;
    VELKORAN_FUZZ_CHECK(info.width > 0 && info.height > 0);
    VELKORAN_FUZZ_CHECK(std::isfinite(info.frame_ms) && info.frame_ms >= 0.0);
    std::uint32_t sum = 0;
    for (int i = 0; i < kFuzzAviPictures; ++i) {
        const bool convert = i % 3 != 1;
        video::VideoFrame frame;
        if (!backend.next_frame(convert, &frame)) break;
        if (!convert) continue;
        VELKORAN_FUZZ_CHECK(frame.y != nullptr && frame.u != nullptr && frame.v != nullptr);
        VELKORAN_FUZZ_CHECK(frame.y_pitch >= info.width && frame.u_pitch >= (info.width + 1) / 2 &&
                            frame.v_pitch >= (info.width + 1) / 2);
        if (frame.y != nullptr && frame.u != nullptr && frame.v != nullptr)
            sum += sum_planes(frame, info.width, info.height);
    }
    video::AudioInfo sound;
    if (backend.audio_info(&sound)) {
        VELKORAN_FUZZ_CHECK(sound.has_audio && sound.sample_rate > 0 && sound.channels > 0);
        std::vector<std::int16_t> samples;
        for (int i = 0; i < kFuzzAviSoundPieces && backend.decode_audio(&samples); ++i) {
        }
        for (const std::int16_t sample : samples)
            sum += static_cast<std::uint16_t>(sample);
    }
    backend.close();
    video::VideoInfo again;
    VELKORAN_FUZZ_CHECK(backend.open(path.string(), &again));
    VELKORAN_FUZZ_CHECK(again.width == info.width && again.height == info.height &&
                        again.frame_ms == info.frame_ms);
    volatile std::uint32_t keep = sum;
    (void)keep;
}

}  // namespace velkoran::test
