/*
 * Tests GfxPresenter, which owns an 800x600 RGB565 frame that callers draw into and later hand to
 * a graphics backend. On Present it asks the backend for an 800x600 frame, locks it, and widens
 * each pixel to opaque ARGB8888 at the backend's pitch. It then unlocks, clears, draws the frame,
 * runs an optional frame hook and presents. The tests cover these cases: Initialize without a
 * ready backend, exact widening of all 65536 values, uploads limited to changed areas, call order
 * with a hook and after a refused lock, and restoring the size after a video. They also cover a
 * pitch too small for a row, and Release followed by a new Initialize. A last test draws a full
 * scene through the real SDL backend and compares the window with a stored PNG.
 */
#include "engines/vrlenk/render/gfx_presenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "backends/graphics/bitmap_font_8x8.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "contracts/frame_hook.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/gfx/sprite_scaler.h"
#include "format_writers/rle_sprite_writer.h"
#include "support/env_guard.h"
#include "support/fake_graphics_backend.h"
#include "support/memory_graphics_backend.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/vrlenk_log_capture.h"

namespace vrlenk {
namespace {

using velkoran::test::MemoryGraphicsBackend;
using velkoran::test::RlePicture;

// Each channel's bits repeated to fill 8 bits, alpha opaque.
std::uint32_t expected_argb(std::uint32_t pixel) {
    // Each channel's top bits are repeated into its low bits, so 0 widens to 0 and the maximum
    // widens to 255. For example, 0x0020 has green 1, which becomes 1<<2 = 4, giving 0xFF000400.
    const std::uint32_t r5 = pixel >> 11;
    const std::uint32_t g6 = (pixel >> 5) & 0x3F;
    const std::uint32_t b5 = pixel & 0x1F;
    return 0xFF000000u | (r5 << 3 | r5 >> 2) << 16 | (g6 << 2 | g6 >> 4) << 8 | (b5 << 3 | b5 >> 2);
}

// A backend that reports not ready, so Initialize has to fail.
class NotReadyBackend final : public velkoran::test::NullGraphicsBackend {
  public:
    bool is_ready() override { return false; }
};

// Records its render among the backend's calls.
class RecordingHook final : public velkoran::IFrameHook {
  public:
    // Shares the backend's call list, so the hook's render appears in order between the backend's
    // own calls.
    explicit RecordingHook(std::vector<std::string>& calls) : calls_(calls) {}
    void render(velkoran::GraphicsBackend&) override { calls_.emplace_back("render"); }

  private:
    std::vector<std::string>& calls_;
};

TEST(GfxPresenterTest, InitializeNeedsAReadyBackend) {
    GfxPresenter presenter;
    std::int32_t pitch = -1;
    // Before Initialize there is no frame, and the pitch out-parameter is left untouched.
    EXPECT_EQ(presenter.FrameBuffer(&pitch), nullptr);
    EXPECT_EQ(pitch, -1);

    velkoran::test::VrlenkLogCapture log;
    NotReadyBackend not_ready;
    EXPECT_FALSE(presenter.Initialize(&not_ready));
    EXPECT_FALSE(presenter.Initialize(nullptr));
    // A null backend and a not-ready one fail with the same error line.
    EXPECT_EQ(log.text(),
              "[error] GfxPresenter::Initialize: gfx not ready (window not created)\n"
              "[error] GfxPresenter::Initialize: gfx not ready (window not created)\n");
    EXPECT_EQ(presenter.FrameBuffer(), nullptr);
    presenter.Present();  // nothing to present to, nothing happens

    MemoryGraphicsBackend graphics;
    ASSERT_TRUE(presenter.Initialize(&graphics));
    EXPECT_EQ(graphics.frame_width(), 800);
    EXPECT_EQ(graphics.frame_height(), 600);
    std::uint16_t* frame = presenter.FrameBuffer(&pitch);
    ASSERT_NE(frame, nullptr);
    // The pitch is given in bytes: 800 RGB565 pixels of 2 bytes each.
    EXPECT_EQ(pitch, 1600);
    for (std::size_t i = 0; i < 800u * 600u; ++i)
        ASSERT_EQ(frame[i], 0) << i;
}

// All 65536 pixel values, one per frame pixel, through a padded backend frame.
TEST(GfxPresenterTest, PresentWidensEveryValueIntoTheLockedFrameAtItsPitch) {
    // Extra bytes the backend adds after each 3200-byte row of 800 ARGB words, so a converter that
    // ignored the pitch would land in the wrong place.
    constexpr int kPadding = 12;
    MemoryGraphicsBackend graphics(kPadding);
    GfxPresenter presenter;
    ASSERT_TRUE(presenter.Initialize(&graphics));
    std::uint16_t* frame = presenter.FrameBuffer();
    for (std::size_t i = 0; i < 800u * 600u; ++i)
        frame[i] = static_cast<std::uint16_t>(i < 65536 ? i : i * 7919);
    presenter.Present();
    ASSERT_EQ(graphics.unlock_count, 1);
    for (std::uint32_t value = 0; value < 65536; ++value) {
        // Value v sits at (v % 800, v / 800); for example, 65535 is at (735, 81).
        const std::uint32_t got =
            graphics.pixel(static_cast<int>(value % 800), static_cast<int>(value / 800));
        ASSERT_EQ(got, expected_argb(value)) << std::hex << value;
        // The public WidenRgb565 must agree with what Present wrote.
        ASSERT_EQ(WidenRgb565(static_cast<std::uint16_t>(value)), got);
    }
    // The last pixel, outside the 65536 ramp, is checked too.
    EXPECT_EQ(graphics.pixel(799, 599), expected_argb(frame[800 * 600 - 1]));
    struct Named {
        std::uint16_t pixel;
        std::uint32_t argb;
    };
    for (const Named& n :
         {Named{0x0000, 0xFF000000u}, Named{0x001F, 0xFF0000FFu}, Named{0x07E0, 0xFF00FF00u},
          Named{0xF800, 0xFFFF0000u}, Named{0xFFFF, 0xFFFFFFFFu}, Named{0x0020, 0xFF000400u}}) {
        EXPECT_EQ(WidenRgb565(n.pixel), n.argb) << std::hex << n.pixel;
    }
    // The bytes past each row's 800 pixels are the backend's, left alone.
    for (int y = 0; y < 600; ++y) {
        for (int k = 0; k < kPadding; ++k)
            ASSERT_EQ(graphics.frame_bytes()[static_cast<std::size_t>(y) * graphics.frame_pitch() + 3200 + k],
                      0)
                << "row " << y;
    }
}

// A frame that differs from the last one here and there is taken in where it differs, and the window's frame
// then is the new frame widened from scratch, whatever the change: at the corners, on the edges, far apart,
// a whole row or column, everything, or nothing.
TEST(GfxPresenterTest, AChangedFrameTakenInByItsChangesIsTheWholeFrame) {
    struct Change {
        const char* what;
        std::vector<std::pair<int, int>> pixels;  // (x, y); (-1, y) a whole row, (x, -1) a whole column
        // Whether the locked area is expected to equal the whole frame for this change.
        bool whole_taken;
    };
    const Change changes[] = {
        {"nothing", {}, false},
        {"the top left corner", {{0, 0}}, false},
        {"the top right corner", {{799, 0}}, false},
        {"the bottom left corner", {{0, 599}}, false},
        {"the bottom right corner", {{799, 599}}, false},
        {"all four corners", {{0, 0}, {799, 0}, {0, 599}, {799, 599}}, true},
        {"two far apart", {{3, 5}, {790, 580}}, false},
        {"beside a multiple of 8", {{7, 300}, {8, 301}, {793, 302}}, false},
        {"the last row", {{-1, 599}}, false},
        {"the first column", {{0, -1}}, false},
        {"the last column", {{799, -1}}, false},
        {"everything", {{-1, -1}}, true},
    };
    // A fixed-seed linear congruential generator, so every run draws the same frames; it returns
    // the top 16 bits of its 32-bit state.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return static_cast<std::uint16_t>(seed >> 16);
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        MemoryGraphicsBackend graphics(8);
        GfxPresenter presenter;
        ASSERT_TRUE(presenter.Initialize(&graphics));
        std::uint16_t* frame = presenter.FrameBuffer();
        for (std::size_t i = 0; i < 800u * 600u; ++i)
            frame[i] = next();
        presenter.Present();
        // The first Present uploads everything, so its locks are cleared; only the second
        // Present's locked rectangles count below.
        graphics.locked_rects.clear();
        const int presents = graphics.present_count;
        graphics.window_wants_picture = false;

        for (const auto& [x, y] : c.pixels) {
            for (int row = 0; row < 600; ++row) {
                if (y >= 0 && row != y) continue;
                for (int column = 0; column < 800; ++column) {
                    if (x >= 0 && column != x) continue;
                    std::uint16_t& pixel = frame[static_cast<std::size_t>(row) * 800 + column];
                    // XOR with an odd mask flips at least the lowest bit, so every targeted pixel
                    // really changes value.
                    pixel = static_cast<std::uint16_t>(pixel ^ (next() | 1));
                }
            }
        }
        presenter.Present();
        // An unchanged frame makes no present call at all.
        EXPECT_EQ(graphics.present_count, presents + (c.pixels.empty() ? 0 : 1));
        std::int64_t area = 0;
        for (const velkoran::Rect& rect : graphics.locked_rects)
            area += std::int64_t{rect.w} * rect.h;
        if (c.whole_taken) {
            // 800 * 600 = 480000 pixels, the whole frame.
            EXPECT_EQ(area, 800 * 600);
        } else if (!c.pixels.empty()) {
            EXPECT_GT(area, 0);
            EXPECT_LT(area, 800 * 600) << "only where it changed";
        }
        // The whole window is compared to the widened frame, but at most 3 failures are reported
        // to keep the output short.
        int wrong = 0;
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) {
                const std::uint32_t want = expected_argb(frame[static_cast<std::size_t>(y) * 800 + x]);
                if (graphics.pixel(x, y) != want && wrong++ < 3)
                    ADD_FAILURE() << "(" << x << ", " << y << ") is " << std::hex << graphics.pixel(x, y)
                                  << ", the frame has " << want;
            }
    }
}

TEST(GfxPresenterTest, CallOrderWithAndWithoutAHookAndAfterARefusedLock) {
    MemoryGraphicsBackend graphics;
    graphics.record_calls = true;
    GfxPresenter presenter;
    ASSERT_TRUE(presenter.Initialize(&graphics));
    graphics.calls.clear();
    presenter.Present();
    // The order with no hook set: lock, convert, unlock, then clear, draw and present.
    const std::vector<std::string> plain = {"ensure_frame", "lock_frame", "unlock_frame",
                                            "clear",        "draw_frame", "present"};
    EXPECT_EQ(graphics.calls, plain);

    RecordingHook hook(graphics.calls);
    presenter.SetFrameHook(&hook);
    // Changes one pixel so this Present has something to take in.
    presenter.FrameBuffer()[1] = 0x1234;
    graphics.calls.clear();
    presenter.Present();
    EXPECT_EQ(graphics.calls, (std::vector<std::string>{"ensure_frame", "lock_frame", "unlock_frame", "clear",
                                                        "draw_frame", "render", "present"}));

    // A refused lock: no conversion and no unlock, but the last picture is shown with the hook over it.
    presenter.FrameBuffer()[0] = 0xFFFF;
    graphics.refuse_lock = true;
    graphics.calls.clear();
    presenter.Present();
    EXPECT_EQ(graphics.calls, (std::vector<std::string>{"ensure_frame", "lock_frame", "clear", "draw_frame",
                                                        "render", "present"}));
    // Still black from the zeroed start, so the 0xFFFF written before the refused lock was never
    // converted.
    EXPECT_EQ(graphics.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(presenter.FrameHook(), &hook);
}

// A video in between may leave the backend's frame at its own size; the next present asks for 800 by
// 600 again before it writes a single pixel.
TEST(GfxPresenterTest, PresentRestoresTheFrameSizeAVideoChanged) {
    MemoryGraphicsBackend graphics;
    GfxPresenter presenter;
    ASSERT_TRUE(presenter.Initialize(&graphics));
    std::uint16_t* frame = presenter.FrameBuffer();
    frame[800 * 600 - 1] = 0x07E0;
    // Resizes the backend frame to 320x240 the way a video might. Present must ask for 800x600
    // again, or the last pixel would fall outside the frame.
    graphics.ensure_frame(320, 240);
    presenter.Present();
    EXPECT_EQ(graphics.frame_width(), 800);
    EXPECT_EQ(graphics.frame_height(), 600);
    EXPECT_EQ(graphics.pixel(799, 599), 0xFF00FF00u);
}

TEST(GfxPresenterTest, APitchTooSmallForARowConvertsNothing) {
    velkoran::test::FakeGraphicsBackend graphics;
    GfxPresenter presenter;
    ASSERT_TRUE(presenter.Initialize(&graphics));
    std::fill_n(presenter.FrameBuffer(), 800 * 600, std::uint16_t{0xFFFF});
    // 3196 bytes is less than the 3200 one row of ARGB needs. No pixel is written, yet the frame
    // is still unlocked, cleared and drawn once.
    graphics.pitch_bytes = 3196;
    presenter.Present();
    EXPECT_FALSE(graphics.locked) << "unlocked after the lock";
    EXPECT_EQ(graphics.draws, 1);
    EXPECT_EQ(graphics.clears, 1);
    for (std::size_t i = 0; i < graphics.frame.size(); ++i)
        ASSERT_EQ(graphics.frame[i], 0xAB) << i;
    // 3216 bytes is at least 3200, so conversion happens and the last pixel widens to white.
    graphics.pitch_bytes = 3216;
    presenter.Present();
    EXPECT_EQ(graphics.pixel(799, 599), 0xFFFFFFFFu);
}

TEST(GfxPresenterTest, ReleaseDropsTheFrameAndTheBackendButKeepsTheHook) {
    MemoryGraphicsBackend graphics;
    graphics.record_calls = true;
    GfxPresenter presenter;
    // A plain base-class hook, enough to check that the pointer is kept.
    velkoran::IFrameHook hook;
    presenter.SetFrameHook(&hook);
    ASSERT_TRUE(presenter.Initialize(&graphics));
    const std::uint16_t* first = presenter.FrameBuffer();
    presenter.FrameBuffer()[5] = 0x1234;
    // After Release, Present makes no backend call at all, while the hook pointer survives.
    presenter.Release();
    EXPECT_EQ(presenter.FrameBuffer(), nullptr);
    EXPECT_EQ(presenter.FrameHook(), &hook);
    graphics.calls.clear();
    presenter.Present();
    EXPECT_TRUE(graphics.calls.empty()) << "nothing after Release";

    ASSERT_TRUE(presenter.Initialize(&graphics));
    // A new Initialize hands back the same memory, cleared to zero.
    EXPECT_EQ(presenter.FrameBuffer(), first) << "the frame's memory is reused";
    EXPECT_EQ(presenter.FrameBuffer()[5], 0) << "and zeroed";
}

// The test scene: everything the canvas and the draw lists can draw, on one frame.
class TestScene {
  public:
    // Encodes every sprite, palette, block and font once. The encoded bytes are kept in the
    // scene's members, and Draw parses them again on each call.
    TestScene() {
        background_ = velkoran::test::write_direct_rle_sprite(background_picture());
        for (int i = 0; i < 5; ++i)
            figures_.push_back(
                velkoran::test::write_indexed_rle_sprite(disc_picture(30 + 14 * i, 40 + 10 * i)));
        figure_palettes_.resize(5);
        for (int i = 0; i < 5; ++i) {
            for (int k = 0; k < 256; ++k)
                figure_palettes_[static_cast<std::size_t>(i)].push_back(shade(i, k));
        }
        short_palette_.resize(16);
        // Green steps from 60 to 240 over the 16 entries.
        for (int k = 0; k < 16; ++k)
            short_palette_[static_cast<std::size_t>(k)] = rgb565(255, 60 + k * 12, 40);
        for (int i = 0; i < 3; ++i)
            gems_.push_back(velkoran::test::write_direct_rle_sprite(gem_picture(36 + 12 * i, i)));
        frame_block_ = window_frame_block();
        ink_ = make_font(rgb565(255, 230, 90), ink_glyphs_);
        shadow_ = make_font(rgb565(20, 20, 40), shadow_glyphs_);
    }

    // Order matters: background and bar first, then sprites, keyed blocks and texts, so each layer
    // lies over the one before.
    void Draw(Canvas& canvas) {
        canvas.DrawRleDirect(ParseRleSprite(background_), 0, 0);
        // A 44-row bar from y 556 to the bottom edge, with a 2-row light line along its top.
        canvas.FillRect(0, 556, 800, 44, rgb565(48, 40, 56));
        canvas.FillRect(0, 556, 800, 2, rgb565(160, 140, 100));

        DrawList sprites;
        DrawList items;
        DrawList texts;
        const ClipRect frame{0, 0, 799, 599};
        // The first figure starts at x -12, so its left columns are clipped by the frame.
        const int places[5][2] = {{-12, 250}, {150, 330}, {330, 280}, {540, 360}, {700, 480}};
        for (int i = 0; i < 5; ++i) {
            DrawItem item;
            item.sprite = ParseRleSprite(figures_[static_cast<std::size_t>(i)]);
            item.palette = figure_palettes_[static_cast<std::size_t>(i)];
            item.mode = DrawMode::Indexed;
            item.x = places[i][0];
            item.y = places[i][1];
            item.clip = frame;
            sprites.Add(item);
        }
        // The second figure again through a 16-colour palette: indices past it come out black.
        DrawItem short_item;
        short_item.sprite = ParseRleSprite(figures_[1]);
        short_item.palette = short_palette_;
        short_item.mode = DrawMode::Indexed;
        short_item.x = 240;
        short_item.y = 40;
        short_item.clip = frame;
        sprites.Add(short_item);
        // The largest figure scaled up by 1.75, queued like any other sprite.
        DrawItem scaled;
        const RleSprite big = ParseRleSprite(figures_[4]);
        // Scaled by 7/4 in integers: the 86x80 disc becomes 150x140, with 602/4 truncated to 150.
        scaled.sprite = ScaleRleSprite(canvas, big, big.width * 7 / 4, big.height * 7 / 4);
        scaled.palette = figure_palettes_[4];
        scaled.mode = DrawMode::Indexed;
        scaled.x = 420;
        scaled.y = 40;
        scaled.clip = ClipRect{0, 0, 799, 150};  // its lower part cut off by the clip
        sprites.Add(scaled);
        for (int i = 0; i < 3; ++i) {
            DrawItem gem;
            gem.sprite = ParseRleSprite(gems_[static_cast<std::size_t>(i)]);
            gem.mode = DrawMode::Direct;
            gem.x = 40 + 70 * i;
            gem.y = 60 + 20 * i;
            gem.clip = frame;
            sprites.Add(gem);
        }
        DrawItem block;
        block.block = frame_block_.data();
        block.mode = DrawMode::KeyedBlock;
        block.x = 640;
        block.y = 90;
        // The clip covers exactly the block's own 96x64 area.
        block.clip = ClipRect{640, 90, 640 + kBlockWidth - 1, 90 + kBlockHeight - 1};
        items.Add(block);
        // The same block hanging off the right edge, cut by the frame.
        block.x = 760;
        block.y = 200;
        block.clip = ClipRect{760, 200, 760 + kBlockWidth - 1, 200 + kBlockHeight - 1};
        items.Add(block);
        // The shadow is queued first, 2 pixels down and right, so the ink text is drawn over it.
        for (const BitmapFont* font : {&shadow_, &ink_}) {
            DrawItem text;
            text.font = font;
            text.mode = DrawMode::Direct;
            const int offset = font == &shadow_ ? 2 : 0;
            text.text = "VORLENK: 800x600 RGB565";
            text.x = 24 + offset;
            text.y = 566 + offset;
            text.clip = frame;
            texts.Add(text);
            text.text = "Canvas + draw lists";
            text.x = 470 + offset;
            text.y = 566 + offset;
            texts.Add(text);
        }

        sprites.DrawSprites(canvas);
        items.DrawItems(canvas);
        texts.DrawTexts(canvas);
    }

  private:
    static constexpr int kBlockWidth = 96;
    static constexpr int kBlockHeight = 64;

    static std::uint16_t rgb565(int r, int g, int b) {
        // Keeps the top 5, 6 and 5 bits of red, green and blue.
        return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
    }

    // A sky fading to the horizon over rolling fields in bands.
    static RlePicture background_picture() {
        RlePicture picture{800, 600, {}};
        for (int y = 0; y < 600; ++y) {
            for (int x = 0; x < 800; ++x) {
                // The horizon near y 380 swings by up to 34 pixels across the width.
                const int hill = 380 + static_cast<int>(24 * std::sin(x / 90.0) + 10 * std::sin(x / 23.0));
                int r, g, b;
                if (y < hill) {
                    // t rises from 0 at the top to 255 by y 400, brightening the sky towards the
                    // horizon.
                    const int t = std::min(255, y * 255 / 400);
                    r = 60 + t * 150 / 255;
                    g = 110 + t * 110 / 255;
                    b = 200 + t * 40 / 255;
                } else {
                    // Bands 14 rows tall that switch every 100 columns, giving a checked field
                    // pattern.
                    const bool band = ((y - hill) / 14 + x / 100) % 2 == 0;
                    r = band ? 70 : 96;
                    g = band ? 130 : 150;
                    b = band ? 50 : 64;
                    r += (y - 380) / 6;
                }
                picture.pixels.push_back(rgb565(std::min(r, 255), std::min(g, 255), std::min(b, 255)));
            }
        }
        return picture;
    }

    // A shaded upright ellipse: indices 1 to 15 in the body (16 and up near the rim), clear around it.
    static RlePicture disc_picture(int w, int h) {
        RlePicture picture{w, h, {}};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double dx = (x + 0.5 - w / 2.0) / (w / 2.0);
                const double dy = (y + 0.5 - h / 2.0) / (h / 2.0);
                const double d = dx * dx + dy * dy;
                if (d > 1.0) {
                    picture.pixels.push_back(velkoran::test::kRleClear);
                } else if (d > 0.8) {
                    // For d in (0.8, 1], (d - 0.8) * 500 is 0 to 100, so rim indices run from 16
                    // to 116.
                    picture.pixels.push_back(16 + static_cast<int>((d - 0.8) * 500) % 200);
                } else {
                    // The light peaks towards the upper left, at (-0.35, -0.35), and 1 + light *
                    // 14 keeps the body in indices 1 to 15.
                    const double light = std::max(0.0, 1.0 - std::hypot(dx + 0.35, dy + 0.35));
                    picture.pixels.push_back(1 + static_cast<int>(light * 14.0));
                }
            }
        }
        return picture;
    }

    static std::uint16_t shade(int figure, int k) {
        const int base[5][3] = {
            {200, 60, 60}, {60, 160, 220}, {230, 190, 70}, {120, 200, 110}, {190, 110, 210}};
        // Every rim index maps to the same dark third of the figure's base colour.
        if (k >= 16) return rgb565(base[figure][0] / 3, base[figure][1] / 3, base[figure][2] / 3);  // rim
        // Levels run from 80 to 260 over indices 0 to 15, so the body shades from dark to full
        // colour.
        const int level = 80 + k * 12;
        return rgb565(base[figure][0] * level / 255, base[figure][1] * level / 255,
                      base[figure][2] * level / 255);
    }

    // A diamond in direct colour, a different hue gradient per gem.
    static RlePicture gem_picture(int side, int hue) {
        RlePicture picture{side, side, {}};
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                // Manhattan distance from the centre, so the opaque area is a diamond.
                const int d = std::abs(x - side / 2) + std::abs(y - side / 2);
                if (d > side / 2) {
                    picture.pixels.push_back(velkoran::test::kRleClear);
                    continue;
                }
                // t is 255 at the centre and falls towards the diamond's edge.
                const int t = 255 - d * 255 / (side / 2 + 1);
                const int r = hue == 0 ? 255 : t;
                const int g = hue == 1 ? 255 : t;
                const int b = hue == 2 ? 255 : t / 2;
                picture.pixels.push_back(rgb565(r, g, b));
            }
        }
        return picture;
    }

    // A window frame with a round opening and rivets: 0 (keyed away) inside the opening.
    static std::vector<std::uint16_t> window_frame_block() {
        std::vector<std::uint16_t> block;
        for (int y = 0; y < kBlockHeight; ++y) {
            for (int x = 0; x < kBlockWidth; ++x) {
                const double dx = (x + 0.5 - kBlockWidth / 2.0) / 38.0;
                const double dy = (y + 0.5 - kBlockHeight / 2.0) / 24.0;
                const bool opening = dx * dx + dy * dy < 1.0;
                // Rivets two pixels wide every 24 columns, on rows 4 to 5 and 58 to 59.
                const bool rivet = (x % 24 == 5 || x % 24 == 6) && (y == 4 || y == 5 || y == 58 || y == 59);
                if (opening) {
                    block.push_back(0);
                } else if (rivet) {
                    block.push_back(rgb565(250, 240, 200));
                } else {
                    block.push_back(rgb565(110 + (x + y) % 3 * 10, 70, 40));
                }
            }
        }
        return block;
    }

    // The 8x8 font drawn at twice its size, one colour.
    static BitmapFont make_font(std::uint16_t colour, std::vector<std::vector<std::uint8_t>>& storage) {
        for (int g = 0; g < velkoran::kBitmapFontGlyphCount; ++g) {
            const auto rows =
                velkoran::bitmap_font_glyph(static_cast<std::uint8_t>(velkoran::kBitmapFontFirstCode + g));
            RlePicture picture{16, 16, {}};
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x)
                    picture.pixels.push_back((rows[static_cast<std::size_t>(y / 2)] >> (x / 2)) & 1
                                                 ? colour
                                                 : velkoran::test::kRleClear);
            }
            storage.push_back(velkoran::test::write_direct_rle_sprite(picture));
        }
        BitmapFont font{static_cast<std::uint8_t>(velkoran::kBitmapFontFirstCode), 16, {}};
        for (const auto& bytes : storage)
            font.glyphs.push_back(ParseRleSprite(bytes));
        return font;
    }

    std::vector<std::uint8_t> background_;
    std::vector<std::vector<std::uint8_t>> figures_;
    std::vector<std::vector<std::uint16_t>> figure_palettes_;
    std::vector<std::uint16_t> short_palette_;
    std::vector<std::vector<std::uint8_t>> gems_;
    std::vector<std::uint16_t> frame_block_;
    std::vector<std::vector<std::uint8_t>> ink_glyphs_;
    std::vector<std::vector<std::uint8_t>> shadow_glyphs_;
    BitmapFont ink_;
    BitmapFont shadow_;
};

// Drawn and presented through the real SDL graphics backend (software renderer on the offscreen driver),
// read back from the window, and compared with the reviewed picture tests/data/vrlenk_frame.png.
// UPDATE_GOLDEN=1 writes the picture anew for review.
TEST(GfxPresenterPictureTest, SceneOnTheWindowMatchesTheReviewedPicture) {
    // Skipped where no software-rendered window can be created.
    if (auto reason = velkoran::test::window_unavailable("software")) GTEST_SKIP() << *reason;
    // Sets this variable to "0" for the test's scope and restores it afterwards.
    const velkoran::test::EnvGuard plain_surface(velkoran::test::kPlainWindowSurface, "0");
    velkoran::SdlGraphicsBackend graphics;
    ASSERT_TRUE(graphics.create_window("Vorlenk frame", 800, 600, "software"));
    GfxPresenter presenter;
    ASSERT_TRUE(presenter.Initialize(&graphics));
    std::int32_t pitch = 0;
    std::uint16_t* frame = presenter.FrameBuffer(&pitch);
    ASSERT_NE(frame, nullptr);
    Canvas canvas;
    canvas.SetTarget(frame, pitch, kFrameWidth, kFrameHeight);
    TestScene scene;
    scene.Draw(canvas);
    presenter.Present();

    int width = 0;
    int height = 0;
    graphics.output_size(&width, &height);
    ASSERT_EQ(width, 800);
    ASSERT_EQ(height, 600);
    // Filled with a marker value, so any pixel read_pixels leaves unwritten fails the comparison.
    std::vector<std::uint32_t> window(800u * 600u, 0x12345678u);
    const velkoran::Rect all{0, 0, 800, 600};
    ASSERT_TRUE(graphics.read_pixels(&all, window.data(), 800 * 4));
    int wrong = 0;
    // First checks that the window is exactly the widened frame, reporting at most 5 pixels.
    for (std::size_t i = 0; i < window.size() && wrong < 5; ++i) {
        if (window[i] == expected_argb(frame[i])) continue;
        ++wrong;
        ADD_FAILURE() << "window pixel (" << i % 800 << ", " << i / 800 << ") is " << std::hex << window[i]
                      << ", the frame's " << frame[i] << " widens to " << expected_argb(frame[i]);
    }

    const char* data = std::getenv("VELKORAN_TEST_DATA");
    ASSERT_NE(data, nullptr);
    const std::filesystem::path path = std::filesystem::path(data) / "vrlenk_frame.png";
    const velkoran::test::RgbaImage picture = velkoran::test::rgba_from_words(800, 600, window);
    const char* update = std::getenv("UPDATE_GOLDEN");
    // With UPDATE_GOLDEN=1 the picture is written and the test returns without comparing.
    if (update != nullptr && std::string(update) == "1") {
        ASSERT_TRUE(velkoran::test::write_png(path, picture)) << path;
        return;
    }
    const auto golden = velkoran::test::read_png(path);
    ASSERT_TRUE(golden.has_value()) << "no reviewed picture at " << path << " (UPDATE_GOLDEN=1 writes it)";
    ASSERT_EQ(golden->width, 800);
    ASSERT_EQ(golden->height, 600);
    const std::vector<std::uint32_t> want = velkoran::test::words_from_rgba(*golden);
    long differing = 0;
    // Counts every differing pixel, so the failure shows how far the picture drifted.
    for (std::size_t i = 0; i < window.size(); ++i)
        differing += window[i] != want[i];
    EXPECT_EQ(differing, 0) << "pixels differing from " << path;
}

}  // namespace
}  // namespace vrlenk
