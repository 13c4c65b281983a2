#pragma once

#include <cstdint>

// How the second family's engine plays sounds, in the conventions of the games' own platform: sounds are
// raw PCM blocks (16-bit signed, mono, 22050 Hz), volumes are attenuations in hundredths of a decibel (0
// full, -10000 silent), pans run from -10000 (left) to 10000 (right), and a playing sound is known by a
// small integer handle (0: none). A global volume level scales everything: 0 silences, 7 and above leave
// volumes as they are.
namespace vrlenk {

class IAudioBackend {
  public:
    virtual ~IAudioBackend() = default;

    virtual bool Init() = 0;
    // Stops every sound and the platform's mixer.
    virtual void Shutdown() = 0;
    // Plays a copy of the PCM block; the handle, or 0 when nothing plays (as for a block larger than
    // kSoundEntryBytes: every playing sound keeps its copy).
    virtual int PlayWave(const std::uint8_t* data, std::uint32_t size, int volume, int pan) = 0;
    // Whether a block of `size` bytes would start playing now; asked before a block is read from a file,
    // so one that could not play is not read.
    virtual bool Takes(std::uint32_t size) {
        (void)size;
        return true;
    }
    virtual bool IsPlaying(int handle) = 0;
    virtual void Stop(int handle) = 0;
    virtual void StopAll() = 0;
    // The current script wave, the one handle kept correct when handles shift.
    virtual void SetScriptWave(int handle) = 0;
    virtual int ScriptWave() const = 0;
    virtual void SetLevel(int level) = 0;
    virtual int Level() const = 0;
};

}  // namespace vrlenk
