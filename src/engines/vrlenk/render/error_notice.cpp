#include "engines/vrlenk/render/error_notice.h"

#include <algorithm>
#include <utility>

#include "backends/graphics/bitmap_font_8x8.h"
#include "engines/vrlenk/data/cp866.h"
#include "engines/vrlenk/gfx/canvas.h"
#include "platform/utf8.h"

namespace vrlenk {

namespace {

constexpr std::uint16_t kFallbackInk = 0xFFFF;
constexpr int kFallbackSide = 8;
// The built-in font's glyphs: the bytes 32 to 255.
constexpr int kFallbackGlyphs = 256 - velkoran::kBitmapFontFirstCode;

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// One glyph of the 8x8 font as a serialised direct-colour sprite: u16 width, u16 height, the row sizes,
// then each row as runs of clear and inked pixels.
void AppendGlyph(std::vector<std::uint8_t>& out, std::uint8_t code) {
    // A byte of code page 866 as its character: the program's own Russian lines are drawn too.
    const std::string character = Cp866ToUtf8(std::string_view(reinterpret_cast<const char*>(&code), 1));
    std::size_t at = 0;
    const auto rows = velkoran::bitmap_font_glyph_for(velkoran::next_utf8(character, at));
    std::vector<std::vector<std::uint8_t>> encoded(kFallbackSide);
    for (int y = 0; y < kFallbackSide; ++y) {
        std::vector<std::uint8_t>& row = encoded[static_cast<std::size_t>(y)];
        int x = 0;
        while (x < kFallbackSide) {
            const bool ink = (rows[static_cast<std::size_t>(y)] >> x & 1) != 0;
            int run = 0;
            while (x + run < kFallbackSide &&
                   ((rows[static_cast<std::size_t>(y)] >> (x + run) & 1) != 0) == ink)
                ++run;
            if (ink) {
                row.push_back(static_cast<std::uint8_t>(run));
                for (int i = 0; i < run; ++i)
                    PutU16(row, kFallbackInk);
            } else {
                row.push_back(static_cast<std::uint8_t>(kRleSkipFlag | run));
            }
            x += run;
        }
        row.push_back(kRleEndOfRow);
    }
    PutU16(out, kFallbackSide);
    PutU16(out, kFallbackSide);
    for (const auto& row : encoded)
        PutU16(out, static_cast<std::uint16_t>(row.size()));
    for (const auto& row : encoded)
        out.insert(out.end(), row.begin(), row.end());
}

// Whether `font` has a glyph for every character of `lines` but the blank.
bool DrawsAll(const BitmapFont& font, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        for (const char c : line) {
            const int g = static_cast<unsigned char>(c) - font.first;
            if (c != ' ' && (g < 0 || static_cast<std::size_t>(g) >= font.glyphs.size() ||
                             font.glyphs[static_cast<std::size_t>(g)].width == 0))
                return false;
        }
    return true;
}

std::int32_t LineHeight(const BitmapFont& font, const std::string& text) {
    std::int32_t height = 0;
    for (const char c : text) {
        const int g = static_cast<unsigned char>(c) - font.first;
        if (g >= 0 && static_cast<std::size_t>(g) < font.glyphs.size())
            height = std::max<std::int32_t>(height, font.glyphs[static_cast<std::size_t>(g)].height);
    }
    return std::max(height, kFallbackSide);
}

// The lines as drawn: one wider than `room` is broken at its blanks, so that no part of it is cut off at
// the frame's edges; a word wider than the room alone stays on a line of its own.
std::vector<std::string> WrappedLines(const BitmapFont& font, const std::vector<std::string>& lines,
                                      std::int32_t room) {
    std::vector<std::string> wrapped;
    for (const std::string& line : lines) {
        if (TextWidth(font, line) <= room) {
            wrapped.push_back(line);
            continue;
        }
        std::string current;
        std::size_t at = 0;
        while (at <= line.size()) {
            const std::size_t blank = std::min(line.find(' ', at), line.size());
            const std::string word = line.substr(at, blank - at);
            const std::string joined = current.empty() ? word : current + " " + word;
            if (!current.empty() && TextWidth(font, joined) > room) {
                wrapped.push_back(current);
                current = word;
            } else {
                current = joined;
            }
            at = blank + 1;
        }
        wrapped.push_back(current);
    }
    return wrapped;
}

}  // namespace

std::int32_t TextWidth(const BitmapFont& font, const std::string& text) {
    std::int32_t width = 0;
    for (const char c : text) {
        const int g = static_cast<unsigned char>(c) - font.first;
        const bool drawn = g >= 0 && static_cast<std::size_t>(g) < font.glyphs.size() &&
                           font.glyphs[static_cast<std::size_t>(g)].width != 0;
        width += drawn ? font.glyphs[static_cast<std::size_t>(g)].width : font.missing_advance;
    }
    return width;
}

void ErrorNotice::Show(std::vector<std::string> lines) {
    lines_ = std::move(lines);
}

const BitmapFont& ErrorNotice::Fallback() {
    if (!fallback_.glyphs.empty()) return fallback_;
    std::vector<std::size_t> offsets;
    for (int g = 0; g < kFallbackGlyphs; ++g) {
        offsets.push_back(fallback_bytes_.size());
        AppendGlyph(fallback_bytes_, static_cast<std::uint8_t>(velkoran::kBitmapFontFirstCode + g));
    }
    fallback_.first = static_cast<std::uint8_t>(velkoran::kBitmapFontFirstCode);
    fallback_.missing_advance = kFallbackSide;
    for (const std::size_t offset : offsets)
        fallback_.glyphs.push_back(
            ParseRleSprite(fallback_bytes_.data() + offset, fallback_bytes_.size() - offset));
    return fallback_;
}

void ErrorNotice::Queue(DrawList& overlay, DrawList& texts, const BitmapFont* font,
                        std::optional<ClipRect> keep_clear) {
    if (lines_.empty()) return;
    // A menu font without some of the letters (a game's font may hold only what its menus say, or lose
    // glyphs to damage) would hide part of the reason.
    const BitmapFont& drawn = font != nullptr && DrawsAll(*font, lines_) ? *font : Fallback();
    shown_ = WrappedLines(drawn, lines_, kFrameWidth - 2 * (kMargin + kPadding));
    std::int32_t widest = 0;
    std::int32_t height = 0;
    std::vector<std::int32_t> tops;
    for (const std::string& line : shown_) {
        widest = std::max(widest, TextWidth(drawn, line));
        tops.push_back(kMargin + kPadding + height);
        height += LineHeight(drawn, line) + kLineGap;
    }
    const std::int32_t box_width = std::min(kFrameWidth, widest + 2 * kPadding);
    const std::int32_t box_height = height - kLineGap + 2 * kPadding;
    const std::int32_t box_x = (kFrameWidth - box_width) / 2;
    std::int32_t top = kMargin;
    if (keep_clear) {
        const std::int32_t above = keep_clear->y0;
        const std::int32_t below = kFrameHeight - 1 - keep_clear->y1;
        if (box_height + 2 * kMargin <= above) {
            top = (above - box_height) / 2;
        } else if (box_height + 2 * kMargin <= below) {
            top = keep_clear->y1 + 1 + (below - box_height) / 2;
        }
    }
    // The box stays inside the frame, as the drawing of a block needs.
    const std::int32_t shown_height = std::min(box_height, kFrameHeight - top);
    const std::int32_t shift = top - kMargin;
    for (std::int32_t& line_top : tops)
        line_top += shift;

    box_.assign(static_cast<std::size_t>(box_width) * static_cast<std::size_t>(shown_height), kBoxColour);
    DrawItem box;
    box.block = box_.data();
    box.mode = DrawMode::KeyedBlock;
    box.x = box_x;
    box.y = top;
    box.clip = ClipRect{box_x, top, box_x + box_width - 1, top + shown_height - 1};
    overlay.Add(box);

    const ClipRect frame{0, 0, kFrameWidth - 1, kFrameHeight - 1};
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        DrawItem text;
        text.font = &drawn;
        text.text = shown_[i].c_str();
        text.x = std::max(0, (kFrameWidth - TextWidth(drawn, shown_[i])) / 2);
        text.y = tops[i];
        text.clip = frame;
        texts.Add(text);
    }
}

}  // namespace vrlenk
