// The second family's whole frame through the scene renderer: four layers (a direct-colour sky, drifting
// clouds, the walking layer scrolled 200 pixels and a foreground), 30 objects on three layers (some direct
// colour, some drawn scaled, each indexed one hit-tested), the hero scaled by perspective, the panel with
// five items, the action panel and the cursor; against a plain memcpy that moves as many bytes as the frame
// reads and writes (target: at most 10 times the memcpy). The ratio is printed after the runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <vector>

#include "engines/vrlenk/data/hero_model.h"
#include "engines/vrlenk/data/interface_sprites.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/render/panel_drawing.h"
#include "engines/vrlenk/render/scene_renderer.h"
#include "engines/vrlenk/render/scroll_state.h"
#include "format_writers/rle_sprite_writer.h"
#include "format_writers/vrlenk_graph_res_writer.h"
#include "format_writers/vrlenk_interface_pictures.h"
#include "memcpy_baseline.h"
#include "support/memory_file_system.h"
#include "thread_cpu_clock.h"

namespace {

using velkoran::test::kRleClear;
using velkoran::test::RlePicture;

// Thirty objects, spread over layers 1 to 3 by i % 3, so ten per layer; the count is also printed
// in the closing report.
constexpr int kObjects = 30;
// Bottom row of the scene area while the panel is shown; it bounds the kScene clip and the visible
// rows of scaled figures.
constexpr std::int32_t kSceneBottom = vrlenk::kSceneBottomWithPanel;

// What one frame moves: pixel bytes read out of sprites and buffers, pixel bytes written to the frame.
struct Traffic {
    // Both totals are built once in the Frame constructor, multiplied by iterations for
    // SetBytesProcessed, and handed unchanged to the memcpy baseline.
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
};

// Opaque pixels of the picture drawn at (x, y) that land inside the clip.
std::uint64_t VisibleOpaque(const RlePicture& picture, std::int32_t x, std::int32_t y,
                            const vrlenk::ClipRect& clip) {
    // Clip bounds are inclusive on every side; for example a 3x2 picture at x = -1 with clip.x0 =
    // 0 loses its first column and counts at most 4 pixels.
    std::uint64_t n = 0;
    for (std::int32_t row = 0; row < picture.height; ++row) {
        // A row outside the clip is skipped whole, so its columns are never tested.
        if (y + row < clip.y0 || y + row > clip.y1) continue;
        for (std::int32_t column = 0; column < picture.width; ++column)
            n += picture.at(column, row) != kRleClear && x + column >= clip.x0 && x + column <= clip.x1;
    }
    return n;
}

// Shapes with runs as painted pictures have them: an ellipse of runs of 2 to 24 pixels of one value.
RlePicture Figure(int w, int h, std::mt19937& random, std::int32_t value_limit) {
    // Pixels are pushed row by row, w * h entries in all; the run counter resets on each row, so
    // no run crosses a row.
    RlePicture picture{w, h, {}};
    for (int y = 0; y < h; ++y) {
        int run_left = 0;
        std::int32_t value = 1;
        for (int x = 0; x < w; ++x) {
            // The pixel centre is scaled so the ellipse spans -1 to 1; with w = 40 and x = 0, dx =
            // (0.5 - 20) / 20 = -0.975.
            const double dx = (x + 0.5 - w / 2.0) / (w / 2.0);
            const double dy = (y + 0.5 - h / 2.0) / (h / 2.0);
            if (dx * dx + dy * dy > 1.0) {
                picture.pixels.push_back(kRleClear);
                continue;
            }
            if (run_left == 0) {
                // 2 plus 0 to 22 gives runs of 2 to 24 pixels; values fall in 0 to value_limit -
                // 1.
                run_left = 2 + static_cast<int>(random() % 23);
                value = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(value_limit));
            }
            --run_left;
            picture.pixels.push_back(value);
        }
    }
    return picture;
}

// A band whose top edge waves, opaque below it, in runs of one value.
RlePicture Band(int w, int h, int top, std::mt19937& random, std::int32_t value_limit) {
    // Rows above top + 25 * sin(x / 60) are clear; with top = -100 the edge never rises above -75,
    // so the sky is opaque everywhere.
    RlePicture picture{w, h, {}};
    for (int y = 0; y < h; ++y) {
        int run_left = 0;
        std::int32_t value = 1;
        for (int x = 0; x < w; ++x) {
            if (y < top + 25 * std::sin(x / 60.0)) {
                picture.pixels.push_back(kRleClear);
                continue;
            }
            if (run_left == 0) {
                // Runs here are 4 to 43 pixels long.
                run_left = 4 + static_cast<int>(random() % 40);
                value = static_cast<std::int32_t>(random() % static_cast<std::uint32_t>(value_limit));
            }
            --run_left;
            picture.pixels.push_back(value);
        }
    }
    return picture;
}

// Builds the scene once, with a fixed seed, and tallies the bytes a render of it moves; Set then
// points a renderer at the same data.
class Frame {
  public:
    Frame() {
        // A fixed seed gives every run the same pictures, positions and traffic totals, so the
        // figures can be compared across runs.
        std::mt19937 random(20260213);
        for (std::size_t i = 0; i < palette_.colours.size(); ++i)
            palette_.colours[i] = static_cast<std::uint16_t>(random());
        palette_.count = 256;

        // Layers: sky (direct), clouds (drifting), the walking layer, the foreground.
        const RlePicture sky = Band(800, 600, -100, random, 65536);
        const RlePicture clouds = Figure(700, 180, random, 256);
        const RlePicture ground = Band(1400, 600, 260, random, 256);
        const RlePicture front = Band(1600, 200, 120, random, 256);
        // Arguments are layer index, picture, direct colour, factor, drift period and y; only
        // layer 1 drifts.
        AddLayer(0, sky, true, 0.0f, 0, 0);
        AddLayer(1, clouds, false, 0.3f, 2, 20);
        AddLayer(2, ground, false, 1.0f, 0, 0);
        AddLayer(3, front, false, 1.2f, 0, 400);
        vrlenk::ScrollState scroll;
        // The least offset follows from the 1400-pixel width of the walking layer.
        scroll.minimum_offset = vrlenk::kFrameWidth - 1400;
        scroll.offset = -200;
        // The layer x positions read in the loop below come from these two calls, so the
        // accounting has to run after them.
        scroll.PlaceLayers(layers_);
        scroll.Update(layers_, 400, 0, true);
        for (std::size_t i = 0; i < layers_.size(); ++i) {
            const vrlenk::SceneLayer& layer = layers_[i];
            // The direct sky reads two bytes per pixel; the palette layers read one.
            Account(pictures_[i], layer.x, layer.y, kScene, i == 0 ? 2 : 1);
            // A drifting layer that ends at or before column 799 is counted a second time, placed
            // right after itself.
            if (layer.drift_period != 0 && layer.x + layer.width <= 799)
                Account(pictures_[i], layer.x + layer.width, layer.y, kScene, 1);
        }

        // Objects: 40 to 150 pixels, every fifth direct colour, every seventh drawn at 3/4 size.
        objects_.reserve(kObjects);
        for (int i = 0; i < kObjects; ++i) {
            // Sides run from 40 to 150 pixels.
            const int w = 40 + static_cast<int>(random() % 111);
            const int h = 40 + static_cast<int>(random() % 111);
            // Direct objects are i = 4, 9, 14, 19, 24, 29 and scaled ones are i = 3, 10, 17, 24,
            // so object 24 is both.
            const bool direct = i % 5 == 4;
            const bool scaled = i % 7 == 3;
            const RlePicture picture = Figure(w, h, random, direct ? 65536 : 256);
            vrlenk::Object object;
            object.frame = Keep(picture, direct);
            object.palette = palette_;
            // Integer 3/4: a side of 150 becomes 112.
            object.width = static_cast<std::uint16_t>(scaled ? w * 3 / 4 : w);
            object.height = static_cast<std::uint16_t>(scaled ? h * 3 / 4 : h);
            object.layer = static_cast<std::int8_t>(1 + i % 3);
            // x is kept relative to its layer, so the screen x worked out below is the drawn value
            // 0 to 699.
            object.x = static_cast<std::int16_t>(static_cast<int>(random() % 700) - layers_[object.layer].x);
            object.y = static_cast<std::int16_t>(random() % 400);
            // The low value 4 or 3 follows the same direct/palette split as a layer's enabled
            // field.
            object.flags = static_cast<std::uint8_t>(vrlenk::kObjectActive | (direct ? 4 : 3) |
                                                     (scaled ? vrlenk::kObjectPerspective : 0));
            const std::int32_t screen_x = layers_[object.layer].x + object.x;
            // AccountScaled reads bytes_.back(), which is this object's sprite only because Keep
            // pushed it just above.
            if (scaled) {
                AccountScaled(picture, object.width, object.height, screen_x, object.y);
            } else {
                Account(picture, screen_x, object.y, kScene, direct ? 2 : 1);
            }
            objects_.push_back(object);
        }

        // The hero at perspective scale 0.75.
        perspective_.Build(500, 0, 10);
        const RlePicture hero = Figure(165, 249, random, 256);
        hero_.frame = Keep(hero, false);
        hero_.palette = palette_.View();
        hero_.x = 500;
        hero_.top = 250;
        // The drawn height and the accounted width both come from the perspective table at row
        // 250, which matches hero_.top.
        hero_.drawn_height = perspective_.Height()[250];
        hero_.flags = vrlenk::kHeroFrameVisible;
        // 0.75 * 249 = 186.75, truncated to 186 rows; bytes_.back() is the hero's sprite from Keep
        // above.
        AccountScaled(hero, perspective_.Width()[250], static_cast<std::int32_t>(0.75 * 249), 300, 250);

        // The panel, its five items and the action panel; the cursor.
        const std::vector<std::uint8_t> graph =
            velkoran::test::write_graph_res(velkoran::test::interface_graph_res());
        velkoran::test::MemoryFileSystem files;
        files.write_all("/GRAPH.RES", graph.data(), graph.size());
        // The interface sprites are loaded from an archive that is written in memory, so no disk
        // is touched.
        vrlenk::LoadInterfaceSprites(files, "/GRAPH.RES", 16, 10, sprites_);
        // Every item is marked carried.
        states_.assign(velkoran::test::kInterfacePictureItems, vrlenk::kItemCarried);
        vrlenk::PanelState panel;
        vrlenk::DrawList list;
        // The panel is queued into a local list only to count its items; Render queues it again
        // through the hooks in Set with the same arguments, so the two match.
        vrlenk::QueuePanel(list, sprites_, states_, panel, 5, velkoran::test::kFirstGamePanelPositions);
        vrlenk::QueueActionPanel(list, sprites_.Fixed(vrlenk::FixedSprite::ActionPanel),
                                 sprites_.Fixed(vrlenk::FixedSprite::ActionPanelSecond), ActionPanel());
        for (const vrlenk::DrawItem& item : list.Items())
            AccountSprite(item.sprite, item.x, item.y, item.clip);
        // Counted at 400, 300, the cursor position that Set gives the renderer.
        AccountSprite(sprites_.Fixed(vrlenk::FixedSprite::Pointer).sprite, 400, 300, kFrame);
        // Two bytes per pixel over a square of kCursorSide pixels.
        const std::uint64_t cursor_bytes = 2 * vrlenk::kCursorSide * vrlenk::kCursorSide;
        traffic_.read_bytes += 2 * cursor_bytes;  // the old background put back, the new one saved
        traffic_.written_bytes += 2 * cursor_bytes;
    }

    // hero and perspective are pointers into this Frame, so the Frame must outlive the renderer;
    // the static instance from frame() does.
    void Set(vrlenk::SceneRenderer& renderer) {
        renderer.objects = objects_;
        renderer.layers = layers_;
        renderer.hero = &hero_;
        renderer.perspective = &perspective_;
        renderer.cursor_x = 400;
        renderer.cursor_y = 300;
        renderer.panel_shown = true;
        renderer.cursor_sprite = sprites_.Fixed(vrlenk::FixedSprite::Pointer).sprite;
        renderer.cursor_palette = sprites_.Fixed(vrlenk::FixedSprite::Pointer).palette;
        // Each render queues the panel from the member panel_ and states_ through this hook.
        renderer.overlay_hook = [this](vrlenk::DrawList& list) {
            vrlenk::QueuePanel(list, sprites_, states_, panel_, 5, velkoran::test::kFirstGamePanelPositions);
        };
        renderer.sprite_hook = [this](vrlenk::DrawList& list) {
            vrlenk::QueueActionPanel(list, sprites_.Fixed(vrlenk::FixedSprite::ActionPanel),
                                     sprites_.Fixed(vrlenk::FixedSprite::ActionPanelSecond), ActionPanel());
        };
    }

    const Traffic& traffic() const { return traffic_; }

  private:
    // Inclusive clip rectangles: the scene stops at kSceneBottom, the whole frame at its last row.
    static constexpr vrlenk::ClipRect kScene{0, 0, vrlenk::kFrameWidth - 1, kSceneBottom};
    static constexpr vrlenk::ClipRect kFrame{0, 0, vrlenk::kFrameWidth - 1, vrlenk::kFrameHeight - 1};

    static vrlenk::ActionPanel ActionPanel() { return {true, 1, 470, 150}; }

    // bytes_ is a deque, so push_back leaves earlier sprite bytes at the same address for the
    // Frame's life.
    vrlenk::RleSprite Keep(const RlePicture& picture, bool direct) {
        bytes_.push_back(velkoran::test::write_rle_sprite(picture, direct));
        return vrlenk::ParseRleSprite(bytes_.back());
    }

    // pictures_ is indexed like layers_, which holds only while layers are added in order 0 to 3.
    void AddLayer(std::size_t i, const RlePicture& picture, bool direct, float factor, std::int32_t drift,
                  std::int32_t y) {
        vrlenk::SceneLayer& layer = layers_[i];
        layer.sprite = Keep(picture, direct);
        layer.palette = palette_;
        layer.enabled = direct ? 4 : 3;
        layer.factor = factor;
        layer.drift_period = drift;
        layer.width = picture.width;
        layer.y = y;
        pictures_.push_back(picture);
    }

    // A drawn sprite reads its visible pixels' bytes and writes two bytes per visible pixel.
    void Account(const RlePicture& picture, std::int32_t x, std::int32_t y, const vrlenk::ClipRect& clip,
                 int bytes_per_pixel) {
        // For example 1000 visible direct-colour pixels add 2000 bytes read and 2000 written.
        const std::uint64_t n = VisibleOpaque(picture, x, y, clip);
        traffic_.read_bytes += n * static_cast<std::uint64_t>(bytes_per_pixel);
        traffic_.written_bytes += 2 * n;
    }
    // A scaled figure: the source is read whole, the result written and then drawn.
    void AccountScaled(const RlePicture& picture, std::int32_t w, std::int32_t h, std::int32_t x,
                       std::int32_t y) {
        // The whole encoded sprite counts as read; the caller must have just kept this figure so
        // that bytes_.back() is its sprite.
        traffic_.read_bytes += bytes_.back().size();
        // The scaled area over the source area; 100x100 drawn at 75x75 gives 0.5625.
        const double share = double(w) * h / (double(picture.width) * picture.height);
        const auto scaled =
            static_cast<std::uint64_t>(static_cast<double>(VisibleOpaque(picture, 0, 0, kFrame)) * share);
        traffic_.written_bytes += scaled;
        // Rows from y down to kSceneBottom inclusive, and never below zero.
        const double visible_rows = std::max(0, std::min(h, kSceneBottom + 1 - y));
        // Columns are cut at the frame's right edge and, for a negative x, at its left edge.
        const double visible_cols = std::max(0, std::min(w, vrlenk::kFrameWidth - x) - std::max(0, -x));
        const auto drawn =
            static_cast<std::uint64_t>(static_cast<double>(scaled) * (visible_rows / h) * (visible_cols / w));
        traffic_.read_bytes += drawn;
        traffic_.written_bytes += 2 * drawn;
    }
    // The interface sprites come from their file: their opaque pixels are counted off the sprite itself.
    void AccountSprite(const vrlenk::RleSprite& sprite, std::int32_t x, std::int32_t y,
                       const vrlenk::ClipRect& clip) {
        // The sprite is drawn into a blank scratch frame, and every pixel left non-zero is counted
        // as drawn.
        std::vector<std::uint16_t> frame(std::size_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight, 0);
        vrlenk::Canvas canvas;
        canvas.SetTarget(frame.data(), vrlenk::kFramePitchBytes, vrlenk::kFrameWidth, vrlenk::kFrameHeight);
        canvas.SetClip(clip);
        // Every palette entry is 0xFFFF, so any drawn pixel is non-zero whatever its index.
        const std::vector<std::uint16_t> white(256, 0xFFFF);
        canvas.DrawRle(sprite, white, x, y);
        std::uint64_t n = 0;
        for (const std::uint16_t v : frame)
            n += v != 0;
        traffic_.read_bytes += n;
        traffic_.written_bytes += 2 * n;
    }

    vrlenk::HeldPalette palette_;
    std::deque<std::vector<std::uint8_t>> bytes_;
    std::vector<RlePicture> pictures_;
    vrlenk::SceneLayers layers_{};
    std::vector<vrlenk::Object> objects_;
    vrlenk::PerspectiveTable perspective_;
    vrlenk::HeroFrame hero_;
    vrlenk::InterfaceSprites sprites_;
    std::vector<std::uint8_t> states_;
    vrlenk::PanelState panel_;
    Traffic traffic_;
};

// Built on first use and shared by both benchmarks and main; if neither benchmark runs, main's
// call builds it.
Frame& frame() {
    static Frame instance;
    return instance;
}

// Stays 0 when its benchmark is filtered out, and main then skips the ratio.
double g_render_ns = 0;
double g_memcpy_ns = 0;

void BM_RenderScene(benchmark::State& state) {
    Frame& f = frame();
    std::vector<std::uint16_t> pixels(std::size_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight);
    vrlenk::Canvas canvas;
    vrlenk::SceneRenderer renderer;
    f.Set(renderer);
    canvas.SetTarget(pixels.data(), vrlenk::kFramePitchBytes, vrlenk::kFrameWidth, vrlenk::kFrameHeight);
    renderer.Render(canvas, 1);  // the first frame grows the buckets and the scaler's buffers
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        // The target is set again on each pass, as before the first render.
        canvas.SetTarget(pixels.data(), vrlenk::kFramePitchBytes, vrlenk::kFrameWidth, vrlenk::kFrameHeight);
        renderer.Render(canvas, 1);
        // Keeps the frame writes from being optimised away.
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    g_render_ns = elapsed_ns(start, state);
    const Traffic& t = f.traffic();
    // Bytes per frame times iterations, the same traffic the memcpy baseline copies.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(t.read_bytes + t.written_bytes));
}
BENCHMARK(BM_RenderScene)->Unit(benchmark::kMicrosecond);

// memcpy of the frame's traffic.
void BM_MemcpyRenderTraffic(benchmark::State& state) {
    const Traffic& t = frame().traffic();
    // Given the same read and written totals, plus the frame's size in bytes at two bytes per
    // pixel.
    g_memcpy_ns = run_memcpy_of_traffic(state, t.read_bytes, t.written_bytes,
                                        std::size_t{vrlenk::kFrameWidth} * vrlenk::kFrameHeight * 2);
}
BENCHMARK(BM_MemcpyRenderTraffic)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Exits with 1 on an argument that the benchmark library does not know.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const Traffic& t = frame().traffic();
    // The ratio is printed only when both benchmarks ran.
    if (g_render_ns > 0 && g_memcpy_ns > 0) {
        std::printf(
            "\nscene render / memcpy of the same traffic (4 layers, %d objects, scaled hero, panel, cursor): "
            "render %.1f us, memcpy %.1f us (%.2f MB read + %.2f MB written), ratio %.2f (target <= 10)\n",
            kObjects, g_render_ns / 1000.0, g_memcpy_ns / 1000.0, static_cast<double>(t.read_bytes) / 1e6,
            static_cast<double>(t.written_bytes) / 1e6, g_render_ns / g_memcpy_ns);
    }
    return 0;
}
