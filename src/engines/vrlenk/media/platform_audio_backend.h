#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "backends/audio/audio_backend.h"
#include "engines/vrlenk/media/audio_backend.h"

namespace vrlenk {

// The second family's audio on the platform's audio backend. Each sound is wrapped into an in-memory WAV
// image (44-byte header: PCM, one channel, 22050 Hz, 16 bits) opened as a clip. Up to 45 sounds play at
// once, holding at most kPlayingBytes of WAV images together (a sound past that does not start), kept in a
// table in the order they were started; a handle is the 1-based position in that table.
// Sounds that have ended are reaped at the next PlayWave and later sounds move down, so their handles
// change; only the script wave's handle is corrected. Main thread only. The platform backend must outlive
// the adapter.
class PlatformAudioBackend final : public IAudioBackend {
  public:
    static constexpr int kSlotCount = 45;
    static constexpr int kSampleRate = 22050;
    static constexpr std::size_t kWavHeaderBytes = 44;
    // What the sounds playing at once may hold together: four of the largest a game plays, several minutes
    // of the games' own sounds.
    static constexpr std::size_t kPlayingBytes = std::size_t{64} << 20;

    // `audio` may be null: then nothing ever plays.
    explicit PlatformAudioBackend(velkoran::IAudioBackend* audio) : audio_(audio) {}
    // Stops and closes every clip before its WAV image is freed, since the mixer may still be reading it.
    ~PlatformAudioBackend() override;
    PlatformAudioBackend(const PlatformAudioBackend&) = delete;
    PlatformAudioBackend& operator=(const PlatformAudioBackend&) = delete;

    // The platform backend's init(audible, 22050, 45); false without one. After a failed Init no sound
    // is taken.
    bool Init() override;
    void Shutdown() override;
    int PlayWave(const std::uint8_t* data, std::uint32_t size, int volume, int pan) override;
    // A platform backend, no failed Init, a size PlayWave plays, a free slot and room within
    // kPlayingBytes (once the sounds that ended are reaped).
    bool Takes(std::uint32_t size) override;
    bool IsPlaying(int handle) override;
    void Stop(int handle) override;
    void StopAll() override;
    void SetScriptWave(int handle) override { script_wave_ = handle; }
    int ScriptWave() const override { return script_wave_; }
    void SetLevel(int level) override { level_ = level; }
    int Level() const override { return level_; }

    // Sounds in the table (handles 1 to Count()).
    int Count() const { return count_; }
    // The platform voice of a handle, 0 when the handle is not in use.
    int VoiceOf(int handle) const;

    // The attenuation (hundredths of a decibel) a volume gets at a level: level 0 silences, levels up to
    // 6 move it one sixteenth of the way towards -10000 per step below 7, levels 7 and above keep it.
    static int EffectiveAttenuation(int volume, int level);
    // An attenuation as the platform's 0-255 volume.
    static int LinearVolume(int attenuation);
    // A pan of -10000..10000 as the platform's -1..1, clamped.
    static float PanPosition(int pan);
    // The WAV image of a PCM block.
    static std::vector<std::uint8_t> MakeWavImage(const std::uint8_t* data, std::uint32_t size);

  private:
    struct Slot {
        velkoran::AudioClip* clip = nullptr;
        int voice = 0;
        std::vector<std::uint8_t> image;  // the bytes the clip plays from
    };

    void Remove(int index);
    void Reap();
    // Whether the table, reaped, has room for a WAV image of `image_bytes`.
    bool Room(std::size_t image_bytes);

    velkoran::IAudioBackend* audio_;
    std::array<Slot, kSlotCount> slots_{};
    int count_ = 0;
    int script_wave_ = 0;
    int level_ = 7;
    bool init_failed_ = false;
};

}  // namespace vrlenk
