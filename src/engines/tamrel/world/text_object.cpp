/*
 * Keeps one scene text box: its text, the layout a text renderer makes of it, and the line under
 * the pointer. configure sets the renderer, font, colour and anchoring. set_text, or append_line
 * followed by commit_pending, changes the text and lays it out again. update_hover, draw_rect and
 * hit_test take the box's rows from the layout's height. Every text change hands the old layout
 * back to its renderer and recounts the bytes held.
 */
#include "engines/tamrel/world/text_object.h"

#include <algorithm>
#include <utility>

namespace tamrel {

StableObject::StableObject(std::string name_, std::int32_t cursor_, std::int32_t z_, bool visible_,
                           bool dialog)
    : SceneObjectBase(std::move(name_), cursor_, z_, visible_),
      kind_(dialog ? object_kind::kDialogText : object_kind::kTitresText) {}

std::size_t StableObject::memory_estimate() const {
    return sizeof(StableObject) + name.capacity() + 2 * (text.capacity() + pending_text.capacity());
}

StableObject::Rows StableObject::box_rows() const {
    const std::int64_t top = rect.top;
    const std::int64_t h = text_layout.height;
    // A bottom-anchored box grows upward from rect.top: a top of 580 and a height of 60 give rows
    // 520 to 580.
    return bottom_anchored ? Rows{top - h, top} : Rows{top, top + h};
}

void StableObject::relayout() {
    if (renderer == nullptr) return;
    // colour[0] goes to bits 0-7, so this undoes the split made in configure.
    const std::uint64_t packed =
        colour[0] | static_cast<std::uint64_t>(colour[1]) << 8 | static_cast<std::uint64_t>(colour[2]) << 16;
    text_layout = renderer->layout_text(text, font, packed, min_width, min_height);
}

void StableObject::count_held() {
    const auto picture_bytes = [](const TextImage& image) {
        return sizeof(TextImage) + image.pixels.capacity() * sizeof(std::uint32_t);
    };
    std::uint64_t bytes =
        sizeof(char16_t) * (text.capacity() + pending_text.capacity()) + picture_bytes(text_layout.picture);
    for (const TextImage& line : text_layout.lines)
        bytes += picture_bytes(line);
    held_.set(bytes);
}

void StableObject::configure(ITextRenderer* renderer_, const FontRecord* font_, std::uint32_t colour_,
                             bool bottom_anchored_, int min_width_, int min_height_) {
    // The old layout goes back to the renderer that made it.
    if (renderer != nullptr) renderer->release(text_layout);
    renderer = renderer_;
    font = font_;
    colour = {static_cast<std::uint8_t>(colour_ & 0xFF), static_cast<std::uint8_t>((colour_ >> 8) & 0xFF),
              static_cast<std::uint8_t>((colour_ >> 16) & 0xFF)};
    bottom_anchored = bottom_anchored_;
    min_width = min_width_;
    min_height = min_height_;
    // With no text there is nothing to lay out; the next set_text does it.
    if (!text.empty()) relayout();
    count_held();
}

void StableObject::set_text(std::u16string_view new_text) {
    // An equal text keeps its layout, line count and hovered line.
    if (new_text == text) return;
    if (new_text.empty()) {
        std::u16string().swap(text);  // a long text's room goes with it
    } else {
        text.assign(new_text);
    }
    if (renderer != nullptr) renderer->release(text_layout);
    if (text.empty()) {
        line_count = 0;
        hovered_line = -1;
        count_held();
        return;
    }
    // One line per newline plus one: "A\nB\nC" gives 3, the count update_hover splits the box
    // height by.
    line_count = 1 + static_cast<std::int32_t>(std::count(text.begin(), text.end(), u'\n'));
    relayout();
    count_held();
}

void StableObject::append_line(std::u16string_view line) {
    // commit_pending does not empty pending_text, so lines keep adding up across commits until
    // clear_text.
    if (!pending_text.empty()) pending_text.push_back(u'\n');
    pending_text.append(line);
    count_held();
}

void StableObject::commit_pending() {
    if (!pending_text.empty()) set_text(pending_text);
}

void StableObject::clear_text() {
    // Its room goes too: a long answer block is not held on until the next.
    std::u16string().swap(pending_text);
    set_text({});
    count_held();
}

bool StableObject::update_hover(int X, int Y, int camera_x, int camera_y) {
    if (line_count == 0) {
        hovered_line = -1;
        return false;
    }
    const Rows rows = box_rows();
    const std::int64_t y_lo = std::int64_t{camera_y} + rows.top;
    const std::int64_t y_hi = std::int64_t{camera_y} + rows.bottom;
    const std::int64_t x_lo = std::int64_t{camera_x} + rect.left;
    const std::int64_t x_hi = x_lo + text_layout.width;
    const bool over = x_lo < X && X < x_hi && y_lo < Y && Y < y_hi;
    // Lines are taken as equal in height. With 3 lines, a height of 60 and the pointer 25 below
    // the top, the line is 3 × 25 / 60 = 1. The bounds are strict, so the edges count as outside.
    const auto now =
        over ? static_cast<std::int32_t>(std::int64_t{line_count} * (Y - y_lo) / text_layout.height) : -1;
    // The renderer is told only when the line changes, and it gets both the old line and the new
    // one.
    if (now != hovered_line && renderer != nullptr)
        renderer->highlight(text_layout, hovered_line, now, line_count);
    hovered_line = now;
    return now != -1;
}

StableObject::DrawRect StableObject::draw_rect(int camera_x, int camera_y) const {
    const Rows rows = box_rows();
    const auto left = static_cast<std::int32_t>(std::int64_t{camera_x} + rect.left);
    DrawRect result;
    result.rect.left = left;
    result.rect.right = static_cast<std::int32_t>(std::int64_t{left} + text_layout.width);
    result.rect.top = static_cast<std::int32_t>(camera_y + rows.top);
    result.rect.bottom = static_cast<std::int32_t>(camera_y + rows.bottom);
    // The picture points into this object's own layout rather than at a copy, so a later set_text
    // or configure changes what it shows.
    result.picture = &text_layout.picture;
    return result;
}

bool StableObject::hit_test(std::int32_t x, std::int32_t y, std::int32_t camera_x,
                            std::int32_t camera_y) const {
    if (!visible) return false;
    // A box of another kind answers over its whole rect; a dialog box answers only over its
    // laid-out lines, and only when it has some.
    if (kind_ != object_kind::kDialogText)
        return rect_contains(rect, std::int64_t{x} + camera_x, std::int64_t{y} + camera_y);
    if (line_count == 0) return false;
    const Rows rows = box_rows();
    return rect.left < x && x < std::int64_t{rect.left} + text_layout.width && rows.top < y &&
           y < rows.bottom;
}

}  // namespace tamrel
