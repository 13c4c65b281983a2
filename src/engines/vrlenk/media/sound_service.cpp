/*
 * Holds the engine's sounds that scripts and scenes play and passes them to the audio adapter.
 * PlayScriptWave keeps one RES file open and reads each block into a reused buffer, but only after
 * the adapter has said it would take that size. PlayAmbient makes the random choice of a scene
 * sound. The log setting is read once per process.
 */
#include "engines/vrlenk/media/sound_service.h"

#include <cstdlib>

#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/file_lookup.h"
#include "platform/readable_text.h"
#include "platform/system_backend.h"

namespace vrlenk {

void SoundService::LoadGroups() {
    for (std::size_t g = 0; g < groups_.size(); ++g)
        groups_[g] =
            archive_ != nullptr ? archive_->ReadEntry(static_cast<int>(g)) : std::vector<std::uint8_t>{};
}

void SoundService::PlayGroup(int group) {
    if (group < 0 || static_cast<std::size_t>(group) >= groups_.size()) return;
    const std::vector<std::uint8_t>& bytes = groups_[static_cast<std::size_t>(group)];
    if (bytes.size() < 2) return;
    PlayMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0);
}

int SoundService::PlayMemory(const std::uint8_t* data, std::uint32_t size, int volume, int pan) {
    return audio_ != nullptr ? audio_->PlayWave(data, size, volume, pan) : 0;
}

int SoundService::PlayScriptWave(const std::filesystem::path& res_path, std::uint32_t offset,
                                 std::uint32_t size) {
    // Clearing the script wave on failure stops a script that waits on it from waiting for a sound
    // that never started.
    const auto fail = [this] {
        if (audio_ != nullptr) audio_->SetScriptWave(0);
        return 0;
    };
    if (size < 2 || res_path.empty()) return fail();
    // The stream is reopened only for another path. It is reset and the path cleared first, so a
    // failed open leaves no stale file paired with the old path.
    if (!wave_stream_ || wave_path_ != res_path) {
        wave_stream_.reset();
        wave_path_.clear();
        wave_stream_ = velkoran::open_read_any_case(fs_, res_path);
        if (!wave_stream_) return fail();
        wave_path_ = res_path;
    }
    // The sum is done in 64 bits: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
    // and seem to fit.
    if (std::uint64_t{offset} + size > wave_stream_->size()) {
        Log("[warn] PlayScriptWave: %s has no %lu bytes at %#lx\n",
            velkoran::loggable_name(res_path.native()).c_str(), static_cast<unsigned long>(size),
            static_cast<unsigned long>(offset));
        return fail();
    }
    if (size > kSoundEntryBytes) {
        Log("[warn] PlayScriptWave: %s: a sound of %lu bytes at %#lx is larger than any the game plays\n",
            velkoran::loggable_name(res_path.native()).c_str(), static_cast<unsigned long>(size),
            static_cast<unsigned long>(offset));
        return fail();
    }
    // A sound that could not play now is not read (a script may start one at every word of its list).
    if (audio_ == nullptr || !audio_->Takes(size)) return fail();
    if (!wave_stream_->seek(offset)) return fail();
    if (!ReadExact(*wave_stream_, size, wave_buffer_)) return fail();

    const int handle = PlayMemory(wave_buffer_.data(), size, 0, 0);
    // On a failed play the handle is 0, which again clears the script wave.
    if (audio_ != nullptr) audio_->SetScriptWave(handle);
    if (SoundLogEnabled())
        Log("[sound] PlayScriptWave off=%#lx size=%lu -> handle=%d", static_cast<unsigned long>(offset),
            static_cast<unsigned long>(size), handle);
    return handle;
}

void SoundService::SetLevel(int level) {
    level_ = level;
    if (audio_ != nullptr) audio_->SetLevel(level);
}

int PlayAmbient(SoundService& service, const std::array<std::vector<std::uint8_t>, kSceneSoundCount>& sounds,
                const std::function<int()>& random) {
    if (!random) return 0;
    // A negative random value never gives 99, so it never plays.
    if (random() % 100 != 99) return 0;
    const int start = std::abs(random() % 8);
    std::size_t slot = static_cast<std::size_t>(start);
    for (std::size_t k = 0; k < kSceneSoundCount; ++k) {
        // The search wraps round the slots from start. If no slot holds 2 bytes or more, slot
        // start is kept, and the size check below returns 0.
        const std::size_t candidate = (static_cast<std::size_t>(start) + k) % kSceneSoundCount;
        if (sounds[candidate].size() > 1) {
            slot = candidate;
            break;
        }
    }
    const std::vector<std::uint8_t>& bytes = sounds[slot];
    // A chosen slot of exactly 2 bytes is not played.
    if (bytes.size() < 3) return 0;
    return service.PlayMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, 0);
}

bool SoundLogSetting(std::string_view value) {
    return !value.empty() && value.front() != '0';
}

bool SoundLogEnabled() {
    // The static local is initialised once, at the first call, so changes to the environment later
    // are not seen.
    static const bool enabled = SoundLogSetting(velkoran::getenv_string("VORLENK_SOUND_LOG"));
    return enabled;
}

}  // namespace vrlenk
