#include "format_writers/vrlenk_demo_game.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "engines/vrlenk/data/cp866.h"
#include "format_writers/avi_writer.h"
#include "format_writers/demo_cover.h"
#include "format_writers/demo_tool.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_anim_stream_writer.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_interface_pictures.h"
#include "format_writers/vrlenk_menu_screen_writer.h"
#include "format_writers/vrlenk_pe_writer.h"
#include "format_writers/vrlenk_quest_writer.h"
#include "format_writers/vrlenk_res_writer.h"
#include "format_writers/vrlenk_script_assembler.h"
#include "format_writers/vrlenk_sounds_res_writer.h"
#include "format_writers/vrlenk_walk_grid_writer.h"
#include "platform/file_system.h"
#include "platform/utf8.h"

namespace velkoran::test::vrlenk_demo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The first game's executable addresses of the two menu fonts and the scene names.
constexpr std::uint32_t kFont1Va = 0x004351E8;
constexpr std::uint32_t kFont2Va = 0x0043552C;
constexpr std::uint32_t kSceneNamesVa = 0x00430928;

// Perspective of the yard: a hero whose top row is y is drawn at 1 - (336 - y) / 400 of full size.
constexpr std::int32_t kHorizon = 336;
constexpr std::int32_t kNearRow = 150;
constexpr std::int32_t kDivisor = 4;

constexpr std::int32_t kHeroFrameWidth = 165;
constexpr std::int32_t kHeroFrameHeight = 249;
constexpr std::int32_t kHeroFeetRow = 222;  // the figure's soles; the shadow lies below

std::uint16_t rgb555(int r, int g, int b) {
    return static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
}

// A palette built colour by colour; index 0 stays black.
class Palette {
  public:
    std::uint8_t add(int r, int g, int b) {
        colours_.push_back(rgb555(r, g, b));
        return static_cast<std::uint8_t>(colours_.size() - 1);
    }
    // `count` steps from one colour to another; answers the first index.
    std::uint8_t ramp(std::array<int, 3> from, std::array<int, 3> to, int count) {
        const std::uint8_t first = static_cast<std::uint8_t>(colours_.size());
        for (int i = 0; i < count; ++i) {
            const double t = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
            add(static_cast<int>(from[0] + (to[0] - from[0]) * t),
                static_cast<int>(from[1] + (to[1] - from[1]) * t),
                static_cast<int>(from[2] + (to[2] - from[2]) * t));
        }
        return first;
    }
    const std::vector<std::uint16_t>& colours() const { return colours_; }

  private:
    std::vector<std::uint16_t> colours_{0};
};

bool inside_ellipse(double x, double y, double cx, double cy, double rx, double ry) {
    const double dx = (x - cx) / rx;
    const double dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

// ---- The yard's pictures ----------------------------------------------------------------------------

struct YardColours {
    std::uint8_t sky, sun, hill_far, hill_near, ground_far;
    std::uint8_t wall, wall_dark, roof, roof_dark, window, window_frame, door, wood, wood_dark;
    std::uint8_t stone, stone_dark, stone_light, mortar, leaf, leaf_dark, trunk, water;
};

YardColours yard_colours(Palette& p) {
    YardColours c{};
    c.sky = p.ramp({70, 120, 200}, {200, 220, 240}, 24);
    c.sun = p.add(255, 236, 150);
    c.hill_far = p.ramp({120, 150, 170}, {100, 135, 150}, 4);
    c.hill_near = p.ramp({80, 130, 80}, {60, 110, 60}, 4);
    c.ground_far = p.add(120, 110, 90);
    c.wall = p.add(214, 196, 160);
    c.wall_dark = p.add(170, 150, 118);
    c.roof = p.add(150, 60, 45);
    c.roof_dark = p.add(110, 40, 32);
    c.window = p.add(90, 140, 180);
    c.window_frame = p.add(240, 240, 230);
    c.door = p.add(100, 62, 36);
    c.wood = p.add(130, 90, 50);
    c.wood_dark = p.add(85, 58, 32);
    c.stone = p.ramp({150, 140, 125}, {110, 100, 90}, 6);
    c.stone_dark = p.add(80, 74, 66);
    c.stone_light = p.add(185, 178, 165);
    c.mortar = p.add(95, 88, 78);
    c.leaf = p.add(70, 130, 60);
    c.leaf_dark = p.add(45, 95, 42);
    c.trunk = p.add(95, 70, 45);
    c.water = p.add(60, 90, 130);
    return c;
}

// The sky layer: drawn behind the yard and scrolled more slowly.
RlePicture sky_picture(const YardColours& c) {
    return rle_picture(1000, 600, [&](std::int32_t x, std::int32_t y) -> std::int32_t {
        if (inside_ellipse(x, y, 760, 90, 38, 38)) return c.sun;
        const double near_hill = 300 + 22 * std::sin(x / 70.0) + 10 * std::sin(x / 23.0);
        const double far_hill = 250 + 35 * std::sin(x / 130.0 + 1.0) + 8 * std::sin(x / 31.0);
        if (y >= near_hill) return c.hill_near + std::min(3, static_cast<int>((y - near_hill) / 12));
        if (y >= far_hill) return c.hill_far + std::min(3, static_cast<int>((y - far_hill) / 15));
        return c.sky + std::min(23, y * 24 / 330);
    });
}

struct Box {
    std::int32_t x1, y1, x2, y2;  // inclusive left/top, exclusive right/bottom
    bool has(std::int32_t x, std::int32_t y) const { return x >= x1 && x < x2 && y >= y1 && y < y2; }
};

// A house with a pitched roof, windows and a door; kRleClear outside it.
std::int32_t house(const YardColours& c, const Box& wall, std::int32_t x, std::int32_t y) {
    const std::int32_t roof_height = 70;
    const std::int32_t mid = (wall.x1 + wall.x2) / 2;
    const std::int32_t half = (wall.x2 - wall.x1) / 2 + 14;
    if (y >= wall.y1 - roof_height && y < wall.y1) {
        const std::int32_t reach = half * (y - (wall.y1 - roof_height)) / roof_height;
        if (std::abs(x - mid) <= reach) return (y / 6) % 2 == 0 ? c.roof : c.roof_dark;
        return kRleClear;
    }
    if (!wall.has(x, y)) return kRleClear;
    const std::int32_t door_x = mid - 30;
    const Box door{door_x, wall.y2 - 95, door_x + 60, wall.y2};
    if (door.has(x, y)) return (x == door.x1 + 45 && y == door.y1 + 50) ? c.window_frame : c.door;
    for (const std::int32_t wx : {wall.x1 + 30, wall.x2 - 90}) {
        const Box frame{wx, wall.y1 + 30, wx + 60, wall.y1 + 100};
        if (frame.has(x, y)) {
            const bool bar = x - frame.x1 < 4 || frame.x2 - x <= 4 || y - frame.y1 < 4 || frame.y2 - y <= 4 ||
                             std::abs(x - (frame.x1 + frame.x2) / 2) < 2 ||
                             std::abs(y - (frame.y1 + frame.y2) / 2) < 2;
            return bar ? c.window_frame : c.window;
        }
    }
    if (wall.y2 - y < 8) return c.wall_dark;
    return c.wall;
}

// The walking layer: houses, a fence, a tree, the bell's frame, the well and the cobbled yard; the sky
// shows through where it is clear.
RlePicture yard_picture(const YardColours& c) {
    const Box house_a{90, 160, 420, 350};
    const Box house_b{1160, 150, 1370, 350};
    return rle_picture(kSceneWidth, 600, [&](std::int32_t x, std::int32_t y) -> std::int32_t {
        // The bell's frame: two posts and a beam.
        if ((x >= 935 && x < 950 && y >= 190 && y < 372) || (x >= 1070 && x < 1085 && y >= 190 && y < 372))
            return x % 15 < 3 ? c.wood_dark : c.wood;
        if (x >= 925 && x < 1095 && y >= 190 && y < 206) return y < 194 ? c.wood_dark : c.wood;
        // The well: a stone ring with water, standing on the yard.
        if (inside_ellipse(x, y, 610, 420, 60, 24))
            return inside_ellipse(x, y, 610, 418, 44, 15) ? c.water : c.stone_light;
        if (x >= 550 && x < 670 && y >= 420 && y < 470)
            return ((y - 420) / 12 + (x - 550) / 20) % 2 == 0 ? c.stone + 1 : c.stone + 3;
        if (y >= 350) {
            // Cobbles: rows of stones, offset by half a stone every other row, darker towards the back.
            const std::int32_t row = (y - 350) / 22;
            const std::int32_t shifted = x + (row % 2) * 24;
            if ((y - 350) % 22 < 2 || shifted % 48 < 2) return c.mortar;
            const int shade = std::clamp(5 - (y - 350) / 45, 0, 5);
            return ((shifted / 48 + row) % 3 == 0) ? c.stone_dark : c.stone + shade;
        }
        if (const std::int32_t a = house(c, house_a, x, y); a != kRleClear) return a;
        if (const std::int32_t b = house(c, house_b, x, y); b != kRleClear) return b;
        // The tree by the fence.
        if (inside_ellipse(x, y, 770, 190, 75, 65)) return ((x / 9 + y / 7) % 4 == 0) ? c.leaf_dark : c.leaf;
        if (x >= 760 && x < 782 && y >= 240 && y < 350) return c.trunk;
        // A low stone fence between the houses.
        if (y >= 300 && y < 350) {
            if ((y - 300) % 16 < 2 || ((x + ((y - 300) / 16) * 17) % 34) < 2) return c.mortar;
            return c.stone + 2;
        }
        return kRleClear;
    });
}

// The bell swung by `angle` radians about the middle of its top; a yoke on top, a clapper inside.
RlePicture bell_picture(const YardColours& c, double angle) {
    return rle_picture(kBellWidth, kBellHeight, [&](std::int32_t px, std::int32_t py) -> std::int32_t {
        // Rotate the pixel back into the bell's own upright frame, pivoting at (35, 2).
        const double dx = px - 35.0;
        const double dy = py - 2.0;
        const double x = dx * std::cos(angle) + dy * std::sin(angle);
        const double y = -dx * std::sin(angle) + dy * std::cos(angle);
        if (y >= -2 && y < 8 && std::abs(x) < 10) return c.wood_dark;  // the yoke
        if (y >= 8 && y < 62) {
            const double half = 10 + (y - 8) * (y - 8) / 120.0;  // flaring towards the lip
            if (std::abs(x) <= half) {
                if (y > 55) return c.roof_dark;                   // the lip
                return (x < -half / 3) ? c.window_frame : c.sun;  // a shine on the left
            }
        }
        if (y >= 62 && y < 70 && std::abs(x) < 4) return c.stone_dark;  // the clapper
        return kRleClear;
    });
}

double swing_angle(int frame) {
    // Out and back twice, ending upright.
    return 0.45 * std::sin(frame * 2.0 * std::numbers::pi / (kBellFrames - 1) * 2.0) *
           (1.0 - 0.4 * frame / kBellFrames);
}

// ---- Sounds -----------------------------------------------------------------------------------------

Bytes pcm_bytes(const std::vector<double>& samples) {
    Bytes out;
    out.reserve(samples.size() * 2);
    for (double s : samples) {
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(s, -1.0, 1.0) * 32000.0));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
        out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return out;
}

// A struck bell: a few inharmonic partials dying away; 16-bit mono 22050 Hz.
Bytes bell_sound() {
    const int rate = 22050;
    std::vector<double> samples(static_cast<std::size_t>(rate * 1.2));
    const double partials[][3] = {
        {660.0, 0.5, 2.5}, {1320.0, 0.25, 4.0}, {1650.0, 0.15, 6.0}, {330.0, 0.2, 2.0}};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        double s = 0.0;
        for (const auto& p : partials)
            s += p[1] * std::exp(-p[2] * t) * std::sin(2.0 * std::numbers::pi * p[0] * t);
        samples[i] = s * std::min(1.0, t * 400.0);
    }
    return pcm_bytes(samples);
}

// A soft tone with a fade in and out, for the interface's sounds and the ambience.
Bytes soft_tone(double seconds, double frequency_hz, double amplitude) {
    const int rate = 22050;
    std::vector<double> samples(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = std::min({1.0, t * 50.0, (seconds - t) * 20.0});
        samples[i] = amplitude * envelope * std::sin(2.0 * std::numbers::pi * frequency_hz * t);
    }
    return pcm_bytes(samples);
}

// Birdsong for the yard: short rising chirps.
Bytes chirps(int count, double base_hz) {
    const int rate = 22050;
    std::vector<double> samples(static_cast<std::size_t>(rate * 1.5), 0.0);
    for (int k = 0; k < count; ++k) {
        const std::size_t start = static_cast<std::size_t>(rate * (0.1 + 0.3 * k));
        const double length = 0.08;
        for (std::size_t i = 0; i < static_cast<std::size_t>(rate * length) && start + i < samples.size();
             ++i) {
            const double t = static_cast<double>(i) / rate;
            const double f = base_hz * (1.0 + 0.6 * t / length);
            samples[start + i] =
                0.2 * std::sin(std::numbers::pi * t / length) * std::sin(2.0 * std::numbers::pi * f * t);
        }
    }
    return pcm_bytes(samples);
}

// ---- The hero ---------------------------------------------------------------------------------------

struct HeroColours {
    std::uint8_t skin, hair, coat, coat_dark, trousers, boots, hat, eye, shadow;
};

HeroColours hero_colours(Palette& p, int model) {
    HeroColours c{};
    c.skin = p.add(236, 196, 160);
    c.hair = p.add(90, 60, 35);
    c.coat = model == 0 ? p.add(60, 90, 150) : p.add(150, 70, 60);
    c.coat_dark = model == 0 ? p.add(40, 62, 110) : p.add(110, 50, 42);
    c.trousers = p.add(70, 70, 76);
    c.boots = p.add(45, 35, 28);
    c.hat = model == 0 ? p.add(50, 45, 40) : p.add(180, 160, 90);
    c.eye = p.add(20, 20, 30);
    c.shadow = p.add(60, 60, 55);
    return c;
}

// One frame of the hero, 165 x 249 with the figure's soles on row 222: heading 0 west, 2 north (the back),
// 4 east, 6 south (the face); `swing` moves the legs and arms (-1 .. 1), `reach` lifts the front arm.
RlePicture hero_picture(const HeroColours& c, int heading, double swing, double reach) {
    const double cx = kHeroFrameWidth / 2.0;
    const double side = (heading == 0 || heading == 1 || heading == 7) ? -1.0
                        : (heading >= 3 && heading <= 5)               ? 1.0
                                                                       : 0.0;  // which way the figure faces
    const bool back = heading >= 1 && heading <= 3;
    const bool face = heading >= 5 || heading == 0 || heading == 4;
    return rle_picture(
        kHeroFrameWidth, kHeroFrameHeight, [&](std::int32_t px, std::int32_t py) -> std::int32_t {
            const double x = px;
            const double y = py;
            // Head with hair and a hat.
            if (inside_ellipse(x, y, cx + side * 3, 40, 18, 21)) {
                if (face && !back) {
                    const double eye_x = cx + side * 9;
                    if (inside_ellipse(x, y, eye_x - (side == 0.0 ? 6 : 0), 38, 2.2, 2.5) ||
                        (side == 0.0 && inside_ellipse(x, y, eye_x + 6, 38, 2.2, 2.5)))
                        return c.eye;
                }
                if (back || y < 28) return c.hair;
                return c.skin;
            }
            if (y >= 10 && y < 24 && std::abs(x - cx - side * 3) < 20) return c.hat;
            if (y >= 22 && y < 27 && std::abs(x - cx - side * 10) < 28) return c.hat;  // the brim
            // Legs, swinging about the hips.
            const double hip_y = 140;
            for (int leg : {-1, 1}) {
                const double phase = leg * swing;
                const double t = (y - hip_y) / (kHeroFeetRow - hip_y);
                if (t >= 0 && t <= 1) {
                    const double leg_x =
                        cx + leg * (side == 0.0 ? 10 : 4) + (side == 0.0 ? 0.0 : side) * phase * 26 * t;
                    if (std::abs(x - leg_x) < 8) return t > 0.85 ? c.boots : c.trousers;
                }
            }
            // The coat.
            if (y >= 60 && y < 150) {
                const double half = 24 + (y - 60) * 0.12;
                if (std::abs(x - cx) < half) return std::abs(x - cx) > half - 4 ? c.coat_dark : c.coat;
            }
            // Arms: the front one swings opposite the legs or reaches out.
            for (int arm : {-1, 1}) {
                const double shoulder_x = cx + (side == 0.0 ? arm * 28 : arm * 6);
                const double lift = arm == 1 ? reach : 0.0;
                const double angle = (side == 0.0 ? 0.0 : -arm * swing * 0.5 * side) + lift * side * 1.3;
                const double along = y - 66;
                if (along >= 0 && along < 70) {
                    const double ax = shoulder_x + std::sin(angle) * along;
                    const double ay = 66 + std::cos(angle) * along;
                    if (std::abs(x - ax) < 6 && std::abs(y - ay) < 6)
                        return along > 60 ? c.skin : c.coat_dark;
                }
            }
            if (inside_ellipse(x, y, cx, kHeroFeetRow + 8, 40, 7)) return c.shadow;
            return kRleClear;
        });
}

HeroBlobSpec hero_blob(int model) {
    Palette palette;
    const HeroColours colours = hero_colours(palette, model);
    HeroBlobSpec spec;
    spec.palette = palette.colours();
    for (int heading = 0; heading < 8; ++heading) {
        auto frame = [&](double swing, double reach) {
            return write_indexed_rle_sprite(hero_picture(colours, heading, swing, reach));
        };
        // Actions 0 and 1: one-shot reaches (a short and a long one); 2 walking; 3 standing.
        for (double r : {0.3, 0.7, 1.0, 0.5})
            spec.frames[0][heading].push_back(frame(0.0, r));
        for (double r : {0.4, 0.9, 1.2, 0.9, 0.4})
            spec.frames[1][heading].push_back(frame(0.0, r));
        for (int i = 0; i < 8; ++i)
            spec.frames[2][heading].push_back(frame(std::sin(i * std::numbers::pi / 4.0), 0.0));
        spec.frames[3][heading].push_back(frame(0.0, 0.0));
    }
    return spec;
}

// ---- The quest -------------------------------------------------------------------------------------

// Scale of the hero whose top row is y, and the top row of a hero whose logical feet (220 rows at full
// size) stand on row `feet`, as the perspective table makes them.
double hero_scale(std::int32_t top) {
    if (top >= kHorizon) return 1.0;
    return 1.0 - (kHorizon - std::max(top, kNearRow)) * 0.01 / kDivisor;
}
std::int32_t hero_top_for_feet(std::int32_t feet) {
    for (std::int32_t top = 0; top < 600; ++top)
        if (top + static_cast<std::int32_t>(220 * hero_scale(top)) >= feet) return top;
    return 0;
}

// The zone-map bytes of one row: value 0 up to x0, `value` up to x1, 0 to the end.
void zone_runs(Bytes& map, std::int32_t x0, std::int32_t x1, std::uint8_t value) {
    auto run = [&](std::uint8_t v, std::int32_t length) {
        while (length > 0) {
            const std::int32_t part = std::min(length, 255);
            map.push_back(v);
            map.push_back(static_cast<std::uint8_t>(part));
            length -= part;
        }
    };
    run(0, x0);
    run(value, x1 - x0);
    map.push_back(0);
    map.push_back(0);
}

QuestSpec yard_quest() {
    QuestSpec quest;
    quest.grid_params = {kHorizon, kNearRow, kDivisor};
    quest.layers[0] = QuestLayerSpec{0, 0, 1, 3};  // the sky
    quest.layers[2] = QuestLayerSpec{0, 0, 0, 3};  // the yard, the walking layer

    WalkGridWriter grid(0);
    grid.Fill(kFloorFirstRow, kFloorFirstColumn, kFloorLastRow, kFloorLastColumn, 1);
    grid.Fill(45, 39, 51, 48, 0);  // the well
    grid.Fill(39, 66, 41, 67, 0);  // the bell frame's posts
    grid.Fill(39, 76, 41, 77, 0);
    quest.walk_grid = grid.bytes();

    quest.objects = {QuestObjectSpec{.resource = 2,
                                     .key = static_cast<std::int16_t>(kBellKey),
                                     .x = static_cast<std::int16_t>(kBellX),
                                     .y = static_cast<std::int16_t>(kBellY),
                                     .flags = 1,
                                     .layer = 2}};

    ScriptAssembler code;
    const std::uint32_t entry_at = code.at();
    code.show(static_cast<std::uint32_t>(kBellObject)).end();
    const std::uint32_t ring_at = code.at();
    code.set_flag(kRungFlag)
        .show(static_cast<std::uint32_t>(kBellObject))
        .start(static_cast<std::uint32_t>(kBellSwingResource))
        .start(static_cast<std::uint32_t>(kBellSoundResource))
        .end();
    quest.code = code.words();

    // The bell's rule names the corner of a hero standing with its feet on the centre of the place's cell.
    const std::int32_t feet_y = kBellPlaceRow * 9 + 4;
    const std::int32_t top = hero_top_for_feet(feet_y);
    const std::int32_t width = static_cast<std::int32_t>(165 * hero_scale(top));
    const std::int32_t feet_x = kBellPlaceColumn * 14 + 7;
    quest.entry_word = 0;
    quest.rules = {QuestRuleSpec{.target = static_cast<std::int32_t>(entry_at)},
                   QuestRuleSpec{.target = static_cast<std::int32_t>(ring_at),
                                 .x = static_cast<std::int16_t>(feet_x - width / 2),
                                 .y = static_cast<std::int16_t>(top),
                                 .heading = static_cast<std::int8_t>(kBellHeading)}};
    quest.interactions = {QuestInteractionSpec{kBellKey, 1, 1}};

    quest.zone_rows.assign(600, -1);
    zone_runs(quest.zone_map, kBellX, kBellX + kBellWidth, static_cast<std::uint8_t>(kBellKey));
    for (std::int32_t y = kBellY; y < kBellY + kBellHeight; ++y)
        quest.zone_rows[static_cast<std::size_t>(y)] = 0;
    return quest;
}

std::vector<ResEntry> yard_resources() {
    Palette palette;
    const YardColours colours = yard_colours(palette);
    const std::vector<std::uint16_t>& p = palette.colours();
    AnimStreamWriter swing;
    for (int i = 0; i < kBellFrames; ++i)
        swing.inline_frame(write_indexed_rle_sprite(bell_picture(colours, swing_angle(i))));
    swing.end(kBellFrames);
    return {
        res_entry(paletted_resource(p, write_indexed_rle_sprite(yard_picture(colours))), 3),
        res_entry(paletted_resource(p, write_indexed_rle_sprite(sky_picture(colours))), 3),
        res_entry(paletted_resource(p, write_indexed_rle_sprite(bell_picture(colours, 0.0))), 3),
        res_entry(paletted_resource(p, swing.bytes()), 1),
        res_entry(bell_sound(), 6),
    };
}

std::map<int, SoundsResEntry> sounds() {
    std::map<int, SoundsResEntry> entries;
    const double group_hz[] = {520.0, 660.0, 440.0, 780.0};
    for (int g = 0; g < 4; ++g)
        entries[g] = sounds_entry(soft_tone(0.15, group_hz[g], 0.3));
    for (int j = 0; j < 3; ++j)
        entries[ambient_sound_index(1, 1, j)] = sounds_entry(chirps(2 + j, 2200.0 + 300.0 * j));
    return entries;
}

// ---- Interface and menus ---------------------------------------------------------------------------

GraphResSpec graph_res() {
    const std::vector<std::uint16_t> palette = interface_palette_555();
    GraphResSpec spec;
    for (int k = 0; k < 15; ++k)
        spec.interface_blobs.push_back(interface_blob(k, palette));
    for (int i = 0; i < 2; ++i)
        add_graph_item(spec, static_cast<std::int16_t>(i + 1), Bytes(6, 0xAB), item_blob(i));
    spec.hero0 = write_hero_blob(hero_blob(0));
    spec.hero1 = write_hero_blob(hero_blob(1));
    return spec;
}

// A framed panel in the menu screens' style with fields: kind 0 a dark slot row, kind 1 a light button
// with a play mark, kind 2 one with a cross.
struct MenuField {
    Box box;
    int kind = 0;
};

Bytes menu_screen(int width, int height, std::array<int, 3> tint, const std::vector<MenuField>& fields) {
    Palette palette;
    const std::uint8_t frame = palette.ramp({60, 40, 25}, {150, 110, 70}, 6);
    const std::uint8_t back =
        palette.ramp({tint[0], tint[1], tint[2]}, {tint[0] / 2 + 20, tint[1] / 2 + 20, tint[2] / 2 + 20}, 16);
    const std::uint8_t light = palette.add(235, 225, 200);
    const std::uint8_t ink = palette.add(40, 32, 26);  // the slot rows, under the menu fonts' light letters
    const std::uint8_t edge = palette.add(120, 100, 70);
    const std::uint8_t go = palette.add(60, 150, 70);
    const std::uint8_t stop = palette.add(170, 50, 40);
    const RlePicture picture =
        rle_picture(width, height, [&](std::int32_t x, std::int32_t y) -> std::int32_t {
            const int border = std::min({x, y, width - 1 - x, height - 1 - y});
            if (border < 6) return frame + border;
            for (const MenuField& field : fields) {
                const Box& b = field.box;
                if (!b.has(x, y)) continue;
                if (x == b.x1 || y == b.y1 || x == b.x2 - 1 || y == b.y2 - 1) return edge;
                const int cx = (b.x1 + b.x2) / 2;
                const int cy = (b.y1 + b.y2) / 2;
                const int r = std::min(b.x2 - b.x1, b.y2 - b.y1) / 3;
                if (field.kind == 1 && x >= cx - r / 2 && x < cx + r &&
                    std::abs(y - cy) <= (cx + r - x) * 2 / 3)
                    return go;
                if (field.kind == 2 && std::abs(x - cx) < r && std::abs(y - cy) < r &&
                    (std::abs((x - cx) - (y - cy)) < 4 || std::abs((x - cx) + (y - cy)) < 4))
                    return stop;
                return field.kind == 0 ? ink : light;
            }
            return back + std::min(15, y * 16 / height);
        });
    return paletted_resource(palette.colours(), write_indexed_rle_sprite(picture));
}

// The first game draws the slot screens at (178, 0) with seven rows from x 278 to 518, the first at row
// 120, every 20 rows, 18 high; the exit panel at (290, 62) around its play (364-448, 220-301) and exit
// (364-448, 394-484) zones.
Bytes slot_screen(std::array<int, 3> tint) {
    std::vector<MenuField> rows;
    for (int r = 0; r < 7; ++r)
        rows.push_back(MenuField{Box{278 - 178 - 4, 120 + 20 * r - 1, 518 - 178 + 4, 120 + 20 * r + 19}});
    return menu_screen(444, 300, tint, rows);
}

Bytes exit_screen() {
    return menu_screen(220, 440, {90, 70, 50},
                       {MenuField{Box{364 - 290, 220 - 62, 449 - 290, 302 - 62}, 1},
                        MenuField{Box{364 - 290, 394 - 62, 449 - 290, 485 - 62}, 2}});
}

// ---- The executable -------------------------------------------------------------------------------

// A menu font for code page 866 characters 0x20-0xEF (the first font has room for 208 glyphs before the
// second), rasterised from DejaVu Sans at `pixel_size` in one colour (the font's pixels are either set or
// clear); blocks stand in for glyphs when the face is missing.
PeFont menu_font(int pixel_size, std::uint16_t colour) {
    PeFont font;
    font.first = 0x20;
    font.missing_advance = static_cast<std::uint16_t>(pixel_size / 3);
    const int height = pixel_size + pixel_size / 3;
    const int baseline = pixel_size;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    const bool have_face =
        FT_Init_FreeType(&library) == 0 &&
        FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face) == 0 &&
        FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size)) == 0;
    for (int code = 0x20; code <= 0xEF; ++code) {
        const std::string utf8 = vrlenk::Cp866ToUtf8(std::string(1, static_cast<char>(code)));
        const std::uint32_t cp = velkoran::decode_utf8(utf8, 0).code_point;
        if (code == 0x20) {
            font.glyphs.push_back(write_direct_rle_sprite(
                rle_picture(pixel_size / 3, height, [](std::int32_t, std::int32_t) { return kRleClear; })));
            continue;
        }
        if (have_face && cp != 0 && FT_Load_Char(face, cp, FT_LOAD_RENDER) == 0) {
            const FT_GlyphSlot g = face->glyph;
            const int advance = std::max(1, static_cast<int>(g->advance.x >> 6));
            const int left = g->bitmap_left;
            const int top = baseline - g->bitmap_top;
            const FT_Bitmap& bitmap = g->bitmap;
            font.glyphs.push_back(
                write_direct_rle_sprite(rle_picture(advance, height, [&](std::int32_t x, std::int32_t y) {
                    const int bx = x - left;
                    const int by = y - top;
                    if (bx < 0 || by < 0 || bx >= static_cast<int>(bitmap.width) ||
                        by >= static_cast<int>(bitmap.rows))
                        return kRleClear;
                    const unsigned char level = bitmap.buffer[by * bitmap.pitch + bx];
                    return level >= 110 ? static_cast<std::int32_t>(colour) : kRleClear;
                })));
            continue;
        }
        font.glyphs.push_back(
            write_direct_rle_sprite(rle_picture(pixel_size / 2, height, [&](std::int32_t x, std::int32_t y) {
                return (y > height / 4 && y < baseline && x > 0 && x < pixel_size / 2 - 1)
                           ? static_cast<std::int32_t>(colour)
                           : kRleClear;
            })));
    }
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
    return font;
}

Bytes executable() {
    PeSceneNames names;
    names[{1, 1}] = vrlenk::Utf8ToCp866(kSceneName).value_or("Yard");
    // Both fit the lists' 18-row lines: a glyph is a third taller than its pixel size.
    return write_menu_executable(kFont1Va, menu_font(12, rgb555(250, 236, 190)), kFont2Va,
                                 menu_font(13, rgb555(255, 255, 255)), kSceneNamesVa, names);
}

// ---- The intro -----------------------------------------------------------------------------------------

std::uint32_t intro_pixel(int frame, int x, int y) {
    // A dusk gradient, the bell rising into view and a light sweeping across.
    const int w = 320;
    const int h = 240;
    const int r = 30 + y * 60 / h;
    const int g = 30 + y * 40 / h;
    const int b = 70 + y * 80 / h;
    const double bell_y = 170.0 - frame * 3.0;
    const double dx = x - w / 2.0;
    const double dy = y - bell_y;
    if (dy >= 0 && dy < 60 && std::abs(dx) < 14 + dy * dy / 90.0) return 0xE8C060;
    const double sweep = std::abs(x - (frame * (w + 80) / kIntroFrames - 40));
    const int glow = sweep < 40 ? static_cast<int>(40 - sweep) : 0;
    return static_cast<std::uint32_t>(std::min(255, r + glow) << 16 | std::min(255, g + glow) << 8 |
                                      std::min(255, b + glow));
}

// The demo's videos: 320 by 240 at the intro's rate, with the picture given.
AviSpec dusk_video(int frames, AviPicture picture) {
    AviSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.fps = kIntroFps;
    spec.frames = frames;
    spec.video = AviVideoCodec::MsVideo1;
    spec.picture = std::move(picture);
    return spec;
}

// The cover the launcher shows on the demo's tile: the yard at dusk, and the bell under its beam.
Bytes cover_picture() {
    DemoCover cover;
    using Rgb = DemoCover::Rgb;
    const std::int32_t w = DemoCover::kWidth;
    const std::int32_t h = DemoCover::kHeight;
    cover.gradient(0, h * 2 / 3, Rgb{28, 30, 74}, Rgb{214, 120, 88});
    cover.gradient(h * 2 / 3, h, Rgb{46, 74, 48}, Rgb{22, 38, 26});
    cover.ellipse(w * 0.78, h * 0.18, 22, 22, Rgb{250, 240, 210});                 // the moon
    cover.rect(w / 2 - 120, h / 4 - 12, w / 2 + 120, h / 4 + 8, Rgb{70, 44, 28});  // the beam
    cover.rect(w / 2 - 110, h / 4 + 8, w / 2 - 96, h * 2 / 3 + 40, Rgb{70, 44, 28});
    cover.rect(w / 2 + 96, h / 4 + 8, w / 2 + 110, h * 2 / 3 + 40, Rgb{70, 44, 28});
    cover.rect(w / 2 - 3, h / 4 + 8, w / 2 + 3, h / 4 + 40, Rgb{40, 40, 40});  // the rope
    // The bell: a dome over a flared mouth, its tongue below.
    const Rgb bronze{214, 160, 56};
    cover.ellipse(w / 2.0, h * 0.38, 48, 56, bronze);
    cover.rect(w / 2 - 48, static_cast<std::int32_t>(h * 0.38), w / 2 + 48,
               static_cast<std::int32_t>(h * 0.46), bronze);
    cover.ellipse(w / 2.0, h * 0.46, 62, 12, bronze);
    cover.ellipse(w / 2.0, h * 0.49, 9, 9, Rgb{120, 84, 30});
    cover.ellipse(w / 2.0 - 18, h * 0.34, 10, 22, Rgb{255, 226, 150}, 0.6);  // its shine
    return cover.png();
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes, std::string* error) {
    if (disk::write_all(path, bytes.data(), bytes.size())) return true;
    if (error != nullptr) *error = "cannot write " + path.string();
    return false;
}

}  // namespace

bool write_demo_game(const std::filesystem::path& dir, std::string* error) {
    if (!demo_folder_is_ours_or_empty(dir, kMarkerFile, "vrlenk-demo", error)) return false;
    std::error_code ec;
    std::filesystem::create_directories(dir / "AVI", ec);
    if (ec) {
        if (error != nullptr) *error = "cannot create " + (dir / "AVI").string() + ": " + ec.message();
        return false;
    }
    const GraphResSpec graph = graph_res();
    static constexpr std::string_view kMarkerText =
        "Made by vrlenk-demo: a small game for the Vorlenk family.\n"
        "Play it with: velkoran --game-dir <this folder>\n";
    const bool files_written =
        write_file(dir / kMarkerFile, Bytes(kMarkerText.begin(), kMarkerText.end()), error) &&
        write_file(dir / "vrlenk.exe", executable(), error) &&
        write_file(dir / "GRAPH.RES", write_graph_res(graph), error) &&
        write_file(dir / "EXIT.RES", write_menu_screen(exit_screen()), error) &&
        write_file(dir / "SAVE.RES", write_menu_screen(slot_screen({60, 80, 110})), error) &&
        write_file(dir / "LOAD.RES", write_menu_screen(slot_screen({60, 100, 70})), error) &&
        write_file(dir / "SOUNDS.RES", write_sounds_res(sounds()), error) &&
        write_file(dir / "SC1_.RES", write_scene_res(yard_resources()), error) &&
        write_file(dir / "SC1_1.QST", write_quest_file(yard_quest()), error) &&
        write_file(dir / kCoverFile, cover_picture(), error);
    if (!files_written) return false;

    AviSpec intro = dusk_video(kIntroFrames, intro_pixel);
    intro.audio = AviAudioCodec::PcmS16;
    intro.audio_rate = 22050;
    const int audio_frames = 22050 * kIntroFrames / kIntroFps;
    intro.audio_samples.resize(static_cast<std::size_t>(audio_frames));
    for (int i = 0; i < audio_frames; ++i)
        intro.audio_samples[static_cast<std::size_t>(i)] =
            static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * kIntroToneHz * i / 22050.0));
    // The game shows each chapter's video as the chapter begins: chapter 1's is the intro's last frames
    // backwards, silent.
    const AviSpec chapter = dusk_video(
        kChapterFrames, [](int frame, int x, int y) { return intro_pixel(kIntroFrames - 1 - frame, x, y); });
    const auto write_video = [&](const char* name, const AviSpec& spec) {
        if (write_avi(dir / "AVI" / name, spec)) return true;
        if (error != nullptr) *error = "cannot write " + (dir / "AVI" / name).string();
        return false;
    };
    return write_video("INTRO.AVI", intro) && write_video("LEVEL1.AVI", chapter);
}

}  // namespace velkoran::test::vrlenk_demo
