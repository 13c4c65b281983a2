/*
 * Builds the launch's RuntimeConfig in a fixed order: the folder's game profile first, because it
 * also installs the save formats and canvas size, then options.cfg, then each switch. A switch
 * takes the command line first, then the environment, then a default; the two memory limits come
 * only from the environment. Debug tools also turn file logging on. The chosen values are logged,
 * each with the flag and variable that set it, and the function always returns true.
 */
#include "engines/tamrel/engine/runtime_config_setup.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engines/tamrel/resources/game_profile.h"
#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/log.h"
#include "platform/readable_text.h"
#include "platform/system_backend.h"

namespace tamrel {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// Word for a boolean switch in the log lines below.
const char* on_off(bool value) {
    return value ? "on" : "off";
}

// A number of MiB from the variable `name` when it is set; a value that is no whole number from 1 keeps
// `megabytes` as it was, with a warning.
void read_mebibytes(const char* name, std::uint64_t& megabytes) {
    // An unset or empty variable returns here with no warning, so the caller's default stays.
    const char* env = std::getenv(name);
    if (env == nullptr || *env == '\0') return;
    if (const std::optional<std::uint64_t> read = velkoran::parse_mebibytes(env)) {
        megabytes = *read;
        return;
    }
    velkoran::log(LogLevel::Warning, "%s '%s' is no whole number of MiB from 1 — using %llu", name, env,
                  static_cast<unsigned long long>(megabytes));
}

}  // namespace

// The profile calls must come before options and formats are used, since they set process-wide
// formats and the canvas size that later code reads.
bool configure_runtime(RuntimeConfig& config, const fs::path& folder, const velkoran::CliOptions& cli) {
    config.game_dir = velkoran::normalize_path(folder);

    config.profile = detect_game_profile(folder);
    set_script_value_format(config.profile.script_value_format);
    set_object_save_format(config.profile.object_save_format);
    set_anim_save_format(config.profile.anim_save_format);
    set_save_header_format(config.profile.save_header_format);
    set_canvas_size({config.profile.canvas_width, config.profile.canvas_height});

    // Defaults missing from the folder are written there once the game can be shown; not into a folder
    // that holds no game of this family (no profile's files, no archives), which the player may only have
    // pointed at: there they stay in memory, and the file is written when the game changes an option.
    const bool game_of_family = config.profile.id != 0 || !find_rss_archives(folder).empty();
    // Only a load that reports false in a folder of the family marks defaults to be written later;
    // elsewhere the missing defaults stay in memory and nothing is written.
    config.options_to_write =
        !config.options.load(config.options_cfg_path(),
                             game_of_family ? GameOptions::Missing::written : GameOptions::Missing::kept) &&
        game_of_family;

    // Precedence is command line, then TAMREL_RGB565_PARITY, then the profile's nonzero flag.
    if (cli.rgb565_parity) {
        config.rgb565_parity = *cli.rgb565_parity;
    } else if (const std::optional<bool> env = velkoran::env_flag("TAMREL_RGB565_PARITY")) {
        config.rgb565_parity = *env;
    } else {
        config.rgb565_parity = config.profile.rgb565_parity != 0;
    }

    // An empty --renderer value does not count and falls through to the environment, then to
    // "auto".
    if (cli.renderer && !cli.renderer->empty()) {
        config.renderer = *cli.renderer;
    } else if (const char* env = std::getenv("VELKORAN_RENDERER"); env != nullptr && *env != '\0') {
        config.renderer = env;
    } else {
        config.renderer = "auto";
    }

    // Unlike the renderer, a shader pack given on the command line wins even when empty; an unset
    // variable leaves no pack.
    if (cli.shader_pack) {
        config.shader_pack = *cli.shader_pack;
    } else {
        const char* env = std::getenv("VELKORAN_SHADER");
        config.shader_pack = env != nullptr ? env : "";
    }

    // The settle step is on unless the command line or the variable turns it off.
    if (cli.astartw_settle) {
        config.astartw_settle = *cli.astartw_settle;
    } else if (const std::optional<bool> env = velkoran::env_flag("TAMREL_ASTARTW_SETTLE")) {
        config.astartw_settle = *env;
    } else {
        config.astartw_settle = true;
    }

    std::string backend;
    if (cli.script_backend) {
        backend = *cli.script_backend;
    } else if (const char* env = std::getenv("TAMREL_SCRIPT_BACKEND")) {
        backend = env;
    }
    // The name is compared without case. Only "python152" or "py152" picks backend 0. Any other
    // name, empty included, picks pocketpy (1), and a warning is logged only for a non-empty name
    // other than "pocketpy"; so "Py152" gives 0 and "lua" warns and gives 1.
    backend = velkoran::ascii_lower(backend);
    if (backend == "python152" || backend == "py152") {
        config.script_backend = 0;
    } else {
        if (!backend.empty() && backend != "pocketpy") {
            velkoran::log(LogLevel::Warning, "unknown --script-backend '%s' — using pocketpy",
                          backend.c_str());
        }
        config.script_backend = 1;
    }

    config.pyc_cache = cli.pyc_cache ? *cli.pyc_cache : velkoran::env_enabled("TAMREL_PYC_CACHE");

    // No command-line flag exists for these limits; a bad value keeps whatever default the config
    // already held.
    read_mebibytes("TAMREL_SCRIPT_MEMORY_MB", config.script_memory_mb);
    read_mebibytes("TAMREL_SCRIPT_WRITES_MB", config.script_write_mb);

    // A platform that forces debug tools overrides even an explicit --debug=0.
    if (velkoran::platform_forces_debug()) {
        config.debug_tools = true;
    } else if (cli.debug) {
        config.debug_tools = *cli.debug;
    } else {
        config.debug_tools = velkoran::env_enabled("TAMREL_DEBUG");
    }
    // File logging follows the final debug choice, so it is set before the log lines below.
    velkoran::set_file_logging(config.debug_tools);

    // The folder is logged through loggable_name rather than raw.
    velkoran::log(LogLevel::Info, "game dir: %s", velkoran::loggable_name(config.game_dir.native()).c_str());
    velkoran::log(LogLevel::Info, "game profile: %s (audio %d Hz / %d ch, reverb %s)",
                  config.profile.title.c_str(), config.profile.rate, config.profile.channels,
                  config.profile.reverb ? "audible" : "silent");
    velkoran::log(LogLevel::Info,
                  "rgb565 parity: %s (--rgb565-parity[=0|1] / TAMREL_RGB565_PARITY / profile default)",
                  on_off(config.rgb565_parity));
    velkoran::log(LogLevel::Info, "renderer: %s (--renderer / VELKORAN_RENDERER)", config.renderer.c_str());
    // The shader pack is logged only when one was chosen.
    if (!config.shader_pack.empty()) {
        velkoran::log(LogLevel::Info, "shader pack: %s (--shader-pack / VELKORAN_SHADER)",
                      config.shader_pack.c_str());
    }
    velkoran::log(LogLevel::Info, "astartw settle: %s (--astartw-settle[=0|1] / TAMREL_ASTARTW_SETTLE)",
                  on_off(config.astartw_settle));
    velkoran::log(LogLevel::Info, "script backend: %s (--script-backend / TAMREL_SCRIPT_BACKEND)",
                  config.script_backend == 1 ? "pocketpy" : "python152");
    velkoran::log(LogLevel::Info, "pyc cache: %s (--pyc-cache / TAMREL_PYC_CACHE)", on_off(config.pyc_cache));
    velkoran::log(LogLevel::Info, "debug tools: %s (--debug / TAMREL_DEBUG)", on_off(config.debug_tools));
    velkoran::log(LogLevel::Info, "script memory: %llu MiB (TAMREL_SCRIPT_MEMORY_MB)",
                  static_cast<unsigned long long>(config.script_memory_mb));
    velkoran::log(LogLevel::Info, "script writes: %llu MiB (TAMREL_SCRIPT_WRITES_MB)",
                  static_cast<unsigned long long>(config.script_write_mb));
    return true;
}

}  // namespace tamrel
