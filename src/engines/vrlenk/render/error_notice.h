#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/gfx/bitmap_font.h"
#include "engines/vrlenk/gfx/draw_list.h"

// What the player is told when the game cannot go on (a scene that cannot be read): a few lines of text
// on a dark box at the top of the screen, drawn over whatever the frame held, in the menu font. Without
// the menu font, or with one that lacks some of their letters, the lines are drawn with a built-in one, so
// the reason is never hidden.
namespace vrlenk {

class ErrorNotice {
  public:
    ErrorNotice() = default;
    // The built-in font's glyphs view bytes held here.
    ErrorNotice(const ErrorNotice&) = delete;
    ErrorNotice& operator=(const ErrorNotice&) = delete;

    static constexpr std::int32_t kMargin = 8;
    static constexpr std::int32_t kPadding = 10;
    static constexpr std::int32_t kLineGap = 4;
    // The box behind the lines: dark grey, not 0, which the keyed block would leave clear.
    static constexpr std::uint16_t kBoxColour = 0x2104;

    // The lines to show, 8-bit text (code page 866); none hides the notice.
    void Show(std::vector<std::string> lines);
    void Hide() { lines_.clear(); }
    bool Shown() const { return !lines_.empty(); }
    const std::vector<std::string>& Lines() const { return lines_; }

    // The box into `overlay` and the lines into `texts` (a line too wide for the frame broken at its
    // blanks), centred across the 800-pixel frame, above
    // `keep_clear` (the menu's panel) when the box fits there, else below it, else at the top; `font` null,
    // or one without a glyph for a character of the lines, draws with the built-in font. The items point into
    // this notice, which must outlive the frame.
    void Queue(DrawList& overlay, DrawList& texts, const BitmapFont* font,
               std::optional<ClipRect> keep_clear = std::nullopt);

  private:
    const BitmapFont& Fallback();

    std::vector<std::string> lines_;
    std::vector<std::string> shown_;  // the lines as drawn last
    std::vector<std::uint16_t> box_;
    BitmapFont fallback_;
    std::vector<std::uint8_t> fallback_bytes_;
};

// The pen advance of `text` in `font`: glyph widths, the missing advance for characters without a glyph.
std::int32_t TextWidth(const BitmapFont& font, const std::string& text);

}  // namespace vrlenk
