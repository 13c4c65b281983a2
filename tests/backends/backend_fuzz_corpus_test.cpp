// The fuzz corpora of the shader-preset reader and the AVI decoding backend: replayed on every run, and
// (re)made from the writers on request: VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R
// BackendFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backends/graphics/shader_preset.h"
#include "backends/video/ffmpeg_avi_backend.h"
#include "format_writers/avi_writer.h"
#include "platform/file_system.h"
#include "support/backend_fuzz_entries.h"
#include "support/fuzz_corpus.h"
#include "support/shader_preset_writer.h"
#include "support/temp_dir.h"

namespace velkoran::test {
namespace {

// The files of kPresetFuzzFiles that follow the preset, in that order.
struct PresetFiles {
    std::string a, b, common, c, d;
};

// The i-th element of this list lands in the file named kPresetFuzzFiles[i] when the test splits
// and writes a seed, so the list order must match that array: the preset first, then the shader
// and include files.
std::vector<std::uint8_t> preset_input(const ShaderPresetSpec& preset, const PresetFiles& files) {
    return join_fuzz_files({shader_preset_text(preset), files.a, files.b, files.common, files.c, files.d});
}

// Seeds for the shader-preset reader; the SeedsRunThroughTheEntries test expects each of them to
// load without error except "missing_second_shader".
FuzzSeeds preset_seeds() {
    FuzzSeeds seeds;
    ShaderFileSpec plain;
    const std::string plain_text = shader_file_text(plain);

    ShaderPresetSpec one;
    one.passes.push_back({.shader = "a.glsl"});
    // The smallest valid input: one pass naming a.glsl, a plain shader for it, the other files
    // empty.
    seeds["one_pass"] = preset_input(one, {plain_text, "", "", "", ""});

    ShaderFileSpec with_include;
    with_include.includes = {"common.inc"};
    // Both files declare parameters and nested redeclares BRIGHT with other values, so the reader
    // sees the same parameter name in two shaders of one preset.
    with_include.parameters = {{"BRIGHT", "Brightness", 1.0f, 0.0f, 2.0f, 0.05f},
                               {"GAMMA", "Gamma", 2.2f, 1.0f, 3.0f, 0.1f}};
    ShaderFileSpec nested;
    // An empty version and CRLF line ends put shader text that differs from the default in front
    // of the reader.
    nested.version = "";
    nested.includes = {"d.inc", "../common.inc"};
    nested.parameters = {{"BRIGHT", "Other", 5.0f, 0.0f, 9.0f, 1.0f},
                         {"SHARP", "Sharpness", 0.5f, 0, 1, 0.1f}};
    nested.line_end = "\r\n";
    ShaderPresetSpec three;
    three.passes.push_back({.shader = "a.glsl",
                            .filter_linear = "true",
                            .wrap_mode = "mirrored_repeat",
                            .scale_type = "viewport",
                            .scale_type_y = "absolute",
                            .scale_y = "240"});
    // A quoted shader path into a subfolder; the nested shader's "../common.inc" and the last
    // file's "#include \"../sub/c.glsl\"" then reach files through parent-folder paths.
    three.passes.push_back(
        {.shader = "\"sub/c.glsl\"", .filter_linear = "0", .wrap_mode = "repeat", .scale = "2"});
    three.passes.push_back({.shader = "b.glsl",
                            .filter_linear = "on",
                            .wrap_mode = "clamp_to_border",
                            .scale_type = "source",
                            .scale_type_x = "viewport",
                            .scale_x = "1.5",
                            .scale_y = "0.5"});
    // Value lines override parameters, one of them quoted, and "scale2" sets a per-pass key
    // through the value list.
    three.values = {{"GAMMA", "7.5"}, {"SHARP", "\"0.25\""}, {"scale2", "3"}};
    // A comment, a texture entry and two malformed lines that the seed still expects to load
    // without error.
    three.extra_lines = {"# a comment", "textures = lut", "lut = lut.png", "= no key", "no equals sign"};
    seeds["three_passes_includes_parameters"] = preset_input(
        three, {shader_file_text(with_include), plain_text,
                "#pragma parameter GAMMA \"Again\" 9 0 9 1\nvec3 shared() { return vec3(1.0); }\n",
                shader_file_text(nested), "#include \"../sub/c.glsl\"\nfloat d = 1.0;\n"});

    ShaderPresetSpec crlf = one;
    crlf.line_end = "\r\n";
    // CRLF line ends and a quoted shader count.
    crlf.shaders = "\"1\"";
    ShaderFileSpec cycle;
    // The first shader includes b.glsl, which includes a.glsl twice: an include cycle that the
    // reader must end for this seed to load.
    cycle.includes = {"b.glsl"};
    ShaderFileSpec back;
    // A version made only of spaces.
    back.version = "   ";
    back.includes = {"a.glsl", "a.glsl"};
    seeds["crlf_and_include_cycle"] =
        preset_input(crlf, {shader_file_text(cycle), shader_file_text(back), "", "", ""});

    ShaderPresetSpec missing = one;
    // Declares two shaders while only one pass is described, so loading must fail; this is the one
    // seed expected to report an error.
    missing.shaders = "2";
    seeds["missing_second_shader"] = preset_input(missing, {plain_text, "", "", "", ""});
    return seeds;
}

// Writes the AVI through the writer into a temporary folder and reads it back; if either step
// fails the seed is empty bytes.
std::vector<std::uint8_t> avi_bytes(const AviSpec& spec) {
    TempDir dir("velkoran-seeds");
    const std::filesystem::path path = dir / "seed.avi";
    if (!write_avi(path, spec)) return {};
    return disk::read_all(path).value_or(std::vector<std::uint8_t>{});
}

// AVI seeds that cover each video and audio codec pair listed, each three frames long with 8000 Hz
// audio.
FuzzSeeds avi_seeds() {
    FuzzSeeds seeds;
    struct Seed {
        const char* name;
        AviVideoCodec video;
        AviAudioCodec audio;
        int width;
        int height;
    };
    // The silent raw seed has no audio stream; the test relies on that for its audio_info check.
    const Seed kinds[] = {
        {"raw_16x12_silent", AviVideoCodec::RawVideo, AviAudioCodec::None, 16, 12},
        {"msvideo1_pcm16", AviVideoCodec::MsVideo1, AviAudioCodec::PcmS16, 16, 16},
        {"cinepak_ima_adpcm", AviVideoCodec::Cinepak, AviAudioCodec::ImaAdpcm, 16, 16},
        {"mjpeg_ms_adpcm_odd_size", AviVideoCodec::Mjpeg, AviAudioCodec::MsAdpcm, 15, 9},
        {"raw_pcm8_stereo", AviVideoCodec::RawVideo, AviAudioCodec::PcmU8, 8, 6},
    };
    for (const Seed& kind : kinds) {
        AviSpec spec;
        spec.video = kind.video;
        spec.audio = kind.audio;
        spec.width = kind.width;
        spec.height = kind.height;
        spec.frames = 3;
        spec.audio_rate = 8000;
        // Only the 8-bit PCM seed is stereo; every other seed has one channel.
        spec.audio_channels = kind.audio == AviAudioCodec::PcmU8 ? 2 : 1;
        seeds[kind.name] = avi_bytes(spec);
    }
    return seeds;
}

// Each target joins a corpus name, the function that makes its seeds and the fuzz entry; the three
// tests below share this table.
const FuzzTarget kTargets[] = {
    {"shader_preset_fuzz", preset_seeds, fuzz_shader_preset},
    {"avi_fuzz", avi_seeds, fuzz_avi},
};

TEST(BackendFuzzCorpus, SeedsRunThroughTheEntries) {
    // Feeds every seed to its fuzz entry first; the checks after it then show the seeds also load
    // through the real readers.
    run_fuzz_seeds(kTargets);
    // The seeds load for real (all but the preset that lacks a shader), so the fuzzers start from inputs
    // that reach deep code.
    for (const auto& [name, bytes] : preset_seeds()) {
        // A fresh folder per seed, so files written for an earlier seed cannot satisfy an include
        // of this one.
        const std::filesystem::path folder = fresh_fuzz_folder("preset_seed");
        const std::vector<std::string_view> files = split_fuzz_files(bytes.data(), bytes.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            ASSERT_TRUE(disk::write_all(folder / kPresetFuzzFiles[i], files[i].data(), files[i].size()));
        std::string error;
        // The preset is always the first piece, so loading starts from the first name.
        const ShaderPreset preset = load_shader_preset((folder / kPresetFuzzFiles[0]).string(), error);
        // The error must be empty for every seed but "missing_second_shader", and non-empty for
        // that one.
        EXPECT_EQ(error.empty(), name != "missing_second_shader") << name << ": " << error;
    }
    for (const auto& [name, bytes] : avi_seeds()) {
        // Each AVI seed is written alone and opened as a file path, as the backend reads it.
        const std::filesystem::path path = fresh_fuzz_folder("avi_seed") / "seed.avi";
        ASSERT_TRUE(disk::write_all(path, bytes.data(), bytes.size()));
        video::FfmpegAviBackend backend;
        video::VideoInfo info;
        EXPECT_TRUE(backend.open(path.string(), &info)) << name;
        // An audio stream is reported for every seed but "raw_16x12_silent".
        EXPECT_EQ(backend.audio_info(nullptr), name != "raw_16x12_silent") << name;
    }
}

TEST(BackendFuzzCorpus, WriteSeeds) {
    // Writes the seeds as corpus files when VELKORAN_WRITE_CORPUS names a folder, as the file's
    // opening comment shows.
    write_fuzz_seeds(kTargets);
}

TEST(BackendFuzzCorpus, ReplaysEveryCommittedInput) {
    // Runs every committed corpus input through its target's entry.
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
