/*
 * Keeps a fixed pool of slots, each holding a named sound's file bytes, its lip-sync levels, its
 * backend clip and voice, and a slot clock used when there is no voice. Beside the slots, the name
 * lists playing_, paused_ and unopened_ hold what the game has asked for, whether or not a slot or
 * backend exists. play opens a slot through the loader on a name's first use, and stop and
 * close_slot give slots back. reap_finished closes slots whose sound ended: by the end callback,
 * by the backend's voice stopping, or by the slot clock passing the length read from the bytes.
 * Names match without case, with '/' equal to '\'.
 */
#include "engines/tamrel/media/sound_manager.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "engines/tamrel/media/lipsync.h"
#include "engines/tamrel/media/sound_length.h"
#include "platform/ascii.h"
#include "platform/byte_reader.h"
#include "platform/log.h"

namespace tamrel {

using velkoran::log;
using velkoran::LogLevel;

namespace {

constexpr std::uint16_t kFormatMpegLayer3 = 85;

// Makes "Sfx/Door.WAV" and "sfx\door.wav" compare equal.
char fold(char c) {
    return c == '/' ? '\\' : velkoran::ascii_lower(c);
}

// Clamped because a %.*s precision is an int.
int length_of(std::string_view name) {
    return static_cast<int>(std::min<std::size_t>(name.size(), 0x7fffffff));
}

}  // namespace

// Only a RIFF/WAVE file whose data chunk starts with an Ogg page, or whose format tag is 85, hands
// the backend the data chunk alone, cut at the file's end. For example, a "data" chunk at 36
// claiming 1000 bytes in a 600-byte file gives offset 44 and length 556. Any other file goes whole
// up to audio_length, with its trailer left out.
ClipBytes select_clip_bytes(const std::uint8_t* bytes, std::size_t size, std::size_t audio_length) {
    const ClipBytes whole{0, std::min(audio_length, size)};
    if (bytes == nullptr || size <= 11 || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0) {
        return whole;
    }
    std::uint16_t format_tag = 0;
    std::uint64_t offset = 12;
    // Chunks are walked without pad bytes. The 64-bit offset lets a chunk size near 4 GiB end the
    // walk instead of wrapping.
    while (offset + 8 <= size) {
        const std::uint8_t* header = bytes + offset;
        const std::uint64_t chunk_size = velkoran::load_le32(header + 4);
        const std::uint64_t data = offset + 8;
        if (std::memcmp(header, "fmt ", 4) == 0 && data + 2 <= size) {
            format_tag = velkoran::load_le16(bytes + data);
        } else if (std::memcmp(header, "data", 4) == 0) {
            const std::uint64_t left = size - data;
            const bool ogg = left >= 4 && std::memcmp(bytes + data, "OggS", 4) == 0;
            if (!ogg && format_tag != kFormatMpegLayer3) return whole;
            return ClipBytes{static_cast<std::size_t>(data),
                             static_cast<std::size_t>(std::min(chunk_size, left))};
        }
        offset = data + chunk_size;
    }
    return whole;
}

bool same_sound_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Kind 1 is a base name beginning with lower-case "ef", as in "snd\efDoor.wav". The kind picks the
// volume asked of volume_source_.
int sound_kind(std::string_view name) {
    const std::size_t separator = name.find_last_of("\\/");
    const std::string_view base = separator == std::string_view::npos ? name : name.substr(separator + 1);
    return base.size() >= 2 && base[0] == 'e' && base[1] == 'f' ? 1 : 0;
}

SoundManager& SoundManager::instance() {
    static SoundManager manager;
    return manager;
}

SoundManager::SoundManager() : clock_([] { return std::chrono::steady_clock::now(); }) {}

// An empty clock puts the steady clock back.
void SoundManager::set_clock(Clock clock) {
    if (clock) {
        clock_ = std::move(clock);
    } else {
        clock_ = [] { return std::chrono::steady_clock::now(); };
    }
}

int SoundManager::find_slot(std::string_view name) const {
    for (int i = 0; i < kSlotCount; ++i) {
        if (same_sound_name(slots_[static_cast<std::size_t>(i)].name, name)) return i;
    }
    return -1;
}

bool SoundManager::contains_name(const std::vector<std::string>& list, std::string_view name) {
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& entry) { return same_sound_name(entry, name); });
}

void SoundManager::remove_name(std::vector<std::string>& list, std::string_view name) {
    // The name may live in the list itself; compare against a copy.
    const std::string key(name);
    std::erase_if(list, [&](const std::string& entry) { return same_sound_name(entry, key); });
}

// Called by the backend when a clip ends, with the slot index as user data. It only raises the
// atomic flag on a slot of instance(); reap_finished then closes that slot.
void SoundManager::on_clip_end(void* user) {
    const auto index = reinterpret_cast<std::intptr_t>(user);
    if (index < 0 || index >= kSlotCount) return;
    instance().slots_[static_cast<std::size_t>(index)].finished.store(true, std::memory_order_relaxed);
}

// Takes the lowest free slot, one with an empty name. Returns -1 without a loader, with the pool
// full, or for a file that does not load or is empty. audio_length leaves out the levels and their
// 4 trailer bytes, so a 1000-byte file with 10 level bytes has 986 bytes of audio.
int SoundManager::open(std::string_view name, bool loop) {
    if (!loader_) return -1;
    int index = -1;
    for (int i = 0; i < kSlotCount; ++i) {
        if (slots_[static_cast<std::size_t>(i)].name.empty()) {
            index = i;
            break;
        }
    }
    if (index < 0) {
        log(LogLevel::Warning, "SoundManager: no free slot for %.*s (pool of %d exhausted)", length_of(name),
            name.data(), kSlotCount);
        return -1;
    }
    std::optional<std::vector<std::uint8_t>> loaded = loader_(name);
    if (!loaded || loaded->empty()) {
        log(LogLevel::Warning, "SoundManager: failed to open %.*s", length_of(name), name.data());
        return -1;
    }
    std::vector<std::uint8_t>& bytes = *loaded;
    std::vector<std::uint8_t> levels = read_lipsync_trailer(bytes.data(), bytes.size());
    const std::size_t audio_length = levels.empty() ? bytes.size() : bytes.size() - (levels.size() + 4);

    Slot& slot = slots_[static_cast<std::size_t>(index)];
    slot.name.assign(name);
    slot.loop = loop;
    slot.paused = false;
    slot.clock_ms = 0;
    slot.started = false;
    slot.clip = nullptr;
    slot.voice = 0;
    // Read before the bytes move away. It is 0 when the bytes do not tell, which keeps_time and
    // unheard_ended treat as no length.
    slot.unheard_length_ms =
        sound_length_ms(std::span(bytes.data(), audio_length), levels, sample_rate_).value_or(0);
    slot.finished.store(false, std::memory_order_relaxed);

    if (backend_ != nullptr) {
        const ClipBytes chosen = select_clip_bytes(bytes.data(), bytes.size(), audio_length);
        // The bytes move into the slot below without reallocating, so the clip's view stays valid.
        slot.clip = backend_->open_clip(
            bytes.data() + chosen.offset, static_cast<std::uint32_t>(chosen.length), loop,
            &SoundManager::on_clip_end, reinterpret_cast<void*>(static_cast<std::intptr_t>(index)));
        // With the sound off (no device, no mixer) the backend has said so once; each sound then plays
        // silently without a line of its own, however often the game asks for it.
        if (slot.clip == nullptr && backend_->is_initialized()) {
            log(LogLevel::Warning, "SoundManager: backend open_stream failed for %.*s", length_of(name),
                name.data());
        }
    }
    file_bytes_[static_cast<std::size_t>(index)] = std::move(bytes);
    slot.levels = std::move(levels);
    if (release_hook_) release_hook_(slot.name);
    // The latest opened sound that has levels drives lip-sync.
    if (!slot.levels.empty()) lipsync_slot_ = index;
    return index;
}

// A name not already listed is refused once kMaxPlayingNames names are playing; a listed one may
// restart. A sound already in a slot reuses it, so loop reaches open only on a first play and is
// set on the slot below.
void SoundManager::play(std::string_view name, bool loop) {
    if (name.empty()) return;
    const std::string key(name);
    if (playing_.size() >= kMaxPlayingNames && !contains_name(playing_, key)) {
        log(LogLevel::Warning, "SoundManager: %zu sounds are playing already: %.*s not played", playing_.size(),
            length_of(key), key.data());
        return;
    }
    int index = find_slot(key);
    if (index < 0) index = open(key, loop);
    if (index >= 0) {
        Slot& slot = slots_[static_cast<std::size_t>(index)];
        if (backend_ != nullptr && slot.clip != nullptr) {
            // A sound asked for again while it still plays starts over, so its slot clock, its lip-sync
            // and what is heard agree, and two copies never overlap.
            if (slot.voice != 0) backend_->stop(slot.clip);
            // The volume comes from volume_source_ by the name's kind, else kDefaultVolume.
            // set_volume can change it afterwards.
            const int volume = volume_source_ ? volume_source_(sound_kind(key)) : kDefaultVolume;
            slot.voice = backend_->play(slot.clip, volume);
            slot.finished.store(false, std::memory_order_relaxed);
            if (slot.voice == 0)
                log(LogLevel::Warning, "SoundManager: failed to play %.*s", length_of(key), key.data());
        }
        // The slot clock restarts at 0 whether or not a voice plays, so a silent sound's position
        // and lip-sync still run.
        slot.paused = false;
        slot.loop = loop;
        slot.clock_ms = 0;
        slot.started = true;
        slot.clock_stamp = clock_();
        if (!slot.levels.empty()) lipsync_slot_ = index;
        if (play_hook_) play_hook_(key);
    }
    // A one-shot name that found no slot goes to unopened_, which keeps it listed as playing until
    // the next reap_finished drops it. A looped one stays listed until it is stopped.
    remove_name(unopened_, key);
    if (index < 0 && !loop) unopened_.push_back(key);
    if (!contains_name(playing_, key)) playing_.push_back(key);
    remove_name(paused_, key);
}

// A slot without a voice is closed at once. A voiced one is stopped and flagged finished, so the
// next reap_finished closes it and frees its bytes. Either way, the name leaves every list.
void SoundManager::stop(std::string_view name) {
    if (name.empty()) return;
    const std::string key(name);
    const int index = find_slot(key);
    if (index >= 0) {
        Slot& slot = slots_[static_cast<std::size_t>(index)];
        // A sound without a voice has nothing to fade out; its slot is free at once, with a backend or
        // without one.
        if (slot.voice == 0) {
            close_slot(index);
        } else if (backend_ != nullptr) {
            if (slot.clip != nullptr) backend_->stop(slot.clip);
            slot.finished.store(true, std::memory_order_relaxed);
        }
        slot.started = false;
        slot.paused = false;
        slot.clock_ms = 0;
        if (lipsync_slot_ == index) lipsync_slot_ = -1;
    }
    remove_name(playing_, key);
    remove_name(paused_, key);
    remove_name(unopened_, key);
}

bool SoundManager::is_playing(std::string_view name) const {
    return !name.empty() && contains_name(playing_, name);
}

// Reaches only a slot with a voice. The level is not kept, and a later play takes its volume anew.
void SoundManager::set_volume(std::string_view name, int volume) {
    const int index = find_slot(name);
    if (index < 0) return;
    const Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (backend_ != nullptr && slot.voice != 0) backend_->set_volume(slot.voice, volume);
}

// Ignored for a name not listed as playing. Pausing first brings the slot clock up to now, and
// then the clock stands; resuming restarts the stamp, so paused time never counts. The lists and
// hooks are updated even when the name has no slot.
void SoundManager::set_paused_by_path(std::string_view name, bool paused) {
    if (name.empty() || !is_playing(name)) return;
    const std::string key(name);
    log(LogLevel::Info, "SoundManager::set_paused_by_path %.*s paused=%d", length_of(key), key.data(),
        paused ? 1 : 0);
    const int index = find_slot(key);
    if (index >= 0) {
        Slot& slot = slots_[static_cast<std::size_t>(index)];
        if (backend_ != nullptr && slot.voice != 0) backend_->set_paused(slot.voice, paused);
        if (paused) {
            if (!slot.paused) {
                advance_clock(slot);
                slot.paused = true;
            }
        } else if (slot.paused) {
            slot.paused = false;
            slot.clock_stamp = clock_();
            if (!slot.levels.empty()) lipsync_slot_ = index;
        }
    }
    if (paused) {
        if (!contains_name(paused_, key)) paused_.push_back(key);
        if (pause_hook_) pause_hook_(key);
    } else {
        remove_name(paused_, key);
        if (play_hook_) play_hook_(key);
    }
}

// Adds whole milliseconds and moves the stamp to now, dropping any part under 1 ms. A gap under 1
// ms leaves the stamp alone, so short gaps add up. From stamp 0, a call at 2.7 ms adds 2 and moves
// the stamp to 2.7 ms. The clock stops at INT32_MAX.
void SoundManager::advance_clock(Slot& slot) {
    if (slot.paused || !slot.started) return;
    const auto now = clock_();
    const auto passed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - slot.clock_stamp).count();
    if (passed <= 999'999) return;
    slot.clock_stamp = now;
    const std::int64_t grown = static_cast<std::int64_t>(slot.clock_ms) + passed / 1'000'000;
    slot.clock_ms = static_cast<std::int32_t>(std::min<std::int64_t>(grown, 0x7fffffff));
}

// A voiced slot answers with the backend's position, and a voiceless one that was started answers
// with its slot clock. In any other case the answer is -1.
int SoundManager::position_ms(std::string_view name) {
    const int index = find_slot(name);
    if (index < 0) return -1;
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (slot.voice == 0) {
        if (!slot.started) return -1;
        advance_clock(slot);
        return slot.clock_ms;
    }
    if (backend_ == nullptr || slot.clip == nullptr) return -1;
    return backend_->position_ms(slot.clip, slot.voice);
}

// True for a started sound that is heard, loops, or has a length read from its bytes. A silent
// one-shot of unknown length does not keep time.
bool SoundManager::keeps_time(std::string_view name) const {
    const int index = find_slot(name);
    if (index < 0 || name.empty()) return false;
    const Slot& slot = slots_[static_cast<std::size_t>(index)];
    return slot.started && (slot.voice != 0 || slot.loop || slot.unheard_length_ms > 0);
}

// The time comes from the backend while the sound has a voice, else from the slot clock, so silent
// speech still yields levels.
int SoundManager::lipsync_level() {
    if (lipsync_slot_ < 0 || lipsync_slot_ >= kSlotCount) return 0;
    Slot& slot = slots_[static_cast<std::size_t>(lipsync_slot_)];
    if (slot.levels.empty()) return 0;
    int time_ms = 0;
    if (backend_ != nullptr && slot.clip != nullptr && slot.voice != 0) {
        time_ms = backend_->position_ms(slot.clip, slot.voice);
    } else {
        advance_clock(slot);
        time_ms = slot.clock_ms;
    }
    return lipsync_level_at(slot.levels, time_ms, sample_rate_);
}

// Sums each slot's file bytes and level bytes, whether or not the slot plays.
std::uint64_t SoundManager::held_bytes() const {
    std::uint64_t bytes = 0;
    for (int i = 0; i < kSlotCount; ++i)
        bytes += file_bytes_[static_cast<std::size_t>(i)].size() +
                 slots_[static_cast<std::size_t>(i)].levels.size();
    return bytes;
}

// True while any slot holds a sound that is neither looped nor paused, which is one that would end
// by itself.
bool SoundManager::plays_to_end() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& slot) { return !slot.name.empty() && !slot.loop && !slot.paused; });
}

// A slot is closed when the backend's callback flagged it, when the backend no longer plays a
// started one-shot voice, or when a silent one-shot's clock reaches its length.
void SoundManager::reap_finished() {
    for (int i = 0; i < kSlotCount; ++i) {
        Slot& slot = slots_[static_cast<std::size_t>(i)];
        const bool finished = slot.finished.load(std::memory_order_relaxed);
        const bool ended = backend_ != nullptr && !slot.name.empty() && slot.voice != 0 && slot.started &&
                           !slot.loop && !slot.paused && !backend_->is_playing(slot.voice);
        if (finished || ended || unheard_ended(slot)) close_slot(i);
    }
    // unopened_ is emptied before the walk, so names still held by a slot or paused can be pushed
    // back. The others leave playing_.
    for (const std::string& name : std::exchange(unopened_, {})) {
        if (find_slot(name) >= 0 || contains_name(paused_, name)) {
            unopened_.push_back(name);
            continue;
        }
        remove_name(playing_, name);
    }
}

// With no length known (0), a started silent one-shot ends at its first check, since its clock is
// never below 0.
bool SoundManager::unheard_ended(Slot& slot) {
    if (slot.name.empty() || slot.voice != 0 || !slot.started || slot.loop || slot.paused) return false;
    advance_clock(slot);
    return slot.clock_ms >= slot.unheard_length_ms;
}

void SoundManager::stop_all() {
    for (int i = 0; i < kSlotCount; ++i) {
        if (!slots_[static_cast<std::size_t>(i)].name.empty()) close_slot(i);
    }
    lipsync_slot_ = -1;
    playing_.clear();
    paused_.clear();
    unopened_.clear();
}

// Frees everything a slot holds and takes its name off playing_ and paused_, but not off
// unopened_.
void SoundManager::close_slot(int index) {
    if (index < 0 || index >= kSlotCount) return;
    Slot& slot = slots_[static_cast<std::size_t>(index)];
    if (backend_ != nullptr && slot.clip != nullptr) backend_->close_clip(slot.clip);
    slot.clip = nullptr;
    slot.voice = 0;
    slot.unheard_length_ms = 0;
    slot.finished.store(false, std::memory_order_relaxed);
    slot.loop = false;
    slot.paused = false;
    slot.started = false;
    slot.clock_ms = 0;
    // Given back, not kept for the slot's next sound: a game's sound may be hundreds of MiB.
    std::vector<std::uint8_t>().swap(file_bytes_[static_cast<std::size_t>(index)]);
    std::vector<std::uint8_t>().swap(slot.levels);
    remove_name(playing_, slot.name);
    remove_name(paused_, slot.name);
    // The name is cleared only after the lists and hooks have used it.
    if (!slot.name.empty()) {
        if (release_hook_) release_hook_(slot.name);
        if (pause_hook_) pause_hook_(slot.name);
    }
    slot.name.clear();
    if (lipsync_slot_ == index) lipsync_slot_ = -1;
}

}  // namespace tamrel
