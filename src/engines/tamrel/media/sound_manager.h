#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/audio/audio_backend.h"

namespace tamrel {

// What of a sound file's bytes the audio backend gets: a RIFF/WAVE wrapper around an Ogg or MPEG
// layer 3 stream is cut down to its "data" chunk; anything else goes whole, up to `audio_length`
// (the bytes before the lip-sync trailer).
struct ClipBytes {
    std::size_t offset = 0;
    std::size_t length = 0;
};
ClipBytes select_clip_bytes(const std::uint8_t* bytes, std::size_t size, std::size_t audio_length);

// Sound names are compared as the resource layer does: ASCII case folded, and '/' taken as '\'.
bool same_sound_name(std::string_view a, std::string_view b);

// 0 speech, 1 effect: an effect's base name (after the last separator) starts with "ef".
int sound_kind(std::string_view name);

// Plays the first family's sounds by name from a fixed pool of slots. One per process (instance());
// the engine installs the backend and the hooks. Runs on the main thread, or on the script thread while
// the main thread waits; takes no locks.
class SoundManager {
  public:
    static constexpr int kSlotCount = 20;
    static constexpr int kDefaultSampleRate = 44100;
    static constexpr int kDefaultVolume = 128;
    // Names that may count as playing at once: the sounds of the slots and those whose files could not be
    // opened (a looped one plays on until stopped). Far above a real game's; every lookup walks the list,
    // so a script asking for one new name after another must not make it long.
    static constexpr std::size_t kMaxPlayingNames = 1024;

    using Loader = std::function<std::optional<std::vector<std::uint8_t>>(std::string_view)>;
    using VolumeSource = std::function<int(int kind)>;
    using NameHook = std::function<void(std::string_view)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    struct Slot {
        std::string name;  // empty: free
        std::vector<std::uint8_t> levels;
        bool loop = false;
        bool paused = false;
        std::int32_t clock_ms = 0;
        std::chrono::steady_clock::time_point clock_stamp{};
        bool started = false;
        velkoran::AudioClip* clip = nullptr;
        std::int32_t voice = 0;
        // How long the sound lasts by its bytes: a sound nobody hears ends on the slot clock after it.
        std::int32_t unheard_length_ms = 0;
        std::atomic<bool> finished{false};  // also set by the backend's end callback, on its thread
    };

    static SoundManager& instance();

    SoundManager();
    SoundManager(const SoundManager&) = delete;
    SoundManager& operator=(const SoundManager&) = delete;

    void set_backend(velkoran::IAudioBackend* backend) { backend_ = backend; }
    velkoran::IAudioBackend* backend() const { return backend_; }
    void set_loader(Loader loader) { loader_ = std::move(loader); }
    void set_release_hook(NameHook hook) { release_hook_ = std::move(hook); }
    void set_volume_source(VolumeSource source) { volume_source_ = std::move(source); }
    void set_play_hook(NameHook hook) { play_hook_ = std::move(hook); }
    void set_pause_hook(NameHook hook) { pause_hook_ = std::move(hook); }
    // Time source of the slot clocks; the steady clock unless a test scripts one.
    void set_clock(Clock clock);
    std::chrono::steady_clock::time_point now() const { return clock_(); }
    void set_sample_rate(int rate) { sample_rate_ = rate > 0 ? rate : kDefaultSampleRate; }
    int sample_rate() const { return sample_rate_; }

    // Opens the sound into a free slot: its index, or -1.
    int open(std::string_view name, bool loop);
    // Starts the sound, opening it when needed; a sound that is still playing starts again from its
    // beginning. A new name while kMaxPlayingNames are playing is not played (a warning says so).
    void play(std::string_view name, bool loop);
    // Stops it at once; its slot is freed by the next reap_finished.
    void stop(std::string_view name);
    bool is_playing(std::string_view name) const;
    // A sound that ends by itself is playing: its end, seen by reap_finished, clears its subtitle.
    bool plays_to_end() const;
    void set_volume(std::string_view name, int volume);
    void set_paused_by_path(std::string_view name, bool paused);
    // Playing position in milliseconds, or -1. A sound that plays without a voice (nobody hears it)
    // answers its slot clock.
    int position_ms(std::string_view name);
    // The sound keeps time until its end: it is heard, or plays silently for a length its bytes told. A
    // sound that is not (its file unread, its length unknown) ends at the next reap_finished.
    bool keeps_time(std::string_view name) const;
    bool is_paused(std::string_view name) const { return contains_name(paused_, name); }
    // Level 0..3 of the sound that drives the mouth animation.
    int lipsync_level();
    // Closes every slot whose sound has ended; once per frame. A sound that is not heard (no audio device,
    // a file the backend refused, no voice) and does not loop ends on its slot clock after the length its
    // bytes tell, at once when they do not; a sound whose file could not be opened ends here too.
    void reap_finished();
    void stop_all();
    void close_slot(int index);

    // The sound files' bytes and lip-sync levels the slots hold.
    std::uint64_t held_bytes() const;

    // For diagnostics and tests.
    const Slot& slot(int index) const { return slots_[static_cast<std::size_t>(index)]; }
    const std::vector<std::uint8_t>& slot_bytes(int index) const {
        return file_bytes_[static_cast<std::size_t>(index)];
    }
    int find_slot(std::string_view name) const;
    int lipsync_slot() const { return lipsync_slot_; }
    const std::vector<std::string>& playing() const { return playing_; }
    const std::vector<std::string>& paused() const { return paused_; }

  private:
    static void on_clip_end(void* user);
    void advance_clock(Slot& slot);
    bool unheard_ended(Slot& slot);
    static void remove_name(std::vector<std::string>& list, std::string_view name);
    static bool contains_name(const std::vector<std::string>& list, std::string_view name);

    velkoran::IAudioBackend* backend_ = nullptr;
    Loader loader_;
    VolumeSource volume_source_;
    NameHook release_hook_;
    NameHook play_hook_;
    NameHook pause_hook_;
    std::array<Slot, kSlotCount> slots_{};
    std::array<std::vector<std::uint8_t>, kSlotCount> file_bytes_{};
    std::int32_t lipsync_slot_ = -1;
    std::int32_t sample_rate_ = kDefaultSampleRate;
    std::vector<std::string> playing_;
    std::vector<std::string> paused_;
    // Playing names without a slot (their file could not be opened), not looped: they end at the next reap.
    std::vector<std::string> unopened_;
    Clock clock_;
};

}  // namespace tamrel
