/*
 * Gives the engine's sounds to the platform audio backend, one table slot per sound. PlayWave
 * checks the block and the room left, wraps the PCM in a WAV image, opens it as a clip, plays it
 * and appends the slot. Room first reaps the slots whose voice has ended. Remove closes a clip
 * before freeing its image and moves the later slots down. Stop and Reap shift the script wave's
 * handle to match.
 */
#include "engines/vrlenk/media/platform_audio_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engines/vrlenk/data/sound_archive.h"

namespace vrlenk {

namespace {

void PutU16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void PutU32(std::uint8_t* p, std::uint32_t v) {
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

}  // namespace

PlatformAudioBackend::~PlatformAudioBackend() {
    if (audio_ == nullptr) return;
    for (int i = 0; i < count_; ++i) {
        Slot& slot = slots_[static_cast<std::size_t>(i)];
        if (slot.clip == nullptr) continue;
        audio_->stop(slot.clip);
        audio_->close_clip(slot.clip);
        slot.clip = nullptr;
    }
}

bool PlatformAudioBackend::Init() {
    init_failed_ = audio_ == nullptr || !audio_->init(true, kSampleRate, kSlotCount);
    return !init_failed_;
}

void PlatformAudioBackend::Shutdown() {
    StopAll();
    if (audio_ != nullptr) audio_->shutdown();
}

// Example: volume -1000 at level 4 gives -1000 - 9000 * 0.0625 * 4 = -3250. At volume 0, level 6
// gives -625 and level 1 gives -4375. Levels below 0 give values below -10000, which LinearVolume
// turns into 0.
int PlatformAudioBackend::EffectiveAttenuation(int volume, int level) {
    if (level == 0) return -10000;
    if (level >= 7) return volume;
    const double v = volume;
    return static_cast<int>(std::trunc(v - (v + 10000.0) * 0.125 * 0.5 * (8 - level)));
}

// Hundredths of a decibel to an amplitude ratio (10^(dB/20)) scaled to 0-255 and rounded. Example:
// -600 gives 0.501 * 255 + 0.5, truncated to 128; -2000 gives 26. Anything under -9999 is silent.
int PlatformAudioBackend::LinearVolume(int attenuation) {
    if (attenuation < -9999) return 0;
    if (attenuation >= 0) return 255;
    const double gain = std::pow(10.0, attenuation / 100.0 / 20.0) * 255.0 + 0.5;
    return std::clamp(static_cast<int>(std::trunc(gain)), 0, 255);
}

float PlatformAudioBackend::PanPosition(int pan) {
    return std::clamp(static_cast<float>(pan) / 10000.0f, -1.0f, 1.0f);
}

// RIFF/WAVE header of 44 bytes (PCM, mono, 22050 Hz, 16-bit), then the PCM unchanged.
std::vector<std::uint8_t> PlatformAudioBackend::MakeWavImage(const std::uint8_t* data, std::uint32_t size) {
    // Offsets 4 and 40 hold the file size less 8 (size + 36) and the data size. The byte rate is 2
    // * 22050 and the block alignment is 2, for one 16-bit channel.
    std::vector<std::uint8_t> image(kWavHeaderBytes + size);
    std::uint8_t* p = image.data();
    std::memcpy(p, "RIFF", 4);
    PutU32(p + 4, size + 36);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    PutU32(p + 16, 16);
    PutU16(p + 20, 1);
    PutU16(p + 22, 1);
    PutU32(p + 24, kSampleRate);
    PutU32(p + 28, 2 * kSampleRate);
    PutU16(p + 32, 2);
    PutU16(p + 34, 16);
    std::memcpy(p + 36, "data", 4);
    PutU32(p + 40, size);
    if (size != 0) std::memcpy(p + kWavHeaderBytes, data, size);
    return image;
}

int PlatformAudioBackend::PlayWave(const std::uint8_t* data, std::uint32_t size, int volume, int pan) {
    // A block under 2 bytes holds no whole 16-bit sample.
    if (audio_ == nullptr || data == nullptr || size < 2) return 0;
    if (size > kSoundEntryBytes) return 0;
    const int attenuation = EffectiveAttenuation(volume, level_);
    // Room reaps the ended sounds first, so a free slot at count_ is certain below.
    if (!Room(kWavHeaderBytes + size)) return 0;

    std::vector<std::uint8_t> image = MakeWavImage(data, size);
    velkoran::AudioClip* clip =
        audio_->open_clip(image.data(), static_cast<std::uint32_t>(image.size()), false, nullptr, nullptr);
    if (clip == nullptr) return 0;
    // Voice 0 means the clip did not start, so the clip is closed here and no slot is taken.
    const int voice = audio_->play(clip, LinearVolume(attenuation));
    if (voice == 0) {
        audio_->close_clip(clip);
        return 0;
    }
    audio_->set_pan(voice, PanPosition(pan));

    Slot& slot = slots_[static_cast<std::size_t>(count_)];
    slot.clip = clip;
    slot.voice = voice;
    slot.image = std::move(image);  // the buffer moves, its address stays what the clip reads
    // The handle is the new slot's 1-based position, which is the new count.
    return ++count_;
}

bool PlatformAudioBackend::Takes(std::uint32_t size) {
    if (audio_ == nullptr || init_failed_ || size < 2 || size > kSoundEntryBytes) return false;
    return Room(kWavHeaderBytes + size);
}

bool PlatformAudioBackend::Room(std::size_t image_bytes) {
    Reap();
    if (count_ >= kSlotCount) return false;
    std::size_t held = image_bytes;
    for (int i = 0; i < count_; ++i)
        held += slots_[static_cast<std::size_t>(i)].image.size();
    return held <= kPlayingBytes;
}

bool PlatformAudioBackend::IsPlaying(int handle) {
    if (audio_ == nullptr || handle < 1 || handle > count_) return false;
    return audio_->is_playing(slots_[static_cast<std::size_t>(handle - 1)].voice);
}

void PlatformAudioBackend::Stop(int handle) {
    // The script wave is cleared even when the handle is out of range. A sound stopped below it
    // moves the script wave down one place, as Remove shifts the table.
    if (handle == script_wave_) script_wave_ = 0;
    if (handle < 1 || handle > count_) return;
    if (handle < script_wave_) --script_wave_;
    Remove(handle - 1);
}

void PlatformAudioBackend::StopAll() {
    while (count_ > 0)
        Remove(count_ - 1);
    script_wave_ = 0;
}

int PlatformAudioBackend::VoiceOf(int handle) const {
    if (handle < 1 || handle > count_) return 0;
    return slots_[static_cast<std::size_t>(handle - 1)].voice;
}

void PlatformAudioBackend::Remove(int index) {
    Slot& removed = slots_[static_cast<std::size_t>(index)];
    if (removed.clip != nullptr && audio_ != nullptr) {
        audio_->stop(removed.clip);
        audio_->close_clip(removed.clip);
    }
    // Only now that its clip is closed may the image go.
    std::vector<std::uint8_t>().swap(removed.image);
    // Later slots move down one place, so every handle above the removed one drops by 1. The last
    // slot is reset so it holds no stale clip.
    for (int i = index; i + 1 < count_; ++i)
        slots_[static_cast<std::size_t>(i)] = std::move(slots_[static_cast<std::size_t>(i + 1)]);
    slots_[static_cast<std::size_t>(count_ - 1)] = Slot{};
    --count_;
}

void PlatformAudioBackend::Reap() {
    // It is called only from Room, after its callers have checked that audio_ is not null. After a
    // Remove, i is not advanced, since the next slot has moved into it.
    for (int i = 0; i < count_;) {
        if (audio_->is_playing(slots_[static_cast<std::size_t>(i)].voice)) {
            ++i;
            continue;
        }
        const int handle = i + 1;
        if (script_wave_ == handle) {
            script_wave_ = 0;
        } else if (script_wave_ > handle) {
            --script_wave_;
        }
        Remove(i);
    }
}

}  // namespace vrlenk
