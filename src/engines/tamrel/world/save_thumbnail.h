#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "platform/file_system.h"

// The save thumbnail: a quarter-size copy of a composed frame with the local time printed on it, kept by
// the scene registry, written at the head of every saved game and painted back into the background by
// the scripts' DoScreenshot.
//
// A thumbnail of a W x H canvas is (W / 4) x (H / 4) pixels, rows top down with no padding, 4 bytes per
// pixel in the composed frame's order: blue, green, red, alpha.
namespace tamrel {

class SceneRegistry;

// The broken-down local time now; injected by tests.
using LocalTimeNow = std::function<std::tm()>;
// velkoran::local_time of the current time.
std::tm current_local_time();

// T = (H / 4) x (W / 4) x 4 bytes; 0 for a canvas under 4 pixels on a side.
std::size_t thumbnail_size_bytes(CanvasSize canvas);

// Replaces the registry's thumbnail with one taken from a composed canvas-sized frame (rows `pitch_bytes`
// apart): fitted to T bytes, filled by the box filter, stamped with the time. A frame too small for the
// canvas at that pitch is refused with a log line and the thumbnail is left as it was.
void capture_thumbnail(SceneRegistry& registry, std::span<const std::uint8_t> frame, std::int32_t pitch_bytes,
                       const LocalTimeNow& now = current_local_time);

// The 4 x 4 box filter: each thumbnail byte is the mean, rounded down, of the same byte of the 16 frame
// pixels it covers (alpha too). Columns and rows past the last whole block do not count. Nothing happens
// for an empty canvas or when the frame or the destination is too small for it.
void downscale_box4(std::span<const std::uint8_t> frame, std::int32_t pitch_bytes, CanvasSize canvas,
                    std::span<std::uint8_t> thumbnail);

// Prints "HH:MM DD.MM" in green at 18 points with the font at `font_path`, centred near the bottom. A
// rasterizer is made for the stamp alone; without a font path, a font or a rendered text nothing is drawn.
void stamp_thumbnail_time(std::span<std::uint8_t> thumbnail, CanvasSize canvas, const std::string& font_path,
                          const std::tm& when);

// The stamp's text for a local time: hour, minute, day of the month, month (1 to 12).
std::string thumbnail_time_text(const std::tm& when);

// Blends rendered text (ARGB words, alpha in the top byte, `width` x `height`) into the thumbnail: centred
// horizontally, its bottom 5 pixels above the thumbnail's. Pixels outside the thumbnail are skipped.
void draw_thumbnail_text(std::span<std::uint8_t> thumbnail, CanvasSize canvas,
                         std::span<const std::uint32_t> pixels, std::int32_t width, std::int32_t height);

// The scripts' DoScreenshot. An empty name asks for a capture of the next frame and answers 0. Any other
// name is a file of the game folder whose first T bytes (a saved game's thumbnail) are painted, opaque,
// into the background with their top-left corner at (x, y); rows and columns outside either picture are
// clipped. 0 when the name would leave the game folder (one log line, nothing read), or the file is
// missing or shorter than T; else 1, with `background_loaded` raised even when nothing was in view, and
// without drawing when there is no background.
std::int32_t do_screenshot(SceneRegistry& registry, velkoran::FileSystem& fs,
                           const std::filesystem::path& game_dir, std::string_view name, std::int32_t x,
                           std::int32_t y);

}  // namespace tamrel
