/*
 * Checks load_shader_preset, which reads a key = value preset file into a ShaderPreset of passes
 * and parameters, along with two helpers from shader_preset_detail. Most tests go through the
 * fixture, which writes preset text as preset.glslp into a fresh temporary folder with the shaders
 * beside it, loads it, and compares pass settings, generated stage sources, parameters and the
 * error string. In every failing case shown, passes come back empty and error holds one line; on
 * success error is set to empty. Some shader and preset texts are built from spec structs by the
 * test writer helpers instead of being written inline.
 */
#include "backends/graphics/shader_preset.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/regular_file.h"
#include "support/deadline.h"
#include "support/hostile_file.h"
#include "support/log_recorder.h"
#include "support/shader_preset_writer.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::CurrentDirGuard;
using test::TempDir;

// Known-good shader with its own version 120 line and one parameter, BRIGHT, declared as value
// 1.0, minimum 0.0, maximum 2.0 and step 0.05; the tests below check those numbers back.
constexpr const char* kShader =
    "#version 120\n"
    "#pragma parameter BRIGHT \"Brightness\" 1.0 0.0 2.0 0.05\n"
    "void main() {}\n";

// Each test gets its own TempDir, so relative shader names in a preset resolve inside that folder
// and files from one test never reach another.
class ShaderPresetTest : public ::testing::Test {
  protected:
    // The file is always named preset.glslp, so a successful load always has the name "preset".
    ShaderPreset load(const std::string& preset_text, std::string& error) {
        const auto path = dir_.write("preset.glslp", preset_text);
        return load_shader_preset(path.string(), error);
    }
    TempDir dir_;
};

// Pass 0 sets only the y scale, so scale_x keeps its default of 1.0 while scale_y is 240. Pass 1
// gives a quoted path and sets no scale types and no filter.
TEST_F(ShaderPresetTest, LoadsPassesWithSettingsAndParameters) {
    dir_.write("a.glsl", kShader);
    dir_.write("sub/b.glsl",
               "#pragma parameter BRIGHT \"Other\" 5.0 0.0 9.0 1.0\n"
               "#pragma parameter GAMMA \"Gamma\" 2.2 1.0 3.0 0.1\n");
    // The error starts out non-empty so the test can show that a successful load clears it.
    std::string error = "stale";
    const ShaderPreset preset = load(
        "shaders = 2\n"
        "shader0 = a.glsl\n"
        "filter_linear0 = on\n"
        "scale_type0 = viewport\n"
        "scale_type_y0 = absolute\n"
        "scale_y0 = 240\n"
        "wrap_mode0 = mirrored_repeat\n"
        "shader1 = \"sub/b.glsl\"\n"
        "scale1 = 2\n"
        "scale1 = 3\n"
        "wrap_mode1 = clamp_to_edge\n"
        "GAMMA = 7.5\n",
        error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(preset.name, "preset");
    ASSERT_EQ(preset.passes.size(), 2u);

    const ShaderPass& p0 = preset.passes[0];
    // a.glsl is relative, so it is joined onto the folder that holds the preset.
    EXPECT_EQ(p0.path, (dir_.path() / "a.glsl").string());
    EXPECT_TRUE(p0.filter_linear);
    EXPECT_EQ(p0.scale_type_x, ShaderScaleType::Viewport);
    EXPECT_EQ(p0.scale_type_y, ShaderScaleType::Absolute);
    EXPECT_FLOAT_EQ(p0.scale_x, 1.0f);
    EXPECT_FLOAT_EQ(p0.scale_y, 240.0f);
    EXPECT_EQ(p0.wrap_mode, ShaderWrapMode::MirroredRepeat);
    // The version line comes first, then the VERTEX and PARAMETER_UNIFORM defines, then the rest
    // of the file unchanged.
    EXPECT_EQ(p0.vertex_source,
              "#version 120\n#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n"
              "#pragma parameter BRIGHT \"Brightness\" 1.0 0.0 2.0 0.05\nvoid main() {}\n");
    // Only the first 51 characters are compared: 13 for the version line, 19 for the FRAGMENT
    // define and 19 for the start of the uniform define.
    EXPECT_EQ(p0.fragment_source.substr(0, 51), "#version 120\n#define FRAGMENT 1\n#define PARAMETER_U");

    const ShaderPass& p1 = preset.passes[1];
    EXPECT_FALSE(p1.filter_linear);
    EXPECT_EQ(p1.scale_type_x, ShaderScaleType::Source);
    EXPECT_EQ(p1.scale_type_y, ShaderScaleType::Source);
    // scale1 appears twice and the later value, 3, is the one kept; a scale key with no axis sets
    // both x and y.
    EXPECT_FLOAT_EQ(p1.scale_x, 3.0f);
    EXPECT_FLOAT_EQ(p1.scale_y, 3.0f);
    EXPECT_EQ(p1.wrap_mode, ShaderWrapMode::ClampToEdge);

    // First declaration wins; the preset's value replaces the declared one, unbounded by min/max.
    ASSERT_EQ(preset.parameters.size(), 2u);
    EXPECT_EQ(preset.parameters[0].name, "BRIGHT");
    EXPECT_FLOAT_EQ(preset.parameters[0].value, 1.0f);
    EXPECT_FLOAT_EQ(preset.parameters[0].minimum, 0.0f);
    EXPECT_FLOAT_EQ(preset.parameters[0].maximum, 2.0f);
    EXPECT_FLOAT_EQ(preset.parameters[0].step, 0.05f);
    EXPECT_EQ(preset.parameters[1].name, "GAMMA");
    // GAMMA is declared with maximum 3.0, yet the preset's 7.5 is kept as it stands.
    EXPECT_FLOAT_EQ(preset.parameters[1].value, 7.5f);
}

struct ErrorCase {
    const char* preset;
    // The error text is compared exactly after '@' is replaced.
    const char* error;  // "@" stands for the temp folder
};

TEST_F(ShaderPresetTest, ReportsTheErrorTexts) {
    dir_.write("a.glsl", kShader);
    // The valid count range is 1 to 32 (CountForms loads 32). Commented lines do not count as a
    // shaders key, and the raw value is echoed in the message. 4294967297 is 2^32 + 1, which is
    // refused even though shader0 exists. An empty shader value counts as missing, and "." (a
    // folder) is reported with the unnormalised joined path.
    const ErrorCase cases[] = {
        {"", "preset has no 'shaders' key"},
        {"# shaders = 1\n#reference \"x.glslp\"\n", "preset has no 'shaders' key"},
        {"shaders = 0\nshader0 = a.glsl\n", "invalid 'shaders' count: 0"},
        {"shaders = 33\n", "invalid 'shaders' count: 33"},
        {"shaders = many\n", "invalid 'shaders' count: many"},
        {"shaders = -1\n", "invalid 'shaders' count: -1"},
        {"shaders = 4294967297\nshader0 = a.glsl\n", "invalid 'shaders' count: 4294967297"},
        {"shaders = 2\nshader0 = a.glsl\n", "missing shader1"},
        {"shaders = 1\nshader0 =\n", "missing shader0"},
        {"shaders = 1\nshader0 = nowhere.glsl\n", "cannot open shader: @/nowhere.glsl"},
        {"shaders = 1\nshader0 = .\n", "cannot open shader: @/."},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.preset);
        std::string expected = c.error;
        // Replaces only the first '@', which is the only one any expected text holds.
        if (const auto at = expected.find('@'); at != std::string::npos) {
            expected.replace(at, 1, dir_.path().string());
        }
        std::string error;
        const ShaderPreset preset = load(c.preset, error);
        EXPECT_EQ(error, expected);
        // No failure leaves partial passes behind.
        EXPECT_TRUE(preset.passes.empty());
    }

    std::string error;
    // A preset that does not exist fails with its own message, which names the path exactly as
    // passed.
    const std::string missing = (dir_.path() / "absent.glslp").string();
    EXPECT_TRUE(load_shader_preset(missing, error).passes.empty());
    EXPECT_EQ(error, "cannot open preset: " + missing);
}

// Where a preset, one of its shaders or a file they include should be, a FIFO nobody writes to, a device
// or a socket is refused at once with one line naming it, never opened to wait on; so is a file larger
// than a shader may be. The preset or the pass then fails as a missing file does; an include vanishes.
TEST_F(ShaderPresetTest, AFileThatIsNoShaderIsRefusedWithoutWaitingOnIt) {
    using test::HostileFile;
    dir_.write("good.glsl", kShader);
    // This shader includes odd.glsl, so the third case puts the hostile file where an include is
    // looked for.
    dir_.write("with-include.glsl", "#version 120\n#include \"odd.glsl\"\nvoid main() {}\n");
    struct Case {
        const char* name;
        const char* odd;  // the file put in the hostile one's place
        const char* preset;
        const char* error;  // '@' for the folder; empty: the preset loads
    };
    // A null preset means the hostile file itself is loaded as the preset. In the include case the
    // error is empty, because the include is dropped and the pass still loads.
    const Case cases[] = {
        {"the preset", "odd.glslp", nullptr, "cannot open preset: @/odd.glslp"},
        {"a shader", "odd.glsl", "shaders = 1\nshader0 = odd.glsl\n", "cannot open shader: @/odd.glsl"},
        {"an include", "odd.glsl", "shaders = 1\nshader0 = with-include.glsl\n", ""},
    };
    for (const HostileFile kind :
         {HostileFile::fifo, HostileFile::device, HostileFile::socket, HostileFile::sparse_4gib}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(test::name_of(kind)) + " as " + c.name);
            const auto odd = dir_.path() / c.odd;
            // The test cannot say anything if the special file cannot be created, so the case
            // stops here.
            ASSERT_TRUE(test::put_hostile_file(odd, kind));
            // The same path is refused again for every kind, and the check below expects exactly
            // one warning per case, so earlier refusals are forgotten first.
            RegularFile::forget_refusals();
            test::LogRecorder log;
            std::string error;
            ShaderPreset preset;
            // The load runs under a 60-second bound, so a load that blocks on the FIFO shows up as
            // exceeding the deadline rather than stalling the whole run.
            test::run_with_deadline(std::chrono::seconds(60), [&] {
                preset =
                    c.preset != nullptr ? load(c.preset, error) : load_shader_preset(odd.string(), error);
            });
            std::string expected = c.error;
            if (const auto at = expected.find('@'); at != std::string::npos)
                expected.replace(at, 1, dir_.path().string());
            EXPECT_EQ(error, expected);
            // Passes are empty exactly when an error was expected; the include case still loads
            // its one pass.
            EXPECT_EQ(preset.passes.empty(), !expected.empty());
            // Exactly one warning, starting with "files: " and the refused path, must be logged;
            // the dump shows the whole log when this fails.
            EXPECT_EQ(log.count_starting_with(LogLevel::Warning, "files: " + odd.string()), 1) << log.dump();
            // Removed so the next kind can be put at the same path.
            std::filesystem::remove(odd);
        }
    }
}

TEST_F(ShaderPresetTest, CountForms) {
    dir_.write("a.glsl", kShader);
    // Builds the largest accepted preset: a count of 32 with shader0 through shader31.
    std::string many = "shaders = 32\n";
    for (int j = 0; j < 32; ++j)
        many += "shader" + std::to_string(j) + " = a.glsl\n";
    const struct {
        std::string preset;
        std::size_t passes;
    } cases[] = {
        {many, 32},
        {"shaders = \"2\"\nshader0 = a.glsl\nshader1 = a.glsl\n", 2},
        {"shaders = 1 pass only\nshader0 = a.glsl\n", 1},
        {"shaders=1\r\nshader0=a.glsl\r\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        std::string error;
        EXPECT_EQ(load(c.preset, error).passes.size(), c.passes);
        EXPECT_EQ(error, "");
    }
}

TEST_F(ShaderPresetTest, CrLfReadsLikeLf) {
    dir_.write("a.glsl", kShader);
    const std::string lf = "shaders = 1\nshader0 = a.glsl\nscale_type0 = viewport\nfilter_linear0 = true\n";
    std::string crlf;
    // Inserts a CR before each LF, turning the LF text into the same preset with CR LF endings.
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    std::string e1, e2;
    const ShaderPreset a = load(lf, e1);
    const ShaderPreset b = load(crlf, e2);
    ASSERT_EQ(a.passes.size(), 1u);
    ASSERT_EQ(b.passes.size(), 1u);
    EXPECT_EQ(a.passes[0].scale_type_x, b.passes[0].scale_type_x);
    EXPECT_EQ(a.passes[0].filter_linear, b.passes[0].filter_linear);
    // Checked on its own because a trailing CR left on "true" would read as not linear, and both
    // loads would then match while being wrong.
    EXPECT_TRUE(b.passes[0].filter_linear);
}

TEST_F(ShaderPresetTest, SettingWords) {
    dir_.write("a.glsl", kShader);
    const struct {
        const char* line;
        bool linear;
        // Wrap modes are compared as integers: clamp_to_edge 0, clamp_to_border 1, repeat 2,
        // mirrored_repeat 3.
        std::int32_t wrap;
    } cases[] = {
        {"filter_linear0 = True", false, 0},      {"filter_linear0 = on", true, 0},
        {"filter_linear0 = 1", true, 0},          {"filter_linear0 = TRUE", true, 0},
        {"filter_linear0 =", false, 0},           {"wrap_mode0 = clamp_to_border", false, 1},
        {"wrap_mode0 = repeat", false, 2},        {"wrap_mode0 = \"mirrored_repeat\"", false, 3},
        {"wrap_mode0 = clamp_to_edge", false, 0}, {"wrap_mode0 = sideways", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string error;
        const ShaderPreset p = load(std::string("shaders = 1\nshader0 = a.glsl\n") + c.line + "\n", error);
        ASSERT_EQ(p.passes.size(), 1u);
        EXPECT_EQ(p.passes[0].filter_linear, c.linear);
        EXPECT_EQ(p.passes[0].wrap_mode, c.wrap);
    }
}

TEST_F(ShaderPresetTest, NameIsTheStem) {
    dir_.write("a.glsl", kShader);
    const char* body = "shaders = 1\nshader0 = a.glsl\n";
    const struct {
        const char* file;
        const char* name;
    } cases[] = {
        {"crt.glslp", "crt"}, {"crt.v2.glslp", "crt.v2"}, {"noext", "noext"}, {".hidden", ".hidden"}};
    for (const auto& c : cases) {
        std::string error;
        const auto path = dir_.write(c.file, body);
        EXPECT_EQ(load_shader_preset(path.string(), error).name, c.name);
        EXPECT_EQ(error, "");
    }
}

TEST_F(ShaderPresetTest, PathsResolveAgainstThePresetOrTheWorkingDirectory) {
    const auto absolute = dir_.write("elsewhere/abs.glsl", kShader);
    dir_.write("here.glsl", kShader);
    // Shader 0 is an absolute path into another folder; shader 1 is relative.
    dir_.write("p.glslp", "shaders = 2\nshader0 = " + absolute.string() + "\nshader1 = here.glsl\n");
    // The preset is then loaded by a relative name, so its folder is empty and here.glsl can only
    // be found through the working directory set here.
    CurrentDirGuard cwd(dir_.path());
    std::string error;
    const ShaderPreset preset = load_shader_preset("p.glslp", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(preset.passes.size(), 2u);
    EXPECT_EQ(preset.passes[0].path, absolute.string());
    // The relative path is kept as written, not made absolute.
    EXPECT_EQ(preset.passes[1].path, "here.glsl");
}

TEST_F(ShaderPresetTest, IncludesAreTakenOnceAndCyclesEnd) {
    // common.glsl and more.glsl include each other, and more.glsl also includes a file that does
    // not exist.
    dir_.write("lib/common.glsl", "// common\n#include \"more.glsl\"\n");
    dir_.write("lib/more.glsl", "// more\n#include \"common.glsl\"\n#include \"missing.glsl\"\n");
    // main.glsl includes common.glsl twice, once through "./" with surrounding blanks and a CR,
    // and also includes itself. It holds an angle-bracket include and an empty quoted one, which
    // stay as plain text.
    dir_.write("main.glsl",
               "#version 130\n"
               "#include \"lib/common.glsl\"\n"
               "  #include \"lib/./common.glsl\"  \r\n"
               "#include <system.glsl>\n"
               "#include \"\"\n"
               "#include \"main.glsl\"\n"
               "void main() {}");
    std::string error;
    const ShaderPreset preset = load("shaders = 1\nshader0 = main.glsl\n", error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(preset.passes.size(), 1u);
    // common expands to its own line plus more's expansion. Inside more, common is already seen
    // and missing.glsl does not exist, so both vanish. Each expansion then adds one LF, giving the
    // two blank lines.
    const std::string main_once =
        "#version 130\n"
        "// common\n// more\n\n\n"  // each expansion gains a line feed of its own
        "#include <system.glsl>\n"
        "#include \"\"\n";
    // The inner copy of main finds common and main already seen; its last line gains an LF and the
    // expansion adds one more.
    const std::string expected_tail = main_once +
                                      // the pass's own file is not in the seen set: it comes in once more
                                      "#version 130\n#include <system.glsl>\n#include \"\"\n"
                                      "void main() {}\n\n"
                                      "void main() {}\n";
    const std::string& vs = preset.passes[0].vertex_source;
    // substr(13) drops "#version 130\n", which is 13 characters, because that line leads the stage
    // defines; the inner copy's version line stays where it is.
    EXPECT_EQ(vs, "#version 130\n#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n" + expected_tail.substr(13));
}

TEST(ShaderPresetDetail, StageSource) {
    using shader_preset_detail::make_stage_source;
    const std::string defs = "#define FRAGMENT 1\n#define PARAMETER_UNIFORM 1\n";
    const struct {
        const char* text;
        std::string source;
    } cases[] = {
        {"void main(){}\n", "#version 120\n" + defs + "void main(){}\n"},
        {"\n  \n#version 330\nx\n", "\n  \n#version 330\n" + defs + "x\n"},
        {"   \n", "#version 120\n" + defs + "   \n"},
        {"#version 330", "#version 330\n" + defs},
        // A version line below comments moves to the front, its line and no other.
        {"// note\n#version 330\nx\n", "#version 330\n" + defs + "// note\nx\n"},
        {"/* licence\n   text */\r\n  #version 130 \r\nx\r\n#version 120\r\n",
         "  #version 130 \r\n" + defs + "/* licence\n   text */\r\nx\r\n#version 120\r\n"},
        {"// note\n#version 330", "#version 330\n" + defs + "// note\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(make_stage_source(c.text, "FRAGMENT"), c.source);
        // names_version should be true exactly when the expected source does not start with the
        // inserted default version followed by the defines.
        EXPECT_EQ(shader_preset_detail::names_version(c.text),
                  c.source.rfind("#version 120\n#define", 0) != 0);
    }
}

// Shaders with a licence block or other comments above their version line, as community presets have them:
// the version line comes first, the comments follow.
TEST_F(ShaderPresetTest, AVersionLineBelowCommentsComesFirst) {
    const struct {
        const char* name;
        // Each spec gives preamble lines, a version line (empty for none) and optionally a line
        // end. shader_file_text turns the spec into file text, and after the version line comes a
        // body that opens with "#if".
        test::ShaderFileSpec shader;
        std::string first_lines;  // of the vertex source
        bool default_version;
    } cases[] = {
        {"licence block",
         {.preamble = {"/*", "   Copyright (C) somebody", "   Licence text", "*/"},
          .version = "#version 130"},
         "#version 130\n#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n/*\n   Copyright",
         false},
        {"line comments and blanks",
         {.preamble = {"", "// crt-like", "   ", "// two"}, .version = "#version 330 core"},
         "#version 330 core\n#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n\n// crt-like",
         false},
        {"crlf",
         {.preamble = {"// note"}, .version = "#version 130", .line_end = "\r\n"},
         "#version 130\r\n#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n// note\r\n",
         false},
        {"version first",
         {.preamble = {}, .version = "#version 130"},
         "#version 130\n#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n#if defined(VERTEX)",
         false},
        {"comments and no version",
         {.preamble = {"// none"}, .version = ""},
         "#version 120\n#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n// none\n#if",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = test::shader_file_text(c.shader);
        dir_.write("s.glsl", text);
        std::string error;
        const ShaderPreset preset = load("shaders = 1\nshader0 = s.glsl\n", error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(preset.passes.size(), 1u);
        const ShaderPass& pass = preset.passes[0];
        EXPECT_EQ(pass.vertex_source.substr(0, c.first_lines.size()), c.first_lines);
        EXPECT_EQ(pass.default_version, c.default_version);
        // One version line in all, and the rest of the file once.
        const std::string& vs = pass.vertex_source;
        // Counts every occurrence of "#version" to show the moved line was not also left in its
        // old place.
        std::size_t versions = 0;
        for (std::size_t at = vs.find("#version"); at != std::string::npos; at = vs.find("#version", at + 1))
            ++versions;
        EXPECT_EQ(versions, 1u);
        const std::size_t inserted = std::string("#define VERTEX 1\n#define PARAMETER_UNIFORM 1\n").size();
        // The length equals the file plus the two define lines (17 + 28 = 45 characters), plus 13
        // for a default "#version 120\n". So nothing was duplicated or dropped.
        EXPECT_EQ(vs.size(), text.size() + inserted + (c.default_version ? 13 : 0));
    }
}

// A remark after a value: a '#' after a blank, outside the quotes that open the value.
TEST_F(ShaderPresetTest, RemarksAfterValuesAreDropped) {
    dir_.write("a.glsl", kShader);
    dir_.write("odd #1.glsl", kShader);
    const struct {
        const char* name;
        test::PresetPassSpec pass;
        std::vector<std::pair<std::string, std::string>> values;
        bool linear;
        float scale_y;
        std::int32_t wrap;
        float bright;
    } cases[] = {
        {"quoted scale", {.shader = "a.glsl", .scale_y = "\"0.0625\" # remark"}, {}, false, 0.0625f, 0, 1.0f},
        {"quoted filter",
         {.shader = "a.glsl", .filter_linear = "\"true\" # smooth"},
         {},
         true,
         1.0f,
         0,
         1.0f},
        {"unquoted filter",
         {.shader = "a.glsl", .filter_linear = "true   # smooth"},
         {},
         true,
         1.0f,
         0,
         1.0f},
        {"unquoted wrap", {.shader = "a.glsl", .wrap_mode = "repeat\t#x"}, {}, false, 1.0f, 2, 1.0f},
        {"no blank before it", {.shader = "a.glsl", .wrap_mode = "repeat#x"}, {}, false, 1.0f, 0, 1.0f},
        {"inside the quotes", {.shader = "\"odd #1.glsl\" # the odd one"}, {}, false, 1.0f, 0, 1.0f},
        {"parameter value",
         {.shader = "a.glsl"},
         {{"BRIGHT", "\"0.25\" # a quarter"}},
         false,
         1.0f,
         0,
         0.25f},
        {"remark alone", {.shader = "a.glsl", .scale_y = "# none given"}, {}, false, 0.0f, 0, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ShaderPresetSpec spec{.passes = {c.pass}, .shaders = "\"1\" # one pass", .values = c.values};
        std::string error;
        const ShaderPreset preset = load(test::shader_preset_text(spec), error);
        ASSERT_EQ(error, "");
        ASSERT_EQ(preset.passes.size(), 1u);
        EXPECT_EQ(preset.passes[0].filter_linear, c.linear);
        EXPECT_FLOAT_EQ(preset.passes[0].scale_y, c.scale_y);
        EXPECT_EQ(preset.passes[0].wrap_mode, c.wrap);
        // kShader declares BRIGHT, so each case has exactly one parameter; only the "parameter
        // value" case changes it from 1.0.
        ASSERT_EQ(preset.parameters.size(), 1u);
        EXPECT_FLOAT_EQ(preset.parameters[0].value, c.bright);
    }
    std::string error;
    const ShaderPreset odd =
        load(test::shader_preset_text({.passes = {{.shader = "\"odd #1.glsl\" # the odd one"}}}), error);
    ASSERT_EQ(odd.passes.size(), 1u) << error;
    // The loaded path keeps the blank and the '#' of the quoted name.
    EXPECT_EQ(odd.passes[0].path, (dir_.path() / "odd #1.glsl").string());
}

// Whether a shader names its version decides whether the chain may raise it.
TEST_F(ShaderPresetTest, ShadersWithoutAVersionGetTheDefault) {
    const struct {
        const char* name;
        test::ShaderFileSpec shader;
        bool default_version;
    } cases[] = {
        {"no version", {.version = ""}, true},
        {"no version, newer functions",
         {.version = "", .fragment_colour = "texture(Texture, uv) * round(0.6)", .in_out = true},
         true},
        {"own 1.20", {.version = "#version 120"}, false},
        {"own 1.30 below a comment", {.preamble = {"// c"}, .version = "#version 130"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_.write("s.glsl", test::shader_file_text(c.shader));
        std::string error;
        const ShaderPreset preset = load("shaders = 1\nshader0 = s.glsl\n", error);
        ASSERT_EQ(preset.passes.size(), 1u) << error;
        EXPECT_EQ(preset.passes[0].default_version, c.default_version);
        // The fragment stage starts with version 120 when the default was taken, or when the
        // shader's own version is 120.
        EXPECT_EQ(preset.passes[0].fragment_source.rfind("#version 120\n", 0) == 0,
                  c.default_version || c.shader.version == "#version 120");
    }
}

TEST(ShaderPresetDetail, ParameterDeclarations) {
    std::vector<ShaderParameter> params;
    shader_preset_detail::collect_shader_parameters(
        "#pragma parameter A \"Quoted desc\" 0.5 0 1 0.1\n"
        "  #pragma parameter B 2 1\n"
        "#pragma parameter C \"Open desc 3 4\n"
        "#pragma parameter A \"again\" 9 9 9 9\n"
        "#pragma parameter D \"x\" 1 junk 3\n"
        "#pragma parameter\n",
        params);
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[0].name, "A");
    EXPECT_FLOAT_EQ(params[0].value, 0.5f);
    EXPECT_FLOAT_EQ(params[0].step, 0.1f);
    EXPECT_EQ(params[1].name, "B");
    EXPECT_FLOAT_EQ(params[1].value, 2.0f);
    EXPECT_FLOAT_EQ(params[1].minimum, 1.0f);
    // Numbers that are not given read as 0, so B's maximum is 0, below its minimum of 1.
    EXPECT_FLOAT_EQ(params[1].maximum, 0.0f);
    EXPECT_EQ(params[2].name, "C");  // the unclosed description stays and reads as no number
    EXPECT_FLOAT_EQ(params[2].value, 0.0f);
    EXPECT_EQ(params[3].name, "D");
    // Reading stops at "junk", so the 3 after it is never taken as the maximum.
    EXPECT_FLOAT_EQ(params[3].value, 1.0f);
    EXPECT_FLOAT_EQ(params[3].minimum, 0.0f);
    EXPECT_FLOAT_EQ(params[3].maximum, 0.0f);
}

}  // namespace
}  // namespace velkoran
