#pragma once

// What the fuzz target for the second family's run-length sprites does with one input. The fuzzer and the
// corpus replay in the regular suite both call it. Header-only: whoever includes it links
// velkoran_vrlenk_gfx.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engines/vrlenk/gfx/canvas.h"
#include "engines/vrlenk/gfx/sprite_scaler.h"
#include "support/guarded_frame16.h"

namespace velkoran::test {

// Input: a serialised sprite. It is drawn indexed (through a short and a full palette) and in direct
// colour at places that cut every edge of a small guarded frame, hit-tested, scaled and drawn again, and
// used as the glyph of a font. A write outside the frame aborts, so the fuzzer reports it.
inline void fuzz_rle_sprite(const std::uint8_t* data, std::size_t size) {
    const vrlenk::RleSprite sprite = vrlenk::ParseRleSprite(data, size);
    GuardedFrame16 frame(64, 48, 0x1234);
    vrlenk::Canvas canvas;
    canvas.SetTarget(frame.pixels(), frame.pitch_bytes(), frame.width(), frame.height());
    std::vector<std::uint16_t> full(256);
    for (std::size_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<std::uint16_t>(i * 257);
    const std::vector<std::uint16_t> short_palette(16, 0xFFFF);
    const int w = sprite.width;
    const int h = sprite.height;
    const int places[][2] = {{0, 0}, {-w / 2, -h / 2}, {64 - w / 2, 48 - h / 2}, {-w + 1, 47}, {63, -h + 1}};
    for (const auto& place : places) {
        canvas.SetClip(-10, -10, 100, 100);
        canvas.DrawRle(sprite, full, place[0], place[1]);
        canvas.DrawRle(sprite, short_palette, place[0], place[1]);
        canvas.DrawRleDirect(sprite, place[0], place[1]);
        canvas.SetClip(5, 5, 40, 30);
        canvas.DrawRleDirect(sprite, place[0], place[1]);
        for (int k = 0; k < 8; ++k) {
            canvas.SetHitPoint(place[0] + k * 5, place[1] + k * 3);
            (void)canvas.HitTestRle(sprite, place[0], place[1]);
        }
    }
    const int sizes[][2] = {{w * 3 / 2 + 1, h / 2 + 1}, {w / 3 + 1, h * 2 + 1}, {70, 50}};
    for (const auto& scale : sizes) {
        const vrlenk::RleSprite scaled = vrlenk::ScaleRleSprite(canvas, sprite, scale[0], scale[1]);
        canvas.SetClip(0, 0, 63, 47);
        canvas.DrawRle(scaled, full, -3, -2);
        canvas.SetHitPoint(10, 10);
        (void)canvas.HitTestRle(scaled, 0, 0);
    }
    const vrlenk::BitmapFont font{'a', 3, {sprite, sprite}};
    canvas.SetClip(0, 0, 63, 47);
    canvas.DrawText(font, "abcab\xff", -5, 20);
    if (frame.damaged_guards() != 0) std::abort();
}

}  // namespace velkoran::test
