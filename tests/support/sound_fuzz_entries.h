#pragma once

// What the fuzz target for opening sounds does with one input: the lip-sync trailer, the RIFF walk that
// chooses the bytes the backend gets, and SoundManager::open through the mixer backend's own decoders
// (with no output device), whose clip is then decoded to its end. The fuzzer and the corpus replay in the
// regular suite both call it, so a seed that once failed stays covered. Results are checked, not only
// crashes: a failed check aborts with the condition, which libFuzzer keeps as a finding.
// Header-only: whoever includes it links velkoran_tamrel_media.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "backends/audio/mixer_audio_backend.h"
#include "backends/audio/voice_stream.h"
#include "engines/tamrel/media/lipsync.h"
#include "engines/tamrel/media/sound_length.h"
#include "engines/tamrel/media/sound_manager.h"
#include "platform/byte_reader.h"

namespace velkoran::test {

// Output frames a fuzzed clip is decoded to at most (three seconds).
inline constexpr std::size_t kSoundFuzzMaxFrames = 3 * 44100;
inline constexpr OutputFormat kSoundFuzzOutput{44100, 2};

inline void check_sound_fuzz(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "sound fuzz check failed: %s\n", what);
    std::abort();
}

// The samples a plain PCM WAV file holds, as the 44100 Hz stereo output plays them, when `bytes` are exactly
// "RIFF", "WAVE", a 16-byte "fmt " chunk (8 or 16 bits, one or two channels, 44100 Hz, consistent block
// and byte rate) and a "data" chunk running to the end in whole frames; otherwise nothing.
inline std::optional<std::vector<std::int16_t>> canonical_pcm_wav(const std::uint8_t* bytes,
                                                                  std::size_t size) {
    if (size < 44 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0 ||
        std::memcmp(bytes + 12, "fmt ", 4) != 0 || std::memcmp(bytes + 36, "data", 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t channels = load_le16(bytes + 22);
    const std::uint32_t bits = load_le16(bytes + 34);
    const std::uint32_t block = channels * bits / 8;
    const std::uint64_t data_size = load_le32(bytes + 40);
    if (load_le32(bytes + 4) != size - 8 || load_le32(bytes + 16) != 16 || load_le16(bytes + 20) != 1 ||
        (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || load_le32(bytes + 24) != 44100 ||
        load_le32(bytes + 28) != 44100 * block || load_le16(bytes + 32) != block || data_size != size - 44 ||
        data_size % block != 0) {
        return std::nullopt;
    }
    std::vector<std::int16_t> out;
    for (std::uint64_t at = 44; at < size; at += block) {
        std::int16_t frame[2];
        for (std::uint32_t ch = 0; ch < channels; ++ch) {
            frame[ch] = bits == 8 ? static_cast<std::int16_t>((bytes[at + ch] - 128) * 256)
                                  : static_cast<std::int16_t>(load_le16(bytes + at + 2 * ch));
        }
        out.push_back(frame[0]);
        out.push_back(frame[channels - 1]);
    }
    return out;
}

// Input: a sound file as the game's loader gives it.
inline void fuzz_sound_open(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> levels = tamrel::read_lipsync_trailer(data, size);
    if (!levels.empty()) {
        check_sound_fuzz(levels.size() + 4 <= size, "the trailer lies inside the file");
        check_sound_fuzz(load_le16(data + size - 2) == tamrel::kLipsyncTrailerMarker, "the trailer's marker");
        check_sound_fuzz(load_le16(data + size - 4) == levels.size(), "the trailer's count");
        check_sound_fuzz(std::memcmp(levels.data(), data + size - 4 - levels.size(), levels.size()) == 0,
                         "the trailer's levels");
    }
    const std::size_t audio_length = levels.empty() ? size : size - levels.size() - 4;
    const tamrel::ClipBytes chosen = tamrel::select_clip_bytes(data, size, audio_length);
    check_sound_fuzz(chosen.offset <= size && chosen.length <= size - chosen.offset,
                     "the chosen bytes lie inside the file");

    // Never initialised: it opens and decodes clips, and plays nothing.
    static MixerAudioBackend backend;
    tamrel::SoundManager& sounds = tamrel::SoundManager::instance();
    sounds.set_backend(&backend);
    sounds.set_loader(
        [&](std::string_view) { return std::optional(std::vector<std::uint8_t>(data, data + size)); });
    const int slot = sounds.open("sound\\fuzz.wav", false);
    check_sound_fuzz(slot == (size == 0 ? -1 : 0), "a file opens into the first slot");
    if (slot >= 0) {
        check_sound_fuzz(sounds.slot(slot).levels == levels, "the slot keeps the trailer's levels");
        check_sound_fuzz(sounds.slot_bytes(slot).size() == size, "the slot keeps the file");
        const std::int32_t unheard_ms = sounds.slot(slot).unheard_length_ms;
        check_sound_fuzz(
            unheard_ms >= 0 && static_cast<std::uint64_t>(unheard_ms) * tamrel::kSlowestBytesPerSecond <=
                                   std::uint64_t{size} * 1000 + tamrel::kSlowestBytesPerSecond,
            "a sound nobody hears lasts no longer than its bytes could");
        if (AudioClip* clip = sounds.slot(slot).clip) {
            const AudioStreamSource* stream = MixerAudioBackend::stream_of(clip);
            check_sound_fuzz(stream != nullptr, "a clip has a decoder source");
            check_sound_fuzz(backend.length_ms(clip) >= 0, "a length is never negative");
            const std::vector<std::int16_t> pcm =
                render_source(*stream, kSoundFuzzOutput, kSoundFuzzMaxFrames);
            check_sound_fuzz(pcm.size() % 2 == 0 && pcm.size() / 2 <= kSoundFuzzMaxFrames,
                             "whole frames, capped");
            const std::uint8_t* handed = sounds.slot_bytes(slot).data() + chosen.offset;
            const auto expected = canonical_pcm_wav(handed, chosen.length);
            if (expected && expected->size() / 2 <= kSoundFuzzMaxFrames)
                check_sound_fuzz(pcm == *expected, "a plain PCM WAV plays back its own samples");
        }
    }
    sounds.stop_all();
    sounds.set_loader(nullptr);
    sounds.set_backend(nullptr);
}

}  // namespace velkoran::test
