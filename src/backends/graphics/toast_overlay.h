#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "backends/graphics/graphics_backend.h"

namespace velkoran {

// A one-line message over the picture: shown as long as it takes to read (the launcher's toasts' rule,
// platform/reading_time.h), then fading out over 350 ms, centred near
// the bottom of the frame as a dark translucent box with light 8x8-font text (UTF-8: the codes 32 to 127
// and the Russian letters have glyphs, any other character and any byte that is no UTF-8 shows as '?').
// It is drawn as filled rectangles in logical coordinates, so the presenter scales it with the frame.
class ToastOverlay {
  public:
    static constexpr std::size_t kMaxTextChars = 48;
    static constexpr std::uint64_t kFadeMs = 350;

    // Replaces the message (its first 48 characters) and restarts the timer: shown for the time it takes
    // to read, then faded; an empty text hides the toast.
    void show(std::string_view text, std::uint64_t now_ms);
    // The same for `duration_ms` in all, the fade included (a notice that offers a key stays longer).
    void show(std::string_view text, std::uint64_t now_ms, std::uint64_t duration_ms);
    // Called by each frame before it draws the toast: the first frame after show starts the toast's time
    // again from then. A frame can take long (the first with a filter the driver has just built), and a
    // toast's time must not pass before it has been seen.
    void start_on_frame(std::uint64_t now_ms);

    // Appends the toast's rectangles for a logical frame of width x height at time now_ms: the box
    // first, then each character's lit pixels as 2x2 squares, row by row, left to right.
    void draw(int width, int height, std::uint64_t now_ms, std::vector<Primitive>& queue) const;

    bool visible(std::uint64_t now_ms) const { return !text_.empty() && now_ms < expires_ms_; }
    const std::string& text() const { return text_; }
    std::uint64_t expires_ms() const { return expires_ms_; }

  private:
    std::string text_;
    std::uint64_t expires_ms_ = 0;
    std::uint64_t duration_ms_ = 0;
    bool on_screen_ = false;  // a frame has drawn it since show
};

}  // namespace velkoran
