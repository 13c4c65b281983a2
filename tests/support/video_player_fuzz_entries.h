#pragma once

// What the fuzz targets of the two families' video players do with one input: open a game video through
// the player and show its first pictures, with FFmpeg linked in (not loaded as the plugin) so the
// sanitizers see the decoding. The fuzzers and the corpus replays in the regular suite both call these, and
// both targets start from the same writer-made seeds. Header-only: whoever includes it links
// velkoran_tamrel_media, velkoran_vrlenk_media, velkoran_plugin_ffmpeg_video_code and the test support.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/video/ffmpeg_avi_backend.h"
#include "engines/tamrel/media/avi_player.h"
#include "engines/tamrel/media/sound_manager.h"
#include "engines/vrlenk/media/ffmpeg_video_backend.h"
#include "format_writers/avi_writer.h"
#include "format_writers/wav_writer.h"
#include "platform/file_system.h"
#include "support/encoded_audio_writer.h"
#include "support/fake_audio_backend.h"
#include "support/fake_graphics_backend.h"
#include "support/fuzz_corpus.h"
#include "support/fuzz_input.h"
#include "support/temp_dir.h"

namespace velkoran::test {

// Player updates per input after the first picture, and how far the sound clock moves between them.
inline constexpr int kFuzzVideoTicks = 4;
inline constexpr int kFuzzVideoTickMs = 70;
// A small window keeps the stretching cheap; the picture sizes still vary with the input.
inline constexpr int kFuzzVideoWindowWidth = 160;
inline constexpr int kFuzzVideoWindowHeight = 120;

inline std::unique_ptr<video::IAviBackend> linked_avi_decoder() {
    return std::make_unique<video::FfmpegAviBackend>();
}

inline bool within_video_picture_bound(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= video::kMaxVideoWidth && height <= video::kMaxVideoHeight;
}

// The first family's player over Data/video.avi of a fresh folder, a short WAV as its sound, a scripted
// sound clock and a small window; the sound manager is given back on destruction.
struct TamrelVideoRig {
    TamrelVideoRig(const std::uint8_t* data, std::size_t size, std::int32_t fullscreen) {
        VELKORAN_FUZZ_CHECK(disk::write_all(folder / "Data" / "video.avi", data, size));
        static const std::vector<std::uint8_t> sound =
            write_wav(std::vector<std::int16_t>(800, 0), {WavEncoding::Pcm16, 1, 8000});
        graphics.logical_w = graphics.output_w = kFuzzVideoWindowWidth;
        graphics.logical_h = graphics.output_h = kFuzzVideoWindowHeight;
        graphics.fullscreen = fullscreen;
        sounds.set_backend(&audio);
        sounds.set_loader([](std::string_view) { return std::optional(sound); });
        player.set_game_dir(folder);
        player.set_graphics(&graphics);
        player.set_sleeper([](int) {});
        player.set_backend_factory(linked_avi_decoder);
    }
    ~TamrelVideoRig() {
        player.stop();
        sounds.stop_all();
        sounds.set_backend(nullptr);
        sounds.set_loader(nullptr);
    }
    TamrelVideoRig(const TamrelVideoRig&) = delete;
    TamrelVideoRig& operator=(const TamrelVideoRig&) = delete;

    bool start() { return player.start("video.avi", "video.wav"); }

    const std::filesystem::path folder = fresh_fuzz_folder("tamrel_video");
    tamrel::SoundManager& sounds = tamrel::SoundManager::instance();
    FakeAudioBackend audio;
    FakeGraphicsBackend graphics;
    tamrel::AviPlayer player{sounds};
};

// Input: an AVI file, played by the first family's player; an input of odd length is shown fullscreen
// (stretched), an even one windowed (centred).
inline void fuzz_tamrel_video(const std::uint8_t* data, std::size_t size) {
    TamrelVideoRig rig(data, size, size % 2 != 0 ? FullscreenMode::Desktop : FullscreenMode::Windowed);
    tamrel::AviPlayer& player = rig.player;
    if (!rig.start()) {
        VELKORAN_FUZZ_CHECK(!player.playing() && rig.audio.opened.empty());
        return;
    }
    VELKORAN_FUZZ_CHECK(player.playing());
    VELKORAN_FUZZ_CHECK(within_video_picture_bound(player.width(), player.height()));
    const std::size_t frame_bytes =
        static_cast<std::size_t>(player.width()) * static_cast<std::size_t>(player.height()) * 4;
    for (int i = 0; i < kFuzzVideoTicks && player.tick(); ++i) {
        if (player.frame_ready()) VELKORAN_FUZZ_CHECK(player.frame().size() == frame_bytes);
        rig.audio.now_ms += kFuzzVideoTickMs;
    }
    player.stop();
    VELKORAN_FUZZ_CHECK(!player.playing());
}

// Input: an AVI file, played by the second family's video backend: its first picture and soundtrack, then
// the pictures that follow the sound clock.
inline void fuzz_vrlenk_video(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path path = fresh_fuzz_folder("vrlenk_video") / "VIDEO.AVI";
    VELKORAN_FUZZ_CHECK(disk::write_all(path, data, size));
    FakeAudioBackend audio;
    FakeGraphicsBackend graphics;
    graphics.logical_w = graphics.output_w = kFuzzVideoWindowWidth;
    graphics.logical_h = graphics.output_h = kFuzzVideoWindowHeight;
    vrlenk::FfmpegVideoBackend video(&graphics, &audio, linked_avi_decoder);
    if (!video.Play(path.string())) {
        VELKORAN_FUZZ_CHECK(!video.IsPlaying() && audio.opened.empty());
        return;
    }
    VELKORAN_FUZZ_CHECK(video.IsPlaying() && video.LastFrame() == 0);
    const std::size_t pixels = video.Picture().size();
    VELKORAN_FUZZ_CHECK(pixels > 0 && pixels <= static_cast<std::size_t>(video::kMaxVideoWidth) *
                                                    static_cast<std::size_t>(video::kMaxVideoHeight));
    for (int i = 0; i < kFuzzVideoTicks && video.IsPlaying(); ++i) {
        video.Update();
        if (video.IsPlaying()) VELKORAN_FUZZ_CHECK(video.Picture().size() == pixels);
        audio.now_ms += kFuzzVideoTickMs;
    }
    video.Stop();
    VELKORAN_FUZZ_CHECK(!video.IsPlaying() && video.Voice() == 0);
    for (const FakeAudioBackend::Opened& clip : audio.opened)
        VELKORAN_FUZZ_CHECK(clip.closed);
}

inline std::vector<std::uint8_t> avi_seed(const AviSpec& spec) {
    TempDir dir("velkoran-seeds");
    const std::filesystem::path path = dir / "seed.avi";
    if (!write_avi(path, spec)) return {};
    return disk::read_all(path).value_or(std::vector<std::uint8_t>{});
}

// Seeds of both players: a good small file of each codec the writers make, and the shapes that trouble a
// player: headers claiming huge pictures, a playlist named .avi, codecs off the accepted list, a long
// soundtrack, truncated and garbled files.
inline FuzzSeeds video_player_seeds() {
    FuzzSeeds seeds;
    struct Good {
        const char* name;
        AviVideoCodec video;
        AviAudioCodec audio;
        int width, height, channels;
    };
    const Good kinds[] = {
        {"raw_silent", AviVideoCodec::RawVideo, AviAudioCodec::None, 16, 12, 1},
        {"raw_pcm8_stereo", AviVideoCodec::RawVideo, AviAudioCodec::PcmU8, 8, 6, 2},
        {"msvideo1_pcm16", AviVideoCodec::MsVideo1, AviAudioCodec::PcmS16, 16, 16, 1},
        {"cinepak_ima_adpcm", AviVideoCodec::Cinepak, AviAudioCodec::ImaAdpcm, 16, 16, 1},
        {"mjpeg_ms_adpcm_odd_size", AviVideoCodec::Mjpeg, AviAudioCodec::MsAdpcm, 15, 9, 2},
        {"raw_float_sound", AviVideoCodec::RawVideo, AviAudioCodec::PcmF32, 8, 8, 1},
        {"mjpeg_mp3", AviVideoCodec::Mjpeg, AviAudioCodec::Mp3, 16, 16, 1},
    };
    for (const Good& kind : kinds) {
        if (kind.audio == AviAudioCodec::Mp3 && !has_mp3_encoder()) continue;
        AviSpec spec;
        spec.video = kind.video;
        spec.audio = kind.audio;
        spec.width = kind.width;
        spec.height = kind.height;
        spec.frames = 3;
        spec.audio_rate = kind.audio == AviAudioCodec::Mp3 ? 22050 : 8000;
        spec.audio_channels = kind.channels;
        seeds[kind.name] = avi_seed(spec);
    }

    for (const int claimed : {8192, 16000}) {
        AviSpec spec;
        spec.width = 64;
        spec.height = 48;
        spec.claimed_width = claimed;
        spec.claimed_height = claimed;
        spec.frames = 2;
        spec.audio = AviAudioCodec::PcmS16;
        spec.audio_rate = 8000;
        seeds["claims_" + std::to_string(claimed)] = avi_seed(spec);
    }
    seeds["hls_playlist"] =
        fuzz_bytes("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nvideo.avi\n#EXT-X-ENDLIST\n");
    AviSpec ffv1;
    ffv1.video = AviVideoCodec::Ffv1;
    ffv1.width = 16;
    ffv1.height = 12;
    ffv1.frames = 2;
    seeds["ffv1"] = avi_seed(ffv1);
    if (has_flac_encoder()) {
        AviSpec flac;
        flac.width = 8;
        flac.height = 8;
        flac.frames = 2;
        flac.audio = AviAudioCodec::Flac;
        flac.audio_rate = 8000;
        seeds["flac_sound"] = avi_seed(flac);
    }

    // One picture a second under 20 s of 8-bit sound: the soundtrack is most of the file.
    AviSpec long_sound;
    long_sound.width = 8;
    long_sound.height = 8;
    long_sound.fps = 1;
    long_sound.frames = 20;
    long_sound.audio = AviAudioCodec::PcmU8;
    long_sound.audio_rate = 8000;
    seeds["long_pcm_sound"] = avi_seed(long_sound);

    AviSpec whole;
    whole.video = AviVideoCodec::MsVideo1;
    whole.audio = AviAudioCodec::ImaAdpcm;
    whole.width = 16;
    whole.height = 16;
    whole.frames = 4;
    whole.audio_rate = 8000;
    const std::vector<std::uint8_t> good = avi_seed(whole);
    seeds["truncated_in_headers"] = {good.begin(),
                                     good.begin() + static_cast<std::ptrdiff_t>(good.size() / 16)};
    seeds["truncated_in_frames"] = {good.begin(),
                                    good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)};
    // Every seventh byte past the headers flipped: packets whose sizes and contents are wrong.
    std::vector<std::uint8_t> garbled = good;
    for (std::size_t i = garbled.size() / 8; i < garbled.size(); i += 7)
        garbled[i] ^= 0x5A;
    seeds["garbled"] = garbled;
    return seeds;
}

// Whether a player plays the seed of that name: the good ones play, the hostile ones are refused at the
// start; none for the damaged ones, whose fate is the decoder's business.
inline std::optional<bool> video_seed_plays(const std::string& name) {
    if (name == "garbled" || name == "truncated_in_frames") return std::nullopt;
    for (const char* refused :
         {"claims_8192", "claims_16000", "hls_playlist", "ffv1", "flac_sound", "truncated_in_headers"})
        if (name == refused) return false;
    return true;
}

}  // namespace velkoran::test
