#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace velkoran {

struct GlFunctions;

// Reads the lower left `width` x `height` of the framebuffer bound for reading (a window's, before its
// swap: the frame just drawn) into `picture`, rows top first, each pixel a 0xAARRGGBB word, as the window
// system takes a picture.
void read_picture(const GlFunctions& gl, int width, int height, std::vector<std::uint32_t>& picture);

// Draws through `draw` into a target of `width` x `height` of its own (the window's buffers untouched,
// the viewport and clear left to `draw`) and reads it back into `picture`: rows top first, each pixel a
// 0xAARRGGBB word, as the window system takes a picture. False, with `picture` as it was, when the driver
// has no framebuffer objects or the target is not complete; the window's framebuffer is bound again.
bool draw_to_picture(const GlFunctions& gl, int width, int height, const std::function<void()>& draw,
                     std::vector<std::uint32_t>& picture);

}  // namespace velkoran
