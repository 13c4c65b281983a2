// Opens a window through the graphics backend, shows a test pattern with a toast, and answers the
// F8-F11 switches. With --screenshot FILE it reads the first presented frame back, writes it as a BMP
// file and quits.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/graphics/screenshot.h"
#include "backends/graphics/sdl_graphics_backend.h"
#include "backends/input/sdl_input_backend.h"
#include "platform/log.h"

namespace {

using velkoran::color_word;

// Window and frame size. draw_pattern fills exactly kWidth pixels in each of kHeight rows, so the
// frame must be ensured at this size before it is drawn.
constexpr int kWidth = 800;
constexpr int kHeight = 600;

// The usage text goes to stderr even for --help.
void print_usage() {
    std::fprintf(
        stderr,
        "usage: velkoran-demo-window [--renderer NAME] [--seconds N] [--screenshot FILE.bmp]\n"
        "  --renderer NAME     auto (default), hardware, software or an SDL render driver\n"
        "  --seconds N         quit after N seconds (default: when the window is closed or on Escape)\n"
        "  --screenshot FILE   write the first frame, toast included, to FILE and quit\n"
        "                      (reads the window back after presenting it, so the renderer\n"
        "                      defaults to software here)\n"
        "keys: F8 exclusive fullscreen, F9 filter, F10 integer scale, F11 desktop fullscreen\n");
}

// Frame pixels are ARGB words: blue in the low byte.
constexpr std::uint32_t argb(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
    // Alpha is always opaque; for example, argb(255, 0, 0) is 0xffff0000. Each channel must be at
    // most 255, or it spills into the next one.
    return 0xff000000u | (red << 16) | (green << 8) | blue;
}

// Colour bars over the top half, a grey ramp, a fine checkerboard (shows the scaling filter) and a grid
// every 50 pixels.
void draw_pattern(std::uint8_t* pixels, int pitch) {
    const std::uint32_t bars[] = {argb(255, 255, 255), argb(255, 255, 0), argb(0, 255, 255), argb(0, 255, 0),
                                  argb(255, 0, 255),   argb(255, 0, 0),   argb(0, 0, 255),   argb(0, 0, 0)};
    for (int y = 0; y < kHeight; ++y) {
        // Rows start pitch bytes apart, and pitch can exceed kWidth * 4, so each row is found from
        // pitch rather than from the width; the offset is computed as ptrdiff_t.
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * pitch);
        for (int x = 0; x < kWidth; ++x) {
            std::uint32_t value;
            if (y < kHeight / 2) {
                // x * 8 / kWidth maps 0..799 onto the eight bars: x = 100 gives 1 (yellow), and x
                // = 799 gives 7 (black).
                value = bars[x * 8 / kWidth];
            } else if (y < kHeight * 3 / 4) {
                // The ramp runs from 0 at x = 0 to 255 at x = 799; x = 400 gives 102000 / 799,
                // which is 127.
                const auto grey = static_cast<std::uint32_t>(x * 255 / (kWidth - 1));
                value = argb(grey, grey, grey);
            } else {
                // The left half alternates every pixel and the right half alternates in 4-pixel
                // squares. For example, x = 5, y = 2 gives 5 ^ 2 = 7, which is odd, so the pixel
                // is white.
                value = ((x ^ y) & 1) != 0 ? argb(255, 255, 255) : argb(0, 0, 0);
                if (x >= kWidth / 2)
                    value = (((x / 4) ^ (y / 4)) & 1) != 0 ? argb(230, 120, 20) : argb(20, 40, 90);
            }
            // The grid is applied last, so it overrides every band at x and y = 0, 50, ..., 750.
            if (x % 50 == 0 || y % 50 == 0) value = argb(128, 128, 128);
            row[x] = value;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* renderer = nullptr;
    const char* screenshot = nullptr;
    double seconds = 0.0;
    // An option at the end with no value falls into the else branch, as does any unknown argument:
    // usage is printed and the program exits 1, or 0 for --help and -h.
    for (int i = 1; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (std::strcmp(argv[i], "--renderer") == 0 && has_value) {
            renderer = argv[++i];
        } else if (std::strcmp(argv[i], "--screenshot") == 0 && has_value) {
            screenshot = argv[++i];
        } else if (std::strcmp(argv[i], "--seconds") == 0 && has_value) {
            // atof gives 0 for text that is not a number, and 0 means no time limit.
            seconds = std::atof(argv[++i]);
        } else {
            print_usage();
            return std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0 ? 0 : 1;
        }
    }
    // A screenshot reads the window back after presenting it, so it defaults to the software
    // renderer unless --renderer names another.
    if (screenshot != nullptr && renderer == nullptr) renderer = "software";

    velkoran::SdlGraphicsBackend graphics;
    velkoran::SdlInputBackend input(&graphics);
    if (!graphics.create_window("Velkoran demo window", kWidth, kHeight, renderer)) return 1;

    // The pattern is drawn into the frame only once, before the loop; each iteration just redraws
    // that frame, and only the overlays change.
    graphics.ensure_frame(kWidth, kHeight);
    void* frame = nullptr;
    int pitch = 0;
    // Locking yields the pixel pointer and the row pitch, and the frame is unlocked again before
    // the loop draws it.
    if (!graphics.lock_frame(&frame, &pitch)) {
        velkoran::log(velkoran::LogLevel::Error, "%s", "demo-window: the frame cannot be locked");
        return 1;
    }
    draw_pattern(static_cast<std::uint8_t*>(frame), pitch);
    graphics.unlock_frame();
    graphics.show_toast("Velkoran: test pattern 800x600");

    const std::uint64_t start_ms = input.ticks_ms();
    for (std::uint64_t tick = 0;; ++tick) {
        velkoran::InputEvent event;
        // All pending events are drained before each frame is drawn. Quit or Escape ends the
        // program with 0, and Space shows the toast again.
        while (input.poll(&event)) {
            if (event.type == velkoran::InputEventType::Quit) return 0;
            if (event.type == velkoran::InputEventType::KeyDown && event.key == velkoran::Key::Escape)
                return 0;
            if (event.type == velkoran::InputEventType::KeyDown && event.key == velkoran::Key::Space) {
                graphics.show_toast("Velkoran: test pattern 800x600");
            }
        }

        // Order matters: the clear comes first, then the frame, then the overlays on top of it,
        // and present comes last.
        graphics.clear(color_word(0, 0, 0));
        graphics.draw_frame();
        // Overlay shapes: a frame around the canvas and a square that moves so frames can be told apart.
        graphics.set_draw_blend(velkoran::BlendMode::Blend);
        graphics.set_draw_color(color_word(255, 60, 60));
        graphics.draw_rect(velkoran::Rect{0, 0, kWidth, kHeight});
        graphics.draw_line(0, 0, kWidth - 1, kHeight - 1);
        // An alpha of 160 under the Blend mode set above leaves the square see-through.
        graphics.set_draw_color(color_word(255, 255, 255, 160));
        // The square's x cycles from 40 to 716 in steps of 4 and returns to 40 at tick 170 (680 %
        // 680 = 0), so its right edge stays at or below 756.
        graphics.fill_rect(velkoran::Rect{static_cast<int>(40 + (tick * 4) % 680), 320, 40, 40});
        graphics.present();

        // The screenshot is taken after the first present, tick 0. It uses output_size, which
        // gives the size actually rendered and need not be 800x600.
        if (screenshot != nullptr) {
            int width = 0;
            int height = 0;
            graphics.output_size(&width, &height);
            std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                              static_cast<std::size_t>(height));
            // A pitch of width * 4 bytes matches this tightly packed buffer of 32-bit words. A
            // zero size or a failed read logs the error and exits with 1.
            if (width <= 0 || height <= 0 || !graphics.read_pixels(nullptr, pixels.data(), width * 4)) {
                velkoran::log(velkoran::LogLevel::Error, "%s",
                              "demo-window: this renderer cannot read the window back");
                return 1;
            }
            if (!velkoran::save_screenshot_bmp(screenshot, pixels.data(), width, height, width * 4)) return 1;
            std::fprintf(stderr, "demo-window: wrote %s (%dx%d)\n", screenshot, width, height);
            return 0;
        }
        // The limit is compared in milliseconds; for example, --seconds 2.5 ends the program once
        // 2500 ms have passed.
        if (seconds > 0.0 && static_cast<double>(input.ticks_ms() - start_ms) >= seconds * 1000.0) return 0;
        // The square moves 4 pixels per iteration, not per unit of time, so its speed follows this
        // wait.
        input.wait(16);
    }
}
