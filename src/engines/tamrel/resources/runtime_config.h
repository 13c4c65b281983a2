#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engines/tamrel/resources/game_profile.h"
#include "platform/file_lookup.h"

namespace tamrel {

// The player's options, kept in the game folder's 21-byte "options.cfg":
// speech, fx, music, reserved, speed (u32 LE each), then a subtitles byte.
class GameOptions {
  public:
    static constexpr std::size_t kFileSizeBytes = 21;

    std::uint32_t speech = 128;
    std::uint32_t fx = 128;
    std::uint32_t music = 128;
    std::uint32_t reserved = 50;
    std::uint32_t speed = 100;
    bool subtitles = true;

    GameOptions() = default;

    // What becomes of the defaults when the file is missing: written as the file (the caller writes them,
    // maybe once the game can be shown), or kept in memory until the game changes an option.
    enum class Missing { written, kept };
    // Reads the file. A missing, short or refused one gives the defaults, and false: the caller writes
    // them (once the game can be shown), replacing it, unless `missing` says it keeps them.
    bool load(const std::filesystem::path& path, Missing missing = Missing::written);
    // Writes the 21 bytes as the file `path` of the game folder that holds it; false when the write fails
    // or is refused. The first failure is logged with its reason; those after it to the same file, which a
    // folder that cannot be written gives every time the options change, are not, until a write works.
    bool save(const std::filesystem::path& path) const;

    // Index 0..4: the numeric fields; 5 and above: subtitles as 0/1.
    std::int32_t GetOption(std::int32_t index) const;
    void SetOption(std::int32_t index, std::int32_t value);

    // The scripts' changes are written together: at most once in kWriteInterval (the first at once),
    // and whatever is left at the game's end, so that a loop of changes writes the file a few times a
    // second, never once a change.
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kWriteInterval{250};
    // Notes a change to write; writes it now when the last write is long enough ago.
    void changed(const std::filesystem::path& path, Clock::time_point now = Clock::now());
    // Writes the change noted once the interval since the last write is over.
    void save_when_due(const std::filesystem::path& path, Clock::time_point now = Clock::now());
    // Writes the change noted now (the game ends, the file is to be read again); false when the write
    // failed, and the change is still noted then.
    bool save_unsaved(const std::filesystem::path& path);
    bool unsaved() const { return unsaved_; }

  private:
    // The options' values back to the defaults; what was logged stays as it was.
    void reset() { *this = GameOptions(unwritten_); }
    explicit GameOptions(std::filesystem::path unwritten) : unwritten_(std::move(unwritten)) {}

    // The file whose last write failed, as the log said; empty after a write that worked.
    mutable std::filesystem::path unwritten_;
    // A change not written yet, and when the file was last written for a change.
    bool unsaved_ = false;
    std::optional<Clock::time_point> written_at_;
};

// The family's run-time configuration for one launch; configure_runtime (engine/runtime_config_setup.h)
// fills it from the folder, the command line and the environment.
class RuntimeConfig {
  public:
    std::filesystem::path game_dir;
    GameProfile profile = default_game_profile();
    GameOptions options;
    bool rgb565_parity = false;
    std::string renderer = "auto";
    std::string shader_pack;
    bool astartw_settle = true;
    std::int32_t script_backend = 1;  // 1 = pocketpy, 0 = python152
    bool pyc_cache = false;
    bool debug_tools = false;
    // What the game's scripts may hold in memory, in MiB.
    std::uint64_t script_memory_mb = 512;
    // What a game may write to the disk in one run, in MiB: far above a real game's saves.
    std::uint64_t script_write_mb = 4096;
    // "options.cfg" was missing or damaged: the defaults in `options` are still to be written.
    bool options_to_write = false;

    std::filesystem::path options_cfg_path() const;
};

// `game_dir` joined with a relative name from game data or scripts; empty (and logged) for names that
// would leave the folder.
using velkoran::path_in_game_dir;

}  // namespace tamrel
