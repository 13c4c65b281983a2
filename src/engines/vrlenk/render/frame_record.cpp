/*
 * Turns a frame's sprites, colours, number lists, texts and draw lists into bytes appended to one
 * vector. Each part of varying length is written after its count, so parts split differently never
 * give the same bytes.
 */
#include "engines/vrlenk/render/frame_record.h"

#include <climits>

namespace vrlenk {

void FrameRecord::Add(const RleSprite& sprite) {
    Add(std::int64_t{sprite.width} << 16 | sprite.height);
    Add(sprite.row_sizes.bytes);
    Add(static_cast<std::int64_t>(sprite.row_sizes.count));
    Add(sprite.data.data());
    Add(static_cast<std::int64_t>(sprite.data.size()));
}

void FrameRecord::Add(PaletteView colours) {
    Add(static_cast<std::int64_t>(colours.size()));
    Append(colours.data(), colours.size_bytes());
}

void FrameRecord::Add(std::span<const float> values) {
    Add(static_cast<std::int64_t>(values.size()));
    Append(values.data(), values.size_bytes());
}

void FrameRecord::Add(std::span<const std::int32_t> values) {
    Add(static_cast<std::int64_t>(values.size()));
    Append(values.data(), values.size_bytes());
}

void FrameRecord::AddText(const char* text) {
    if (text == nullptr) {
        // A missing text is written as -1, which no real length can be, so it never equals an
        // empty text.
        Add(std::int64_t{-1});
        return;
    }
    const std::size_t length = std::strlen(text);
    Add(static_cast<std::int64_t>(length));
    Append(text, length);
}

void FrameRecord::Add(const DrawList& list) {
    Add(static_cast<std::int64_t>(list.Size()));
    for (const DrawItem& item : list.Items()) {
        Add(item.sprite);
        Add(item.palette);
        Add(item.font);
        // Only items with a font have their text recorded.
        AddText(item.font != nullptr ? item.text : nullptr);
        Add(std::int64_t{item.mode});
        // y goes in as its unsigned 32 bits so a negative y cannot spill into x's half: x 3, y -1
        // gives 0x00000003FFFFFFFF.
        Add(std::int64_t{item.x} << 32 | static_cast<std::uint32_t>(item.y));
        Add(std::int64_t{item.clip.x0} << 32 | static_cast<std::uint32_t>(item.clip.y0));
        Add(std::int64_t{item.clip.x1} << 32 | static_cast<std::uint32_t>(item.clip.y1));
        // A keyed block is drawn from its pixels, its size given by the clip.
        if (item.mode == DrawMode::KeyedBlock && item.block != nullptr) {
            // The clip's corners are inclusive: x0 10 and x1 19 give a width of 10.
            const std::int64_t w = std::int64_t{item.clip.x1} - item.clip.x0 + 1;
            const std::int64_t h = std::int64_t{item.clip.y1} - item.clip.y0 + 1;
            // A clip that is empty or inverted appends no pixels.
            if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX)
                Append(item.block, static_cast<std::size_t>(w * h) * sizeof(std::uint16_t));
        } else {
            // Any other block is known by its address alone.
            Add(item.block);
        }
    }
}

}  // namespace vrlenk
