/*
 * Checks rasterize_svg and make_alpha_mask in four ways. Every embedded SVG is drawn at the
 * interface sizes and its pixels are checked for coverage and colour, and the dashed add-tile
 * frame is probed along its top edge. Malformed or out-of-range documents must fail with exactly
 * one log line, and a two-pixel drawing pins the exact straight-alpha bytes. A LogRecorder catches
 * what the rasterizer logs so each test can assert on it, and pictures are read as row-major RGBA
 * with four bytes per pixel.
 */
#include "gui/svg_rasterizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gui/embedded_assets.h"
#include "support/log_recorder.h"

namespace velkoran::gui {
namespace {

using velkoran::test::LogRecorder;

// Views the characters of text as bytes without copying, so the span is only usable while the
// string it points into lives; here that is a literal or a Case that outlives the call.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Alpha is the fourth byte of each pixel in row-major order, so pixel (3, 2) of a 220-wide picture
// is byte (2*220+3)*4+3 = 1775; there is no bounds check, so x and y must lie inside the picture.
int alpha_at(const Picture& picture, int x, int y) {
    return picture.rgba[(static_cast<std::size_t>(y) * picture.width + x) * 4 + 3];
}

// Every SVG built in draws at the sizes the interface uses; the icons in the light ink they are tinted
// from, the logo in its oranges.
TEST(SvgRasterizer, DrawsEveryEmbeddedDrawing) {
    // One recorder spans every asset and size, so the last check fails if any single drawing
    // logged anything.
    LogRecorder log;
    for (const EmbeddedAsset& asset : embedded_assets()) {
        const std::string_view name = asset.name;
        // Only SVG assets are rasterized; other embedded files are skipped by name.
        if (!name.ends_with(".svg")) continue;
        for (const int size : {16, 20, 32, 64, 220}) {
            // The frame's 2-unit stroke on a 220-unit box is for tile sizes only.
            if (name.ends_with("tile-add-frame.svg") && size < 64) continue;
            const auto picture =
                rasterize_svg({asset.data, static_cast<std::size_t>(asset.size)}, size, size, name);
            ASSERT_TRUE(picture) << name << " at " << size << "\n" << log.dump();
            ASSERT_EQ(picture->rgba.size(), static_cast<std::size_t>(size * size * 4));
            int drawn = 0;
            int opaque = 0;
            int accent = 0;
            for (std::size_t i = 0; i < picture->rgba.size(); i += 4) {
                // Coverage counts pixels above alpha 32 so faint antialiased fringes do not count;
                // the colour checks below look only at fully opaque pixels, where straight colour
                // is exact apart from rounding.
                if (picture->rgba[i + 3] > 32) ++drawn;
                if (picture->rgba[i + 3] < 255) continue;
                ++opaque;
                const int r = picture->rgba[i];
                const int g = picture->rgba[i + 1];
                const int b = picture->rgba[i + 2];
                if (name.ends_with("logo.svg")) {
                    // A pixel counts as orange when red is strong, green middling and blue low.
                    if (r > 200 && g > 100 && b < 140) ++accent;
                } else if (name.ends_with("tile-add-frame.svg")) {
                    // The sum is 765 only when all three channels are 255, so every opaque frame
                    // pixel must be pure white.
                    EXPECT_EQ(r + g + b, 3 * 255) << name;
                } else {
                    // Overlapping antialiased edges round a little in cairo's premultiplied arithmetic.
                    EXPECT_NEAR(r, 0xec, 2) << name;
                    EXPECT_NEAR(g, 0xee, 2) << name;
                    EXPECT_NEAR(b, 0xf3, 2) << name;
                }
            }
            // At least half the side length in visible pixels: more than 8 at 16 px, more than 110
            // at 220 px.
            EXPECT_GT(drawn, size / 2) << name << " at " << size << " draws next to nothing";
            if (name.ends_with("logo.svg")) {
                // More than half of the logo's opaque pixels must pass the orange test above.
                EXPECT_GT(accent, opaque / 2) << "the logo is orange";
            }
        }
    }
    EXPECT_TRUE(log.entries().empty()) << log.dump();
}

TEST(SvgRasterizer, TheAddTileFrameIsDashed) {
    const EmbeddedAsset* frame = find_embedded_asset("launcher/tile-add-frame.svg");
    ASSERT_NE(frame, nullptr);
    const auto picture =
        rasterize_svg({frame->data, static_cast<std::size_t>(frame->size)}, 220, 220, "frame");
    ASSERT_TRUE(picture);
    // Along the middle of the top edge the stroke alternates 6 drawn, 6 blank.
    int changes = 0;
    // Counts crossings of half alpha along row 1 over x = 40..179; with 6-pixel dashes and gaps
    // the 140 pixels give about 23 crossings, so 20 leaves room for the edges of the scan.
    for (int x = 40; x < 180; ++x) {
        if ((alpha_at(*picture, x, 1) > 127) != (alpha_at(*picture, x + 1, 1) > 127)) ++changes;
    }
    EXPECT_GE(changes, 20);
    // The centre pixel (110, 110) must stay fully transparent.
    EXPECT_EQ(alpha_at(*picture, 110, 110), 0) << "no fill";
}

TEST(SvgRasterizer, RefusedDocumentsGiveOneLine) {
    struct Case {
        const char* name;
        std::string text;
        int size;
    };
    // Empty input, plain text, a path cut off mid-attribute, a non-SVG root, and a valid document
    // asked for at size 0 or 5000 must all be refused.
    const Case cases[] = {
        {"empty.svg", "", 24},
        {"text.svg", "not a drawing", 24},
        {"broken.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=", 24},
        {"html.svg", "<html><body>hello</body></html>", 24},
        {"zero.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"/>", 0},
        {"huge.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"/>", 5000},
    };
    for (const Case& c : cases) {
        // A fresh recorder per case, so the count of one line belongs to that case alone.
        LogRecorder log;
        EXPECT_FALSE(rasterize_svg(bytes_of(c.text), c.size, c.size, c.name)) << c.name;
        ASSERT_EQ(log.entries().size(), 1u) << c.name << "\n" << log.dump();
        // Every refusal line starts with the same prefix naming the document, whatever the reason
        // that follows.
        EXPECT_TRUE(log.entries()[0].text.starts_with(std::string("gui-host: SVG '") + c.name +
                                                      "' cannot be drawn: "))
            << log.dump();
    }
}

TEST(SvgRasterizer, AMaskKeepsTheCoverageInWhite) {
    // A 2x1 viewBox drawn at 2x1 pixels: the left pixel is opaque #102030, the right one red at
    // half opacity.
    const auto picture = rasterize_svg(
        bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 1\">"
                 "<rect width=\"1\" height=\"1\" fill=\"#102030\"/><rect x=\"1\" width=\"1\" height=\"1\" "
                 "fill=\"#ff0000\" fill-opacity=\"0.5\"/></svg>"),
        2, 1, "two");
    ASSERT_TRUE(picture);
    // Half opacity gives alpha 128 (127.5 rounded) while red comes back as 255 rather than its
    // premultiplied value.
    EXPECT_EQ(picture->rgba, (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 255, 255, 0, 0, 128}))
        << "straight alpha out of cairo's premultiplied pixels";
    // A copy, because make_alpha_mask rewrites the picture in place.
    Picture mask = *picture;
    make_alpha_mask(mask);
    // The mask sets every colour channel to 255 and leaves each alpha as it was.
    EXPECT_EQ(mask.rgba, (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 255, 128}));
}

}  // namespace
}  // namespace velkoran::gui
