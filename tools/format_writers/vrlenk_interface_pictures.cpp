/*
 * Builds a made-up set of interface and item pictures for GRAPH.RES, each one defined pixel by
 * pixel. A lambda gives every pixel a palette index, or kRleClear for a transparent one.
 * rle_picture turns it into a picture, write_indexed_rle_sprite serialises it, and
 * paletted_resource puts a palette in front. The interface pictures share the palette from
 * interface_palette_555, while each item gets a three-colour palette of its own.
 * interface_graph_res gathers all of them into one GraphResSpec.
 */
#include "format_writers/vrlenk_interface_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"

namespace velkoran::test {

namespace {

// Packs 5-bit channels with red in bits 10-14, green in 5-9 and blue in 0-4, so rgb555(31, 31, 31)
// is 0x7FFF. A channel above 31 would spill into its neighbour, and every caller here keeps its
// values at or below 31.
std::uint16_t rgb555(int r, int g, int b) {
    return static_cast<std::uint16_t>(r << 10 | g << 5 | b);
}

std::vector<std::uint8_t> blob(const std::vector<std::uint16_t>& palette, const RlePicture& picture) {
    return paletted_resource(palette, write_indexed_rle_sprite(picture));
}

// Both corners count as inside the box.
bool in_box(int x, int y, int x0, int y0, int x1, int y1) {
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

// A button face w x h: an outline, a bevel and `face` inside, with `icon` where it draws.
RlePicture button(int w, int h, int face, bool pressed, const std::function<bool(int, int)>& icon) {
    // The outer ring is always 50. An unpressed button lights its inner top-left ring and a
    // pressed one its inner bottom-right ring, so the bevel flips. Pressing also moves the icon
    // one pixel down and right and draws it in 43 instead of 51.
    return rle_picture(w, h, [=](int x, int y) -> std::int32_t {
        if (x == 0 || y == 0 || x == w - 1 || y == h - 1) return 50;
        const bool light_edge = pressed ? (x == w - 2 || y == h - 2) : (x == 1 || y == 1);
        if (light_edge) return face + 3;
        const int ix = pressed ? x - 1 : x;
        const int iy = pressed ? y - 1 : y;
        if (icon(ix, iy)) return pressed ? 43 : 51;
        return face;
    });
}

// An arrow pointing left (or right) in a w x h box.
std::function<bool(int, int)> arrow(int w, int h, bool right) {
    // ax measures from the tip, and mirroring makes the right arrow the left one flipped. The
    // half-height limit grows by 2/3 per column from column 8, and the left half is further held
    // to half <= ax - 8. With w = 33 and h = 44, column ax = 8 sets only row 22, and ax = 20 sets
    // rows 13 to 31 (half <= 12 * 2 / 3 + 1 = 9).
    return [=](int x, int y) {
        const int ax = right ? w - 1 - x : x;
        const int half = std::abs(y - h / 2);
        return ax >= 8 && ax <= w - 8 && half <= (ax - 8) * 2 / 3 + 1 && (ax > w / 2 || half <= ax - 8);
    };
}

}  // namespace

// Indices outside the filled ranges stay 0. Index 1, for example, is rgb555(7, 4, 2).
std::vector<std::uint16_t> interface_palette_555() {
    std::vector<std::uint16_t> palette(256, 0);
    for (int i = 0; i < 16; ++i)
        palette[static_cast<std::size_t>(1 + i)] = rgb555(7 + i, 4 + i * 2 / 3, 2 + i / 3);
    for (int i = 0; i < 8; ++i)
        palette[static_cast<std::size_t>(20 + i)] = rgb555(8 + 2 * i, 9 + 2 * i, 11 + 2 * i);
    for (int i = 0; i < 4; ++i) {
        palette[static_cast<std::size_t>(30 + i)] = rgb555(20 + 3 * i, 15 + 3 * i, 3 + i);
        palette[static_cast<std::size_t>(40 + i)] = rgb555(18 + 4 * i, 3 + i, 3 + i);
    }
    palette[50] = rgb555(2, 2, 3);
    palette[51] = rgb555(31, 31, 31);
    return palette;
}

// Any k with no case of its own, including 1, 14, negative k and k above 14, gets the small
// placeholder in the default branch.
std::vector<std::uint8_t> interface_blob(int k, const std::vector<std::uint16_t>& palette) {
    const auto none = [](int, int) { return false; };
    switch (k) {
        case 2:  // the panel's background: 800 x 234 at (0, 366), a scalloped top edge over wood
            return blob(palette, rle_picture(800, 234, [](int x, int y) -> std::int32_t {
                            // The edge row swings between 100 and 108 with a period of 32 columns.
                            // x = 0 gives |0 - 8| = 8 and so 108, and x = 16 gives |8 - 8| = 0 and
                            // so 100. Rows above the edge are clear, and the two rows below it are
                            // outline.
                            const int edge = 100 + std::abs((x / 2) % 16 - 8);
                            if (y < edge) return kRleClear;
                            if (y < edge + 2) return 50;
                            if (in_box(x, y, 246, 107, 360, 118)) {  // the volume groove
                                // Ticks fall at x = 256, 267, ... up to 344, which is nine ticks.
                                // Columns 246 to 250 give negative remainders, so they never match
                                // 5.
                                if ((x - 251) % 11 == 5 && x <= 350 && y >= 109) return 31;
                                return y == 107 ? 50 : 20;
                            }
                            for (int s = 0; s < 5; ++s) {  // the five slot wells
                                // The wells start at x = 408, 472, 536, 600 and 664 and are each
                                // 60 pixels wide, leaving 4-pixel gaps. Their top and left edges
                                // are dark and their bottom and right edges are 16.
                                const int x0 = 412 + 64 * s - 4;
                                if (in_box(x, y, x0, 134, x0 + 59, 193))
                                    return (x == x0 || y == 134) ? 50 : (x == x0 + 59 || y == 193) ? 16 : 3;
                            }
                            if (y == 231 || y == 232) return 2;
                            // The grain cycles through indices 6 to 11 in bands 14 columns wide.
                            // The bands shift 3 columns every 4 rows, and every ninth row steps
                            // one index further.
                            return 6 + ((x + 3 * (y / 4)) / 14 + (y % 9 == 0 ? 1 : 0)) % 6;
                        }));
        case 3:  // the action panel, 280 x 100, its five buttons where the pointer finds them
            return blob(palette, rle_picture(280, 100, [](int x, int y) -> std::int32_t {
                            // The first button whose box holds the pixel decides its colour.
                            // Inside a button, a disc with squared radius below 90 + 20b takes 40
                            // + b % 4, so button 4 reuses 40. The rest is a brass ramp over 30 to
                            // 32: for button 0, which is 56 rows tall, row 78 gives 55 * 3 / 56 =
                            // 2, so 32.
                            if (x < 2 || y < 2 || x > 277 || y > 97) return 50;
                            const int buttons[5][4] = {{23, 23, 72, 78},
                                                       {74, 23, 125, 81},
                                                       {128, 23, 180, 81},
                                                       {185, 23, 226, 81},
                                                       {230, 23, 263, 79}};
                            for (int b = 0; b < 5; ++b) {
                                const int* r = buttons[b];
                                if (!in_box(x, y, r[0], r[1], r[2], r[3])) continue;
                                if (x == r[0] || y == r[1] || x == r[2] || y == r[3]) return 50;
                                const int cx = (r[0] + r[2]) / 2;
                                const int cy = (r[1] + r[3]) / 2;
                                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < 90 + 20 * b)
                                    return 40 + b % 4;
                                return 30 + (y - r[1]) * 3 / (r[3] - r[1] + 1);
                            }
                            return y < 16 ? 27 : 22 + (x / 40) % 2;
                        }));
        case 4:  // the volume knob
            return blob(palette, rle_picture(10, 22, [](int x, int y) -> std::int32_t {
                            // The four corners are cut away, so rows 0-2 and 19-21 keep only
                            // columns 2 to 7. Inside the outline the left half is 32 and the right
                            // half 31.
                            if ((y < 3 || y > 18) && (x < 2 || x > 7)) return kRleClear;
                            return (x == 0 || x == 9 || y == 0 || y == 21) ? 50 : 31 + (x < 5 ? 1 : 0);
                        }));
        case 5:
        case 6:  // scroll back, pressed and normal
            return blob(palette, button(33, 44, 21, k == 5, arrow(33, 44, false)));
        case 7:
        case 8:  // scroll forward, pressed and normal
            return blob(palette, button(33, 44, 21, k == 7, arrow(33, 44, true)));
        case 9:  // the first extra button
            return blob(palette, button(55, 46, 30, false, [](int x, int y) {
                            return in_box(x, y, 12, 12, 42, 15) || in_box(x, y, 12, 21, 42, 24) ||
                                   in_box(x, y, 12, 30, 42, 33);
                        }));
        case 10:
        case 11:  // the second extra button, pressed and normal
            return blob(palette, button(40, 41, 22, k == 10, [](int x, int y) {
                            return (x - 20) * (x - 20) + (y - 20) * (y - 20) < 80 &&
                                   (x - 20) * (x - 20) + (y - 20) * (y - 20) > 30;
                        }));
        case 12:
        case 13:  // the third extra button, pressed and normal
            return blob(palette, button(40, 41, 22, k == 12, [](int x, int y) {
                            return std::abs(x - 20) + std::abs(y - 20) < 10;
                        }));
        // The head is the triangle x <= y over rows 0 to 20. The tail is a band 5 pixels wide that
        // moves one column right every 3 rows, so row 15 covers x = 6 to 10.
        case 0:  // the pointer: an arrow 20 x 30, its tip at the top-left corner
            return blob(
                palette, rle_picture(20, 30, [](int x, int y) -> std::int32_t {
                    const bool head = y < 21 && x <= y;
                    const bool tail = y >= 15 && y < 30 && x >= 6 + (y - 15) / 3 && x <= 10 + (y - 15) / 3;
                    if (!head && !tail) return kRleClear;
                    const bool edge = x == 0 || x == y || (head && y == 20 && x > 10) ||
                                      (tail && (y == 29 || x == 6 + (y - 15) / 3 || x == 10 + (y - 15) / 3));
                    return edge ? 50 : 51;
                }));
        default:  // the busy pointer and the action panel's second picture: not drawn here
            return blob(palette, button(12, 12, 40, false, none));
    }
}

// Each item's palette: 1 body, 2 light, 3 outline.
std::vector<std::uint8_t> item_blob(int i) {
    // i must lie in 0 to 8, because hues has nine rows and is indexed directly.
    std::vector<std::uint16_t> palette(256, 0);
    const int hues[9][3] = {{28, 6, 6},  {6, 24, 8},  {8, 10, 28},  {28, 24, 4}, {22, 6, 26},
                            {4, 24, 26}, {30, 16, 4}, {18, 18, 18}, {10, 20, 4}};
    const int* h = hues[i];
    palette[1] = rgb555(h[0], h[1], h[2]);
    // The light colour adds 10 to each channel and stops at 31, and the outline is a quarter of
    // the body. For {28, 6, 6} that gives a light of (31, 16, 16) and an outline of (7, 1, 1).
    palette[2] = rgb555(std::min(31, h[0] + 10), std::min(31, h[1] + 10), std::min(31, h[2] + 10));
    palette[3] = rgb555(h[0] / 4, h[1] / 4, h[2] / 4);
    return blob(palette, rle_picture(48, 48, [i](int x, int y) -> std::int32_t {
                    const int dx = x - 24;
                    const int dy = y - 24;
                    int d = 0;  // the shape's distance measure; inside below 18
                    // i % 4 chooses a circle, a diamond, a square or, for the default case, a
                    // shape. That shape widens downward and is clipped to rows 3 to 40 (99 below
                    // row 40).
                    switch (i % 4) {
                        case 0:
                            d = static_cast<int>(std::sqrt(double(dx * dx + dy * dy)));
                            break;
                        case 1:
                            d = std::abs(dx) + std::abs(dy) - 4;
                            break;
                        case 2:
                            d = std::max(std::abs(dx), std::abs(dy)) + 2;
                            break;
                        default:
                            d = std::max(std::abs(dx) * 2 - (y - 6), y > 40 ? 99 : std::abs(y - 24) - 2);
                            break;
                    }
                    // d of 17 to 19 forms a 3-pixel outline ring. The highlight covers the
                    // upper-left part where dx + dy < -8 and d < 12: for the circle, (16, 16) has
                    // dx = dy = -8 and d = 11, so it is light.
                    if (d > 19) return kRleClear;
                    if (d >= 17) return 3;
                    return (dx + dy < -8 && d < 12) ? 2 : 1;
                }));
}

GraphResSpec interface_graph_res() {
    const std::vector<std::uint16_t> palette = interface_palette_555();
    GraphResSpec spec;
    // Blob k is written at position k, so the indices documented for interface_blob are the file
    // order.
    for (int k = 0; k < 15; ++k)
        spec.interface_blobs.push_back(interface_blob(k, palette));
    // Items are added in order with ids 1 to 9. Each first picture is six 0xAB bytes.
    for (int i = 0; i < kInterfacePictureItems; ++i)
        add_graph_item(spec, static_cast<std::int16_t>(i + 1), std::vector<std::uint8_t>(6, 0xAB),
                       item_blob(i));
    return spec;
}

}  // namespace velkoran::test
