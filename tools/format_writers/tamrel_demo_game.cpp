#include "format_writers/tamrel_demo_game.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "format_writers/demo_cover.h"
#include "format_writers/demo_tool.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/lipsync_trailer_writer.h"
#include "format_writers/mult_writer.h"
#include "format_writers/script_folder_writer.h"
#include "format_writers/subtitles_writer.h"
#include "format_writers/tiff_writer.h"
#include "format_writers/wav_writer.h"
#include "platform/reading_time.h"

namespace velkoran::test::tamrel_demo {

namespace {

namespace fs = std::filesystem;

struct Rgb {
    std::uint8_t r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto channel = [t](std::uint8_t x, std::uint8_t y) {
        return static_cast<std::uint8_t>(std::lround(x + (y - x) * t));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b)};
}

// An opaque RGB picture drawn with a few primitives.
class Picture {
  public:
    Picture(std::int32_t width, std::int32_t height)
        : width_(width), height_(height), pixels_(static_cast<std::size_t>(width) * height) {}

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    void set(std::int32_t x, std::int32_t y, Rgb colour) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            pixels_[static_cast<std::size_t>(y) * width_ + x] = colour;
    }
    Rgb get(std::int32_t x, std::int32_t y) const {
        return pixels_[static_cast<std::size_t>(y) * width_ + x];
    }
    void rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom, Rgb colour) {
        for (std::int32_t y = top; y < bottom; ++y)
            for (std::int32_t x = left; x < right; ++x)
                set(x, y, colour);
    }
    void vertical_gradient(std::int32_t top, std::int32_t bottom, Rgb from, Rgb to) {
        for (std::int32_t y = top; y < bottom; ++y)
            rect(0, y, width_, y + 1,
                 mix(from, to, static_cast<double>(y - top) / std::max(1, bottom - top)));
    }
    void disc(double cx, double cy, double radius, Rgb colour) {
        for (auto y = static_cast<std::int32_t>(cy - radius); y <= cy + radius; ++y)
            for (auto x = static_cast<std::int32_t>(cx - radius); x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) set(x, y, colour);
    }
    std::vector<std::uint8_t> rgba() const {
        std::vector<std::uint8_t> out;
        out.reserve(pixels_.size() * 4);
        for (const Rgb& p : pixels_)
            out.insert(out.end(), {p.r, p.g, p.b, 255});
        return out;
    }

  private:
    std::int32_t width_;
    std::int32_t height_;
    std::vector<Rgb> pixels_;
};

// A palette-indexed sprite for a mult entry; index 0 is transparent.
class Sprite {
  public:
    // `scale` enlarges the drawing calls' coordinates, not the size given here.
    Sprite(std::int32_t width, std::int32_t height, double scale = 1.0)
        : width_(width),
          height_(height),
          scale_(scale),
          indices_(static_cast<std::size_t>(width) * height, 0) {}

    // One pixel of the frame; unlike the shapes below, not scaled.
    void set(std::int32_t x, std::int32_t y, std::uint16_t index) {
        if (x >= 0 && y >= 0 && x < width_ && y < height_)
            indices_[static_cast<std::size_t>(y) * width_ + x] = index;
    }
    void rect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
              std::uint16_t index) {
        const auto scaled = [this](std::int32_t v) {
            return static_cast<std::int32_t>(std::lround(v * scale_));
        };
        for (std::int32_t y = scaled(top); y < scaled(bottom); ++y)
            for (std::int32_t x = scaled(left); x < scaled(right); ++x)
                set(x, y, index);
    }
    void disc(double cx, double cy, double radius, std::uint16_t index) {
        cx *= scale_;
        cy *= scale_;
        radius *= scale_;
        for (auto y = static_cast<std::int32_t>(cy - radius); y <= cy + radius; ++y)
            for (auto x = static_cast<std::int32_t>(cx - radius); x <= cx + radius; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) set(x, y, index);
    }
    // A slanted bar from (x0, y0) to (x1, y1), `half` pixels either side.
    void limb(double x0, double y0, double x1, double y1, double half, std::uint16_t index) {
        const int steps = static_cast<int>(std::hypot(x1 - x0, y1 - y0)) + 1;
        for (int i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            disc(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, half, index);
        }
    }
    MultEntrySpec entry(std::string name, float offset_x = 0.0f, float offset_y = 0.0f) const {
        MultEntrySpec e = MultEntrySpec::anim_indices(std::move(name), width_, height_, indices_);
        e.offset_x = offset_x;
        e.offset_y = offset_y;
        return e;
    }

  private:
    std::int32_t width_;
    std::int32_t height_;
    double scale_;
    std::vector<std::uint16_t> indices_;
};

void set_palette(MultFileWriter& mult, const std::vector<Rgb>& colours) {
    mult.set_color(0, 0, 0, 0, 0);
    for (std::size_t i = 0; i < colours.size(); ++i)
        mult.set_color(i + 1, colours[i].b, colours[i].g, colours[i].r, 255);
}

// Palette of the people: 1 skin, 2 hair, 3 shirt, 4 trousers, 5 shoes, 6 eyes and mouth, 7 beard, 8 coat,
// 9 stool, 10 a dark outline.
const std::vector<Rgb> kPeople = {{236, 188, 150}, {92, 56, 28}, {200, 40, 40},   {40, 60, 140},
                                  {40, 30, 20},    {30, 20, 20}, {235, 235, 235}, {90, 110, 80},
                                  {120, 80, 40},   {20, 20, 20}};

// Which way the hero looks in walk set `direction` (the family's numbering, kWalkFrames' comment): +1 to
// the right of the screen, -1 to the left, 0 towards the viewer or away.
int facing_of(int direction) {
    switch (direction) {
        case 7:
        case 0:
        case 1:
            return 1;
        case 3:
        case 4:
        case 5:
            return -1;
        default:
            return 0;
    }
}

// How far the legs are apart in walk frame `phase` (1 to kWalkFrames; 0 stands), in grid units: the front
// leg swings forward and back at an even pace, so the foot on the ground moves back by the same distance
// in every frame.
double leg_swing(int phase) {
    constexpr double kSwing = 9.0;
    if (phase == 0) return 0.0;
    const double quarter = kWalkFrames / 4.0;
    const double t = std::fmod(phase / quarter, 4.0);  // 0..4: out, back, out the other way, back
    if (t <= 1.0) return kSwing * t;
    if (t <= 3.0) return kSwing * (2.0 - t);
    return kSwing * (t - 4.0);
}

// The hero, 70 x 160 (drawn on a 48 x 110 grid), feet at the bottom centre. `direction` is a walk set of
// the family (kWalkFrames' comment): east and west show his profile, north his back, south his face.
// Phase 0 stands, 1 to kWalkFrames are one pace of both legs.
Sprite hero_frame(int direction, int phase) {
    Sprite s(70, 160, 160.0 / 110.0);
    const int facing = facing_of(direction);
    const double swing = leg_swing(phase);
    const auto at = [](double v) { return static_cast<std::int32_t>(std::lround(v)); };
    // Legs and shoes: seen from the side they swing; seen from the front or the back the lifted foot rises.
    const double stride = facing != 0 ? swing : 0.0;
    const double lift_left = facing != 0 ? 0.0 : std::max(0.0, swing) / 2.5;
    const double lift_right = facing != 0 ? 0.0 : std::max(0.0, -swing) / 2.5;
    s.limb(20, 66, 20 + stride, 102 - lift_left, 4, 4);
    s.limb(28, 66, 28 - stride, 102 - lift_right, 4, 4);
    const int toe = facing * 4;
    s.rect(at(15 + stride + std::min(0, toe)), at(102 - lift_left), at(26 + stride + std::max(0, toe)),
           at(108 - lift_left), 5);
    s.rect(at(23 - stride + std::min(0, toe)), at(102 - lift_right), at(34 - stride + std::max(0, toe)),
           at(108 - lift_right), 5);
    // Body and arms, the arms swinging against the legs.
    s.rect(14, 34, 34, 70, 3);
    s.limb(13, 38, 11 - swing * 0.6, 64, 3, 3);
    s.limb(35, 38, 37 + swing * 0.6, 64, 3, 3);
    s.disc(11 - swing * 0.6, 66, 3, 1);
    s.disc(37 + swing * 0.6, 66, 3, 1);
    // Head: hair all over it from behind, a face from the front, a profile with its nose from the side.
    s.rect(20, 26, 28, 34, 1);
    s.disc(24, 16, 11, 1);
    if (direction == 2) {
        s.disc(24, 14, 11, 2);
    } else if (facing == 0) {
        s.rect(13, 4, 35, 10, 2);
        s.rect(19, 14, 21, 17, 6);
        s.rect(27, 14, 29, 17, 6);
        s.rect(21, 21, 27, 22, 6);
    } else {
        s.rect(13, 4, 35, 10, 2);
        s.rect(facing > 0 ? 13 : 29, 4, facing > 0 ? 19 : 35, 20, 2);  // the back of the head
        s.rect(24 + facing * 11 - (facing > 0 ? 0 : 2), 14, 24 + facing * 11 + (facing > 0 ? 2 : 0), 19, 1);
        s.rect(24 + facing * 6, 14, 26 + facing * 6, 17, 6);
        s.rect(24 + facing * 3, 21, 24 + facing * 8, 22, 6);
    }
    return s;
}

// The grandfather on his stool, 70 x 120; mouth 0 closed, 1 half open, 2 open.
Sprite grandpa_frame(int mouth) {
    Sprite s(70, 120);
    s.rect(15, 92, 55, 100, 9);  // stool
    s.rect(18, 100, 23, 120, 9);
    s.rect(47, 100, 52, 120, 9);
    s.rect(20, 40, 50, 95, 8);  // coat
    s.rect(12, 84, 30, 92, 4);  // knees
    s.rect(40, 84, 58, 92, 4);
    s.rect(12, 92, 18, 114, 4);
    s.rect(52, 92, 58, 114, 4);
    s.rect(8, 112, 20, 118, 5);
    s.rect(50, 112, 62, 118, 5);
    s.disc(35, 24, 14, 1);         // head
    s.disc(35, 16, 14, 7);         // white hair
    s.rect(21, 18, 49, 30, 1);     // face
    s.limb(24, 32, 35, 58, 6, 7);  // beard
    s.limb(46, 32, 35, 58, 6, 7);
    s.rect(28, 22, 31, 25, 6);  // eyes
    s.rect(39, 22, 42, 25, 6);
    s.rect(31, 32, 39, 33 + mouth * 2, 6);  // mouth
    return s;
}

MultFileWriter hero_mult(int direction, bool stop) {
    MultFileWriter mult;
    set_palette(mult, kPeople);
    if (stop) {
        mult.add_entry(mult.add_chunk(), hero_frame(6, 0).entry("brenko"));
        return mult;
    }
    // Each walk frame carries its stride, in path points at full size: without one the hero would tread
    // on the spot. The stride is both values of the pair: a pair of two different values places the frame
    // by itself, away from the hero's feet.
    for (int phase = 1; phase <= kWalkFrames; ++phase)
        mult.add_entry(mult.add_chunk(),
                       hero_frame(direction, phase).entry("brenko", kWalkStride, kWalkStride));
    return mult;
}

Picture room_picture() {
    Picture p(kRoomWidth, kHeight);
    // Wall with a faint wallpaper pattern, skirting, a planked floor that narrows towards the wall.
    p.vertical_gradient(0, kFloorTop, {214, 190, 150}, {186, 158, 118});
    for (std::int32_t y = 20; y < kFloorTop - 20; y += 40)
        for (std::int32_t x = 20 + (y / 40 % 2) * 20; x < kRoomWidth; x += 40)
            p.disc(x, y, 3, {200, 170, 130});
    p.vertical_gradient(kFloorTop, kHeight, {150, 100, 60}, {110, 70, 40});
    for (std::int32_t y = kFloorTop; y < kHeight; ++y) {
        const double spread = 0.6 + 0.4 * (y - kFloorTop) / static_cast<double>(kHeight - kFloorTop);
        for (int plank = -12; plank <= 12; ++plank) {
            const auto x = static_cast<std::int32_t>(kRoomWidth / 2 + plank * 60 * spread);
            p.set(x, y, {80, 50, 25});
        }
    }
    p.rect(0, kFloorTop - 12, kRoomWidth, kFloorTop, {120, 80, 50});
    // A window with sky, a cloud and its cross.
    p.rect(300, 80, 470, 260, {110, 75, 45});
    for (std::int32_t y = 90; y < 250; ++y)
        p.rect(310, y, 460, y + 1, mix({120, 170, 230}, {190, 220, 245}, (y - 90) / 160.0));
    p.disc(360, 140, 18, {250, 250, 250});
    p.disc(385, 135, 22, {250, 250, 250});
    p.disc(408, 144, 15, {250, 250, 250});
    p.rect(382, 90, 388, 250, {110, 75, 45});
    p.rect(310, 167, 460, 173, {110, 75, 45});
    // A table under the lamp, a rug, a picture frame over the grandfather.
    p.rect(460, 340, 600, 352, {100, 60, 30});
    p.rect(470, 352, 480, 420, {90, 55, 28});
    p.rect(580, 352, 590, 420, {90, 55, 28});
    for (std::int32_t y = 470; y < 560; ++y)
        for (std::int32_t x = 300; x < 520; ++x)
            if (((x / 12) + (y / 12)) % 2 == 0) p.set(x, y, {160, 40, 50});
    p.rect(70, 150, 170, 230, {140, 100, 40});
    p.rect(78, 158, 162, 222, {90, 140, 90});
    p.disc(120, 200, 16, {60, 110, 60});
    return p;
}

Picture meadow_picture() {
    Picture p(kMeadowWidth, kHeight);
    p.vertical_gradient(0, 400, {80, 140, 220}, {200, 225, 245});
    p.disc(1250, 90, 45, {255, 230, 120});
    // Far hills, then the grass with a winding path.
    for (std::int32_t x = 0; x < kMeadowWidth; ++x) {
        const auto hill = static_cast<std::int32_t>(330 - 40 * std::sin(x / 170.0) - 20 * std::sin(x / 61.0));
        for (std::int32_t y = hill; y < kHeight; ++y)
            p.set(x, y, mix({110, 170, 80}, {50, 120, 40}, (y - hill) / 260.0));
        const auto path = static_cast<std::int32_t>(480 + 30 * std::sin(x / 120.0));
        for (std::int32_t y = path - 14; y < path + 14; ++y)
            p.set(x, y, {196, 170, 120});
    }
    // Blades of grass.
    for (std::int32_t x = 3; x < kMeadowWidth; x += 7)
        for (std::int32_t y = 372 + (x * 13) % 40; y < kHeight; y += 47)
            for (int k = 0; k < 6; ++k)
                p.set(x + k / 3, y - k, {40, 100, 30});
    // Trees along the meadow.
    for (std::int32_t x = 330; x < kMeadowWidth; x += 260) {
        p.rect(x - 8, 250, x + 8, 360, {100, 70, 40});
        p.disc(x, 220, 50, {40, 110, 40});
        p.disc(x - 30, 250, 35, {50, 125, 45});
        p.disc(x + 30, 250, 35, {45, 118, 42});
    }
    // The grandfather's house at the left edge, with its door.
    p.rect(20, 200, 170, 470, {180, 120, 70});
    for (std::int32_t y = 200; y < 470; y += 18)
        p.rect(20, y, 170, y + 2, {140, 90, 50});
    for (std::int32_t y = 120; y < 200; ++y) {
        const std::int32_t half = (y - 120) * 95 / 80;
        p.rect(95 - half, y, 95 + half, y + 1, {150, 50, 40});
    }
    p.rect(70, 330, 130, 470, {100, 60, 30});
    p.disc(120, 400, 4, {230, 200, 60});
    return p;
}

Picture menu_picture() {
    Picture p(kRoomWidth, kHeight);
    p.vertical_gradient(0, kHeight, {30, 30, 60}, {10, 10, 25});
    p.rect(30, 120, 770, 480, {60, 60, 100});
    p.rect(40, 130, 760, 470, {40, 40, 75});
    // "Save" and "Load": blue buttons at the sides, an arrow down into a tray and one up out of it.
    for (const std::int32_t x : {kMenuSaveX, kMenuLoadX}) {
        const std::int32_t y = kMenuSaveY;
        p.rect(x - 90, y - 115, x + 90, y + 115, {40, 80, 150});
        p.rect(x - 45, y + 45, x + 45, y + 55, {230, 235, 245});
        p.rect(x - 8, y - 55, x + 8, y + 5, {230, 235, 245});
        const bool down = x == kMenuSaveX;
        for (std::int32_t i = 0; i < 30; ++i) {
            const std::int32_t row = down ? y + 5 + 30 - i : y - 55 - 30 + i;
            p.rect(x - i, row, x + i + 1, row + 1, {230, 235, 245});
        }
    }
    // "Return": a green button with an arrow; "Exit": a red one with a cross.
    p.rect(kReturnX - 150, kReturnY - 50, kReturnX + 150, kReturnY + 50, {40, 140, 60});
    for (std::int32_t i = 0; i < 30; ++i)
        p.rect(kReturnX - 30 + i, kReturnY - 30 + i, kReturnX - 28 + i, kReturnY + 30 - i, {230, 240, 230});
    p.rect(kExitX - 150, kExitY - 50, kExitX + 150, kExitY + 50, {160, 40, 40});
    for (std::int32_t i = -25; i <= 25; ++i) {
        p.rect(kExitX + i - 3, kExitY + i - 3, kExitX + i + 3, kExitY + i + 3, {240, 230, 230});
        p.rect(kExitX + i - 3, kExitY - i - 3, kExitX + i + 3, kExitY - i + 3, {240, 230, 230});
    }
    return p;
}

// Walk masks: 255 is not walkable; below it, the farther from 255 the deeper the spot, so that the hero is
// drawn a little smaller towards the back. The small companion is a quarter of each side.
std::uint8_t depth_at(std::int32_t y, std::int32_t front_y) {
    return static_cast<std::uint8_t>(254 - (front_y - y) * 35 / 160);
}

std::vector<std::uint8_t> room_mask() {
    std::vector<std::uint8_t> values(static_cast<std::size_t>(kRoomWidth) * kHeight, 255);
    for (std::int32_t y = kFloorTop + 20; y <= kFloorBottom; ++y)
        for (std::int32_t x = 20; x < kRoomWidth - 20; ++x)
            values[static_cast<std::size_t>(y) * kRoomWidth + x] = depth_at(y, kFloorBottom);
    return values;
}

std::vector<std::uint8_t> meadow_mask() {
    std::vector<std::uint8_t> values(static_cast<std::size_t>(kMeadowWidth) * kHeight, 255);
    for (std::int32_t y = 400; y <= 580; ++y)
        for (std::int32_t x = 20; x < kMeadowWidth - 20; ++x)
            values[static_cast<std::size_t>(y) * kMeadowWidth + x] = depth_at(y, 580);
    return values;
}

std::vector<std::uint8_t> quarter(const std::vector<std::uint8_t>& full, std::int32_t width,
                                  std::int32_t height) {
    std::vector<std::uint8_t> small;
    for (std::int32_t y = 0; y < height / 4; ++y)
        for (std::int32_t x = 0; x < width / 4; ++x)
            small.push_back(full[static_cast<std::size_t>(y * 4) * width + x * 4]);
    return small;
}

MultFileWriter lamp_mult() {
    MultFileWriter mult;
    set_palette(mult, {{60, 60, 60},
                       {190, 176, 146},
                       {255, 226, 80},
                       {150, 120, 70},
                       {255, 255, 225},
                       {255, 206, 60},
                       {110, 100, 90}});
    const std::int32_t chunk = mult.add_chunk();
    for (bool lit : {false, true}) {
        // The lamp stands in the middle of the frame's lower part; the room around the lit one gets rays.
        Sprite s(110, 100);
        if (lit) {
            for (int ray = 0; ray < 11; ++ray) {
                const double angle = std::numbers::pi * (-0.15 - ray * 0.07);
                s.limb(55 + 38 * std::cos(angle), 52 + 38 * std::sin(angle), 55 + 50 * std::cos(angle),
                       52 + 50 * std::sin(angle), 1.5, 6);
            }
            for (int side : {-1, 1})
                s.limb(55 + side * 38, 58, 55 + side * 52, 62, 1.5, 6);
        }
        s.rect(50, 70, 60, 94, 4);
        s.rect(40, 94, 70, 100, 1);
        for (std::int32_t y = 0; y < 40; ++y)
            s.rect(40 - y / 3, y + 30, 70 + y / 3, y + 31, lit ? 3 : 2);
        s.disc(55, 70, 6, lit ? 5 : 7);
        // On the table: the lamp's foot at screen (520, 340), the frame's centre 120 right of the room's
        // centre and 10 above it.
        mult.add_entry(chunk, s.entry("lamp", 120.0f, 10.0f));
    }
    return mult;
}

MultFileWriter grandpa_mult() {
    MultFileWriter mult;
    set_palette(mult, kPeople);
    for (int mouth : {0, 1, 2, 1})
        mult.add_entry(mult.add_chunk(),
                       grandpa_frame(mouth).entry("grandpa", static_cast<float>(kGrandpaX - 400),
                                                  static_cast<float>(300 - kGrandpaY)));
    return mult;
}

MultFileWriter door_mult() {
    MultFileWriter mult;
    set_palette(mult, {{120, 75, 40}, {80, 50, 25}, {230, 200, 60}, {20, 15, 10}});
    for (int open = 0; open < 3; ++open) {
        Sprite s(100, 220);
        s.rect(0, 0, 100, 220, 2);  // the frame
        s.rect(6, 6, 94, 220, 4);   // the dark doorway
        const std::int32_t leaf = 88 - open * 36;
        s.rect(6, 6, 6 + leaf, 220, 1);
        for (std::int32_t y = 20; y < 220; y += 50)
            s.rect(12, y, 6 + leaf - 6, y + 3, 2);
        if (leaf > 20) s.disc(leaf - 4, 115, 4, 3);
        mult.add_entry(mult.add_chunk(),
                       s.entry("door", static_cast<float>(kDoorX - 400), static_cast<float>(300 - kDoorY)));
    }
    return mult;
}

// The wall clock: chunk 1 holds its face with the hand at each of the twelve hours (the timer picks one),
// chunk 2 the face at twelve again, which the winding animation shows when the room is entered.
MultFileWriter clock_mult() {
    MultFileWriter mult;
    set_palette(mult, {{90, 60, 30}, {245, 240, 225}, {30, 30, 30}, {200, 160, 60}});
    const auto face = [](int hour) {
        constexpr double kCentre = kClockRadius + 2;
        Sprite s(2 * kClockRadius + 5, 2 * kClockRadius + 5);
        s.disc(kCentre, kCentre, kClockRadius + 2, 1);
        s.disc(kCentre, kCentre, kClockRadius - 3, 2);
        for (int mark = 0; mark < 12; ++mark) {
            const double angle = mark * std::numbers::pi / 6.0;
            s.disc(kCentre + (kClockRadius - 8) * std::sin(angle),
                   kCentre - (kClockRadius - 8) * std::cos(angle), mark % 3 == 0 ? 2.0 : 1.2, 3);
        }
        const double angle = hour * std::numbers::pi / 6.0;
        s.limb(kCentre, kCentre, kCentre + (kClockRadius - 9) * std::sin(angle),
               kCentre - (kClockRadius - 9) * std::cos(angle), 1.5, 3);
        s.disc(kCentre, kCentre, 3, 4);
        return s.entry("wallclock", static_cast<float>(kClockX - 400), static_cast<float>(300 - kClockY));
    };
    const std::int32_t hours = mult.add_chunk();
    for (int hour = 0; hour < 12; ++hour)
        mult.add_entry(hours, face(hour));
    mult.add_entry(mult.add_chunk(), face(0));
    return mult;
}

// A 32 x 32 cursor drawn by `draw` on a sprite, its hot spot at the centre.
template <typename Draw>
MultFileWriter cursor_mult(Rgb colour, Draw draw) {
    MultFileWriter mult;
    set_palette(mult, {{10, 10, 10}, colour});
    Sprite s(32, 32);
    draw(s);
    mult.add_entry(mult.add_chunk(), s.entry("Cursor"));
    return mult;
}

MultFileWriter tool_mult(const char* name, Rgb colour, bool key) {
    MultFileWriter mult;
    set_palette(mult, {{20, 20, 20}, colour, {60, 140, 40}});
    Sprite s(56, 56);
    if (key) {
        s.disc(16, 28, 12, 1);
        s.disc(16, 28, 11, 2);
        s.disc(16, 28, 5, 0);
        s.rect(26, 25, 52, 31, 2);
        s.rect(44, 31, 48, 40, 2);
    } else {
        s.disc(28, 32, 20, 1);
        s.disc(28, 32, 19, 2);
        s.rect(27, 6, 30, 14, 1);
        s.disc(35, 10, 5, 3);
    }
    mult.add_entry(mult.add_chunk(), s.entry(name));
    return mult;
}

MultFileWriter toolbar_mult() {
    MultFileWriter mult;
    set_palette(mult, {{70, 50, 30}, {150, 110, 60}});
    Sprite s(140, 76);
    s.rect(0, 0, 140, 76, 1);
    s.rect(4, 4, 136, 72, 2);
    s.rect(68, 4, 72, 72, 1);
    // At the bottom right, clear of the dialog's answer lines at the bottom left, which it would cover:
    // the bar is nearer the viewer than the texts.
    mult.add_entry(mult.add_chunk(), s.entry("bar", 300.0f, -250.0f));
    return mult;
}

// Speech-like sound: a voice of changing pitch, its loudness rising and falling by syllables; the
// levels of the lip-sync trailer follow the loudness.
std::vector<std::uint8_t> speech_wav() {
    constexpr int kRate = 22050;
    constexpr int kSamples = kRate * 3 / 2;
    std::vector<std::int16_t> samples(kSamples);
    std::vector<int> levels;
    double phase = 0.0;
    for (int i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double syllable = std::max(0.0, std::sin(t * 2.0 * std::numbers::pi * 3.0));
        const double pitch = 140.0 + 40.0 * std::sin(t * 5.0);
        phase += 2.0 * std::numbers::pi * pitch / kRate;
        const double voice = std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.25 * std::sin(3.0 * phase);
        samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::lround(voice * syllable * 9000.0));
        if (i % (kRate / 20) == 0) levels.push_back(static_cast<int>(std::lround(syllable * 3.0)));
    }
    std::vector<std::uint8_t> wav = write_wav(samples, {WavEncoding::Pcm16, 1, kRate});
    append_lipsync_trailer(wav, pack_lipsync_levels(levels));
    return wav;
}

// A footstep: a short thud of decaying noise from a fixed generator.
std::vector<std::int16_t> step_samples(std::uint32_t seed) {
    std::vector<std::int16_t> samples(2205);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 16) / 32768.0 - 1.0;
        const double decay = std::exp(-static_cast<double>(i) / 300.0);
        samples[i] = static_cast<std::int16_t>(std::lround(noise * decay * 12000.0));
    }
    return samples;
}

// What S and L and the menu's buttons tell the player: a line shown while its chime sounds. Each chime lasts
// as long as the line takes to read, by the rule of the program's own notices.
struct Notice {
    const char* sound;
    std::u16string_view text;
    std::vector<double> notes;  // the chime's bell-like notes, in Hz
};
const std::vector<Notice>& notices() {
    static const std::vector<Notice> all = {
        {"saved.wav", u"Игра сохранена.", {784.0, 1047.0}},
        {"unsaved.wav", u"Игру сохранить не удалось.", {392.0, 370.0}},
        {"loaded.wav", u"Игра загружена.", {1047.0, 784.0}},
        {"nosave.wav", u"Сохранённой игры ещё нет.", {523.0}},
    };
    return all;
}

// A short chime of bell-like notes (frequencies in Hz, each a quarter second after the last), ringing out
// and then quiet until `length_ms`: the line shown with it stays that long.
std::vector<std::int16_t> chime_samples(const std::vector<double>& notes, std::uint32_t length_ms) {
    constexpr int kRate = 22050;
    std::vector<std::int16_t> samples(static_cast<std::size_t>(kRate) * length_ms / 1000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / kRate;
        double sum = 0.0;
        for (std::size_t n = 0; n < notes.size(); ++n) {
            const double start = 0.25 * static_cast<double>(n);
            if (t < start) continue;
            const double age = t - start;
            // A few milliseconds of rise, so the note starts without a click.
            const double envelope = std::min(1.0, age / 0.005) * std::exp(-age * 3.0);
            sum += envelope * std::sin(2.0 * std::numbers::pi * notes[n] * age);
        }
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(sum, -1.0, 1.0) * 6000.0));
    }
    return samples;
}

std::vector<std::uint8_t> subtitles() {
    SubtitlesFileSpec spec;
    spec.records = {
        {"hello.wav", u"Здравствуй, внучек! Заходи, не стой в дверях."},
        {"ask1", u"Здравствуй, дедушка!"},
        {"ask2", u"Извини, дедушка, я спешу."},
        {"hello_en", u"Hello, grandson! Come in, don't stand in the doorway."},
    };
    for (const Notice& notice : notices())
        spec.records.push_back({notice.sound, std::u16string(notice.text)});
    return subtitles_file_bytes(spec);
}

constexpr std::string_view kInitPy = R"PY(# -*- coding: cp1251 -*-
# Демо: общая часть игры — герой, курсоры, панель, клавиши.
import engine

# Сохранение ждёт кадра с картинкой; флаг пишется в файл, чтобы загрузка его узнала.
loads_expected = 0

# Что вышло с сохранением или загрузкой, игрок видит подписью к короткому звуку: она видна, пока звук звучит.
def Tell(sound):
	engine.PlaySound("Sound\\" + sound, 255)

def SaveGame():
	global loads_expected
	loads_expected = 1
	written = engine.Save("demo.sav")
	loads_expected = 0
	if written:
		Tell("saved.wav")
	else:
		Tell("unsaved.wav")
	return written

def LoadGame():
	if not engine.IsFileExist("demo.sav"):
		Tell("nosave.wav")
		print "demo: nothing to load"
		return 0
	engine.Load("demo.sav")
	return 1

def Init():
	engine.AddCursor("arrow", "Interface\\arrow.mult", 10)
	engine.AddCursor("hand", "Interface\\hand.mult", 10)
	engine.AddCursor("exit", "Interface\\exit.mult", 10)
	engine.AddToolbar("bar", 2, 1, 64, 64, 4, 6, "Interface\\toolbar.mult", 10)
	engine.SetToolbar("bar")
	engine.AddTool("key", "Interface\\key.mult", 10)
	engine.AddTool("apple", "Interface\\apple.mult", 10)
	engine.Addtol("key")
	engine.Addtol("apple")
	engine.Show("bar")
	engine.SetSurfaces([["Sound\\step1.wav", "Sound\\step2.wav"]])
	# Шаги: кадры 2 и 6 каждого направления, когда ноги шире всего расставлены.
	steps = []
	for d in range(8):
		steps.append([2, 0, 6, 1])
	engine.AddHero("brenko", "Heroes\\Brenko", 30, @RATE@, @RATE@, @RATE@, @RATE@, @RATE@, @RATE@, @RATE@, @RATE@, steps)
	engine.Primary("brenko")

def Start():
	engine.LoadLevel("level1", "")

def GotoHeroes(name, x, y):
	# Первым приходит пустое имя: идёт главный герой.
	engine.Goto("brenko", x, y)
	# Игру закрыли на ходу: движок больше ничего не отвечает.
	where = engine.Getxy("brenko")
	if where:
		x, y = where
		print "demo: arrived", x, y

def Click_Keypress(char, code):
	if code == 27:
		engine.CallMenu()
	elif code == 115:
		# S: снимок для сохранения, само сохранение — на следующем такте
		engine.DoScreenshot("")
		engine.SetTimer("Save", 1)
	elif code == 108:
		LoadGame()

def Click_Save(*args):
	engine.KillTimer("Save")
	if SaveGame():
		print "demo: saved"
	else:
		print "demo: not saved"

def OnLoad():
	global loads_expected
	# После меню или загрузки: панель снова видна, часы в комнате заводятся заново (смена сцены
	# сбрасывает таймеры; на лугу часов нет, и вызов ничего не делает).
	engine.Show("bar")
	engine.AStart(2, "clock_wind", 0, "ClockWound", 2)
	if loads_expected:
		loads_expected = 0
		Tell("loaded.wav")
		print "demo: loaded"
)PY";

constexpr std::string_view kLevel1Py =
    R"PY(# Комната деда: лампа, дед с разговором, часы на стене и дверь на луг.
import engine

lamp_on = 0
ticks = 0

def Init():
	engine.LoadBack("Pics\\room.tif")
	engine.LoadMask("Masks\\room.tif")
	engine.AddPortal("", 200, 470)
	engine.AddPortal("door", 640, 460)
	engine.SetFocus(120.0, 1.1, 1.0)
	engine.AddVisible("lamp", 1, 50, 1)
	engine.SetStable("lamp", "Anim\\lamp.mult", 1, 0)
	engine.AddVisible("grandpa", 1, 50, 1)
	engine.SetStable("grandpa", "Anim\\grandpa.mult", 1, 0)
	engine.AddAnim("grandpa_talk", "Anim\\grandpa.mult", 8)
	engine.AddVisible("door", 2, 60, 1)
	engine.SetStable("door", "Anim\\door.mult", 1, 0)
	engine.AddAnim("door_open", "Anim\\door.mult", 10)
	engine.AddVisible("wallclock", 0, 70, 1)
	engine.SetStable("wallclock", "Anim\\clock.mult", 1, 0)
	engine.AddAnim("clock_wind", "Anim\\clock.mult", 5)
	# Разговор: речь деда, два ответа; ответ зовёт $-функцию с номером.
	engine.AddAnim("talk", "", 0, [
		[1, "Sound\\Speech\\hello.wav", "grandpa_talk"],
		[1, "ask1", [[1, "$Answered", 1]]],
		[1, "ask2", [[1, "$Answered", 2]]]])

def Start():
	# Таймер, поставленный здесь, смена сцены сбросит: часы пускает конец завода, уже в комнате.
	engine.AStart(2, "clock_wind", 0, "ClockWound", 2)

def Click_ClockWound(*args):
	global ticks
	ticks = 0
	engine.SetTimer("Clock", 100)

def Click_Clock(*args):
	global ticks
	ticks = ticks + 1
	engine.SetStable("wallclock", "Anim\\clock.mult", 1, ticks % 12)
	if ticks == 1:
		print "demo: clock"

def Click_lamp(x, y):
	global lamp_on
	lamp_on = 1 - lamp_on
	engine.SetStable("lamp", "Anim\\lamp.mult", 1, lamp_on)
	print "demo: lamp", lamp_on

def Click_grandpa(x, y):
	engine.Block(1)
	engine.AStart(0, "talk", 0, "DialogDone")

def Answered(args, extra):
	print "demo: answered", extra

def Click_DialogDone(*args):
	engine.Block(0)

def Click_door(x, y):
	print "demo: door"
	engine.AStart(0, "door_open", 0)
	engine.LoadLevel("level2", "door")
)PY";

constexpr std::string_view kLevel2Py = R"PY(# Луг за домом: шире экрана, дверь обратно в комнату.
import engine

def Init():
	engine.LoadBack("Pics\\meadow.tif")
	engine.LoadMask("Masks\\meadow.tif")
	engine.AddPortal("door", 160, 490)
	engine.AddActive("house", 60, 320, 140, 470, 2, 60, 1)

def Start():
	print "demo: meadow"

def Click_house(x, y):
	engine.LoadLevel("level1", "door")
)PY";

constexpr std::string_view kMenuPy = R"PY(# Меню: вернуться в игру, сохранить, загрузить или выйти.
import engine
import init

def Init():
	engine.LoadBack("Pics\\menu.tif")
	engine.AddActive("Return", 250, 200, 550, 300, 1, 10, 1)
	engine.AddActive("Exit", 250, 330, 550, 430, 1, 10, 1)
	engine.AddActive("Store", 50, 200, 230, 430, 1, 10, 1)
	engine.AddActive("Restore", 570, 200, 750, 430, 1, 10, 1)

def Start():
	# Панель с вещами остаётся в игре: над меню её не видно.
	engine.Hide("bar")

def Click_Return(x, y):
	engine.RetGame()

# Esc (и Back контроллера) закрывает меню, как кнопка возврата: меню поверх меню оставило бы игру под
# ним позади. Остальные клавиши — как в игре.
def Click_Keypress(char, code):
	if code == 27:
		engine.RetGame()
	else:
		init.Click_Keypress(char, code)

def Click_Exit(x, y):
	engine.Exit()

# Как S и L, но из меню: сохраняется игра под меню, и меню закрывается.
def Click_Store(x, y):
	if init.SaveGame():
		print "demo: saved from the menu"
	else:
		print "demo: not saved from the menu"
	engine.RetGame()

def Click_Restore(x, y):
	print "demo: loading from the menu"
	init.LoadGame()
)PY";

// The cover the launcher shows on the demo's tile: the grandfather's room at night, the lamp lit on the
// table by the window.
std::vector<std::uint8_t> cover_picture() {
    DemoCover cover;
    using Rgb = DemoCover::Rgb;
    const std::int32_t w = DemoCover::kWidth;
    const std::int32_t h = DemoCover::kHeight;
    cover.gradient(0, h * 3 / 4, Rgb{92, 58, 40}, Rgb{58, 34, 24});       // the wall
    cover.gradient(h * 3 / 4, h, Rgb{110, 70, 38}, Rgb{64, 40, 22});      // the floor
    cover.rect(w / 8, h / 6, w / 8 + 120, h / 6 + 150, Rgb{60, 40, 30});  // the window's frame
    cover.gradient(h / 6 + 8, h / 6 + 142, Rgb{18, 24, 60}, Rgb{40, 52, 96});
    cover.rect(w / 8 + 8, h / 6 + 8, w / 8 + 112, h / 6 + 8, Rgb{60, 40, 30});
    cover.rect(w / 8, h / 6 + 142, w / 8 + 120, h / 6 + 150, Rgb{60, 40, 30});
    cover.rect(w / 8, h / 6, w / 8 + 8, h / 6 + 150, Rgb{60, 40, 30});
    cover.rect(w / 8 + 112, h / 6, w / 8 + 120, h / 6 + 150, Rgb{60, 40, 30});
    cover.rect(w / 8 + 56, h / 6, w / 8 + 64, h / 6 + 150, Rgb{60, 40, 30});
    // The lamp's glow, then the table and the lamp on it.
    for (int ring = 24; ring >= 1; --ring)
        cover.ellipse(w * 0.64, h * 0.5, 6.5 * ring, 6.5 * ring, Rgb{255, 196, 96}, 0.025);
    cover.rect(w / 2 - 20, h * 3 / 5, w - 30, h * 3 / 5 + 14, Rgb{96, 56, 28});
    cover.rect(w / 2 - 8, h * 3 / 5 + 14, w / 2 + 4, h * 3 / 4 + 20, Rgb{80, 46, 22});
    cover.rect(w - 50, h * 3 / 5 + 14, w - 38, h * 3 / 4 + 20, Rgb{80, 46, 22});
    cover.rect(static_cast<std::int32_t>(w * 0.64) - 4, h / 2, static_cast<std::int32_t>(w * 0.64) + 4,
               h * 3 / 5, Rgb{60, 50, 40});
    cover.ellipse(w * 0.64, h * 0.5, 34, 20, Rgb{255, 214, 120});
    cover.ellipse(w * 0.64, h * 0.47, 34, 14, Rgb{236, 160, 60});
    return cover.png();
}

bool write_game(const fs::path& dir, std::string* error) {
    GameFolderBuilder game(dir);
    const ScriptFolderWriter& scripts = game.scripts();
    scripts.write_raw(kMarkerFile,
                      "Made by tamrel-demo: a small game for the Tamrel family.\n"
                      "Play it with: velkoran --game-dir <this folder>\n");
    std::string init(kInitPy);
    for (std::size_t at = init.find("@RATE@"); at != std::string::npos; at = init.find("@RATE@", at))
        init.replace(at, 6, std::to_string(kWalkRate));
    scripts.write_init(init, ScriptEncoding::cp1251);
    scripts.write_module("level1.py", kLevel1Py, ScriptEncoding::cp1251);
    scripts.write_module("level2.py", kLevel2Py, ScriptEncoding::cp1251);
    scripts.write_module("Menu.py", kMenuPy, ScriptEncoding::cp1251);
    const std::vector<std::uint8_t> cover = cover_picture();
    game.file(kCoverFile, std::string_view(reinterpret_cast<const char*>(cover.data()), cover.size()));

    // The room and everything in it live in the archive; the meadow and the menu lie loose.
    const Picture room = room_picture();
    game.picture("Pics\\room.tif", kRoomWidth, kHeight, room.rgba());
    const std::vector<std::uint8_t> room_walk = room_mask();
    game.mask("Masks\\room.tif", kRoomWidth, kHeight, room_walk);
    game.mask("Masks\\small\\room.tif", kRoomWidth / 4, kHeight / 4, quarter(room_walk, kRoomWidth, kHeight));
    game.mult("Anim\\lamp.mult", lamp_mult());
    game.mult("Anim\\grandpa.mult", grandpa_mult());
    game.mult("Anim\\door.mult", door_mult());
    game.mult("Anim\\clock.mult", clock_mult());
    game.mult("Heroes\\Brenko\\stop.mult", hero_mult(6, true));
    for (int d = 0; d < 8; ++d)
        game.mult("Heroes\\Brenko\\walk" + std::to_string(d) + ".mult", hero_mult(d, false));
    game.mult("Interface\\arrow.mult", cursor_mult({250, 250, 250}, [](Sprite& s) {
                  for (std::int32_t y = 0; y < 22; ++y)
                      s.rect(0, y, y * 2 / 3 + 1, y + 1, y == 21 ? 1 : 2);
                  s.limb(8, 16, 16, 30, 2, 2);
              }));
    game.mult("Interface\\hand.mult", cursor_mult({250, 220, 180}, [](Sprite& s) {
                  s.rect(8, 14, 26, 30, 2);
                  for (int f = 0; f < 4; ++f)
                      s.rect(8 + f * 5, 4 + (f == 0 ? 4 : 0), 12 + f * 5, 16, 2);
              }));
    game.mult("Interface\\exit.mult", cursor_mult({250, 210, 60}, [](Sprite& s) {
                  s.rect(4, 12, 20, 20, 2);
                  for (std::int32_t i = 0; i < 10; ++i)
                      s.rect(20, 6 + i, 21 + i, 26 - i, 2);
              }));
    game.mult("Interface\\toolbar.mult", toolbar_mult());
    game.mult("Interface\\key.mult", tool_mult("key", {220, 180, 40}, true));
    game.mult("Interface\\apple.mult", tool_mult("apple", {210, 30, 30}, false));
    game.resource("Sound\\Speech\\hello.wav", speech_wav());
    const WavSpec steps{WavEncoding::Pcm16, 1, 22050};
    game.sound("Sound\\step1.wav", step_samples(1), steps);
    game.sound("Sound\\step2.wav", step_samples(2), steps);
    game.resource("Sound\\subtitres.SUB", subtitles());
    const WavSpec chimes{WavEncoding::Pcm16, 1, 22050};
    for (const Notice& notice : notices()) {
        // Each letter of these lines is one UTF-16 unit.
        const std::uint32_t length_ms = velkoran::ReadingTime::show_ms_for(notice.text.size());
        game.sound(std::string("Sound\\") + notice.sound, chime_samples(notice.notes, length_ms), chimes);
    }

    const Picture meadow = meadow_picture();
    game.picture("Pics\\meadow.tif", kMeadowWidth, kHeight, meadow.rgba(), Stored::loose);
    const std::vector<std::uint8_t> meadow_walk = meadow_mask();
    game.mask("Masks\\meadow.tif", kMeadowWidth, kHeight, meadow_walk, Stored::loose);
    game.mask("Masks\\small\\meadow.tif", kMeadowWidth / 4, kHeight / 4,
              quarter(meadow_walk, kMeadowWidth, kHeight), Stored::loose);
    game.picture("Pics\\menu.tif", kRoomWidth, kHeight, menu_picture().rgba(), Stored::loose);
    game.write_archives();

    std::error_code ec;
    const fs::path font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (fs::is_regular_file(font, ec))
        fs::copy_file(font, dir / "arial.ttf", fs::copy_options::overwrite_existing, ec);
    if (ec) {
        if (error) *error = "cannot copy " + font.string() + ": " + ec.message();
        return false;
    }
    if (!fs::is_regular_file(dir / "block0.rss", ec) || !fs::is_regular_file(dir / "init.py", ec)) {
        if (error) *error = "cannot write into " + dir.string();
        return false;
    }
    return true;
}

}  // namespace

bool write_demo_game(const fs::path& dir, std::string* error) {
    if (!demo_folder_is_ours_or_empty(dir, kMarkerFile, "tamrel-demo", error)) return false;
    try {
        return write_game(dir, error);
    } catch (const std::exception& failure) {  // a folder that cannot be made, a full disk
        if (error) *error = failure.what();
        return false;
    }
}

}  // namespace velkoran::test::tamrel_demo
