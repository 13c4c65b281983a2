#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "engines/vrlenk/data/scene_record.h"
#include "engines/vrlenk/data/sound_archive.h"
#include "engines/vrlenk/media/audio_backend.h"
#include "platform/file_system.h"
#include "platform/stream.h"

namespace vrlenk {

// The engine's sounds outside the scripts' animations: the four sound groups of SOUNDS.RES, the scenes'
// own waves that scripts play out of their RES files by offset and size, and memory blocks played on
// behalf of animations. One per engine; main thread only.
class SoundService {
  public:
    static constexpr int kInitialLevel = 5;

    // `audio` may be null (nothing plays); `archive` is the engine's open SOUNDS.RES, or null.
    SoundService(IAudioBackend* audio, SoundArchive* archive, velkoran::FileSystem& fs)
        : audio_(audio), archive_(archive), fs_(fs) {}

    // Group g (0-3) = archive entry g.
    void LoadGroups();
    // Plays group 0-3 when it holds at least 2 bytes.
    void PlayGroup(int group);
    int PlayMemory(const std::uint8_t* data, std::uint32_t size, int volume, int pan);
    // Plays `size` bytes at `offset` of a RES file and makes the result the current script wave (0 on any
    // failure, so a script waiting for it does not wait). The file stays open for the next wave of the
    // same file. A block that does not lie wholly inside the file, or is larger than kSoundEntryBytes, is
    // refused (with a "[warn]" line) before anything is read; so is, silently, one the adapter would not
    // play now (no sound device, every slot taken, the playing sounds' bytes at their limit).
    int PlayScriptWave(const std::filesystem::path& res_path, std::uint32_t offset, std::uint32_t size);
    // The volume level, passed on to the adapter.
    void SetLevel(int level);
    int Level() const { return level_; }

    IAudioBackend* Audio() const { return audio_; }
    const std::array<std::vector<std::uint8_t>, kSoundGroupCount>& Groups() const { return groups_; }

  private:
    IAudioBackend* audio_;
    SoundArchive* archive_;
    velkoran::FileSystem& fs_;
    std::array<std::vector<std::uint8_t>, kSoundGroupCount> groups_;
    std::filesystem::path wave_path_;
    std::unique_ptr<velkoran::ReadStream> wave_stream_;
    std::vector<std::uint8_t> wave_buffer_;
    int level_ = kInitialLevel;
};

// One call in a hundred (the random value mod 100 is 99) plays an ambient sound: starting at slot
// |random mod 8| the first slot of two bytes or more, cyclically. The handle, or 0.
int PlayAmbient(SoundService& service, const std::array<std::vector<std::uint8_t>, kSceneSoundCount>& sounds,
                const std::function<int()>& random);

// Whether a value of VORLENK_SOUND_LOG turns the script-wave log on: not empty and not starting with '0'.
bool SoundLogSetting(std::string_view value);
// The setting of this process, read from the environment at the first call and kept.
bool SoundLogEnabled();

}  // namespace vrlenk
