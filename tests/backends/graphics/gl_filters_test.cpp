/*
 * Tests the upscaling filters of the GL presenter at three levels. The pure functions that pick,
 * cycle and name a filter kind are checked against availability flags. The FSR and Anime4K filters
 * are run directly on a hidden GlFilterContext and their pixels read back. GlFilterStage is then
 * stepped one build step at a time, with function tables whose entries are swapped to count draws
 * or to fail links and framebuffer checks, to show how a selected filter is built while the one
 * shown before keeps drawing and how a failed filter leaves the cycle. Finally a GlPresenter in
 * desktop fullscreen runs every kind, the custom shader-preset chain and a device reset end to
 * end.
 */
#include "backends/graphics/gl_filters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "backends/graphics/gl_filter_context.h"
#include "backends/graphics/gl_presenter.h"
#include "support/gl_offscreen.h"
#include "support/log_recorder.h"
#include "support/shader_preset_writer.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

using test::bgra;
using test::GlFilterContext;
using test::LogRecorder;
using test::Rgb;

// A GLSL 1.20 vertex shader that passes a_pos and a_uv through unchanged; Anime4K and the stage
// take it as their vertex stage.
constexpr const char* kCopyVertex =
    "#version 120\n"
    "attribute vec2 a_pos;\nattribute vec2 a_uv;\nvarying vec2 v_uv;\n"
    "void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }\n";

TEST(FilterKinds, CycleInAWindowOnlyTogglesNearestAndBilinear) {
    // The three flags enable FSR, Anime4K and the custom kind, in that order, as the fullscreen
    // cycle cases show: {true, false, false} adds 3, {false, true, false} adds 4, {false, false,
    // true} adds 5.
    const FilterAvailability all{true, true, true};
    // In a window Nearest toggles to Bilinear, and every other kind, even the out-of-range 9, goes
    // back to Nearest.
    EXPECT_EQ(filter_after_cycle(FilterKind::Nearest, false, all), FilterKind::Bilinear);
    for (int kind : {1, 2, 3, 4, 5, 9})
        EXPECT_EQ(filter_after_cycle(kind, false, all), FilterKind::Nearest);
}

TEST(FilterKinds, CycleInFullscreenSkipsWhatIsUnavailable) {
    const struct {
        FilterAvailability available;
        std::vector<int> order;  // successive kinds from Nearest
    } cases[] = {
        {{true, true, true}, {1, 2, 3, 4, 5, 0}},
        {{false, false, false}, {1, 2, 0}},  // the GLES context: no FSR, no Anime4K
        {{false, false, true}, {1, 2, 5, 0}},
        {{false, true, false}, {1, 2, 4, 0}},
        {{true, false, false}, {1, 2, 3, 0}},
    };
    // Each order is the kinds reached by repeated presses from Nearest, ending at 0 to show the
    // cycle wraps.
    for (const auto& c : cases) {
        int kind = FilterKind::Nearest;
        for (int expected : c.order) {
            kind = filter_after_cycle(kind, true, c.available);
            EXPECT_EQ(kind, expected);
        }
    }
    // With nothing available, Custom wraps to Nearest, and so does an unknown kind such as 9.
    EXPECT_EQ(filter_after_cycle(FilterKind::Custom, true, {false, false, false}), FilterKind::Nearest);
    EXPECT_EQ(filter_after_cycle(9, true, {true, true, true}), FilterKind::Nearest);
}

TEST(FilterKinds, SettingFallsBackToLanczosAndIgnoresUnknownValues) {
    const FilterAvailability none{};
    const FilterAvailability fsr_only{true, false, false};
    // A setting asking for an unavailable FSR (3) or Anime4K (4) falls back to Lanczos, not to the
    // current kind.
    EXPECT_EQ(filter_for_setting(3, FilterKind::Nearest, none), FilterKind::Lanczos);
    EXPECT_EQ(filter_for_setting(4, FilterKind::Nearest, fsr_only), FilterKind::Lanczos);
    EXPECT_EQ(filter_for_setting(3, FilterKind::Nearest, fsr_only), FilterKind::Fsr);
    EXPECT_EQ(filter_for_setting(4, FilterKind::Nearest, {false, true, false}), FilterKind::Anime4K);
    // An unknown setting such as 7 keeps the current kind, and so does 5: the custom kind is not
    // taken from a setting even when available.
    EXPECT_EQ(filter_for_setting(7, FilterKind::Bilinear, none), FilterKind::Bilinear);
    EXPECT_EQ(filter_for_setting(5, FilterKind::Lanczos, {true, true, true}), FilterKind::Lanczos);
    EXPECT_EQ(filter_for_setting(-1, FilterKind::Custom, none), FilterKind::Custom);
    // Settings 0 to 2 are taken as they are, whatever the current kind.
    for (int k = 0; k <= 2; ++k)
        EXPECT_EQ(filter_for_setting(k, FilterKind::Custom, none), k);
}

TEST(FilterKinds, Names) {
    const char* display[] = {"Nearest", "Bilinear", "Lanczos", "FSR", "Anime4K"};
    const char* cycle[] = {"nearest", "bilinear", "lanczos", "fsr", "anime4k", "custom"};
    for (int k = 0; k < 5; ++k)
        EXPECT_STREQ(filter_display_name(k, "crt"), display[k]);
    for (int k = 0; k < 6; ++k)
        EXPECT_STREQ(filter_cycle_name(k), cycle[k]);
    EXPECT_STREQ(filter_display_name(FilterKind::Custom, "crt"), "crt");
    EXPECT_STREQ(filter_display_name(FilterKind::Custom, ""), "Custom");
    EXPECT_STREQ(filter_display_name(6, "crt"), "Nearest");
    EXPECT_STREQ(filter_display_name(-3, "crt"), "Nearest");
}

class GlFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // No usable GL context on this machine skips the test rather than failing it.
        if (ctx_.unavailable()) GTEST_SKIP() << *ctx_.unavailable();
    }
    // A 100 x 80 desktop GL context, built before SetUp runs.
    GlFilterContext ctx_{100, 80};
};

// Pixels of the rectangle x, y (GL: from the bottom), w, h in a top-first screen read-back.
std::vector<Rgb> crop(const std::vector<Rgb>& screen, int screen_w, int screen_h, int x, int y, int w,
                      int h) {
    // y counts from the bottom as in GL, so the first top-first row is screen_h - y - h; with
    // screen_h 80, y 5 and h 60 the rows are 15 to 74.
    std::vector<Rgb> out;
    const int top = screen_h - y - h;
    for (int row = top; row < top + h; ++row) {
        for (int col = x; col < x + w; ++col)
            out.push_back(screen[static_cast<std::size_t>(row) * screen_w + col]);
    }
    return out;
}

int max_distance(const std::vector<Rgb>& pixels, Rgb colour) {
    // The largest difference on any channel of any pixel; 0 means every pixel equals the colour
    // exactly.
    int worst = 0;
    for (const Rgb& p : pixels) {
        worst =
            std::max({worst, std::abs(p.r - colour.r), std::abs(p.g - colour.g), std::abs(p.b - colour.b)});
    }
    return worst;
}

TEST_F(GlFilterTest, FsrKeepsAFlatColourFlatInsideTheLetterbox) {
    GlFsrFilter fsr;
    ASSERT_TRUE(fsr.build(ctx_.gl));
    const GLuint frame = ctx_.make_frame(40, 30, std::vector<std::uint32_t>(40 * 30, bgra(37, 140, 211)));
    ctx_.clear(0, 0, 0);
    // FSR scales the 40 x 30 frame into an 80 x 60 letterbox at (10, 5) from the bottom left,
    // leaving the bars as cleared.
    ASSERT_TRUE(fsr.draw(ctx_.gl, frame, 40, 30, 10, 5, 80, 60, ctx_.quad_buffer));
    EXPECT_EQ(fsr.target_width(), 80);
    EXPECT_EQ(fsr.target_height(), 60);
    const std::vector<Rgb> screen = ctx_.read_screen();
    // Inside the letterbox a flat colour may move by at most one step from rounding.
    EXPECT_LE(max_distance(crop(screen, 100, 80, 10, 5, 80, 60), {37, 140, 211}), 1);
    // The left bar and the bottom bar must stay exactly black, so FSR wrote nothing outside its
    // rectangle.
    EXPECT_EQ(max_distance(crop(screen, 100, 80, 0, 0, 10, 80), {0, 0, 0}), 0);
    EXPECT_EQ(max_distance(crop(screen, 100, 80, 10, 0, 80, 5), {0, 0, 0}), 0);
    fsr.release(ctx_.gl);
}

TEST_F(GlFilterTest, FsrShowsTheFirstRowAtTheTopWithoutRinging) {
    GlFsrFilter fsr;
    ASSERT_TRUE(fsr.build(ctx_.gl));
    // 20 x 16: the upper half red, the lower half blue, a hard edge between.
    std::vector<std::uint32_t> pixels(20 * 16);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x)
            pixels[y * 20 + x] = y < 8 ? bgra(220, 20, 30) : bgra(20, 30, 220);
    }
    const GLuint frame = ctx_.make_frame(20, 16, pixels);
    ctx_.clear(0, 0, 0);
    ASSERT_TRUE(fsr.draw(ctx_.gl, frame, 20, 16, 0, 0, 100, 80, ctx_.quad_buffer));
    const std::vector<Rgb> screen = ctx_.read_screen();
    // Counted from the bottom, y 50 to 80 is the top 30 rows, which must be the red upper half:
    // the frame's first row is drawn at the top.
    EXPECT_LE(max_distance(crop(screen, 100, 80, 0, 50, 100, 30), {220, 20, 30}), 1);  // top of the screen
    EXPECT_LE(max_distance(crop(screen, 100, 80, 0, 0, 100, 30), {20, 30, 220}), 1);
    // EASU stays within the texels around each pixel; RCAS may overshoot an edge a little.
    GLuint probe = 0;
    // A temporary framebuffer over FSR's own target texture lets the upsampled picture before the
    // sharpening pass be read directly.
    ctx_.gl.glGenFramebuffers(1, &probe);
    ctx_.gl.glBindFramebuffer(GL_FRAMEBUFFER, probe);
    ctx_.gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fsr.target_texture(),
                                   0);
    // Unflipped, so rows come in the texture's own order; its first 30 rows must be the red top of
    // the frame.
    const std::vector<Rgb> upsampled = ctx_.read(0, 0, 100, 80, false);
    ctx_.gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    ctx_.gl.glDeleteFramebuffers(1, &probe);
    EXPECT_LE(max_distance(std::vector<Rgb>(upsampled.begin(), upsampled.begin() + 100 * 30), {220, 20, 30}),
              1);
    for (const Rgb& p : upsampled) {
        // The input channels are 20, 30, 220 and so on, so the upsampling may not leave the 20 to
        // 220 range by more than one.
        ASSERT_GE(std::min(p.r, p.b), 19);
        ASSERT_LE(std::max(p.r, p.b), 221);
    }
    for (const Rgb& p : screen) {
        // The sharpened screen may overshoot the edge by up to 12 on either side.
        ASSERT_GE(std::min(p.r, p.b), 19 - 12);
        ASSERT_LE(std::max(p.r, p.b), 221 + 12);
    }
    // A second draw of another size reallocates the target.
    ASSERT_TRUE(fsr.draw(ctx_.gl, frame, 20, 16, 0, 0, 50, 40, ctx_.quad_buffer));
    EXPECT_EQ(fsr.target_width(), 50);
    fsr.release(ctx_.gl);
}

// The check picture of tools/anime4k-train/train.py (check_picture), as BGRA words.
std::vector<std::uint32_t> check_picture(int w, int h) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Red ramps from 0 at x 0 to 255 at x w-1, so w must be above 1; green stripes run
            // diagonally with period 5; blue is high at and below-right of (6, 4); (3, 2) is
            // white.
            int r = (x * 255) / (w - 1);
            int g = (x + y) % 5 < 2 ? 230 : 30;
            int b = x >= 6 && y >= 4 ? 200 : 40;
            if (x == 3 && y == 2) r = g = b = 255;
            out.push_back(bgra(r, g, b));
        }
    }
    return out;
}

TEST_F(GlFilterTest, Anime4kReproducesTheTrainedNetwork) {
    std::ifstream in(std::string(VELKORAN_ASSETS_DIR) + "/anime4k/check.txt");
    ASSERT_TRUE(in) << "assets/anime4k/check.txt";
    std::string line;
    std::vector<float> expected;
    int out_w = 0;
    int out_h = 0;
    // The reference file holds '#' comments, a "size W H" line and then the expected output values
    // as floats, red, green and blue per pixel.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        if (line.rfind("size", 0) == 0) {
            std::string word;
            fields >> word >> out_w >> out_h;
            continue;
        }
        float v = 0;
        while (fields >> v)
            expected.push_back(v);
    }
    ASSERT_EQ(out_w, 24);
    ASSERT_EQ(out_h, 20);
    // 24 x 20 pixels at three values each is 1440 numbers, twice the 12 x 10 input on each axis.
    ASSERT_EQ(expected.size(), 24u * 20u * 3u);

    GlAnime4kFilter anime4k;
    ASSERT_TRUE(anime4k.build(ctx_.gl, kCopyVertex));
    const GLuint frame = ctx_.make_frame(12, 10, check_picture(12, 10));
    // run returns the output texture; 0 would mean it failed.
    const GLuint output = anime4k.run(ctx_.gl, frame, 12, 10);
    ASSERT_NE(output, 0u);
    // The target size reports the input frame's 12 x 10, while the read-back below covers the
    // doubled 24 x 20 output.
    EXPECT_EQ(anime4k.target_width(), 12);
    EXPECT_EQ(anime4k.target_height(), 10);

    ctx_.gl.glBindFramebuffer(GL_FRAMEBUFFER, anime4k.framebuffer());
    // The framebuffer holds texture rows, so the unflipped read matches the reference's row order.
    const std::vector<Rgb> got = ctx_.read(0, 0, 24, 20, /*flip=*/false);  // texture rows: first row first
    ctx_.gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    float worst = 0;
    double mean_error = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const float d[3] = {got[i].r - expected[i * 3], got[i].g - expected[i * 3 + 1],
                            got[i].b - expected[i * 3 + 2]};
        for (float v : d) {
            worst = std::max(worst, std::abs(v));
            mean_error += std::abs(v);
        }
    }
    // The mean absolute difference over every channel of every pixel.
    mean_error /= static_cast<double>(got.size() * 3);
    // Half-float features and 8-bit output round a little; a wrong weight, order or orientation does not
    // stay within this.
    EXPECT_LE(worst, 2.5f);
    EXPECT_LE(mean_error, 0.6);
    anime4k.release(ctx_.gl);
}

TEST_F(GlFilterTest, Anime4kKeepsAFlatColourFlat) {
    GlAnime4kFilter anime4k;
    ASSERT_TRUE(anime4k.build(ctx_.gl, kCopyVertex));
    const GLuint frame = ctx_.make_frame(16, 12, std::vector<std::uint32_t>(16 * 12, bgra(90, 160, 60)));
    ASSERT_NE(anime4k.run(ctx_.gl, frame, 16, 12), 0u);
    ctx_.gl.glBindFramebuffer(GL_FRAMEBUFFER, anime4k.framebuffer());
    // A 16 x 12 frame gives a 32 x 24 output.
    const std::vector<Rgb> got = ctx_.read(0, 0, 32, 24, false);
    ctx_.gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Uniform across the picture, and the network's correction of a flat area is small.
    EXPECT_LE(max_distance(got, got[0]), 1);
    EXPECT_LE(max_distance(got, {90, 160, 60}), 3);
    anime4k.release(ctx_.gl);
}

TEST_F(GlFilterTest, Anime4kTargetsFollowTheFrameSize) {
    GlAnime4kFilter anime4k;
    ASSERT_TRUE(anime4k.build(ctx_.gl, kCopyVertex));
    // ensure_targets sizes the targets to a frame; a zero width leaves the existing ones in place
    // and still reports success.
    ASSERT_TRUE(anime4k.ensure_targets(ctx_.gl, 800, 600));
    EXPECT_EQ(anime4k.target_width(), 800);
    EXPECT_EQ(anime4k.target_height(), 600);
    ASSERT_TRUE(anime4k.ensure_targets(ctx_.gl, 0, 600));  // nothing happens
    EXPECT_EQ(anime4k.target_width(), 800);
    anime4k.release(ctx_.gl);
}

TEST(GlFilterStage, SettingAndCyclingLogTheResult) {
    LogRecorder logs;
    GlFilterStage stage;
    // The stage is never initialised here, so its availability flags keep their defaults and FSR
    // is unavailable.
    stage.set_filter(3);  // no FSR here
    EXPECT_TRUE(stage.chosen);
    EXPECT_EQ(stage.kind, FilterKind::Lanczos);
    EXPECT_TRUE(logs.contains(LogLevel::Info, "GlPresenter: пресет апскейла (настройка) → Lanczos"));
    // An unavailable Anime4K falls back to Lanczos as well, and an unknown 7 keeps the current
    // kind.
    stage.set_filter(4);
    EXPECT_EQ(stage.kind, FilterKind::Lanczos);
    stage.set_filter(7);
    EXPECT_EQ(stage.kind, FilterKind::Lanczos);

    // In a window the cycle leaves Lanczos for Nearest, and the log line adds the window note.
    stage.cycle(false);
    EXPECT_EQ(stage.kind, FilterKind::Nearest);
    EXPECT_TRUE(logs.contains(
        LogLevel::Info, "GlPresenter: фильтр апскейла → nearest (окно: шейдеры только в полноэкранке)"));
    stage.cycle(false);
    EXPECT_EQ(stage.kind, FilterKind::Bilinear);

    // F9 selects and names a filter still to be built at once; the picture shows the one before it meanwhile.
    stage.fsr_available = true;
    stage.anime4k_available = true;
    logs.clear();
    stage.cycle(true);
    // Two fullscreen presses go Bilinear to Lanczos to FSR; each selection is logged at once.
    stage.cycle(true);
    EXPECT_EQ(stage.kind, FilterKind::Fsr);
    EXPECT_STREQ(stage.name(), "FSR");
    EXPECT_TRUE(logs.contains(LogLevel::Info, "GlPresenter: фильтр апскейла → lanczos"));
    EXPECT_TRUE(logs.contains(LogLevel::Info, "GlPresenter: фильтр апскейла → fsr"));
    // FSR is selected but unbuilt, so the picture keeps Lanczos and the fullscreen path stays
    // Default.
    EXPECT_TRUE(stage.building());
    EXPECT_EQ(stage.shown_kind(), FilterKind::Lanczos);
    EXPECT_EQ(stage.fullscreen_path(), GlFilterStage::Path::Default);
    stage.cycle(true);
    EXPECT_STREQ(stage.name(), "Anime4K");
    EXPECT_EQ(stage.shown_kind(), FilterKind::Lanczos) << "still the last filter shown";
    // With no chain loaded the custom kind is skipped, so the press after Anime4K wraps to
    // Nearest, which needs no build.
    stage.cycle(true);  // no chain: back to Nearest
    EXPECT_EQ(stage.kind, FilterKind::Nearest);
    EXPECT_FALSE(stage.building());
    EXPECT_EQ(stage.shown_kind(), FilterKind::Nearest);
}

TEST(GlFilterStage, GlesKeepsFsrAndAnime4kOut) {
    LogRecorder logs;
    GlFilterStage stage;
    // An empty function table with gles set marks FSR and Anime4K unavailable and logs a line for
    // each.
    stage.init(GlFunctions{}, /*gles=*/true, kCopyVertex);
    EXPECT_FALSE(stage.fsr_available);
    EXPECT_FALSE(stage.anime4k_available);
    EXPECT_TRUE(
        logs.contains(LogLevel::Info,
                      "GlPresenter: FSR недоступен (GLES-контекст: десктопный шейдер не портирован) — цикл "
                      "фильтра без FSR"));
    EXPECT_TRUE(
        logs.contains(LogLevel::Info,
                      "GlPresenter: Anime4K недоступен (GLES-контекст: десктопный шейдер не портирован) — "
                      "цикл без него"));
    stage.fsr_available = false;
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        stage.cycle(true);
        order.push_back(stage.kind);
    }
    // With both out, the fullscreen cycle from Bilinear runs Lanczos, Nearest, Bilinear.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 0}));
}

// Returns a status other than complete for every framebuffer, so any completeness check sees an
// incomplete target.
GLenum APIENTRY incomplete_status(GLenum) {
    return GL_FRAMEBUFFER_UNSUPPORTED;
}

// A stage over the 100 x 80 test screen with an 8 x 6 frame, built a step at a time as fullscreen frames
// build it.
class GlFilterStageTest : public GlFilterTest {
  protected:
    void SetUp() override {
        GlFilterTest::SetUp();
        if (IsSkipped()) return;
        // An 8 x 6 flat dark frame, made only once the context is known to work.
        frame_ = ctx_.make_frame(8, 6, std::vector<std::uint32_t>(48, bgra(9, 9, 9)));
    }
    bool step(GlFilterStage& stage, const GlFunctions& gl) {
        // One build step over the full 100 x 80 screen; it returns whether the frame was drawn.
        return stage.build_step(gl, frame_, 8, 6, 0, 0, 100, 80, ctx_.quad_buffer);
    }
    // Steps while the selected kind builds; the number of steps it took.
    int steps_until_built(GlFilterStage& stage, const GlFunctions& gl) {
        int steps = 0;
        // The 50-step cap stops a stage that never finishes building from looping forever.
        for (; stage.building() && steps < 50; ++steps)
            EXPECT_FALSE(step(stage, gl)) << "a filter of its own draws no frame while it builds";
        return steps;
    }
    GLuint frame_ = 0;
};

// The real glDrawArrays, counted: a step that builds a program draws nothing, the next draws it once.
decltype(GlFunctions::glDrawArrays) real_draw_arrays = nullptr;
// Reset by the tests before each step they measure.
int draws = 0;
void APIENTRY counted_draw_arrays(GLenum mode, GLint first, GLsizei count) {
    // Counts the call and then forwards it, so drawing still happens and the pixels stay real.
    ++draws;
    real_draw_arrays(mode, first, count);
}

TEST_F(GlFilterStageTest, BuildsEachFilterWhenFirstShownAProgramOrItsFirstDrawAStep) {
    LogRecorder logs;
    GlFilterStage stage;
    // init compiles neither filter and logs nothing when both are supported.
    stage.init(ctx_.gl, false, kCopyVertex);
    GlFunctions counted = ctx_.gl;
    real_draw_arrays = ctx_.gl.glDrawArrays;
    // A copy of the table whose draw entry counts calls; the stage under test only sees it when
    // passed to a step.
    counted.glDrawArrays = counted_draw_arrays;
    EXPECT_TRUE(stage.fsr_available);
    EXPECT_TRUE(stage.anime4k_available);
    EXPECT_TRUE(logs.entries().empty()) << logs.dump();
    EXPECT_FALSE(stage.fsr.built());
    EXPECT_FALSE(stage.anime4k.built());

    // The setting's choice stands at once; while it builds the picture shows what it would fall back to.
    stage.set_filter(FilterKind::Fsr);
    EXPECT_EQ(stage.kind, FilterKind::Fsr);
    EXPECT_EQ(stage.shown_kind(), FilterKind::Lanczos);
    EXPECT_FALSE(stage.fsr.built());
    // Two steps per program: one builds it and one makes its first draw.
    EXPECT_EQ(steps_until_built(stage, ctx_.gl), 2 * GlFsrFilter::kPrograms);
    EXPECT_TRUE(stage.fsr.built());
    // The first step makes FSR's target at the 100-wide screen size.
    EXPECT_EQ(stage.fsr.target_width(), 100) << "its target made by the first step";
    EXPECT_EQ(stage.shown_kind(), FilterKind::Fsr);
    EXPECT_FALSE(stage.anime4k.built());

    // F9: the picture stays with FSR until every Anime4K pass is built and drawn once; the frame that shows
    // the key's label builds nothing.
    stage.cycle(true);
    EXPECT_EQ(stage.kind, FilterKind::Anime4K);
    draws = 0;
    // The step right after the key press only shows the label: no Anime4K target is made and
    // nothing is drawn.
    EXPECT_FALSE(step(stage, counted));
    EXPECT_EQ(stage.anime4k.target_width(), 0);
    EXPECT_EQ(draws, 0);
    for (int pass = 0; pass < GlAnime4kFilter::kPasses; ++pass) {
        SCOPED_TRACE(pass);
        // Per pass, the first step builds its program with no draw, and the next makes that
        // program's single first draw.
        for (const bool first_draw : {false, true}) {
            ASSERT_TRUE(stage.building());
            EXPECT_EQ(stage.shown_kind(), FilterKind::Fsr);
            // Throughout the build the fullscreen path stays FSR, the filter shown before.
            EXPECT_EQ(stage.fullscreen_path(), GlFilterStage::Path::Fsr);
            draws = 0;
            EXPECT_FALSE(step(stage, counted));
            EXPECT_EQ(stage.anime4k.passes_built(), pass + 1);
            EXPECT_EQ(draws, first_draw ? 1 : 0);
        }
        // Each pass makes its targets as it first draws, at the 8-wide frame size.
        EXPECT_EQ(stage.anime4k.target_width(), 8) << "the targets come with the passes that draw into them";
    }
    EXPECT_FALSE(stage.building());
    EXPECT_EQ(stage.shown_kind(), FilterKind::Anime4K);
    EXPECT_EQ(stage.fullscreen_path(), GlFilterStage::Path::Anime4K);
    // Once every pass is built Anime4K runs and returns its output texture.
    EXPECT_NE(stage.run_anime4k(ctx_.gl, frame_, 8, 6), 0u);
    for (const auto& entry : logs.entries())
        EXPECT_LT(entry.level, LogLevel::Warning) << entry.text;
    stage.release(ctx_.gl);
}

void APIENTRY never_linked(GLuint, GLenum, GLint* value) {
    *value = GL_FALSE;
}

// A filter the driver will not build leaves the cycle with the availability line on the frame that finds it
// out; the picture never left the filter shown before it. One chosen by the setting falls back as for a
// filter the context never had.
TEST_F(GlFilterStageTest, FiltersThatDoNotBuildLeaveTheCycle) {
    LogRecorder logs;
    GlFilterStage stage;
    stage.init(ctx_.gl, false, kCopyVertex);
    GlFunctions broken = ctx_.gl;
    broken.glGetProgramiv = never_linked;

    // The setting starts the cycle at Nearest so the presses below walk the whole list.
    stage.set_filter(FilterKind::Nearest);
    const struct {
        int chosen;  // what F9 selects
        int after;   // the selection once its build was stepped
    } presses[] = {
        {FilterKind::Bilinear, FilterKind::Bilinear}, {FilterKind::Lanczos, FilterKind::Lanczos},
        {FilterKind::Fsr, FilterKind::Lanczos},       {FilterKind::Anime4K, FilterKind::Lanczos},
        {FilterKind::Nearest, FilterKind::Nearest},  // both gone from the cycle
    };
    // Bilinear and Lanczos need no build; FSR and Anime4K fail to link and fall back to Lanczos;
    // the last press from Lanczos finds both gone and lands on Nearest.
    for (const auto& press : presses) {
        SCOPED_TRACE(press.chosen);
        stage.cycle(true);
        EXPECT_EQ(stage.kind, press.chosen);
        // The label's frame, the first program.
        EXPECT_LE(steps_until_built(stage, broken), 2) << "found out by the step of its first program";
        EXPECT_EQ(stage.kind, press.after);
        EXPECT_EQ(stage.shown_kind(), press.after);
    }
    EXPECT_FALSE(stage.fsr_available);
    EXPECT_FALSE(stage.anime4k_available);
    EXPECT_FALSE(stage.fsr.built());
    // A failed filter leaves no built state behind.
    EXPECT_EQ(stage.anime4k.passes_built(), 0) << "nothing left behind";
    EXPECT_TRUE(logs.contains(LogLevel::Info,
                              "GlPresenter: FSR недоступен (нет GL 3.3/FBO/gather) — цикл фильтра без FSR"));
    EXPECT_TRUE(logs.contains(
        LogLevel::Info, "GlPresenter: Anime4K недоступен (нет FBO/шейдеры не собрались) — цикл без него"));
    EXPECT_TRUE(logs.contains(LogLevel::Warning, "GlPresenter: Anime4K — линковка не удалась: "));

    GlFilterStage fresh;
    fresh.init(ctx_.gl, false, kCopyVertex);
    // Anime4K chosen by setting fails the same way and falls back to Lanczos, as if the context
    // never had it.
    fresh.set_filter(FilterKind::Anime4K);
    EXPECT_EQ(fresh.kind, FilterKind::Anime4K);
    steps_until_built(fresh, broken);
    EXPECT_EQ(fresh.kind, FilterKind::Lanczos);
    EXPECT_TRUE(fresh.fsr_available) << "only what failed to build is gone";
    // FSR was never tried on this stage, so it stays available and builds with the real functions.
    fresh.set_filter(FilterKind::Fsr);
    EXPECT_EQ(fresh.kind, FilterKind::Fsr);
    steps_until_built(fresh, ctx_.gl);
    EXPECT_EQ(fresh.shown_kind(), FilterKind::Fsr);
    stage.release(ctx_.gl);
    fresh.release(ctx_.gl);
}

TEST_F(GlFilterStageTest, StageFallsBackWhenATargetIsIncomplete) {
    LogRecorder logs;
    GlFilterStage stage;
    stage.init(ctx_.gl, false, kCopyVertex);
    stage.set_filter(FilterKind::Fsr);
    steps_until_built(stage, ctx_.gl);
    ASSERT_TRUE(stage.fsr.built());

    GlFunctions broken = ctx_.gl;
    // Only the completeness check is broken; compiling and linking still work.
    broken.glCheckFramebufferStatus = incomplete_status;
    const struct {
        const char* when;
        bool built;  // Anime4K's passes built before its targets are made
    } cases[] = {{"on the first draw", true}, {"while it builds", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        GlFilterStage anime;
        anime.init(ctx_.gl, false, kCopyVertex);
        anime.set_filter(FilterKind::Fsr);
        steps_until_built(anime, ctx_.gl);
        anime.cycle(true);
        if (c.built) {
            // The passes are built with the real functions first, so the failure is met by the
            // first run, through the broken table.
            ASSERT_TRUE(anime.anime4k.build(ctx_.gl, kCopyVertex));
            EXPECT_EQ(anime.run_anime4k(broken, frame_, 8, 6), 0u);
        } else {
            // Here the targets are made while the stage builds, and the incomplete check is met
            // during the build.
            steps_until_built(anime, broken);
        }
        EXPECT_FALSE(anime.anime4k_available);
        // Both ways Anime4K is disabled and the selection falls back to the built FSR rather than
        // to Lanczos.
        EXPECT_EQ(anime.kind, FilterKind::Fsr);
        EXPECT_TRUE(
            logs.contains(LogLevel::Warning,
                          "GlPresenter: Anime4K float-FBO неполон — Anime4K отключён, откат на fsr/lanczos"));
        anime.release(ctx_.gl);
    }

    // A letterbox of another size, whose target is made anew.
    EXPECT_FALSE(stage.draw_fsr(broken, frame_, 8, 6, 0, 0, 90, 70, ctx_.quad_buffer));
    EXPECT_FALSE(stage.fsr_available);
    EXPECT_EQ(stage.kind, FilterKind::Lanczos);
    EXPECT_TRUE(
        logs.contains(LogLevel::Warning, "GlPresenter: FSR FBO неполон — FSR отключён, откат на lanczos"));
    // With FSR gone the fullscreen path is back to Default.
    EXPECT_EQ(stage.fullscreen_path(), GlFilterStage::Path::Default);

    // Its target found incomplete by the step that makes it: the same.
    GlFilterStage fsr;
    fsr.init(ctx_.gl, false, kCopyVertex);
    fsr.set_filter(FilterKind::Fsr);
    // The first step makes FSR's target, meets the incomplete check and falls back to Lanczos.
    EXPECT_FALSE(step(fsr, broken));
    EXPECT_FALSE(fsr.fsr_available);
    EXPECT_EQ(fsr.kind, FilterKind::Lanczos);
    stage.release(ctx_.gl);
    fsr.release(ctx_.gl);
}

// The filters as the presenter runs them: a desktop GL presenter in desktop fullscreen, the frame scaled
// 3x to fill the whole 96 x 72 drawable.
class GlPresenterFilterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "SDL video cannot start: " << SDL_GetError();
        // Recorded so TearDown quits SDL video only when SetUp started it.
        video_started_ = true;
        const std::string reason = test::gl_context_unavailable(test::GlProfile::Desktop);
        if (!reason.empty()) GTEST_SKIP() << reason;
        // 96 x 72 is the 32 x 24 frame scaled exactly 3 times.
        window_ = SDL_CreateWindow("filters", 0, 0, 96, 72, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
    }
    void TearDown() override {
        // The presenter goes before its window is destroyed.
        presenter_.reset();
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        if (video_started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void open(SDL_GLContext context = nullptr) {
        // A null context lets the presenter make its own; tests that reset the device pass one
        // they created.
        presenter_ = std::make_unique<GlPresenter>(window_, 32, 24, context);
        ASSERT_TRUE(presenter_->ready());
        ASSERT_FALSE(presenter_->gles());
    }

    template <typename Fill>
    void fill(Fill colour) {
        presenter_->ensure_frame(32, 24);
        void* pixels = nullptr;
        int pitch = 0;
        ASSERT_TRUE(presenter_->lock_frame(&pixels, &pitch));
        for (int y = 0; y < 24; ++y) {
            // Rows are addressed by the locked pitch, which may be wider than 32 words.
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
            for (int x = 0; x < 32; ++x)
                row[x] = colour(x, y);
        }
        presenter_->unlock_frame();
    }

    std::vector<Rgb> draw() {
        // Clearing to opaque black first means any pixel the frame does not cover reads as black.
        presenter_->clear(0xff000000u);
        presenter_->draw_frame();
        std::vector<Rgb> out;
        for (std::uint32_t argb : test::read_drawable(96, 72)) {
            out.push_back({int((argb >> 16) & 0xff), int((argb >> 8) & 0xff), int(argb & 0xff)});
        }
        return out;
    }

    // Draws the frames that build the selected filter, then one through it.
    std::vector<Rgb> draw_shown() {
        // At most 40 frames are drawn to let the selected filter finish building, then one more
        // through it.
        for (int frame = 0; frame < 40 && presenter_->filters().building(); ++frame)
            draw();
        EXPECT_EQ(presenter_->shown_filter(), presenter_->selected_filter());
        return draw();
    }

    // A preset of one pass whose fragment colour is `colour`.
    std::string one_pass_preset(const std::string& name, const std::string& uniforms,
                                const std::string& colour) {
        dir_.write(name + ".glsl",
                   "#if defined(VERTEX)\nattribute vec4 VertexCoord;\nattribute vec4 TexCoord;\n"
                   "uniform mat4 MVPMatrix;\nvarying vec2 uv;\n"
                   "void main() { gl_Position = MVPMatrix * VertexCoord; uv = TexCoord.xy; }\n"
                   "#elif defined(FRAGMENT)\nuniform sampler2D Texture;\nvarying vec2 uv;\n" +
                       uniforms + "void main() { gl_FragColor = " + colour + "; }\n#endif\n");
        return dir_.write(name + ".glslp", "shaders = 1\nshader0 = " + name + ".glsl\n").string();
    }

    LogRecorder logs_;
    test::TempDir dir_;
    bool video_started_ = false;
    SDL_Window* window_ = nullptr;
    std::unique_ptr<GlPresenter> presenter_;
};

TEST_F(GlPresenterFilterTest, EveryFilterKeepsAFlatColourFlat) {
    open();
    ASSERT_TRUE(presenter_->filters().fsr_available);
    ASSERT_TRUE(presenter_->filters().anime4k_available);
    fill([](int, int) { return bgra(180, 64, 23); });
    // Filters other than the copy program only run in fullscreen.
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    const struct {
        int kind;
        const char* name;
        int tolerance;
    } cases[] = {
        {FilterKind::Nearest, "Nearest", 0}, {FilterKind::Bilinear, "Bilinear", 0},
        {FilterKind::Lanczos, "Lanczos", 1}, {FilterKind::Fsr, "FSR", 1},
        {FilterKind::Anime4K, "Anime4K", 3}, {FilterKind::Custom, "pass", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The custom kind comes from loading a preset, and its name is the preset file's stem,
        // "pass".
        if (c.kind == FilterKind::Custom) {
            ASSERT_TRUE(
                presenter_->load_shader_pack(one_pass_preset("pass", "", "texture2D(Texture, uv)").c_str()));
        } else {
            presenter_->set_filter(c.kind);
        }
        EXPECT_EQ(presenter_->selected_filter(), c.kind);
        EXPECT_STREQ(presenter_->filter_name(), c.name);
        const std::vector<Rgb> screen = draw_shown();
        EXPECT_LE(max_distance(screen, {180, 64, 23}), c.tolerance);
        // Anime4K may move the colour by 3 but must stay uniform within 1 across the screen.
        EXPECT_LE(max_distance(screen, screen[0]), c.kind == FilterKind::Anime4K ? 1 : c.tolerance);
    }
}

TEST_F(GlPresenterFilterTest, FilterPathsRunInFullscreenOnly) {
    open();
    fill([](int x, int) { return x < 16 ? bgra(200, 10, 10) : bgra(10, 10, 200); });
    presenter_->set_filter(FilterKind::Fsr);
    // In a window FSR is selected but the frame goes through the copy program, so no FSR target
    // exists.
    draw();
    EXPECT_EQ(presenter_->filters().fsr.target_width(), 0) << "a window draws through the copy program";
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    const std::vector<Rgb> screen = draw_shown();
    // In fullscreen FSR's target is the whole 96 x 72 drawable.
    EXPECT_EQ(presenter_->filters().fsr.target_width(), 96);
    EXPECT_EQ(presenter_->filters().fsr.target_height(), 72);
    // screen[0] is the top-left pixel and screen[95] the top-right, so the red half stays on the
    // left.
    EXPECT_LE(max_distance({screen[0]}, {200, 10, 10}), 1);  // left stays left
    EXPECT_LE(max_distance({screen[95]}, {10, 10, 200}), 1);

    presenter_->set_filter(FilterKind::Anime4K);
    draw_shown();
    // Anime4K's targets follow the 32 x 24 frame, not the screen.
    EXPECT_EQ(presenter_->filters().anime4k.target_width(), 32);
    EXPECT_EQ(presenter_->filters().anime4k.target_height(), 24);
}

TEST_F(GlPresenterFilterTest, FullscreenCycleWalksEveryAvailableKind) {
    open();
    fill([](int, int) { return bgra(1, 2, 3); });
    ASSERT_TRUE(presenter_->load_shader_pack(one_pass_preset("mine", "", "texture2D(Texture, uv)").c_str()));
    EXPECT_STREQ(presenter_->filter_name(), "mine");
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    // Switching to desktop fullscreen shows Bilinear in place of the loaded preset.
    EXPECT_STREQ(presenter_->filter_name(), "Bilinear")
        << "desktop fullscreen picks bilinear until a setting";
    presenter_->set_filter(FilterKind::Nearest);
    // From Nearest with a preset loaded, the fullscreen cycle visits every kind, the preset under
    // its own name, and wraps.
    const char* expected[] = {"Bilinear", "Lanczos", "FSR", "Anime4K", "mine", "Nearest"};
    for (const char* name : expected) {
        presenter_->cycle_filter();
        EXPECT_STREQ(presenter_->filter_name(), name);
    }
    EXPECT_TRUE(logs_.contains(LogLevel::Info, "GlPresenter: фильтр апскейла → anime4k"));
    EXPECT_TRUE(logs_.contains(LogLevel::Info, "GlPresenter: фильтр апскейла → custom"));
}

// A preset that samples the frame repeated or mirrored keeps that to itself: Lanczos, which reads past the
// frame's edges, draws the same picture before and after the chain ran.
TEST_F(GlPresenterFilterTest, APresetsWrapModeStaysInsideTheChain) {
    open();
    // Distinct edge columns, so that any wrap other than clamping changes what the kernel reads.
    fill([](int x, int y) {
        // Column 0 red, column 1 and row 0 green, the rest blue, so reading past an edge with any
        // wrap but clamping picks up other colours.
        if (x == 0) return bgra(250, 20, 20);
        if (x == 1 || y == 0) return bgra(20, 250, 20);
        return bgra(20, 20, 250);
    });
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    presenter_->set_filter(FilterKind::Lanczos);
    // The Lanczos picture before any preset set its wrap mode.
    const std::vector<Rgb> before = draw();

    for (const char* wrap : {"repeat", "mirrored_repeat"}) {
        SCOPED_TRACE(wrap);
        one_pass_preset("wrapped", "", "texture2D(Texture, uv)");
        // Overwrites the preset with linear filtering and the given wrap mode for its one pass.
        const std::string preset =
            dir_.write("wrapped.glslp", std::string("shaders = 1\nshader0 = wrapped.glsl\n"
                                                    "filter_linear0 = true\nwrap_mode0 = ") +
                                            wrap + "\n")
                .string();
        ASSERT_TRUE(presenter_->load_shader_pack(preset.c_str()));
        // Runs the chain once, so its wrap mode has been applied to the frame texture.
        draw();
        presenter_->set_filter(FilterKind::Lanczos);
        const std::vector<Rgb> after = draw();
        ASSERT_EQ(after.size(), before.size());
        int differing = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i].r != before[i].r || after[i].g != before[i].g || after[i].b != before[i].b)
                ++differing;
        }
        // Not one pixel may differ: the chain's wrap setting did not reach Lanczos.
        EXPECT_EQ(differing, 0);
    }
}

// A filter chosen by F9 is named at once and built on the frames that follow, a program's build or its first
// draw a frame, while each of them shows the game's new picture through the filter shown before; the frame
// after the last program's first draw shows the new filter.
TEST_F(GlPresenterFilterTest, FramesGoOnWithTheFilterShownBeforeWhileOneBuilds) {
    open();
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    const struct {
        int before;
        int chosen;
        const char* name;
        int frames;     // the label's, then those that build it
        int tolerance;  // of a flat colour through the filter chosen
    } cases[] = {
        {FilterKind::Lanczos, FilterKind::Fsr, "FSR", 1 + 2 * GlFsrFilter::kPrograms, 1},
        {FilterKind::Fsr, FilterKind::Anime4K, "Anime4K", 1 + 2 * GlAnime4kFilter::kPasses, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        presenter_->set_filter(c.before);
        fill([](int, int) { return bgra(10, 10, 10); });
        // Makes sure the filter shown before is fully built and on screen before the press.
        draw_shown();
        presenter_->cycle_filter();
        EXPECT_EQ(presenter_->selected_filter(), c.chosen);
        EXPECT_STREQ(presenter_->filter_name(), c.name);
        for (int frame = 0; frame < c.frames; ++frame) {
            SCOPED_TRACE(frame);
            // A new shade each frame, 40 then 45 and so on, so a stale picture fails the check.
            const int shade = 40 + frame * 5;
            fill([&](int, int) { return bgra(shade, 200 - shade, 90); });
            EXPECT_EQ(presenter_->shown_filter(), c.before);
            const std::vector<Rgb> screen = draw();
            // Presents each frame as the game would, between fills.
            presenter_->present();
            EXPECT_LE(max_distance(screen, {shade, 200 - shade, 90}), 1) << "the new picture, whole";
        }
        // After the last first draw the chosen filter is the one shown.
        EXPECT_EQ(presenter_->shown_filter(), c.chosen);
        fill([](int, int) { return bgra(180, 64, 23); });
        EXPECT_LE(max_distance(draw(), {180, 64, 23}), c.tolerance);
    }
    EXPECT_GT(presenter_->filters().anime4k.target_width(), 0) << "drawn through Anime4K";
}

// Opening the window compiles neither FSR nor Anime4K; showing one does, and after a device reset its first
// fullscreen frames build it again.
TEST_F(GlPresenterFilterTest, FiltersAreCompiledWhenFirstChosen) {
    // The test makes the first context itself so a second can replace it later.
    SDL_GLContext first = SDL_GL_CreateContext(window_);
    ASSERT_NE(first, nullptr) << SDL_GetError();
    open(first);
    EXPECT_TRUE(presenter_->filters().fsr_available);
    EXPECT_TRUE(presenter_->filters().anime4k_available);
    EXPECT_FALSE(presenter_->filters().fsr.built());
    EXPECT_FALSE(presenter_->filters().anime4k.built());

    fill([](int, int) { return bgra(180, 64, 23); });
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    presenter_->set_filter(FilterKind::Fsr);
    EXPECT_FALSE(presenter_->filters().fsr.built()) << "built by the frames that show it";
    EXPECT_LE(max_distance(draw_shown(), {180, 64, 23}), 1);
    EXPECT_TRUE(presenter_->filters().fsr.built());
    EXPECT_FALSE(presenter_->filters().anime4k.built());

    SDL_GLContext second = SDL_GL_CreateContext(window_);
    ASSERT_NE(second, nullptr) << SDL_GetError();
    // The reset keeps the FSR selection but forgets every built program, so FSR must be built
    // again.
    presenter_->on_context_reset(second);
    ASSERT_TRUE(presenter_->ready());
    EXPECT_EQ(presenter_->selected_filter(), FilterKind::Fsr);
    EXPECT_FALSE(presenter_->filters().fsr.built());
    fill([](int, int) { return bgra(180, 64, 23); });
    EXPECT_LE(max_distance(draw_shown(), {180, 64, 23}), 1);
    EXPECT_TRUE(presenter_->filters().fsr.built());
    EXPECT_GT(presenter_->filters().fsr.target_width(), 0) << "drawn through FSR";

    // The presenter goes first; the second context is made current before both are deleted.
    presenter_.reset();
    SDL_GL_MakeCurrent(window_, second);
    SDL_GL_DeleteContext(second);
    SDL_GL_DeleteContext(first);
}

TEST_F(GlPresenterFilterTest, ChainCountsFramesAndIsForgottenOnADeviceReset) {
    SDL_GLContext first = SDL_GL_CreateContext(window_);
    ASSERT_NE(first, nullptr) << SDL_GetError();
    open(first);
    fill([](int, int) { return bgra(0, 0, 0); });
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    // The fragment's red channel is FrameCount / 255, so the pixel reads back the frame counter.
    const std::string preset = one_pass_preset("count", "uniform int FrameCount;\n",
                                               "vec4(float(FrameCount) / 255.0, 0.0, 0.0, 1.0)");
    ASSERT_TRUE(presenter_->load_shader_pack(preset.c_str()));
    draw();
    // The second frame reads 2; the pixel is row 40, column 50 of the top-first read-back.
    EXPECT_EQ(draw()[40 * 96 + 50].r, 2);

    SDL_GLContext second = SDL_GL_CreateContext(window_);
    ASSERT_NE(second, nullptr) << SDL_GetError();
    presenter_->on_context_reset(second);
    ASSERT_TRUE(presenter_->ready());
    // A reset drops the loaded chain, and the selection returns to Nearest.
    EXPECT_EQ(presenter_->selected_filter(), FilterKind::Nearest);
    EXPECT_FALSE(presenter_->filters().chain.loaded());
    EXPECT_TRUE(presenter_->filters().fsr_available) << "re-derived by the rebuild";
    fill([](int, int) { return bgra(0, 0, 0); });
    ASSERT_TRUE(presenter_->load_shader_pack(preset.c_str()));
    // The reloaded chain starts counting again from 1.
    EXPECT_EQ(draw()[40 * 96 + 50].r, 1) << "the counter restarts";

    presenter_.reset();
    SDL_GL_MakeCurrent(window_, second);
    SDL_GL_DeleteContext(second);
    SDL_GL_DeleteContext(first);
}

TEST_F(GlPresenterFilterTest, BadPresetsLeaveDrawingWorking) {
    open();
    fill([](int, int) { return bgra(50, 100, 150); });
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    ASSERT_TRUE(presenter_->load_shader_pack(one_pass_preset("red", "", "vec4(1.0, 0.0, 0.0, 1.0)").c_str()));
    // The red preset covers the whole screen.
    EXPECT_EQ(draw()[0].r, 255);

    // Unreadable: the chain and the Custom kind stay.
    const std::string missing = (dir_.path() / "nowhere.glslp").string();
    // An unreadable preset returns false and logs a warning, leaving the red chain selected and
    // drawing.
    EXPECT_FALSE(presenter_->load_shader_pack(missing.c_str()));
    EXPECT_TRUE(logs_.contains(LogLevel::Warning, "GlPresenter: не удалось разобрать шейдер-пак '" + missing +
                                                      "': cannot open preset: " + missing));
    EXPECT_STREQ(presenter_->filter_name(), "red");
    EXPECT_EQ(draw()[0].r, 255);

    // Not compiling: it reads, and its first frame finds it broken; the chain is gone and the filter chosen
    // before the chains (bilinear, which desktop fullscreen picked) draws the frame.
    const std::string broken = one_pass_preset("broken", "", "vec4(nonsense)");
    // A preset that parses but does not compile loads as Custom; its failure is found by the first
    // frame that builds it.
    EXPECT_TRUE(presenter_->load_shader_pack(broken.c_str()));
    EXPECT_EQ(presenter_->selected_filter(), FilterKind::Custom);
    const std::vector<Rgb> screen = draw();
    // That frame still shows the game's picture exactly, through the fallback.
    EXPECT_EQ(max_distance(screen, {50, 100, 150}), 0);
    EXPECT_TRUE(logs_.contains(LogLevel::Warning, "GlPresenter: не удалось собрать шейдер-цепочку '" +
                                                      broken + "' (компиляция/линковка/FBO)"));
    // The fallback is Bilinear, the kind desktop fullscreen had picked before the presets.
    EXPECT_EQ(presenter_->selected_filter(), FilterKind::Bilinear);
    EXPECT_FALSE(presenter_->filters().chain.loaded());
}

// A window draws every kind through the copy program, the Custom kind nearest: a preset waits there unbuilt,
// and the filter shown in fullscreen while it builds stays out of the window.
TEST_F(GlPresenterFilterTest, AWindowShowsAPresetNearestAndLeavesItUnbuilt) {
    open();
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    presenter_->set_filter(FilterKind::Bilinear);
    fill([](int x, int) { return x < 16 ? bgra(200, 10, 10) : bgra(10, 10, 200); });
    ASSERT_TRUE(presenter_->load_shader_pack(one_pass_preset("pass", "", "texture2D(Texture, uv)").c_str()));
    // The preset is selected but unbuilt, so Bilinear is shown meanwhile.
    EXPECT_EQ(presenter_->shown_filter(), FilterKind::Bilinear);
    presenter_->set_fullscreen_mode(FullscreenMode::Windowed);
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<Rgb> screen = draw();
        // At 3x, frame column 15 covers screen columns 45 to 47; exact colours on both sides of
        // 47/48 show nearest sampling, not blending.
        EXPECT_EQ(max_distance({screen[47]}, {200, 10, 10}), 0);  // frame column 15 is screen columns 45..47
        EXPECT_EQ(max_distance({screen[48]}, {10, 10, 200}), 0);
    }
    // No pass of the preset is built while in a window.
    EXPECT_EQ(presenter_->filters().chain.pass_count(), 0u);
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    draw();
    // One fullscreen frame builds the single pass and the chain is ready.
    EXPECT_TRUE(presenter_->filters().chain.ready());
}

// A preset of several passes builds one pass a frame while the game's frames go on showing the filter chosen
// before it; the frame after the last pass shows the preset.
TEST_F(GlPresenterFilterTest, FramesGoOnWithThePreviousFilterWhileAPresetBuilds) {
    open();
    presenter_->set_fullscreen_mode(FullscreenMode::Desktop);
    presenter_->set_filter(FilterKind::Nearest);
    test::ShaderPresetSpec spec;
    for (int i = 0; i < 3; ++i) {
        test::ShaderFileSpec shader;
        shader.fragment_colour =
            i < 2 ? "texture2D(Texture, uv)" : "vec4(1.0 - texture2D(Texture, uv).rgb, 1.0)";
        const std::string name = "pass" + std::to_string(i) + ".glsl";
        dir_.write(name, test::shader_file_text(shader));
        spec.passes.push_back({.shader = name});
    }
    const std::string preset = dir_.write("invert.glslp", test::shader_preset_text(spec)).string();
    ASSERT_TRUE(presenter_->load_shader_pack(preset.c_str()));
    EXPECT_EQ(presenter_->selected_filter(), FilterKind::Custom);
    EXPECT_STREQ(presenter_->filter_name(), "invert");

    // The game draws a new picture every frame; each shows through nearest while the chain builds.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        const int shade = 40 + frame * 50;
        fill([&](int, int) { return bgra(shade, 20, 200); });
        EXPECT_EQ(presenter_->shown_filter(), FilterKind::Nearest);
        const std::vector<Rgb> screen = draw();
        presenter_->present();
        // While the chain builds each frame is the game's new picture, exact through nearest.
        EXPECT_EQ(max_distance(screen, {shade, 20, 200}), 0);
        // One pass is built per frame: one after the first, two after the second.
        EXPECT_EQ(presenter_->filters().chain.pass_count(), static_cast<std::size_t>(frame + 1));
        EXPECT_FALSE(presenter_->filters().chain.ready());
    }
    fill([](int, int) { return bgra(200, 20, 40); });
    // The third frame builds the last pass and shows the preset: 200, 20, 40 inverted is 55, 235,
    // 215.
    std::vector<Rgb> screen = draw();
    presenter_->present();
    EXPECT_TRUE(presenter_->filters().chain.ready());
    EXPECT_EQ(presenter_->shown_filter(), FilterKind::Custom);
    EXPECT_EQ(max_distance(screen, {55, 235, 215}), 0) << "the preset's first frame";
    EXPECT_TRUE(logs_.contains(LogLevel::Info,
                               "GlPresenter: шейдер-пак 'invert' загружен (3 пасс(ов)) → фильтр custom"));
    bool timed = false;
    for (const auto& entry : logs_.entries())
        timed |= entry.text.rfind("GlPresenter: шейдер-цепочка 'invert' собрана за ", 0) == 0;
    EXPECT_TRUE(timed) << logs_.dump();

    // A chain that is set aside while it builds waits: the filters in between show as usual, and it goes on
    // where it stopped when it is chosen again.
    ASSERT_TRUE(presenter_->load_shader_pack(preset.c_str()));
    draw();
    EXPECT_EQ(presenter_->filters().chain.pass_count(), 1u);
    // From Custom the cycle goes to Nearest, and the half-built chain keeps its one pass.
    presenter_->cycle_filter();
    EXPECT_EQ(presenter_->selected_filter(), FilterKind::Nearest);
    EXPECT_EQ(max_distance(draw(), {200, 20, 40}), 0);
    EXPECT_EQ(presenter_->filters().chain.pass_count(), 1u);
    presenter_->set_filter(FilterKind::Lanczos);
    for (int i = 0; i < 3; ++i)
        presenter_->cycle_filter();  // FSR, Anime4K, the preset
    ASSERT_EQ(presenter_->selected_filter(), FilterKind::Custom);
    EXPECT_EQ(presenter_->shown_filter(), FilterKind::Lanczos) << "FSR and Anime4K were never shown";
    draw();
    // The frame showing the key's label builds nothing.
    EXPECT_EQ(presenter_->filters().chain.pass_count(), 1u) << "the frame of the key's label builds nothing";
    draw();
    EXPECT_EQ(presenter_->filters().chain.pass_count(), 2u);
    // The third frame builds the last pass and shows the inverted picture exactly.
    EXPECT_LE(max_distance(draw(), {55, 235, 215}), 0);
}

}  // namespace
}  // namespace velkoran
