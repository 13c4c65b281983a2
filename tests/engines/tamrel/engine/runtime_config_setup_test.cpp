/*
 * Tests configure_runtime, which fills a RuntimeConfig from a game folder, command-line options
 * and environment variables. It also detects the game's profile from the folder's files and sets
 * process-wide values such as the canvas size and save formats, which free functions report
 * afterwards. Each case clears every variable configure reads with CleanEnvironment, builds a
 * throwaway folder with TempDir and captures the log with LogCapture. That way the startup
 * summary, the options.cfg line and the warnings can be compared word for word. The precedence
 * checked is option first, then variable, then the profile's default.
 */
#include "engines/tamrel/engine/runtime_config_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contracts/cli_options.h"
#include "engines/tamrel/resources/game_profile.h"
#include "support/env_guard.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::CliOptions;
using velkoran::LogLevel;
using velkoran::test::EnvGuard;
using velkoran::test::LogCapture;
using velkoran::test::TempDir;

// Clears every variable configure reads, so the developer's environment never leaks into a case.
struct CleanEnvironment {
    // Each guard holds its variable unset for as long as the CleanEnvironment lives, so a case
    // sets only the variables it lists.
    EnvGuard parity{"TAMREL_RGB565_PARITY", std::nullopt};
    EnvGuard renderer{"VELKORAN_RENDERER", std::nullopt};
    EnvGuard shader{"VELKORAN_SHADER", std::nullopt};
    EnvGuard settle{"TAMREL_ASTARTW_SETTLE", std::nullopt};
    EnvGuard backend{"TAMREL_SCRIPT_BACKEND", std::nullopt};
    EnvGuard pyc{"TAMREL_PYC_CACHE", std::nullopt};
    EnvGuard debug{"TAMREL_DEBUG", std::nullopt};
    EnvGuard log_file{"VELKORAN_LOG_FILE", std::nullopt};
    // These two limits are the variables ScriptLimitsComeFromTheirVariables loops over, one Limit
    // each.
    EnvGuard memory{"TAMREL_SCRIPT_MEMORY_MB", std::nullopt};
    EnvGuard writes{"TAMREL_SCRIPT_WRITES_MB", std::nullopt};
};

TEST(RuntimeConfig, DefaultsFollowTheProfileAndPublishItsSwitches) {
    CleanEnvironment env;
    // The profile's effects live outside config, since canvas_size and the *_format functions are
    // read without it. An earlier case in the same process could leave them set, so the reset
    // makes the values checked below come from this folder alone.
    reset_profile_state_for_testing();
    TempDir dir;
    // The folder holds only this one file, and its content does not matter. The profile it selects
    // is what gives id 8, 1024x768 and the format 1 values checked below.
    dir.write("dremlin.exe", "x");
    LogCapture log;
    RuntimeConfig config;
    EXPECT_TRUE(configure_runtime(config, dir.path(), CliOptions{}));

    // The stored game_dir is expected in weakly canonical form, not as the path was passed.
    EXPECT_EQ(config.game_dir, fs::weakly_canonical(dir.path()));
    EXPECT_EQ(config.profile.id, 8);
    EXPECT_EQ(canvas_size().width, 1024);
    EXPECT_EQ(canvas_size().height, 768);
    // The array is wrapped in parentheses because the commas inside its braces would otherwise
    // split the macro's arguments.
    EXPECT_EQ(script_value_format(), (std::array<std::uint8_t, 2>{1, 1}));
    EXPECT_EQ(object_save_format(), (std::array<std::uint8_t, 2>{1, 1}));
    EXPECT_EQ(anim_save_format(), 1);
    EXPECT_EQ(save_header_format(), 1);
    // No option or variable is set, so parity on comes from the profile's default, as the summary
    // line's last source says.
    EXPECT_TRUE(config.rgb565_parity);
    EXPECT_EQ(config.renderer, "auto");
    EXPECT_TRUE(config.shader_pack.empty());
    EXPECT_TRUE(config.astartw_settle);
    EXPECT_EQ(config.script_backend, 1);
    EXPECT_FALSE(config.pyc_cache);
    EXPECT_FALSE(config.debug_tools);
    EXPECT_EQ(config.script_memory_mb, 512u);
    // configure only marks the defaults as pending in options_to_write; the file itself must not
    // appear yet.
    EXPECT_FALSE(fs::exists(dir / "options.cfg")) << "written once the game can be shown, not here";
    EXPECT_TRUE(config.options_to_write);

    // The lines are expected in this exact order and with nothing else between them. Each one
    // names its switch's sources in precedence order.
    const std::vector<std::string> summary = {
        "game dir: " + config.game_dir.string(),
        "game profile: Кленовая 38 ½ (audio 44100 Hz / 20 ch, reverb silent)",
        "rgb565 parity: on (--rgb565-parity[=0|1] / TAMREL_RGB565_PARITY / profile default)",
        "renderer: auto (--renderer / VELKORAN_RENDERER)",
        "astartw settle: on (--astartw-settle[=0|1] / TAMREL_ASTARTW_SETTLE)",
        "script backend: pocketpy (--script-backend / TAMREL_SCRIPT_BACKEND)",
        "pyc cache: off (--pyc-cache / TAMREL_PYC_CACHE)",
        "debug tools: off (--debug / TAMREL_DEBUG)",
        "script memory: 512 MiB (TAMREL_SCRIPT_MEMORY_MB)",
        "script writes: 4096 MiB (TAMREL_SCRIPT_WRITES_MB)",
    };
    // Only Info lines are kept. Lines starting with "detected game" or "options.cfg" are left out
    // because they depend on detection and on the folder; rfind(prefix, 0) != 0 reads as "does not
    // start with".
    std::vector<std::string> info;
    for (const auto& [level, text] : log.lines())
        if (level == LogLevel::Info && text.rfind("detected game", 0) != 0 &&
            text.rfind("options.cfg", 0) != 0)
            info.push_back(text);
    EXPECT_EQ(info, summary);
}

// Missing options are written as defaults into a folder that holds a game of the family (its profile's
// files, or its archives), never into one that holds none, which the player may only have pointed at; the
// log says which of the two happens, never that a file is made where none is.
TEST(RuntimeConfig, DefaultOptionsAreWrittenOnlyIntoAGameOfTheFamily) {
    // One case per folder content, with whether defaults are to be written there.
    struct Case {
        const char* file;  // the one file in the folder
        bool written;
    };
    // The first three names each mark a game of the family and the last two do not. init.py shows
    // that a script alone is not enough.
    const Case cases[] = {{"brenko4.exe", true},  {"block0.rss", true}, {"Resources/Block0", true},
                          {"notes.txt", false},   {"init.py", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        CleanEnvironment env;
        TempDir dir;
        dir.write(c.file, "x");
        LogCapture log;
        RuntimeConfig config;
        configure_runtime(config, dir.path(), CliOptions{});
        EXPECT_EQ(config.options_to_write, c.written);
        // The expected messages are built from options_cfg_path() itself, so they hold however
        // that path is formed.
        const std::string path = config.options_cfg_path().string();
        const std::string creating = "options.cfg not found, creating defaults at " + path;
        const std::string kept = "options.cfg not found, using defaults; nothing is written at " + path +
                                 " until the game changes an option";
        std::vector<std::string> said;
        for (const auto& [level, text] : log.lines())
            if (text.starts_with("options.cfg")) said.push_back(text);
        // Exactly one options.cfg line must be logged, and it must be the one matching the case.
        EXPECT_EQ(said, std::vector<std::string>{c.written ? creating : kept});
        EXPECT_EQ(config.options.speed, 100u) << "the defaults hold either way";
        // Even in the "creating" cases nothing is written during configure.
        EXPECT_FALSE(fs::exists(dir / "options.cfg"));
    }
}

// Unlike the first case, this one does not reset the profile state. It relies on configure setting
// the old formats 0 and the 22050 Hz rate for this profile by itself.
TEST(RuntimeConfig, Brenko3SwitchesToItsOldSaveFormat) {
    CleanEnvironment env;
    TempDir dir;
    dir.write("brenko3.exe", "x");
    LogCapture log;
    RuntimeConfig config;
    configure_runtime(config, dir.path(), CliOptions{});
    EXPECT_EQ(script_value_format(), (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(object_save_format(), (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(anim_save_format(), 0);
    EXPECT_EQ(config.profile.rate, 22050);
    EXPECT_TRUE(log.contains(LogLevel::Info, "(audio 22050 Hz / 20 ch, reverb audible)"));
}

// Each row sets options and variables and fixes the resulting value of every switch. The rows also
// pin down how each variable's text is read: in the first row "yep" turns the pyc cache on, while
// "ON" leaves debug tools off.
TEST(RuntimeConfig, OptionsBeatEnvironmentBeatsDefaults) {
    struct Case {
        const char* label;
        CliOptions cli;
        std::vector<std::pair<const char*, const char*>> env;
        bool parity;
        std::string renderer;
        std::string shader;
        bool settle;
        std::int32_t backend;
        bool pyc;
        bool debug;
        const char* warning;
    };
    // Builds a CliOptions by running a setter on a default one, so a row can set only the fields
    // it needs inside the aggregate table.
    auto cli_with = [](auto&& set) {
        CliOptions c;
        set(c);
        return c;
    };
    const Case cases[] = {
        {"environment",
         {},
         {{"TAMREL_RGB565_PARITY", "off"},
          {"VELKORAN_RENDERER", "gl"},
          {"VELKORAN_SHADER", "/s.glslp"},
          {"TAMREL_ASTARTW_SETTLE", "No"},
          {"TAMREL_SCRIPT_BACKEND", "Python152"},
          {"TAMREL_PYC_CACHE", "yep"},
          {"TAMREL_DEBUG", "ON"}},
         false,
         "gl",
         "/s.glslp",
         false,
         0,
         true,
         false,
         nullptr},
        {"options first",
         cli_with([](CliOptions& c) {
             c.rgb565_parity = true;
             c.renderer = "sdl";
             // An empty shader option still beats VELKORAN_SHADER, because the expected shader is
             // empty. An empty renderer option falls through to the variable instead, as the next
             // row shows.
             c.shader_pack = "";
             c.astartw_settle = true;
             // "PY152" selects backend 0 even though the variable asks for pocketpy.
             c.script_backend = "PY152";
             // Options set to false still beat variables set to "1".
             c.pyc_cache = false;
             c.debug = false;
         }),
         {{"TAMREL_RGB565_PARITY", "0"},
          {"VELKORAN_RENDERER", "gl"},
          {"VELKORAN_SHADER", "/s.glslp"},
          {"TAMREL_ASTARTW_SETTLE", "0"},
          {"TAMREL_SCRIPT_BACKEND", "pocketpy"},
          {"TAMREL_PYC_CACHE", "1"},
          {"TAMREL_DEBUG", "1"}},
         true,
         "sdl",
         "",
         true,
         0,
         false,
         false,
         nullptr},
        {"empty renderer option falls through",
         cli_with([](CliOptions& c) { c.renderer = ""; }),
         {{"VELKORAN_RENDERER", "gl"}},
         true,
         "gl",
         "",
         true,
         1,
         false,
         false,
         nullptr},
        {"unknown backend",
         cli_with([](CliOptions& c) { c.script_backend = "Pocket"; }),
         {},
         true,
         "auto",
         "",
         true,
         1,
         false,
         false,
         "unknown --script-backend 'pocket' — using pocketpy"},
        {"empty backend variable",
         {},
         {{"TAMREL_SCRIPT_BACKEND", ""}},
         true,
         "auto",
         "",
         true,
         1,
         false,
         false,
         nullptr},
        {"empty parity variable keeps the profile",
         {},
         {{"TAMREL_RGB565_PARITY", ""}},
         true,
         "auto",
         "",
         true,
         1,
         false,
         false,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CleanEnvironment clean;
        // These guards are declared after clean, so they are destroyed before clean's guards for
        // the same names.
        std::vector<std::unique_ptr<EnvGuard>> guards;
        for (const auto& [name, value] : c.env)
            guards.push_back(std::make_unique<EnvGuard>(name, value));
        // The folder is left empty; no row depends on a detected game beyond the profile default
        // for parity.
        TempDir dir;
        LogCapture log;
        RuntimeConfig config;
        configure_runtime(config, dir.path(), c.cli);
        EXPECT_EQ(config.rgb565_parity, c.parity);
        EXPECT_EQ(config.renderer, c.renderer);
        EXPECT_EQ(config.shader_pack, c.shader);
        EXPECT_EQ(config.astartw_settle, c.settle);
        EXPECT_EQ(config.script_backend, c.backend);
        EXPECT_EQ(config.pyc_cache, c.pyc);
        EXPECT_EQ(config.debug_tools, c.debug);
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(LogLevel::Warning, c.warning));
        } else {
            // Without an expected warning, no backend warning may appear at all. In the "unknown
            // backend" row, "Pocket" is reported lowercased as 'pocket' and falls back to
            // pocketpy, value 1.
            EXPECT_FALSE(log.contains("unknown --script-backend"));
        }
        // The shader pack line is logged exactly when a shader ends up set.
        EXPECT_EQ(log.contains(LogLevel::Info, "shader pack: "), !c.shader.empty());
    }
}

// Whole MiB from 1; anything else keeps the default with a warning. The scripts' memory and what a game
// may write are read alike, each from its own variable.
TEST(RuntimeConfig, ScriptLimitsComeFromTheirVariables) {
    // The member pointer picks the field to check, so one loop covers both limits.
    struct Limit {
        const char* variable;
        const char* shown;  // the start's line
        std::uint64_t RuntimeConfig::*megabytes;
        std::uint64_t by_default;
    };
    const Limit limits[] = {
        {"TAMREL_SCRIPT_MEMORY_MB", "script memory: ", &RuntimeConfig::script_memory_mb, 512},
        {"TAMREL_SCRIPT_WRITES_MB", "script writes: ", &RuntimeConfig::script_write_mb, 4096},
    };
    struct Case {
        const char* value;
        std::uint64_t megabytes;  // 0: the default
        bool warned;
    };
    // "" keeps the default silently. "0", "-5", "12MB", " 64", "1e3" and a 13-digit value keep it
    // with a warning. For example, TAMREL_SCRIPT_MEMORY_MB='12MB' gives 512 and warns "... '12MB'
    // is no whole number of MiB from 1 — using 512".
    const Case cases[] = {
        {"64", 64, false}, {"2048", 2048, false}, {"", 0, false},
        {"0", 0, true},    {"-5", 0, true},       {"12MB", 0, true},
        {" 64", 0, true},  {"1e3", 0, true},      {"9999999999999", 0, true},
    };
    for (const Limit& limit : limits) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(limit.variable) + "=" + c.value);
            CleanEnvironment clean;
            // The value is set even when empty, so the "" case tests an empty variable rather than
            // an unset one.
            EnvGuard variable(limit.variable, std::string(c.value));
            TempDir dir;
            LogCapture log;
            RuntimeConfig config;
            configure_runtime(config, dir.path(), CliOptions{});
            // A case's megabytes of 0 means the limit's own default: 512 for memory, 4096 for
            // writes.
            const std::uint64_t expected = c.megabytes != 0 ? c.megabytes : limit.by_default;
            EXPECT_EQ(config.*limit.megabytes, expected);
            EXPECT_EQ(log.contains(LogLevel::Warning, std::string(limit.variable) + " '" + c.value +
                                                          "' is no whole number of MiB from 1 — using " +
                                                          std::to_string(limit.by_default)),
                      c.warned);
            EXPECT_TRUE(log.contains(
                LogLevel::Info, limit.shown + std::to_string(expected) + " MiB (" + limit.variable + ")"));
        }
    }
}

}  // namespace
}  // namespace tamrel
