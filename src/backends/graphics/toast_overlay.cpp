/*
 * Keeps one toast's text and timing and turns them into filled rectangles. show trims the text and
 * sets a first expiry. start_on_frame, at the first drawn frame after show, pushes the expiry to
 * at least that frame's time plus the duration. draw fades both alphas linearly over the last
 * kFadeMs and emits the box, then a 2x2 square for each lit glyph bit.
 */
#include "backends/graphics/toast_overlay.h"

#include <algorithm>

#include "backends/graphics/bitmap_font_8x8.h"
#include "platform/reading_time.h"
#include "platform/utf8.h"

namespace velkoran {

namespace {

constexpr int kBoxAlpha = 200;
constexpr int kTextAlpha = 255;
constexpr int kBoxHeight = 28;
constexpr int kBoxBottomGap = 40;  // between the box's bottom edge and the frame's
constexpr int kCellAdvance = 18;   // a 16x16 glyph cell and 2 pixels of spacing
constexpr int kPaddingX = 8;
constexpr int kPaddingY = 6;
constexpr std::uint8_t kBoxGrey = 40;
constexpr std::uint8_t kTextGrey = 235;

// Rounds to nearest: full 255 at fraction 0.5 gives 127.5 + 0.5, truncated to 128.
int faded_alpha(int full, float fraction) {
    const int alpha = static_cast<int>(static_cast<float>(full) * fraction + 0.5f);
    return std::clamp(alpha, 0, 255);
}

Primitive filled_rect(int x, int y, int w, int h, std::uint32_t color) {
    Primitive primitive;
    primitive.kind = PrimitiveKind::FillRect;
    primitive.a = x;
    primitive.b = y;
    primitive.c = w;
    primitive.d = h;
    primitive.color = color;
    primitive.blend = BlendMode::Blend;
    return primitive;
}

// The characters of a text as the toast shows them: one cell each, '?' for what is no UTF-8.
std::vector<char32_t> characters(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t pos = 0; pos < text.size();)
        out.push_back(next_utf8(text, pos));
    return out;
}

// The first kMaxTextChars characters of a text: what the toast shows of it.
std::string_view shown_part(std::string_view text) {
    std::size_t end = 0;
    // Counts characters, not bytes: each step advances end by the decoded sequence's size_bytes,
    // so a multibyte letter counts once toward the 48.
    for (std::size_t count = 0; end < text.size() && count < ToastOverlay::kMaxTextChars; ++count)
        end += decode_utf8(text, end).size_bytes;
    return text.substr(0, end);
}

}  // namespace

void ToastOverlay::show(std::string_view text, std::uint64_t now_ms) {
    // The fade is added after the reading time, so the whole reading time passes at full strength
    // before fading starts.
    show(text, now_ms, ReadingTime::show_ms(shown_part(text)) + kFadeMs);
}

void ToastOverlay::show(std::string_view text, std::uint64_t now_ms, std::uint64_t duration_ms) {
    text_.assign(shown_part(text));
    duration_ms_ = duration_ms;
    // An empty text gets expiry 0, so visible is false at any time.
    expires_ms_ = text_.empty() ? 0 : now_ms + duration_ms_;
    // Cleared so that the next drawn frame restarts the clock.
    on_screen_ = false;
}

void ToastOverlay::start_on_frame(std::uint64_t now_ms) {
    if (on_screen_ || text_.empty()) return;
    on_screen_ = true;
    // max keeps the expiry from moving earlier; a frame in the same millisecond as show leaves it
    // unchanged.
    expires_ms_ = std::max(expires_ms_, now_ms + duration_ms_);
}

void ToastOverlay::draw(int width, int height, std::uint64_t now_ms, std::vector<Primitive>& queue) const {
    if (!visible(now_ms) || width <= 0 || height <= 0) return;

    int box_alpha = kBoxAlpha;
    int text_alpha = kTextAlpha;
    // visible has already ensured now_ms < expires_ms_, so this cannot wrap.
    const std::uint64_t remaining = expires_ms_ - now_ms;
    if (remaining < kFadeMs) {
        // Example: 175 ms left gives fraction 0.5, box alpha 100 and text alpha 128.
        const float fraction = static_cast<float>(remaining) / static_cast<float>(kFadeMs);
        box_alpha = faded_alpha(kBoxAlpha, fraction);
        text_alpha = faded_alpha(kTextAlpha, fraction);
    }

    const std::vector<char32_t> shown = characters(text_);
    const int count = static_cast<int>(shown.size());
    // The last cell needs no spacing after it.
    const int box_width = 2 * kPaddingX + kCellAdvance * count - (kCellAdvance - 16);
    const int box_x = (width - box_width) / 2;
    const int box_y = height - kBoxBottomGap - kBoxHeight;
    queue.push_back(
        filled_rect(box_x, box_y, box_width, kBoxHeight,
                    color_word(kBoxGrey, kBoxGrey, kBoxGrey, static_cast<std::uint8_t>(box_alpha))));

    const std::uint32_t ink =
        color_word(kTextGrey, kTextGrey, kTextGrey, static_cast<std::uint8_t>(text_alpha));
    const int text_y = box_y + kPaddingY;
    for (int i = 0; i < count; ++i) {
        const auto glyph = bitmap_font_glyph_for(shown[static_cast<std::size_t>(i)]);
        const int cell_x = box_x + kPaddingX + kCellAdvance * i;
        for (int row = 0; row < 8; ++row) {
            for (int bit = 0; bit < 8; ++bit) {
                // Bit b of a row is drawn at column 2*b, so bit 0 is the leftmost and each font
                // pixel becomes a 2x2 square in a 16x16 cell.
                if ((glyph[static_cast<std::size_t>(row)] >> bit) & 1) {
                    queue.push_back(filled_rect(cell_x + 2 * bit, text_y + 2 * row, 2, 2, ink));
                }
            }
        }
    }
}

}  // namespace velkoran
