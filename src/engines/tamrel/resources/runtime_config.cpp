#include "engines/tamrel/resources/runtime_config.h"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "contracts/cli_options.h"
#include "platform/byte_reader.h"
#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/system_backend.h"

namespace tamrel {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

constexpr std::size_t kShortestOptionsFile = 20;

const char* on_off(bool value) {
    return value ? "on" : "off";
}

}  // namespace

void GameOptions::load(const fs::path& path) {
    // Only the first 21 bytes matter, so a huge file is never read whole.
    const std::uint64_t size = velkoran::disk::file_size(path);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (size > 0) {
        bytes = velkoran::disk::read_range(
            path, 0, static_cast<std::size_t>(std::min<std::uint64_t>(size, kFileSizeBytes)));
    }
    if (!bytes) {
        velkoran::log(LogLevel::Info, "options.cfg not found, creating defaults at %s", path.c_str());
        *this = GameOptions{};
        save(path);
        return;
    }
    if (bytes->size() < kShortestOptionsFile) {
        velkoran::log(LogLevel::Warning, "%s", "options.cfg truncated, using defaults");
        *this = GameOptions{};
        save(path);
        return;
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
}

bool GameOptions::save(const fs::path& path) const {
    std::uint8_t bytes[kFileSizeBytes] = {};
    const std::uint32_t fields[] = {speech, fx, music, reserved, speed};
    for (std::size_t i = 0; i < 5; ++i) {
        for (std::size_t b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<std::uint8_t>(fields[i] >> (8 * b));
    }
    bytes[20] = subtitles ? 1 : 0;
    if (!velkoran::disk::write_all(path, bytes, sizeof bytes)) {
        velkoran::log(LogLevel::Error, "failed to write %s", path.c_str());
        return false;
    }
    return true;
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

bool RuntimeConfig::configure(const fs::path& folder, const velkoran::CliOptions& cli) {
    game_dir = velkoran::normalize_path(folder);

    profile = detect_game_profile(folder);
    set_script_value_format(profile.script_value_format);
    set_object_save_format(profile.object_save_format);
    set_anim_save_format(profile.anim_save_format);
    set_save_header_format(profile.save_header_format);
    set_canvas_size({profile.canvas_width, profile.canvas_height});

    options.load(options_cfg_path());

    if (cli.rgb565_parity) {
        rgb565_parity = *cli.rgb565_parity;
    } else if (const std::optional<bool> env = velkoran::env_flag("TAMREL_RGB565_PARITY")) {
        rgb565_parity = *env;
    } else {
        rgb565_parity = profile.rgb565_parity != 0;
    }

    if (cli.renderer && !cli.renderer->empty()) {
        renderer = *cli.renderer;
    } else if (const char* env = std::getenv("VELKORAN_RENDERER"); env != nullptr && *env != '\0') {
        renderer = env;
    } else {
        renderer = "auto";
    }

    if (cli.shader_pack) {
        shader_pack = *cli.shader_pack;
    } else {
        const char* env = std::getenv("VELKORAN_SHADER");
        shader_pack = env != nullptr ? env : "";
    }

    if (cli.astartw_settle) {
        astartw_settle = *cli.astartw_settle;
    } else if (const std::optional<bool> env = velkoran::env_flag("TAMREL_ASTARTW_SETTLE")) {
        astartw_settle = *env;
    } else {
        astartw_settle = true;
    }

    std::string backend;
    if (cli.script_backend) {
        backend = *cli.script_backend;
    } else if (const char* env = std::getenv("TAMREL_SCRIPT_BACKEND")) {
        backend = env;
    }
    backend = ascii_lower(backend);
    if (backend == "python152" || backend == "py152") {
        script_backend = 0;
    } else {
        if (!backend.empty() && backend != "pocketpy") {
            velkoran::log(LogLevel::Warning, "unknown --script-backend '%s' — using pocketpy",
                          backend.c_str());
        }
        script_backend = 1;
    }

    pyc_cache = cli.pyc_cache ? *cli.pyc_cache : velkoran::env_enabled("TAMREL_PYC_CACHE");

    if (velkoran::platform_forces_debug()) {
        debug_tools = true;
    } else if (cli.debug) {
        debug_tools = *cli.debug;
    } else {
        debug_tools = velkoran::env_enabled("TAMREL_DEBUG");
    }
    velkoran::set_file_logging(debug_tools);

    velkoran::log(LogLevel::Info, "game dir: %s", game_dir.c_str());
    velkoran::log(LogLevel::Info, "game profile: %s (audio %d Hz / %d ch, reverb %s)", profile.title.c_str(),
                  profile.rate, profile.channels, profile.reverb ? "audible" : "silent");
    velkoran::log(LogLevel::Info,
                  "rgb565 parity: %s (--rgb565-parity[=0|1] / TAMREL_RGB565_PARITY / profile default)",
                  on_off(rgb565_parity));
    velkoran::log(LogLevel::Info, "renderer: %s (--renderer / VELKORAN_RENDERER)", renderer.c_str());
    if (!shader_pack.empty()) {
        velkoran::log(LogLevel::Info, "shader pack: %s (--shader-pack / VELKORAN_SHADER)",
                      shader_pack.c_str());
    }
    velkoran::log(LogLevel::Info, "astartw settle: %s (--astartw-settle[=0|1] / TAMREL_ASTARTW_SETTLE)",
                  on_off(astartw_settle));
    velkoran::log(LogLevel::Info, "script backend: %s (--script-backend / TAMREL_SCRIPT_BACKEND)",
                  script_backend == 1 ? "pocketpy" : "python152");
    velkoran::log(LogLevel::Info, "pyc cache: %s (--pyc-cache / TAMREL_PYC_CACHE)", on_off(pyc_cache));
    velkoran::log(LogLevel::Info, "debug tools: %s (--debug / TAMREL_DEBUG)", on_off(debug_tools));
    return true;
}

fs::path RuntimeConfig::options_cfg_path() const {
    return game_dir / "options.cfg";
}

}  // namespace tamrel
