#pragma once

namespace velkoran {

// What every window of ours asks SDL for before the window and its GL context are made: OpenGL 4.2 in
// the compatibility profile, double-buffered, 8 bits per colour channel, no depth buffer.
void request_gl_context_attributes();

}  // namespace velkoran
