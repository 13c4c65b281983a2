/*
 * Tests GlPresetChain, which loads a .glslp shader preset from a file, builds its passes one per
 * build_step call, and then draws a frame texture through them into a screen rectangle. Each test
 * writes shader and preset files into a TempDir, makes a frame in an offscreen GL context, and
 * reads the 100 x 80 screen back to check colours, while LogRecorder catches the chain's log
 * lines. Every test follows the order load_pack, build_step until Ready, draw, release. A failed
 * load keeps the previous chain, and a failed build drops it. A second, parameterised suite
 * repeats preset rules on desktop GL and on OpenGL ES.
 */
#include "backends/graphics/gl_preset_chain.h"

#include <gtest/gtest.h>

#include <string>

#include "backends/graphics/gl_filter_context.h"
#include "support/gl_offscreen.h"
#include "support/log_recorder.h"
#include "support/png_file.h"
#include "support/shader_preset_writer.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::bgra;
using test::GlFilterContext;
using test::GlProfile;
using test::LogRecorder;
using test::Rgb;
using test::TempDir;

// A libretro-style shader file: both stages, chosen by the reader's VERTEX / FRAGMENT definitions.
std::string shader(const std::string& fragment_uniforms, const std::string& fragment_colour) {
    // The vertex stage maps VertexCoord through MVPMatrix and passes TexCoord on as uv. The
    // fragment stage gets the caller's uniform declarations spliced in before main and writes
    // fragment_colour, so each test only states the output colour it wants.
    return "#if defined(VERTEX)\n"
           "attribute vec4 VertexCoord;\nattribute vec4 TexCoord;\nuniform mat4 MVPMatrix;\nvarying vec2 "
           "uv;\n"
           "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }\n"
           "#elif defined(FRAGMENT)\n"
           "uniform sampler2D Texture;\nvarying vec2 uv;\n" +
           fragment_uniforms + "void main() { gl_FragColor = " + fragment_colour + "; }\n#endif\n";
}

// Copies the frame unchanged, so a pass built from it must give back exactly the colours it reads.
const std::string kPassThrough = shader("", "texture2D(Texture, uv)");

class GlPresetChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without a usable GL context, every test of the suite is skipped with the context's
        // reason instead of failing.
        if (ctx_.unavailable()) GTEST_SKIP() << *ctx_.unavailable();
    }

    std::string preset(const std::string& name, const std::string& text) {
        // Writes the preset next to the shaders in the temp dir, so its relative shader paths
        // resolve there, and returns the full path for load_pack.
        return dir_.write(name, text).string();
    }

    // Builds the loaded chain as the presenter does, a step a frame, into the rectangle 10, 5, 80, 60; the
    // last step draws it. Answers how the build ended.
    GlPresetChain::Step build(GlPresetChain& chain, GLuint frame, int fw, int fh) {
        // Starts as Building so the loop runs at least once. The cap of 64 steps ends a build that
        // never leaves Building; the caller then sees Building rather than the test hanging.
        GlPresetChain::Step step = GlPresetChain::Step::Building;
        for (int i = 0; i < 64 && step == GlPresetChain::Step::Building; ++i)
            step = chain.build_step(ctx_.gl, false, frame, fw, fh, 10, 5, 80, 60);
        return step;
    }

    // Clears the screen to black and runs the chain from `frame` into the rectangle 10, 5, 80, 60.
    std::vector<Rgb> draw(GlPresetChain& chain, GLuint frame, int fw, int fh) {
        // Clearing to black first makes any pixel outside the rectangle read 0, which the tests
        // use to check where the chain drew.
        ctx_.clear(0, 0, 0);
        chain.draw(ctx_.gl, frame, fw, fh, 10, 5, 80, 60);
        return ctx_.read_screen();
    }
    // Pixel at column x, row y (top first) of the read-back screen.
    Rgb at(const std::vector<Rgb>& screen, int x, int y) {
        // Rows are 100 pixels wide, matching the context's width; the row index is widened to
        // size_t before the multiply.
        return screen[static_cast<std::size_t>(y) * 100 + x];
    }

    TempDir dir_;
    // At 100 x 80, the rectangle 10, 5, 80, 60 covers columns 10 to 89 and, counting rows from the
    // top, rows 15 to 74.
    GlFilterContext ctx_{100, 80};
};

TEST_F(GlPresetChainTest, OnePassSeesTheFrameCounter) {
    dir_.write("count.glsl",
               shader("uniform int FrameCount;\n", "vec4(float(FrameCount) / 255.0, 0.0, 0.0, 1.0)"));
    GlPresetChain chain;
    LogRecorder logs;
    // The pack name is the preset's file name without its extension, as the name() check below
    // shows for count.glslp.
    ASSERT_TRUE(
        chain.load_pack(ctx_.gl, preset("count.glslp", "shaders = 1\nshader0 = count.glsl\n").c_str()));
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "GlPresenter: шейдер-пак 'count' загружен (1 пасс(ов)) → фильтр custom"));
    EXPECT_TRUE(chain.loaded());
    EXPECT_EQ(chain.name(), "count");
    const GLuint frame = ctx_.make_frame(4, 4, std::vector<std::uint32_t>(16, bgra(1, 2, 3)));
    ASSERT_EQ(build(chain, frame, 4, 4), GlPresetChain::Step::Ready);  // its only pass draws: frame 1
    std::vector<Rgb> screen;
    // The build drew frame 1, and these two draws are frames 2 and 3. The red channel therefore
    // reads FrameCount / 255 * 255 = 3.
    for (int i = 0; i < 2; ++i)
        screen = draw(chain, frame, 4, 4);
    EXPECT_EQ(at(screen, 50, 40).r, 3);
    EXPECT_EQ(at(screen, 5, 40).r, 0);   // left of the rectangle
    EXPECT_EQ(at(screen, 50, 78).r, 0);  // below it (the rectangle starts 5 rows above the bottom)
    // frame_counter includes the frame the build drew as well as each draw call.
    EXPECT_EQ(chain.frame_counter(), 3);
    chain.release(ctx_.gl);
}

TEST_F(GlPresetChainTest, TwoPassesKeepTheFirstRowOnTopAndAFlatColourFlat) {
    dir_.write("pass.glsl", kPassThrough);
    dir_.write("tint_params.inc", "#pragma parameter GAIN \"Gain\" 0.5 0.0 1.0 0.1\n");
    dir_.write("tint_main.glsl", "#include \"tint_params.inc\"\n" +
                                     shader("uniform float GAIN;\n", "texture2D(Texture, uv) * GAIN"));
    GlPresetChain chain;
    ASSERT_TRUE(chain.load_pack(ctx_.gl, preset("two.glslp",
                                                "shaders = 2\nshader0 = pass.glsl\nscale_type0 = viewport\n"
                                                "shader1 = tint_main.glsl\nGAIN = 1.0\n")
                                             .c_str()));
    // The top four rows are red and the bottom four blue, with row 0 written first; the checks
    // below show that row 0 ends up at the top of the rectangle after both passes.
    std::vector<std::uint32_t> pixels(8 * 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x)
            pixels[y * 8 + x] = y < 4 ? bgra(200, 0, 0) : bgra(0, 0, 200);
    }
    const GLuint frame = ctx_.make_frame(8, 8, pixels);
    ASSERT_EQ(build(chain, frame, 8, 8), GlPresetChain::Step::Ready);
    std::vector<Rgb> screen = draw(chain, frame, 8, 8);
    EXPECT_EQ(at(screen, 50, 20).r, 200);  // upper half of the rectangle (rows 15..74)
    EXPECT_EQ(at(screen, 50, 70).b, 200);

    // A single colour must come through both passes unchanged, which checks that sampling and a
    // gain of 1.0 keep exact values.
    const GLuint flat = ctx_.make_frame(8, 8, std::vector<std::uint32_t>(64, bgra(30, 99, 180)));
    screen = draw(chain, flat, 8, 8);
    // The loop covers exactly the rectangle: rows 15 to 74 and columns 10 to 89.
    for (int y = 15; y < 75; ++y) {
        for (int x = 10; x < 90; ++x) {
            const Rgb p = at(screen, x, y);
            ASSERT_TRUE(p.r == 30 && p.g == 99 && p.b == 180) << x << "," << y;
        }
    }
    chain.release(ctx_.gl);
}

TEST_F(GlPresetChainTest, PassTargetsFollowTheirScaleTypes) {
    dir_.write("pass.glsl", kPassThrough);
    dir_.write("size.glsl", shader("uniform vec2 InputSize;\nuniform vec2 OutputSize;\n",
                                   "vec4(InputSize / 255.0, OutputSize.x / 255.0, 1.0)"));
    // Each case sets the scale of pass 0 and gives the width and height that pass 1 then sees as
    // InputSize, read back from the red and green channels.
    const struct {
        const char* settings;
        int input_w;
        int input_h;
    } cases[] = {
        {"scale_type0 = absolute\nscale_x0 = 0.4\nscale_y0 = 7\n", 1, 7},
        {"scale_type0 = viewport\nscale0 = 0.5\n", 40, 30},
        {"scale0 = 3\n", 12, 9},
        {"scale_type_x0 = viewport\nscale_type_y0 = source\nscale0 = 0.25\n", 20, 1},
        {"scale0 = nan\n", 1, 1},
    };
    // With a 4 x 3 frame and an 80 x 60 rectangle: absolute 0.4 by 7 gives 1 by 7; viewport 0.5
    // gives 40 by 30; source 3 gives 12 by 9; viewport x with source y at 0.25 gives 20 by 0.75,
    // read as 1; a nan scale gives 1 by 1.
    const GLuint frame = ctx_.make_frame(4, 3, std::vector<std::uint32_t>(12, bgra(5, 5, 5)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        GlPresetChain chain;
        // Pass 1's scale of 9 is set in every case, so a blue OutputSize.x of 80 proves the last
        // pass draws at the rectangle's size whatever its own scale says.
        const std::string text = std::string("shaders = 2\nshader0 = pass.glsl\nshader1 = size.glsl\n") +
                                 c.settings + "scale1 = 9\n";  // the last pass's own scale has no effect
        // The same preset path is rewritten for each case, and each case gets a fresh chain.
        ASSERT_TRUE(chain.load_pack(ctx_.gl, preset("sizes.glslp", text).c_str()));
        ASSERT_EQ(build(chain, frame, 4, 3), GlPresetChain::Step::Ready);
        const std::vector<Rgb> screen = draw(chain, frame, 4, 3);
        EXPECT_EQ(at(screen, 50, 40).r, c.input_w);
        EXPECT_EQ(at(screen, 50, 40).g, c.input_h);
        EXPECT_EQ(at(screen, 50, 40).b, 80);  // OutputSize of the last pass is the rectangle
        chain.release(ctx_.gl);
    }
}

TEST_F(GlPresetChainTest, BadPresetsKeepTheChainAndDrawingGoesOn) {
    dir_.write("count.glsl",
               shader("uniform int FrameCount;\n", "vec4(float(FrameCount) / 255.0, 0.0, 0.0, 1.0)"));
    // loop_a.inc and loop_b.inc include each other; the loader must stop after reading each file
    // once.
    dir_.write("loop.glsl", "#include \"loop_a.inc\"\n" + kPassThrough);
    dir_.write("loop_a.inc", "#include \"loop_b.inc\"\n// a\n");
    dir_.write("loop_b.inc", "#include \"loop_a.inc\"\n// b\n");
    GlPresetChain chain;
    ASSERT_TRUE(
        chain.load_pack(ctx_.gl, preset("good.glslp", "shaders = 1\nshader0 = count.glsl\n").c_str()));
    const GLuint frame = ctx_.make_frame(4, 4, std::vector<std::uint32_t>(16, bgra(1, 2, 3)));
    // A good chain is built first so that each failing load below can be checked against it.
    ASSERT_EQ(build(chain, frame, 4, 4), GlPresetChain::Step::Ready);

    // The count of 33 is refused before any shader entry is looked at, since the preset gives
    // none.
    std::string many = "shaders = 33\n";
    const struct {
        std::string file;
        std::string text;
        std::string error;
    } cases[] = {
        {"missing.glslp", "shaders = 1\nshader0 = nowhere.glsl\n",
         "cannot open shader: " + (dir_.path() / "nowhere.glsl").string()},
        {"zero.glslp", "shaders = 0\n", "invalid 'shaders' count: 0"},
        {"many.glslp", many, "invalid 'shaders' count: 33"},
        {"gap.glslp", "shaders = 2\nshader0 = count.glsl\n", "missing shader1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        LogRecorder logs;
        const std::string path = preset(c.file, c.text);
        // Each failing load returns false, logs a warning with the path and the reason, and leaves
        // the chain named good in place.
        EXPECT_FALSE(chain.load_pack(ctx_.gl, path.c_str()));
        EXPECT_TRUE(logs.contains(LogLevel::Warning,
                                  "GlPresenter: не удалось разобрать шейдер-пак '" + path + "': " + c.error));
        EXPECT_TRUE(chain.loaded());
        EXPECT_EQ(chain.name(), "good");
    }
    std::vector<Rgb> screen = draw(chain, frame, 4, 4);
    // The kept chain still draws. Its build drew frame 1, so this draw shows FrameCount 2 in red.
    EXPECT_EQ(at(screen, 50, 40).r, 2);

    // An include cycle is no error: each file comes in once.
    ASSERT_TRUE(chain.load_pack(ctx_.gl, preset("loop.glslp", "shaders = 1\nshader0 = loop.glsl\n").c_str()));
    EXPECT_EQ(chain.name(), "loop");

    // A shader that does not compile: it is read, and its build fails on the pass, dropping the chain;
    // drawing it does nothing.
    dir_.write("broken.glsl", shader("", "vec4(undefined_thing)"));
    LogRecorder logs;
    const std::string broken =
        preset("broken.glslp", "shaders = 2\nshader0 = loop.glsl\nshader1 = broken.glsl\n");
    // load_pack only reads the files, so it succeeds here; compilation waits for build_step.
    EXPECT_TRUE(chain.load_pack(ctx_.gl, broken.c_str()));
    // The first step compiles pass 0 (loop.glsl) and continues. The second tries broken.glsl and
    // fails, which unloads the whole chain.
    EXPECT_EQ(chain.build_step(ctx_.gl, false, frame, 4, 4, 10, 5, 80, 60), GlPresetChain::Step::Building);
    EXPECT_EQ(chain.build_step(ctx_.gl, false, frame, 4, 4, 10, 5, 80, 60), GlPresetChain::Step::Failed);
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "GlPresenter: не удалось собрать шейдер-цепочку '" + broken +
                                                     "' (компиляция/линковка/FBO)"));
    bool compile_warning = false;
    for (const auto& entry : logs.entries()) {
        // The compiler's message follows a fixed prefix, so only the prefix is matched; rfind at
        // position 0 works as a starts-with test.
        compile_warning |= entry.text.rfind("GlPresenter: шейдер-пак — компиляция не удалась: ", 0) == 0;
    }
    EXPECT_TRUE(compile_warning);
    EXPECT_FALSE(chain.loaded());
    EXPECT_EQ(chain.pass_count(), 0u);
    screen = draw(chain, frame, 4, 4);
    // After a failed build nothing draws, so the cleared black stays.
    EXPECT_EQ(at(screen, 50, 40).r, 0);

    // An empty path drops the chain on purpose.
    ASSERT_TRUE(
        chain.load_pack(ctx_.gl, preset("good2.glslp", "shaders = 1\nshader0 = count.glsl\n").c_str()));
    logs.clear();
    // An empty path counts as a success: it unloads the chain and logs an Info line, not a parse
    // warning.
    EXPECT_TRUE(chain.load_pack(ctx_.gl, ""));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "GlPresenter: пользовательская шейдер-цепочка снята"));
    EXPECT_FALSE(chain.loaded());
    // A null path is likewise accepted.
    EXPECT_TRUE(chain.load_pack(ctx_.gl, nullptr));
    chain.release(ctx_.gl);
}

TEST_F(GlPresetChainTest, WithoutFramebuffersOnlyOnePassWorks) {
    dir_.write("pass.glsl", kPassThrough);
    // A copy of the function table with every framebuffer entry point set to null makes the chain
    // see a context without FBOs, while the real context's table stays unchanged.
    GlFunctions no_fbo = ctx_.gl;
    no_fbo.glGenFramebuffers = nullptr;
    no_fbo.glBindFramebuffer = nullptr;
    no_fbo.glFramebufferTexture2D = nullptr;
    no_fbo.glDeleteFramebuffers = nullptr;
    no_fbo.glCheckFramebufferStatus = nullptr;
    GlPresetChain chain;
    LogRecorder logs;
    // Two passes need an offscreen target between them, so the load is refused with a warning.
    EXPECT_FALSE(chain.load_pack(
        no_fbo, preset("two.glslp", "shaders = 2\nshader0 = pass.glsl\nshader1 = pass.glsl\n").c_str()));
    EXPECT_TRUE(
        logs.contains(LogLevel::Warning, "GlPresenter: многопроходная цепочка требует FBO, а его нет"));
    EXPECT_FALSE(chain.loaded());
    ASSERT_TRUE(chain.load_pack(no_fbo, preset("one.glslp", "shaders = 1\nshader0 = pass.glsl\n").c_str()));
    const GLuint frame = ctx_.make_frame(2, 2, std::vector<std::uint32_t>(4, bgra(10, 20, 30)));
    ctx_.clear(0, 0, 0);
    // With one pass, the only build step draws the frame straight to the screen, giving green 20
    // from the frame's 10, 20, 30.
    ASSERT_EQ(chain.build_step(no_fbo, false, frame, 2, 2, 10, 5, 80, 60), GlPresetChain::Step::Ready);
    const std::vector<Rgb> screen = ctx_.read_screen();
    EXPECT_EQ(at(screen, 50, 40).g, 20);
    chain.release(no_fbo);
}

// Building takes one pass a frame and puts nothing on the screen until the last pass, which draws the whole
// chain; the time it took is logged.
TEST_F(GlPresetChainTest, BuildsOnePassAFrameAndDrawsWhenComplete) {
    dir_.write("pass.glsl", kPassThrough);
    dir_.write("count.glsl",
               shader("uniform int FrameCount;\n", "vec4(float(FrameCount) / 255.0, 0.5, 0.0, 1.0)"));
    GlPresetChain chain;
    LogRecorder logs;
    ASSERT_TRUE(chain.load_pack(
        ctx_.gl,
        preset("three.glslp", "shaders = 3\nshader0 = pass.glsl\nshader1 = pass.glsl\nshader2 = count.glsl\n")
            .c_str()));
    EXPECT_TRUE(chain.loaded());
    EXPECT_FALSE(chain.ready());
    // pass_count counts built passes, not the preset's shader count, so it is 0 right after
    // loading.
    EXPECT_EQ(chain.pass_count(), 0u);
    const GLuint frame = ctx_.make_frame(4, 4, std::vector<std::uint32_t>(16, bgra(1, 2, 3)));
    for (std::size_t pass = 1; pass <= 2; ++pass) {
        ctx_.clear(0, 0, 0);
        EXPECT_EQ(chain.build_step(ctx_.gl, false, frame, 4, 4, 10, 5, 80, 60),
                  GlPresetChain::Step::Building);
        EXPECT_EQ(chain.pass_count(), pass);
        EXPECT_FALSE(chain.ready());
        const std::vector<Rgb> screen = ctx_.read_screen();
        // Before the last pass nothing reaches the screen, so the green from count.glsl is still
        // 0.
        EXPECT_EQ(at(screen, 50, 40).g, 0) << "nothing on the screen before the last pass";
    }
    ctx_.clear(0, 0, 0);
    EXPECT_EQ(chain.build_step(ctx_.gl, false, frame, 4, 4, 10, 5, 80, 60), GlPresetChain::Step::Ready);
    EXPECT_TRUE(chain.ready());
    std::vector<Rgb> screen = ctx_.read_screen();
    EXPECT_EQ(at(screen, 50, 40).r, 1) << "the chain's first frame";
    // Green is 0.5 * 255 = 127.5, which reads back as 128.
    EXPECT_EQ(at(screen, 50, 40).g, 128);
    // Another step on a ready chain returns Ready without drawing a frame, so the counter stays at
    // 1.
    EXPECT_EQ(chain.build_step(ctx_.gl, false, frame, 4, 4, 10, 5, 80, 60), GlPresetChain::Step::Ready);
    EXPECT_EQ(chain.frame_counter(), 1) << "a built chain takes no more steps";
    bool timed = false;
    for (const auto& entry : logs.entries()) {
        // The elapsed milliseconds vary between runs, so only the text before and after them is
        // matched; three passes took three frames.
        timed |= entry.level == LogLevel::Info &&
                 entry.text.rfind("GlPresenter: шейдер-цепочка 'three' собрана за ", 0) == 0 &&
                 entry.text.find(" мс (3 пасс(ов), 3 кадр(ов))") != std::string::npos;
    }
    EXPECT_TRUE(timed) << logs.dump();
    screen = draw(chain, frame, 4, 4);
    // The first draw after the build is frame 2.
    EXPECT_EQ(at(screen, 50, 40).r, 2);
    chain.release(ctx_.gl);
}

// Presets of our own for each rule that used to turn a valid preset into a failure, built and drawn on
// desktop GL and on OpenGL ES: a version line below a licence block, GLSL 1.30 without a version line, and
// remarks after quoted values.
class GlPresetRulesTest : public ::testing::TestWithParam<GlProfile> {
  protected:
    void SetUp() override {
        if (ctx_.unavailable()) GTEST_SKIP() << *ctx_.unavailable();
    }
    // The suite's profile parameter selects the GLSL version and the ES flag passed to build_step.
    bool gles() const { return GetParam() == GlProfile::Es; }

    // Loads, builds and draws the preset from an 8 x 64 frame, top half red and bottom half blue, into the
    // rectangle 10, 5, 80, 60 (screen rows 15 to 74); a look with VELKORAN_PRESET_SHOTS set.
    std::vector<Rgb> run(const std::string& name, const test::ShaderPresetSpec& spec) {
        GlPresetChain chain;
        const std::string path = dir_.write(name + ".glslp", test::shader_preset_text(spec)).string();
        // A failed load is recorded but run goes on, so the build check below then fails and
        // prints the caught logs.
        EXPECT_TRUE(chain.load_pack(ctx_.gl, path.c_str()));
        std::vector<std::uint32_t> pixels(8 * 64);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 8; ++x)
                pixels[y * 8 + x] = y < 32 ? bgra(200, 0, 0) : bgra(0, 0, 200);
        }
        const GLuint frame = ctx_.make_frame(8, 64, pixels);
        ctx_.clear(0, 0, 0);
        GlPresetChain::Step step = GlPresetChain::Step::Building;
        // Eight steps cover this suite's one- and two-pass presets with room to spare.
        for (int i = 0; i < 8 && step == GlPresetChain::Step::Building; ++i)
            step = chain.build_step(ctx_.gl, gles(), frame, 8, 64, 10, 5, 80, 60);
        // logs_.dump() prints every caught log line when the build does not end Ready.
        EXPECT_EQ(step, GlPresetChain::Step::Ready) << logs_.dump();
        const std::vector<Rgb> screen = ctx_.read_screen();
        chain.release(ctx_.gl);
        // The screen is repacked as opaque RGBA for write_png_if_asked, which writes the image
        // only when VELKORAN_PRESET_SHOTS asks for it.
        test::RgbaImage image{100, 80, {}};
        for (const Rgb& p : screen)
            image.rgba.insert(image.rgba.end(),
                              {std::uint8_t(p.r), std::uint8_t(p.g), std::uint8_t(p.b), 255});
        test::write_png_if_asked("VELKORAN_PRESET_SHOTS",
                                 (name + "-" + test::profile_name(GetParam()) + ".png").c_str(), image);
        return screen;
    }
    static Rgb at(const std::vector<Rgb>& screen, int x, int y) {
        return screen[static_cast<std::size_t>(y) * 100 + x];
    }

    LogRecorder logs_;
    TempDir dir_;
    // The context is made with the profile under test; GetParam works in the member initialiser
    // because each fixture is built for one parameter.
    GlFilterContext ctx_{100, 80, GetParam()};
};

TEST_P(GlPresetRulesTest, AVersionLineBelowALicenceBlock) {
    // The preamble puts a comment block and a blank line above the #version line, so the version
    // line is not the file's first line.
    test::ShaderFileSpec shader{
        .preamble = {"/*", "    A made-up CRT shader.", "    Licence: whatever its author chose.", "*/", ""},
        .version = gles() ? "#version 300 es" : "#version 130",
        .fragment_colour = "vec4(texture(Texture, uv).rgb, 1.0)",
        .in_out = true};
    dir_.write("licensed.glsl", test::shader_file_text(shader));
    // One pass copies the frame: the top half stays red, the bottom half blue, and the left margin
    // black.
    const std::vector<Rgb> screen = run("licensed", {.passes = {{.shader = "licensed.glsl"}}});
    EXPECT_EQ(at(screen, 50, 20).r, 200);
    EXPECT_EQ(at(screen, 50, 70).b, 200);
    EXPECT_EQ(at(screen, 5, 40).r, 0);
}

TEST_P(GlPresetRulesTest, NewerGlslWithoutAVersionLine) {
    // __VERSION__ less 100 in red: 1.20 or 1.30 on desktop GL, ES 1.00 or 3.00 on OpenGL ES.
    const struct {
        const char* name;
        test::ShaderFileSpec shader;
        int red;
        const char* retried;  // the version named in the log line, or none
    } cases[] = {
        {"old",
         {.version = "",
          .fragment_colour = "vec4(float(__VERSION__ - 100) / 255.0, texture2D(Texture, uv).rb, 1.0)"},
         gles() ? 0 : 20,
         nullptr},
        {"newer",
         {.version = "",
          .fragment_colour =
              "vec4(float(__VERSION__ - 100) / 255.0, round(texture(Texture, uv).r * 10.0) / 255.0, "
              "float((7 + int(uv.x)) % 4) / 255.0, 1.0)",
          .in_out = true},
         gles() ? 200 : 30,
         gles() ? "#version 300 es" : "#version 130"},
    };
    // Each case clears the logs, so its checks see only its own lines.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs_.clear();
        dir_.write(std::string(c.name) + ".glsl", test::shader_file_text(c.shader));
        const std::vector<Rgb> screen = run(c.name, {.passes = {{.shader = std::string(c.name) + ".glsl"}}});
        // Red is __VERSION__ - 100. Old gives 20 at 120 on desktop and 0 at ES 1.00. Newer is
        // built again under the version named in its log line: 130 gives 30, and 300 es gives 200.
        EXPECT_EQ(at(screen, 50, 20).r, c.red);
        if (c.retried != nullptr) {
            EXPECT_EQ(at(screen, 50, 20).g, 8);  // round(200 / 255 * 10)
            // int(uv.x) is 0 because uv.x stays below 1 across the frame.
            EXPECT_EQ(at(screen, 50, 20).b, 3);  // 7 % 4
            EXPECT_TRUE(
                logs_.contains(LogLevel::Info, std::string("GlPresenter: шейдер-пак — пасс 0 без #version "
                                                           "собран как '") +
                                                   c.retried + "'"))
                << logs_.dump();
        } else {
            // The old shader moves the frame's red and blue into green and blue, giving 200 green
            // at the top and 200 blue at row 70.
            EXPECT_EQ(at(screen, 50, 20).g, 200);
            EXPECT_EQ(at(screen, 50, 70).b, 200);
        }
        EXPECT_FALSE(logs_.contains(LogLevel::Warning, "GlPresenter: шейдер-пак — компиляция не удалась: "))
            << "a failure that a retry mends is not reported";
    }
}

TEST_P(GlPresetRulesTest, RemarksAfterQuotedValues) {
    // A pass-through shader with no version line, used by both passes.
    dir_.write("pass.glsl", test::shader_file_text({.version = ""}));
    // The first pass shrinks the frame to 4 rows (a remark left in the value would read as 0: one row); the
    // second stretches them over the rectangle linearly (a remark left in would turn filtering off).
    const test::ShaderPresetSpec spec{
        .passes = {{.shader = "pass.glsl", .scale_y = "\"0.0625\" # 64 rows to 4"},
                   {.shader = "pass.glsl", .filter_linear = "\"true\" # smooth"}}};
    const std::vector<Rgb> screen = run("remarks", spec);
    // The top and bottom rows of the rectangle keep the pure colours of the first and last of the
    // four shrunk rows.
    EXPECT_EQ(at(screen, 50, 15).r, 200);
    EXPECT_EQ(at(screen, 50, 74).b, 200);
    // Row 45 lies near the rectangle's middle, where linear filtering blends a red row with a blue
    // one, so both channels fall between 40 and 160; nearest filtering would give one pure colour.
    const Rgb middle = at(screen, 50, 45);
    EXPECT_GT(middle.r, 40);
    EXPECT_LT(middle.r, 160);
    EXPECT_GT(middle.b, 40);
    EXPECT_LT(middle.b, 160);
}

// Each profile runs the whole suite, and test names carry profile_name as their suffix.
INSTANTIATE_TEST_SUITE_P(Profiles, GlPresetRulesTest, ::testing::Values(GlProfile::Desktop, GlProfile::Es),
                         [](const auto& info) { return std::string(test::profile_name(info.param)); });

}  // namespace
}  // namespace velkoran
