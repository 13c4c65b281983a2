// The fuzz corpus of sound opening: replayed on every run, and (re)made from the writers on request:
// VELKORAN_WRITE_CORPUS=<repo>/fuzz/corpus ctest -R SoundFuzzCorpus.WriteSeeds
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engines/tamrel/media/lipsync.h"
#include "format_writers/audio_signals.h"
#include "format_writers/lipsync_trailer_writer.h"
#include "format_writers/wav_writer.h"
#include "support/encoded_audio_writer.h"
#include "support/fuzz_corpus.h"
#include "support/ogg_vorbis_writer.h"
#include "support/sound_fuzz_entries.h"

namespace velkoran::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A 440 Hz sine at half of full scale; every seed is made from it.
std::vector<float> tone(int frames, int channels, int rate) {
    return sine_wave(frames, channels, rate, 440.0, 0.5);
}

// Converts the float tone to 16-bit samples and writes it as a WAV with the given encoding,
// channel count and rate.
Bytes wav(int frames, int channels, int rate, WavEncoding encoding) {
    return write_wav(to_s16(tone(frames, channels, rate)), {encoding, channels, rate});
}

// Takes the sound by value, appends a lip-sync trailer holding those levels, and returns the
// result.
Bytes with_trailer(Bytes sound, std::vector<std::uint8_t> levels) {
    append_lipsync_trailer(sound, levels);
    return sound;
}

// Seeds are keyed by name and the set is rebuilt on every call; the tests below look seeds up by
// those names.
FuzzSeeds sound_seeds() {
    FuzzSeeds seeds;
    seeds["pcm16_mono_44100"] = wav(300, 1, 44100, WavEncoding::Pcm16);
    seeds["pcm16_stereo_44100"] = wav(200, 2, 44100, WavEncoding::Pcm16);
    seeds["pcm8_mono_44100"] = wav(400, 1, 44100, WavEncoding::Pcm8);
    seeds["pcm16_mono_22050_trailer"] = with_trailer(wav(300, 1, 22050, WavEncoding::Pcm16), {0xE4, 0x01});
    seeds["ima_adpcm_stereo"] = wav(1100, 2, 22050, WavEncoding::ImaAdpcm);
    seeds["ms_adpcm_mono"] = wav(1100, 1, 11025, WavEncoding::MsAdpcm);
    const Bytes ogg = write_ogg_vorbis(tone(2000, 1, 22050), 1, 22050, 0.1f);
    seeds["ogg_mono"] = ogg;
    // The same Ogg stream wrapped in a RIFF file under the 0x674f tag the tests use for Ogg, with
    // a trailer added after it.
    seeds["ogg_in_riff_trailer"] = with_trailer(wrap_in_wave(ogg, 0x674f, 1, 22050), {0x1B});
    // MP3 and FLAC seeds are made only when their encoders are present, so the seed set differs
    // from build to build.
    if (has_mp3_encoder()) {
        const Bytes mp3 = write_mp3(tone(2400, 1, 22050), 1, 22050, 32000);
        seeds["mp3_mono"] = mp3;
        seeds["mp3_in_riff_trailer"] = with_trailer(wrap_in_wave(mp3, 85, 1, 22050), {0x55, 0xAA});
    }
    if (has_flac_encoder()) seeds["flac_mono"] = write_flac(tone(1500, 1, 8000), 1, 8000);
    // An ID3v2 tag whose only title frame declares 0xFFFFFFFF bytes over one byte of content. It
    // is used alone and again as the data of a format-85 RIFF file.
    const Id3Frame bad_title{"TIT2", {0x00}, 0xFFFFFFFFu};
    const Bytes id3 = write_id3v2_tag(std::span(&bad_title, 1));
    seeds["id3_broken_frame_size"] = id3;
    seeds["id3_broken_in_riff"] = wrap_in_wave(id3, 85, 1, 22050);
    // The format and fact chunks are given as raw bytes rather than built by the WAV writer,
    // followed by 1700 data bytes.
    const std::vector<RiffChunk> hostile_ima = {
        {"fmt ", {0x11, 0, 1, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 2, 0, 0xff, 0xff}, std::nullopt},
        {"fact", {0xff, 0xff, 0xff, 0xff}, std::nullopt},
        {"data", Bytes(1700, 0x77), std::nullopt}};
    seeds["ima_adpcm_hostile_header"] = write_riff_wave(hostile_ima);
    return seeds;
}

// Binds the target's name to its seed maker and its entry point; WriteSeeds and the replay both
// read this table.
const FuzzTarget kTargets[] = {{"sound_open_fuzz", sound_seeds, fuzz_sound_open}};

TEST(SoundFuzzCorpus, SeedsRunThroughTheEntry) {
    // Each seed must get through the entry point without a crash; SCOPED_TRACE names the seed that
    // failed.
    for (const auto& [name, bytes] : sound_seeds()) {
        SCOPED_TRACE(name);
        fuzz_sound_open(bytes.data(), bytes.size());
    }
    // The seeds reach deep code: the good ones open as clips, and the plain WAVs take the round trip.
    for (const char* name : {"pcm16_mono_44100", "pcm16_stereo_44100", "pcm8_mono_44100"}) {
        const Bytes bytes = sound_seeds()[name];
        EXPECT_TRUE(canonical_pcm_wav(bytes.data(), bytes.size())) << name;
    }
    // This backend is never started, yet the test expects clips to open on it.
    MixerAudioBackend backend;
    for (const auto& [name, bytes] : sound_seeds()) {
        const std::vector<std::uint8_t> levels = tamrel::read_lipsync_trailer(bytes.data(), bytes.size());
        // Without a trailer the audio is the whole file; with one, the audio stops before the
        // levels and their 4 extra bytes.
        const std::size_t audio = levels.empty() ? bytes.size() : bytes.size() - levels.size() - 4;
        const tamrel::ClipBytes chosen = tamrel::select_clip_bytes(bytes.data(), bytes.size(), audio);
        AudioClip* clip = backend.open_clip(
            bytes.data() + chosen.offset, static_cast<std::uint32_t>(chosen.length), false, nullptr, nullptr);
        // Every seed whose name does not start with "id3" must open as a clip, and the two that do
        // must not.
        EXPECT_EQ(clip != nullptr, name.rfind("id3", 0) != 0) << name;
        backend.close_clip(clip);
    }
}

TEST(SoundFuzzCorpus, WriteSeeds) {
    write_fuzz_seeds(kTargets);
}

TEST(SoundFuzzCorpus, ReplaysEveryCommittedInput) {
    replay_fuzz_corpus(kTargets);
}

}  // namespace
}  // namespace velkoran::test
