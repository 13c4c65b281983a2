#include "gui/components.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "gui/component_gallery.h"
#include "gui/gui_gl_fixture.h"
#include "support/offscreen.h"
#include "support/png_file.h"
#include "support/temp_dir.h"

namespace velkoran::gui {
namespace {

using test::argb;
using test::blended;
using test::distance;
using velkoran::test::PixelBox;

struct Variant {
    ThemeKind theme;
    float dp_ratio;
};

std::string variant_name(const Variant& v) {
    return std::string(v.theme == ThemeKind::light ? "light" : "dark") + "-dp" +
           std::to_string(static_cast<int>(v.dp_ratio));
}

// A cover three times as wide as it is high, in red, green and blue thirds: cropped to fill a square
// tile only the green third shows.
velkoran::test::RgbaImage banded_cover() {
    velkoran::test::RgbaImage image{300, 100, {}};
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 300; ++x) {
            if (x < 100) {
                image.rgba.insert(image.rgba.end(), {220, 0, 0, 255});
            } else if (x < 200) {
                image.rgba.insert(image.rgba.end(), {0, 200, 0, 255});
            } else {
                image.rgba.insert(image.rgba.end(), {0, 0, 220, 255});
            }
        }
    }
    return image;
}

class ComponentGallery : public test::GuiGlTest, public ::testing::WithParamInterface<Variant> {
  protected:
    void SetUp() override {
        const Variant v = GetParam();
        open(static_cast<int>(test::kGalleryWidthDp * v.dp_ratio),
             static_cast<int>(test::kGalleryHeightDp * v.dp_ratio));
    }

    std::uint32_t pixel(const std::vector<std::uint32_t>& pixels, float x, float y) const {
        return at(pixels, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    }

    // The pixels near `colour` inside `area`.
    PixelBox ink(const std::vector<std::uint32_t>& pixels, const UiRect& area, Color colour,
                 int tolerance) const {
        PixelBox found;
        int min_x = width_, min_y = height_, max_x = -1, max_y = -1;
        for (int y = std::max(0, static_cast<int>(area.top));
             y < std::min(height_, static_cast<int>(area.bottom)); ++y) {
            for (int x = std::max(0, static_cast<int>(area.left));
                 x < std::min(width_, static_cast<int>(area.right)); ++x) {
                if (distance(at(pixels, x, y), argb(colour)) > tolerance) continue;
                ++found.count;
                min_x = std::min(min_x, x);
                min_y = std::min(min_y, y);
                max_x = std::max(max_x, x);
                max_y = std::max(max_y, y);
            }
        }
        if (found.count > 0) found = {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1, found.count};
        return found;
    }
};

TEST_P(ComponentGallery, DrawsEveryComponentInItsTokenColours) {
    const Variant v = GetParam();
    const float dp = v.dp_ratio;
    const velkoran::test::TempDir dir;
    const std::string cover = (dir / "cover.png").string();
    ASSERT_TRUE(velkoran::test::write_png(cover, banded_cover()));

    GuiContext* context = host_->create_context("launcher", width_, height_);
    ASSERT_NE(context, nullptr);
    context->set_dp_ratio(dp);
    context->set_theme(v.theme);
    const Theme& t = context->tokens();
    test::GalleryRects rects;
    const auto draw = [&](Painter& p) { rects = test::draw_gallery(p, cover); };
    for (int i = 0; i < 4; ++i) {
        frame(*context, 0, draw);
        if (!context->wants_redraw()) break;
    }
    ASSERT_FALSE(context->wants_redraw()) << "fonts still missing after four frames";
    const auto pixels = read();

    // For a person to look at.
    if (velkoran::test::review_shots_asked()) {
        const std::filesystem::path shot =
            std::filesystem::path(VELKORAN_GALLERY_DIR) / ("gallery-" + variant_name(v) + ".png");
        EXPECT_TRUE(velkoran::test::write_review_shot(
            shot, velkoran::test::rgba_from_words(width_, height_, pixels)));
    }

    EXPECT_EQ(pixel(pixels, 2, 2), argb(t.bg));

    // Buttons: the fill between the edge and the content, the label inside the box and centred.
    for (const test::GalleryButton& b : rects.buttons) {
        const std::string what = b.spec.label.empty() ? std::string(b.spec.icon) : std::string(b.spec.label);
        const float middle = (b.rect.top + b.rect.bottom) * 0.5f;
        if (b.state.disabled) {
            // Grey, whatever its kind, with its label readable.
            EXPECT_EQ(pixel(pixels, b.rect.left + 6 * dp, middle), argb(t.surface_3)) << what;
        } else {
            EXPECT_EQ(pixel(pixels, b.rect.left + 6 * dp, middle), argb(b.fill)) << what;
        }
        if (b.spec.label.empty() || b.state.disabled) continue;
        const float radius = button_metrics(t, b.spec.size).radius_dp * dp;
        const UiRect inside{b.rect.left + radius, b.rect.top + 1, b.rect.right - radius, b.rect.bottom - 1};
        const PixelBox label = ink(pixels, inside, b.label, 48);
        EXPECT_GT(label.count, 12 * dp * dp) << what;
        EXPECT_NEAR(label.top + label.height * 0.5f, middle, 4 * dp) << what;
        if (b.spec.icon.empty() && b.state.focused == false) {
            EXPECT_NEAR(label.left + label.width * 0.5f, (b.rect.left + b.rect.right) * 0.5f, 4 * dp) << what;
        }
    }
    // The focused button's ring: 2dp of the page, 3dp of the focus colour, then the glow out to 10dp.
    const test::GalleryButton& focused = rects.buttons[11];
    ASSERT_TRUE(focused.state.focused);
    const float focus_middle = (focused.rect.top + focused.rect.bottom) * 0.5f;
    EXPECT_LE(distance(pixel(pixels, focused.rect.left - 1.0f * dp, focus_middle), argb(t.bg)), 12);
    EXPECT_EQ(pixel(pixels, focused.rect.left - 3.5f * dp, focus_middle), argb(t.focus));
    EXPECT_LE(
        distance(pixel(pixels, focused.rect.left - 7.5f * dp, focus_middle), blended(t.accent_glow, t.bg)),
        2);
    EXPECT_EQ(pixel(pixels, focused.rect.left - 12 * dp, focus_middle), argb(t.bg));

    // Switches: off is surface-3 with the dim knob on the left; on is accent with the white knob right.
    const float switch_middle = (rects.switch_off.top + rects.switch_off.bottom) * 0.5f;
    EXPECT_EQ(pixel(pixels, rects.switch_off.left + 36 * dp, switch_middle), argb(t.surface_3));
    EXPECT_EQ(pixel(pixels, rects.switch_off.left + 14 * dp, switch_middle), argb(t.text_dim));
    EXPECT_EQ(pixel(pixels, rects.switch_on.left + 12 * dp, switch_middle), argb(t.accent));
    EXPECT_EQ(pixel(pixels, rects.switch_on.left + 34 * dp, switch_middle), argb(kWhite));
    EXPECT_EQ(pixel(pixels, rects.choice.left + 19 * dp, rects.choice.top + 5 * dp), argb(t.surface_2));
    EXPECT_GT(ink(pixels, rects.choice, t.text, 48).count, 12 * dp * dp) << "the choice's value";
    EXPECT_GT(ink(pixels, rects.choice, t.accent_text, 48).count, 2 * dp * dp) << "the hovered arrow";

    // The cover is cropped to fill its square: only its green middle third shows, none of the red or blue.
    const float r_lg = t.r_lg_dp * dp;
    const UiRect tile{rects.cover_tile.left + 2, rects.cover_tile.top + 2, rects.cover_tile.right - 2,
                      rects.cover_tile.bottom - 2};
    int green = 0;
    int other = 0;
    for (float y = tile.top; y < tile.bottom; y += 1) {
        for (float x = tile.left; x < tile.right; x += 1) {
            const std::uint32_t c = pixel(pixels, x, y);
            const bool inner = x > tile.left + r_lg && x < tile.right - r_lg && y > tile.top + r_lg &&
                               y < tile.bottom - r_lg;
            const bool red_or_blue = velkoran::test::red_of(c) > 120 || velkoran::test::blue_of(c) > 120;
            if (red_or_blue && velkoran::test::green_of(c) < 120) ++other;
            if (inner) green += c == 0xff00c800u ? 1 : 0;
        }
    }
    EXPECT_EQ(other, 0) << "no red or blue third";
    const float inner_side = tile.width() - 2 * r_lg - 2;
    EXPECT_GE(green, static_cast<int>(inner_side * inner_side * 0.98f));

    // The art tile: the gradient from its first colour at the top left to its second at the bottom
    // right, lightened around the highlight at 78% across and 18% down.
    const UiRect& art = rects.art_tile;
    const auto at_fraction = [&](float fx, float fy) {
        return pixel(pixels, art.left + art.width() * fx, art.top + art.height() * fy);
    };
    const Color from = hex_color("#7b4397");
    const Color to = hex_color("#dc2430");
    // Points clear of the glyph and of the highlight.
    EXPECT_LE(distance(at_fraction(0.05f, 0.08f), argb(mix(from, to, 0.065f))), 6);
    EXPECT_LE(distance(at_fraction(0.95f, 0.92f), argb(mix(from, to, 0.935f))), 6);
    EXPECT_LE(distance(at_fraction(0.78f, 0.18f), argb(mix(mix(from, to, 0.48f), kWhite, 0x38 / 255.0f))), 8);
    // Risen by 2% (1.5dp a side), its ring 2dp off that.
    EXPECT_EQ(pixel(pixels, rects.focused_tile.left - 5 * dp,
                    (rects.focused_tile.top + rects.focused_tile.bottom) * 0.5f),
              argb(t.focus))
        << "a focused tile's ring in keys mode";

    // Toasts: surface-3 with the border of their kind.
    for (const auto& [toast, kind] : rects.toasts) {
        const float middle = (toast.top + toast.bottom) * 0.5f;
        EXPECT_EQ(pixel(pixels, toast.left + 6 * dp, middle), argb(t.surface_3));
        const Color border = kind == ToastKind::ok      ? t.ok
                             : kind == ToastKind::error ? t.danger
                                                        : t.line_strong;
        EXPECT_LE(distance(pixel(pixels, toast.left + 0.5f * dp, middle), argb(border)), 40);
        EXPECT_GT(ink(pixels, toast, t.text, 48).count, 12 * dp * dp);
    }

    // The dialog over the scrim.
    EXPECT_EQ(pixel(pixels, rects.dialog.left + 10 * dp, (rects.dialog.top + rects.dialog.bottom) * 0.5f),
              argb(t.surface));
    EXPECT_LE(distance(pixel(pixels, rects.scrim_area.left + 2 * dp, rects.scrim_area.top + 2 * dp),
                       blended(t.scrim, t.bg_elev)),
              10);
    const PixelBox title = ink(pixels, rects.dialog_title, t.text, 48);
    EXPECT_GT(title.count, 30 * dp * dp);

    // Each face and weight writes inside its line; the bolder, the more ink per letter.
    for (const auto& [line, style] : rects.type_samples) {
        const UiRect around{line.left, line.top - 4 * dp, line.right + 40 * dp, line.bottom + 4 * dp};
        const PixelBox text = ink(pixels, around, t.text, 64);
        EXPECT_GT(text.count, 80 * dp * dp);
        // Box-drawing glyphs fill the whole line height, a pixel more with rounding.
        EXPECT_GE(text.top, line.top - dp);
        EXPECT_LE(text.top + text.height, line.bottom + dp);
    }
    EXPECT_TRUE(rects.ellipsis_cut);
    const PixelBox cut = ink(pixels,
                             {rects.ellipsis_box.left, rects.ellipsis_box.top,
                              rects.ellipsis_box.right + 60 * dp, rects.ellipsis_box.bottom},
                             t.text_dim, 48);
    EXPECT_LE(cut.left + cut.width, rects.ellipsis_box.right);

    // After a device reset the same picture comes back.
    ASSERT_NO_FATAL_FAILURE(push_device_reset());
    frame(*context, 0, draw);
    EXPECT_EQ(differing(pixels, read()), 0);
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "gui-host:"), 0) << log_.dump();
}

INSTANTIATE_TEST_SUITE_P(ThemesAndRatios, ComponentGallery,
                         ::testing::Values(Variant{ThemeKind::dark, 1.0f}, Variant{ThemeKind::light, 1.0f},
                                           Variant{ThemeKind::dark, 2.0f}, Variant{ThemeKind::light, 2.0f}),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             std::string name = variant_name(info.param);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace velkoran::gui
