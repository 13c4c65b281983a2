#include "engines/tamrel/resources/runtime_config.h"

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/file_system.h"
#include "platform/game_folder.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/regular_file.h"
#include "platform/system_backend.h"

namespace tamrel {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

constexpr std::size_t kShortestOptionsFile = 20;

// The lines a write logs, kept from the log for its caller to pass on or not.
class HeldLines final : public velkoran::LogMeter {
  public:
    bool pass(std::int32_t level, std::string& text) override {
        lines.emplace_back(level, text);
        return false;
    }
    std::vector<std::pair<std::int32_t, std::string>> lines;
};

}  // namespace

bool GameOptions::load(const fs::path& path, Missing missing) {
    // Looked at as it is read: beneath the game folder, so a link that leads out is a file that is not there.
    const bool there = velkoran::disk::exists(path);
    const bool regular = velkoran::disk::is_regular_file(path);
    if (!there || velkoran::disk::is_directory(path)) {
        // One the folder ships as a link out of it is named (once per start) as every such file is.
        if (!there && errno == EXDEV) (void)velkoran::RegularFile::check_readable(path);
        if (missing == Missing::written) {
            velkoran::log(LogLevel::Info, "options.cfg not found, creating defaults at %s",
                          velkoran::loggable_name(path.native()).c_str());
        } else {
            velkoran::log(LogLevel::Info,
                          "options.cfg not found, using defaults; nothing is written at %s until the game "
                          "changes an option",
                          velkoran::loggable_name(path.native()).c_str());
        }
        reset();
        return false;
    }
    // Only the first 21 bytes matter, so a huge file is never read whole. A FIFO, a device or a socket
    // in its place is refused (and named) by the read.
    std::optional<std::vector<std::uint8_t>> bytes;
    if (regular) {
        const std::uint64_t size = velkoran::disk::file_size(path);
        if (size == 0)
            bytes.emplace();
        else
            bytes = velkoran::disk::read_range(
                path, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kFileSizeBytes)));
    } else {
        (void)velkoran::disk::read_range(path, 0, kFileSizeBytes);
    }
    if (!bytes) {
        if (regular)
            velkoran::log(LogLevel::Warning, "options.cfg cannot be read, using defaults: %s",
                          velkoran::loggable_name(path.native()).c_str());
        reset();
        return false;
    }
    if (bytes->size() < kShortestOptionsFile) {
        velkoran::log(LogLevel::Warning, "%s", "options.cfg truncated, using defaults");
        reset();
        return false;
    }
    // 0 speech, 4 fx, 8 music, 12 reserved, 16 speed (u32 LE); 20 subtitles (u8, optional)
    velkoran::ByteReader reader(*bytes);
    speech = *reader.u32();
    fx = *reader.u32();
    music = *reader.u32();
    reserved = *reader.u32();
    speed = *reader.u32();
    if (const std::optional<std::uint8_t> flag = reader.u8()) {
        subtitles = *flag != 0;
    } else {
        velkoran::log(LogLevel::Warning, "%s", "options.cfg missing subtitles byte, using default");
        subtitles = true;
    }
    velkoran::log(LogLevel::Debug,
                  "loaded options.cfg: speech=%u fx=%u music=%u reserved=%u speed=%u subtitles=%u", speech,
                  fx, music, reserved, speed, subtitles ? 1u : 0u);
    return true;
}

bool GameOptions::save(const fs::path& path) const {
    std::uint8_t bytes[kFileSizeBytes] = {};
    const std::uint32_t fields[] = {speech, fx, music, reserved, speed};
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<std::uint8_t>(fields[i] >> (8 * b));
    }
    bytes[20] = subtitles ? 1 : 0;
    // The file sits in the game folder itself, and is written through it; what the write logs (its
    // reason) is held here.
    HeldLines held;
    velkoran::GameFolder::Outcome outcome = velkoran::GameFolder::Outcome::failed;
    {
        const velkoran::ScopedLogMeter holding(&held);
        const velkoran::GameFolder folder(path.has_parent_path() ? path.parent_path() : fs::path("."));
        outcome = folder.write_file(path.filename().string(), bytes, sizeof bytes);
    }
    const bool done = outcome == velkoran::GameFolder::Outcome::done;
    if (!done && path != unwritten_) {
        for (const auto& [level, text] : held.lines)
            velkoran::log(level, "%s", text.c_str());
        if (held.lines.empty()) velkoran::log(LogLevel::Error, "GameFolder: cannot write '%s'", path.c_str());
    }
    unwritten_ = done ? fs::path() : path;
    return done;
}

std::int32_t GameOptions::GetOption(std::int32_t index) const {
    switch (index) {
        case 0:
            return static_cast<std::int32_t>(speech);
        case 1:
            return static_cast<std::int32_t>(fx);
        case 2:
            return static_cast<std::int32_t>(music);
        case 3:
            return static_cast<std::int32_t>(reserved);
        case 4:
            return static_cast<std::int32_t>(speed);
        default:
            break;
    }
    if (index < 0) {
        velkoran::log(LogLevel::Warning, "GetOption(%d): negative index, returning 0", index);
        return 0;
    }
    return subtitles ? 1 : 0;
}

void GameOptions::SetOption(std::int32_t index, std::int32_t value) {
    const auto unsigned_value = static_cast<std::uint32_t>(value);
    switch (index) {
        case 0:
            speech = unsigned_value;
            return;
        case 1:
            fx = unsigned_value;
            return;
        case 2:
            music = unsigned_value;
            return;
        case 3:
            reserved = unsigned_value;
            return;
        case 4:
            speed = unsigned_value;
            return;
        default:
            break;
    }
    if (index < 0) {
        velkoran::log(LogLevel::Warning, "SetOption(%d, %d): negative index ignored", index, value);
        return;
    }
    subtitles = value == 1;
}

void GameOptions::changed(const fs::path& path, Clock::time_point now) {
    unsaved_ = true;
    save_when_due(path, now);
}

void GameOptions::save_when_due(const fs::path& path, Clock::time_point now) {
    if (!unsaved_ || (written_at_ && now - *written_at_ < kWriteInterval)) return;
    save_unsaved(path);
    written_at_ = now;
}

bool GameOptions::save_unsaved(const fs::path& path) {
    if (!unsaved_) return true;
    // A change whose write failed stays to be written: tried again when due and at the game's end (the
    // failure was said once, by the write).
    if (save(path)) unsaved_ = false;
    return !unsaved_;
}

fs::path RuntimeConfig::options_cfg_path() const {
    return game_dir / "options.cfg";
}

}  // namespace tamrel
