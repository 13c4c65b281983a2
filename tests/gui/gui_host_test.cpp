#include "gui/gui_host.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include <string>
#include <vector>

#include "backends/graphics/gl_program.h"
#include "backends/graphics/gl_program_cache.h"
#include "gui/components.h"
#include "gui/gui_gl_fixture.h"
#include "gui/imgui_gl_renderer.h"
#include "gui/kept_fonts.h"
#include "support/env_guard.h"
#include "support/log_recorder.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/refused_threads.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

using test::argb;
using test::GuiGlTest;
using velkoran::test::find_pixels;
using velkoran::test::LogRecorder;
using velkoran::test::PixelBox;

TEST(GuiHostWithoutWindow, IsNotOkAndDoesNothingQuietly) {
    LogRecorder log;
    GuiHost host(nullptr, nullptr);
    EXPECT_FALSE(host.ok());
    ASSERT_EQ(log.entries().size(), 1u) << log.dump();
    EXPECT_TRUE(log.contains(LogLevel::Error, "gui-host: нет окна/GL-контекста (GlHostWindow не поднялся)"));
    log.clear();
    EXPECT_EQ(host.create_context("launcher", 640, 480), nullptr);
    host.rebuild_gl_objects();
    host.remove_context(nullptr);
    host.attach_debugger();
    host.toggle_debugger();
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

class GuiHostTest : public GuiGlTest {};

TEST_F(GuiHostTest, ComesUpOnTheHostWindowWithContextsByName) {
    EXPECT_TRUE(log_.contains(LogLevel::Info, "gui-host: единый ImGui-core поднят (480x360)")) << log_.dump();
    EXPECT_EQ(host_->window(), window_->window());
    EXPECT_EQ(host_->glsl_version(), "#version 150") << "Mesa gives the host window GL 4.x compatibility";

    GuiContext* launcher = host_->create_context("launcher", kWidth, kHeight);
    GuiContext* overlay = host_->create_context("esc-overlay", kWidth, kHeight);
    ASSERT_NE(launcher, nullptr) << log_.dump();
    ASSERT_NE(overlay, nullptr) << log_.dump();
    EXPECT_EQ(launcher->name(), "launcher");
    EXPECT_EQ(overlay->name(), "esc-overlay");
    EXPECT_NE(launcher->imgui(), overlay->imgui());
    EXPECT_EQ(host_->contexts().size(), 2u);

    host_->remove_context(launcher);
    host_->remove_context(nullptr);
    EXPECT_EQ(host_->contexts().size(), 1u);
    EXPECT_EQ(host_->contexts()[0].get(), overlay);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "gui-host:"), 0) << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
}

TEST_F(GuiHostTest, AFrameFillsWithTheTokenColoursAndWritesText) {
    GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
    ASSERT_NE(context, nullptr);
    const Theme& t = context->tokens();
    const UiRect card{40, 40, 440, 160};
    const UiRect label{60, 60, 420, 140};
    const auto draw = [&](Painter& p) {
        p.fill({0, 0, kWidth, kHeight}, 0, t.bg);
        p.fill(card, t.r_lg_dp, t.surface);
        p.text_in_box({FontFace::inter_bold, 24}, label, Align::center, t.text, "Библиотека пуста");
    };
    frame(*context, 0xff000000u, draw);
    // A new size shows stand-in glyphs on its first frame and asks for another.
    frame(*context, 0xff000000u, draw);
    EXPECT_FALSE(context->wants_redraw());
    const auto pixels = read();

    EXPECT_EQ(at(pixels, 10, 10), argb(t.bg));
    EXPECT_EQ(at(pixels, 50, 150), argb(t.surface));
    const PixelBox text = find_pixels(pixels, kWidth, kHeight, argb(t.text));
    EXPECT_GT(text.count, 200) << "the glyphs' solid middles";
    EXPECT_GE(text.left, label.left);
    EXPECT_LE(text.left + text.width, label.right);
    EXPECT_GE(text.top, label.top);
    EXPECT_LE(text.top + text.height, label.bottom);
    // Centred: as much room on either side, within a pixel or two of glyph side bearings.
    EXPECT_NEAR(text.left - label.left, label.right - (text.left + text.width), 3.0f);
}

// The fonts made on a thread while the window comes up, for the ratio the first frame is expected at, a
// wrong guess or none: the first frame looks the same as a host's that made them itself, a missing
// fallback face is still told, and only a right guess of text the atlas made ahead holds spares the
// first frame its build.
TEST_F(GuiHostTest, FontsMadeOnAThreadDrawTheSameFirstFrame) {
    // A cache of its own: the fonts made ahead are kept there, never in the user's.
    const velkoran::test::TempDir cache;
    const velkoran::test::EnvGuard xdg{"XDG_CACHE_HOME", cache.path().string()};
    struct Drawn {
        std::vector<std::uint32_t> first;
        bool built_at_first = false;
        std::size_t fonts_after = 0;
    };
    const auto draw = [&](const std::string& text) {
        Drawn drawn;
        GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
        EXPECT_NE(context, nullptr) << log_.dump();
        if (context == nullptr) return drawn;
        const Theme& t = context->tokens();
        // Views measure their text before the frame.
        host_->fonts().get(FontFace::inter_semibold, 15.0f);
        host_->fonts().need_text(FontFace::inter_semibold, 15.0f, text);
        const auto paint = [&](Painter& p) {
            p.fill({0, 0, kWidth, kHeight}, 0, t.bg);
            p.text_in_box({FontFace::inter_semibold, 15}, {20, 20, 460, 80}, Align::center, t.text, text);
        };
        const std::uint64_t generation = host_->fonts().generation();
        frame(*context, 0xff000000u, paint);
        drawn.built_at_first = host_->fonts().generation() != generation;
        drawn.first = read();
        for (int i = 0; i < 4 && context->wants_redraw(); ++i)
            frame(*context, 0xff000000u, paint);
        EXPECT_FALSE(context->wants_redraw());
        drawn.fonts_after = host_->fonts().font_count();
        return drawn;
    };
    struct Case {
        float expected;  // below 0: never told
        const char* text;
        bool builds_at_first_frame;
    };
    const Case cases[] = {
        {1.0f, "Библиотека — «пуста»", false},
        {1.0f, "Библиотека пуста © 2026", true},
        {2.0f, "Библиотека пуста", true},
        {-1.0f, "Библиотека пуста", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.expected) + " " + c.text);
        host_ = std::make_unique<GuiHost>(*window_);
        host_->textures().set_svg_ready({});
        const Drawn reference = draw(c.text);
        ASSERT_FALSE(reference.first.empty());

        host_.reset();
        log_.clear();
        {
            GuiHostPrep prep({"/nonexistent/DejaVuSans.ttf"});
            if (c.expected >= 0.0f) prep.expect_dp_ratio(c.expected);
            host_ = std::make_unique<GuiHost>(*window_, prep);
        }
        ASSERT_TRUE(host_->ok()) << log_.dump();
        host_->textures().set_svg_ready({});
        const Drawn drawn = draw(c.text);
        EXPECT_EQ(drawn.built_at_first, c.builds_at_first_frame);
        EXPECT_TRUE(drawn.first == reference.first) << "the first frame differs";
        EXPECT_EQ(drawn.fonts_after, reference.fonts_after) << "sizes of a wrong guess stay";
        EXPECT_TRUE(log_.contains(
            LogLevel::Warning, "gui-host: no Cyrillic fallback font found — non-Latin text may not render"))
            << log_.dump();
        EXPECT_TRUE(host_->fonts().fallback_path().empty());
        host_.reset();
    }
}

// A start whose fonts' thread takes the atlas an earlier start kept draws its first frame with it, the
// same to the pixel as the start that built it, and leaves the kept file as it was.
TEST_F(GuiHostTest, AKeptFontAtlasDrawsTheSameFirstFrame) {
    const velkoran::test::TempDir cache;
    const velkoran::test::EnvGuard xdg{"XDG_CACHE_HOME", cache.path().string()};
    const std::filesystem::path kept = cache / "Velkoran" / "fonts" / KeptFontAtlas::kFileName;
    const auto first_frame = [&] {
        host_.reset();
        {
            GuiHostPrep prep({"/nonexistent/DejaVuSans.ttf"});
            prep.expect_dp_ratio(1.0f);
            host_ = std::make_unique<GuiHost>(*window_, prep);
        }
        EXPECT_TRUE(host_->ok()) << log_.dump();
        if (!host_->ok()) return std::vector<std::uint32_t>{};
        host_->textures().set_svg_ready({});
        GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
        EXPECT_NE(context, nullptr) << log_.dump();
        if (context == nullptr) return std::vector<std::uint32_t>{};
        const Theme& t = context->tokens();
        const auto paint = [&](Painter& p) {
            p.fill({0, 0, kWidth, kHeight}, 0, t.bg);
            p.text_in_box({FontFace::inter_semibold, 15}, {20, 10, 440, 40}, Align::center, t.text,
                          "Библиотека — «пуста»");
            p.text_in_box({FontFace::inter_regular, 13}, {20, 60, 440, 40}, Align::start, t.text_dim,
                          "Нажмите Enter, чтобы играть… 1234567890");
            p.text_in_box({FontFace::inter_extrabold, 22}, {20, 110, 440, 50}, Align::start, t.text,
                          "Velkoran 0.4");
            p.text_in_box({FontFace::inter_bold, 20}, {20, 170, 440, 50}, Align::end, t.accent,
                          "Игры: 50 → ←");
        };
        const std::uint64_t generation = host_->fonts().generation();
        frame(*context, 0xff000000u, paint);
        EXPECT_EQ(host_->fonts().generation(), generation) << "drawn with the atlas made ahead";
        return read();
    };
    const std::vector<std::uint32_t> built = first_frame();
    ASSERT_FALSE(built.empty());
    struct stat made {};
    ASSERT_EQ(::stat(kept.c_str(), &made), 0) << log_.dump();

    const std::vector<std::uint32_t> taken = first_frame();
    struct stat after {};
    ASSERT_EQ(::stat(kept.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino) << "taken, not built and kept again";
    EXPECT_EQ(differing(built, taken), 0);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "gui-host: the kept font atlas"), 0) << log_.dump();
}

// A resting tile leaves out of its shadow and backing what its opaque art hides, and nothing else: the
// tile is the same to the pixel as drawn whole, on and between pixels, resting and lifted, both themes, and
// where the clip cuts its shadow; small tiles too. A shadow drawn under no box leaves the inside bare.
TEST_F(GuiHostTest, ATileDrawsOnlyWhatItsCoverLeavesSeen) {
    GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
    ASSERT_NE(context, nullptr);
    const UiRect boxes[] = {
        {60, 50, 240, 230}, {70.4f, 61.7f, 251.3f, 242.6f}, {300, 40, 330, 70}, {350, 100, 380.5f, 300}};
    for (const bool light : {false, true}) {
        context->set_theme(light ? ThemeKind::light : ThemeKind::dark);
        const Theme& t = context->tokens();
        for (const float lift : {0.0f, 1.0f}) {
            for (const UiRect& box : boxes) {
                const std::string what = std::string(light ? "light" : "dark") +
                                         (lift > 0.0f ? " lifted" : " resting") + " tile at " +
                                         std::to_string(box.left) + "," + std::to_string(box.top);
                const auto tile = [&](bool settled, const UiRect& clip) {
                    frame(*context, 0xff000000u, [&](Painter& p) {
                        p.fill({0, 0, kWidth, kHeight}, 0, t.bg);
                        p.push_clip(clip);
                        const TileLook look{Color{0x3a, 0x7b, 0x3c, 0xff},
                                            Color{0x12, 0x33, 0x20, 0xff},
                                            {},
                                            {},
                                            150.0f,
                                            lift,
                                            settled};
                        paint_tile_cover(p, box, look, Interaction{});
                        p.pop_clip();
                    });
                    return read();
                };
                const auto differing = [](const std::vector<std::uint32_t>& a,
                                          const std::vector<std::uint32_t>& b) {
                    std::size_t count = 0;
                    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
                        count += a[i] != b[i] ? 1 : 0;
                    return count;
                };
                const UiRect whole{0, 0, kWidth, kHeight};
                EXPECT_EQ(differing(tile(true, whole), tile(false, whole)), 0u) << what;
                const UiRect cut{0, 0, kWidth, box.bottom + 4.0f};
                EXPECT_EQ(differing(tile(true, cut), tile(false, cut)), 0u) << what;

                const Shadow& shadow = lift > 0.0f ? t.shadow : t.shadow_sm;
                const auto shadow_only = [&](bool under) {
                    frame(*context, 0xff000000u, [&](Painter& p) {
                        p.fill({0, 0, kWidth, kHeight}, 0, t.bg);
                        if (under) {
                            p.shadow_under(box, t.r_lg_dp, shadow);
                        } else {
                            p.shadow(box, t.r_lg_dp, shadow);
                        }
                    });
                    return read();
                };
                const auto bare = shadow_only(true);
                const auto full = shadow_only(false);
                if (box.width() > 100.0f) {
                    const int mid_x = static_cast<int>((box.left + box.right) * 0.5f);
                    const int mid_y = static_cast<int>((box.top + box.bottom) * 0.5f);
                    EXPECT_EQ(at(bare, mid_x, mid_y), argb(t.bg)) << what;
                    EXPECT_NE(at(full, mid_x, mid_y), argb(t.bg)) << what;
                }
                // What the tile hides for certain: the pixels whose centres lie two pixels inside its
                // rounded outline.
                const float radius = std::min({t.r_lg_dp, box.width() * 0.5f, box.height() * 0.5f});
                const float core = std::max(0.0f, radius - 2.0f);
                const auto hidden = [&](int x, int y) {
                    const float cx = static_cast<float>(x) + 0.5f;
                    const float cy = static_cast<float>(y) + 0.5f;
                    const float dx =
                        std::max({box.left + 2.0f + core - cx, 0.0f, cx - (box.right - 2.0f - core)});
                    const float dy =
                        std::max({box.top + 2.0f + core - cy, 0.0f, cy - (box.bottom - 2.0f - core)});
                    return cx > box.left + 2.0f && cx < box.right - 2.0f && cy > box.top + 2.0f &&
                           cy < box.bottom - 2.0f && dx * dx + dy * dy < core * core;
                };
                int differing_outside = 0;
                int open_inside = 0;
                for (int y = 0; y < kHeight; ++y) {
                    for (int x = 0; x < kWidth; ++x) {
                        if (at(bare, x, y) == at(full, x, y)) continue;
                        ++(hidden(x, y) ? open_inside : differing_outside);
                    }
                }
                EXPECT_GT(open_inside, 0) << what;

                // The backing under the art is drawn only along its edge: two pixels in it is open.
                if (box.width() > 100.0f) {
                    frame(*context, 0xff000000u, [&](Painter& p) {
                        p.fill({0, 0, kWidth, kHeight}, 0, t.bg);
                        p.fill_under(box, t.r_lg_dp, t.surface_2);
                    });
                    const auto backing = read();
                    const int mid_y = static_cast<int>((box.top + box.bottom) * 0.5f);
                    const int left = static_cast<int>(box.left);
                    EXPECT_EQ(at(backing, left + 1, mid_y), argb(t.surface_2)) << what;
                    EXPECT_EQ(at(backing, left + 4, mid_y), argb(t.bg)) << what;
                }
                EXPECT_EQ(differing_outside, 0) << what;
            }
        }
    }
}

// Shapes read the atlas's white pixel without filtering, text in the same draw through the atlas's
// filter: tiles in each state, with their letters and captions, and the controls around them, draw the
// same pixels as with every triangle read through the filter.
TEST_F(GuiHostTest, ShapesReadUnfilteredDrawTheSamePixels) {
    GlFunctions gl;
    ASSERT_TRUE(gl.load());
    GLint major = 0;
    GLint minor = 0;
    gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
    gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
    if (major * 10 + minor < 33 || gl.glGenSamplers == nullptr)
        GTEST_SKIP() << "the context has no sampler objects: every triangle is read through the filter";
    GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
    ASSERT_NE(context, nullptr);
    struct TileState {
        const char* name;
        float lift;
        bool settled;
        bool keys_focus;
        float opacity;
    };
    const TileState states[] = {
        {"resting", 0.0f, true, false, 1.0f}, {"lifting", 0.4f, false, false, 1.0f},
        {"lifted", 1.0f, true, false, 1.0f},  {"chosen by the keys", 1.0f, true, true, 1.0f},
        {"faded", 0.0f, false, false, 0.4f},
    };
    const UiRect boxes[] = {{20, 30, 220, 230}, {240.4f, 20.7f, 371.9f, 152.2f}, {390, 200, 446, 256}};
    for (const bool light : {false, true}) {
        context->set_theme(light ? ThemeKind::light : ThemeKind::dark);
        const Theme& t = context->tokens();
        for (const TileState& state : states) {
            const auto drawn = [&](bool unfiltered) {
                frame(*context, 0xff000000u, [&](Painter& p) {
                    ImGui::SetCurrentContext(context->imgui());
                    gl_renderer_set_unfiltered_shapes(unfiltered);
                    p.set_focus_visible(state.keys_focus);
                    p.fill({0, 0, kWidth, kHeight}, 0, t.bg);
                    for (const UiRect& box : boxes) {
                        const TileLook look{Color{0x8b, 0x5c, 0xf6, 0xff},
                                            Color{0x1e, 0x1b, 0x4b, 0xff},
                                            "Ч",
                                            {},
                                            96.0f,
                                            state.lift,
                                            state.settled};
                        Interaction interaction;
                        interaction.focused = state.keys_focus;
                        const DrawMark start = p.begin_look();
                        paint_tile_cover(p, box, look, interaction);
                        if (state.opacity < 1.0f) p.end_look(start, {state.opacity, 0.0f, 1.0f}, box);
                        p.text_in_box({FontFace::inter_semibold, 15.0f},
                                      {box.left, box.bottom + 4.0f, box.right, box.bottom + 26.0f},
                                      Align::start, t.text, "Ворленк: Дело о ветре");
                    }
                    ButtonSpec button;
                    button.kind = ButtonKind::primary;
                    button.label = "Играть";
                    paint_button(p, {20, 300, 160, 340}, button, {});
                });
                return read();
            };
            drawn(true);  // text at sizes not drawn before shows a stand-in for a frame
            const auto plain = drawn(false);
            const auto unfiltered = drawn(true);
            EXPECT_EQ(differing(plain, unfiltered), 0) << (light ? "light " : "dark ") << state.name;
        }
    }
    ImGui::SetCurrentContext(context->imgui());
    gl_renderer_set_unfiltered_shapes(true);
}

TEST_F(GuiHostTest, ASwitchOfThemeRecoloursTheNextFrame) {
    GuiContext* launcher = host_->create_context("launcher", kWidth, kHeight);
    GuiContext* overlay = host_->create_context("esc-overlay", kWidth, kHeight);
    ASSERT_NE(launcher, nullptr);
    ASSERT_NE(overlay, nullptr);
    const auto draw = [](Painter& p) {
        p.fill({0, 0, kWidth, kHeight}, 0, p.theme().bg);
        p.fill({100, 100, 200, 200}, 12, p.theme().surface_3);
    };
    const Theme& dark = Theme::of(ThemeKind::dark, false);
    const Theme& light = Theme::of(ThemeKind::light, false);

    frame(*launcher, 0, draw);
    EXPECT_EQ(at(read(), 150, 150), argb(dark.surface_3));
    launcher->set_theme(ThemeKind::light);
    EXPECT_EQ(launcher->theme(), ThemeKind::light);
    frame(*launcher, 0, draw);
    auto pixels = read();
    EXPECT_EQ(at(pixels, 10, 10), argb(light.bg));
    EXPECT_EQ(at(pixels, 150, 150), argb(light.surface_3));

    // Each context keeps its own theme.
    frame(*overlay, 0, draw);
    EXPECT_EQ(at(read(), 150, 150), argb(dark.surface_3));
    overlay->set_theme(ThemeKind::light);
    frame(*overlay, 0, draw);
    EXPECT_EQ(at(read(), 150, 150), argb(light.surface_3));
}

// ImGui's own widgets work inside a view: a text field clicked with a pointer the view hands in takes
// typing handed over by `process_event`.
TEST_F(GuiHostTest, EventsReachImGuiWidgets) {
    GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
    ASSERT_NE(context, nullptr);
    std::string typed(64, '\0');
    const auto field = [&](Painter&) {
        ImGui::SetCursorScreenPos(ImVec2(20, 20));
        ImGui::InputText("##search", typed.data(), typed.size());
    };
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = SDL_GetWindowID(SDL_GL_GetCurrentWindow());
    std::snprintf(text.text.text, sizeof text.text.text, "%s", "Жук");
    EXPECT_FALSE(context->process_event(text)) << "nothing takes typing yet";

    frame(*context, 0, field);
    context->pointer_move(40.0f, 25.0f);
    frame(*context, 0, field);
    context->pointer_button(0, true);
    frame(*context, 0, field);
    context->pointer_button(0, false);
    frame(*context, 0, field);
    EXPECT_TRUE(context->process_event(text));
    frame(*context, 0, field);
    EXPECT_STREQ(typed.c_str(), "Жук");
}

// A frame with every kind of GL object the host makes: the font atlas, an icon, a picture.
void draw_everything(Painter& p, const std::string& cover) {
    const Theme& t = p.theme();
    p.fill({0, 0, 480, 360}, 0, t.bg);
    p.text({FontFace::inter_regular, 15}, 20, 20, t.text, "Сохранить игру");
    p.icon("launcher/icons/settings.svg", {20, 60, 52, 92}, t.icon);
    p.drawing("launcher/icons/logo.svg", {60, 60, 108, 108});
    p.cover(cover, {200, 60, 328, 188}, 16);
    paint_button(
        p, {20, 220, 200, 264},
        {ButtonKind::primary, ButtonSize::normal, ButtonShape::label, "Играть", "launcher/icons/play.svg"},
        {});
}

TEST_F(GuiHostTest, AfterADeviceResetTheSamePixelsComeBack) {
    const velkoran::test::TempDir dir;
    velkoran::test::RgbaImage picture{64, 32, {}};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x)
            picture.rgba.insert(picture.rgba.end(), {static_cast<std::uint8_t>(x * 4),
                                                     static_cast<std::uint8_t>(y * 8), 90, 255});
    }
    const std::string cover = (dir / "cover.png").string();
    ASSERT_TRUE(velkoran::test::write_png(cover, picture));

    GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
    ASSERT_NE(context, nullptr);
    const auto draw = [&cover](Painter& p) { draw_everything(p, cover); };
    frame(*context, 0, draw);
    frame(*context, 0, draw);
    const auto before = read();
    // Once uploaded, the atlas's pixels live in the texture alone; the reset below builds them again.
    EXPECT_EQ(host_->fonts().atlas().TexPixelsAlpha8, nullptr);
    EXPECT_EQ(host_->fonts().atlas().TexPixelsRGBA32, nullptr);

    ASSERT_NO_FATAL_FAILURE(push_device_reset());
    EXPECT_TRUE(log_.contains(LogLevel::Info, "gui-host: GL-объекты ImGui пересобраны после device-reset"))
        << log_.dump();
    frame(*context, 0, draw);
    EXPECT_EQ(differing(before, read()), 0);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
}

// Where no thread can be had, the host comes up all the same and draws the frame a host with threads
// draws, icons and cover included: librsvg is loaded on the window's thread when the first icon is drawn.
TEST_F(GuiHostTest, WithoutThreadsTheHostDrawsTheSameFrame) {
    const velkoran::test::TempDir dir;
    const std::string cover = (dir / "cover.png").string();
    ASSERT_TRUE(velkoran::test::write_png(cover, velkoran::test::gradient_image(64, 32, 3)));
    const auto draw_frame = [&] {
        GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
        EXPECT_NE(context, nullptr) << log_.dump();
        if (context == nullptr) return std::vector<std::uint32_t>{};
        const auto draw = [&cover](Painter& p) { draw_everything(p, cover); };
        for (int i = 0; i < 3; ++i)
            frame(*context, 0, draw);
        return read();
    };
    const std::vector<std::uint32_t> with_threads = draw_frame();

    // No icons kept: the host would load librsvg on a thread of its own.
    const velkoran::test::TempDir cache;
    const velkoran::test::EnvGuard xdg{"XDG_CACHE_HOME", cache.path().string()};
    std::vector<std::uint32_t> without_threads;
    {
        const velkoran::test::RefusedThreads refused;
        host_.reset();
        host_ = std::make_unique<GuiHost>(*window_);
        ASSERT_TRUE(host_->ok()) << log_.dump();
        without_threads = draw_frame();
        EXPECT_GT(refused.refused(), 0);
    }
    EXPECT_EQ(differing(with_threads, without_threads), 0);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "gui-host: librsvg loads with the first icon"), 1)
        << log_.dump();
}

// The interface's program is kept as the driver's binary: the next host reads it back, builds nothing
// and draws the same pixels; a kept program that draws nothing (here a valid program of the same names
// that leaves every pixel transparent) is dropped, with a warning, and the program built anew draws and is
// kept in its place: one bad file does not fail every later start.
TEST_F(GuiHostTest, TheInterfaceProgramIsKeptAndAKeptOneThatDrawsNothingIsBuiltAnew) {
    const velkoran::test::TempDir cache;
    const velkoran::test::EnvGuard xdg{"XDG_CACHE_HOME", cache.path().string()};
    const std::filesystem::path folder = cache / "Velkoran" / "gl-programs";
    ASSERT_NO_FATAL_FAILURE(open(kWidth, kHeight));
    GlFunctions gl;
    ASSERT_TRUE(gl.load());
    if (!gl.has_program_binaries()) GTEST_SKIP() << "the driver hands out no program binaries";
    std::vector<std::filesystem::path> kept;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            kept.push_back(entry.path());
    }
    ASSERT_EQ(kept.size(), 1u) << "the interface's one program";
    struct stat made {};
    ASSERT_EQ(::stat(kept[0].c_str(), &made), 0);

    const auto draw_frame = [this] {
        GuiContext* context = host_->create_context("launcher", kWidth, kHeight);
        EXPECT_NE(context, nullptr) << log_.dump();
        if (context == nullptr) return std::vector<std::uint32_t>{};
        const auto draw = [](Painter& p) { draw_everything(p, ""); };
        frame(*context, 0, draw);
        frame(*context, 0, draw);
        return read();
    };
    const std::vector<std::uint32_t> built = draw_frame();
    ASSERT_NO_FATAL_FAILURE(open(kWidth, kHeight));
    const std::vector<std::uint32_t> read_back = draw_frame();
    struct stat after {};
    ASSERT_EQ(::stat(kept[0].c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino) << "read back, not built and kept again";
    EXPECT_EQ(differing(built, read_back), 0);

    // A program that links but leaves every pixel transparent, kept under the interface program's name.
    const auto [vertex, fragment] = gl_renderer_program_texts(host_->glsl_version());
    host_.reset();
    SDL_GL_MakeCurrent(window_->window(), window_->context());
    ASSERT_TRUE(gl.load());
    std::string blind = fragment;
    const std::string colour = "Out_Color = Frag_Color * texture(Texture, Frag_UV.st);";
    const std::size_t at = blind.find(colour);
    ASSERT_NE(at, std::string::npos) << blind;
    blind.replace(at, colour.size(), "Out_Color = vec4(0.0) * texture(Texture, Frag_UV.st) * Frag_Color;");
    const GLuint program = build_program(gl, vertex.c_str(), blind.c_str());
    ASSERT_NE(program, 0u) << log_.dump();
    keep_program(gl, program, kept[0]);
    gl.glDeleteProgram(program);
    log_.clear();
    host_ = std::make_unique<GuiHost>(*window_);
    EXPECT_TRUE(host_->ok()) << log_.dump();
    EXPECT_TRUE(
        log_.contains(LogLevel::Warning, "gui-host: the kept interface program draws nothing: built anew"))
        << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
    host_->textures().set_svg_ready({});
    EXPECT_EQ(differing(built, draw_frame()), 0);
    // The program built anew is kept in its place: the next start reads it back.
    log_.clear();
    ASSERT_NO_FATAL_FAILURE(open(kWidth, kHeight));
    EXPECT_EQ(differing(built, draw_frame()), 0);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "gui-host: the kept interface program"), 0)
        << log_.dump();
}

}  // namespace
}  // namespace velkoran::gui
