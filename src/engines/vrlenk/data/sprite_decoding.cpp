/*
 * Converts direct-colour sprite data from RGB555 to RGB565 in place and takes scene resources
 * apart into a palette, frames and sound cues. DecodeResource chooses the layout by the resource's
 * type and hands the bytes after the palette to ParseRleSprite or ParseAnimationStream. The frames
 * and cues it returns point into the resource's own bytes. Each parser stops at data that would
 * run past its bounds rather than reading beyond them.
 */
#include "engines/vrlenk/data/sprite_decoding.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

// The sprite is taken by value, so the marker is set on the copy that goes into the frame list.
RleSprite WithMarker(RleSprite sprite, std::uint8_t marker) {
    sprite.marker = marker;
    return sprite;
}

}  // namespace

void Rgb555To565(std::span<std::uint16_t> words) {
    for (std::uint16_t& word : words)
        word = Rgb555To565(word);
}

void Rgb555To565(std::span<std::uint8_t> bytes, std::size_t word_count) {
    // The count is clamped so an odd or short buffer converts only the whole words it holds: 7
    // bytes with word_count 10 convert 3 words.
    if (word_count > bytes.size() / 2) word_count = bytes.size() / 2;
    for (std::size_t i = 0; i < word_count; ++i) {
        std::uint8_t* p = bytes.data() + 2 * i;
        // Each word is read and written back one byte at a time, little-endian, so the bytes need
        // no 16-bit alignment.
        const std::uint16_t converted = Rgb555To565(velkoran::load_le16(p));
        p[0] = static_cast<std::uint8_t>(converted);
        p[1] = static_cast<std::uint8_t>(converted >> 8);
    }
}

// Serialised sprite: u16 width, u16 height, u16 row size[height], then the rows. Each row is a run of
// control bytes (c < 0x80: c pixels of two bytes follow; c >= 0x80: a skip) closed by its end byte.
void ConvertRleSprite555(std::span<std::uint8_t> sprite) {
    if (sprite.size() < 4) return;
    // Only the height is needed, because it sizes the row table; the width at bytes 0 and 1 is not
    // read.
    const std::size_t height = velkoran::load_le16(sprite.data() + 2);
    const std::size_t table_end = 4 + 2 * height;
    // A height of 3 makes the table end at byte 10, where the first row's runs begin.
    if (height == 0 || table_end > sprite.size()) return;
    std::size_t pos = table_end;
    for (std::size_t row = 0; row < height; ++row) {
        const std::size_t row_size = velkoran::load_le16(sprite.data() + 4 + 2 * row);
        // pos never passes the span's size at this point, so the subtraction cannot wrap.
        if (row_size == 0 || row_size > sprite.size() - pos) return;
        std::size_t counter = row_size - 1;  // the end byte is passed over after the runs
        while (counter != 0) {
            const std::uint8_t control = sprite[pos];
            // A skip byte costs only itself. A pixel run costs its control byte plus two bytes per
            // pixel, so control 5 costs 11.
            const std::size_t cost = (control & 0x80) != 0 ? 1 : 2 * std::size_t{control} + 1;
            if (cost > counter) return;  // the run overruns its row
            if ((control & 0x80) == 0)
                Rgb555To565(sprite.subspan(pos + 1, 2 * std::size_t{control}), control);
            pos += cost;
            counter -= cost;
        }
        // This steps over the row's end byte, so the next row begins right after it.
        ++pos;
    }
}

Palette ReadPalette(std::span<const std::uint8_t> bytes) {
    Palette palette{};
    // Short input sets only the colours it covers; the rest stay 0 from the value-initialised
    // array.
    const std::size_t count = std::min(kPaletteColours, bytes.size() / 2);
    for (std::size_t i = 0; i < count; ++i)
        palette[i] = velkoran::load_le16(bytes.data() + 2 * i);
    return palette;
}

DecodedResource DecodeResource(const SceneResource& resource) {
    DecodedResource out;
    // The kind is set before any check, so even a failed decode reports the type it was asked for.
    out.kind = resource.Type();
    const std::vector<std::uint8_t>& bytes = resource.bytes;
    if (bytes.empty()) return out;
    switch (out.kind) {
        case kResourceIndexedImage:
            // The palette takes the first 512 bytes, and the sprite follows directly after it.
            if (bytes.size() < kPaletteBytes) return out;
            out.has_palette = true;
            out.palette = ReadPalette(bytes);
            // ReadPalette receives the whole buffer but reads only its first 256 words.
            out.frames.push_back(ParseRleSprite(bytes.data() + kPaletteBytes, bytes.size() - kPaletteBytes));
            out.frame_count = 1;
            out.ok = true;
            return out;
        case kResourceDirectImage:
            out.frames.push_back(ParseRleSprite(bytes.data(), bytes.size()));
            out.frame_count = 1;
            out.ok = true;
            return out;
        case kResourceAnimation:
            if (bytes.size() < kPaletteBytes) return out;
            out.has_palette = true;
            out.palette = ReadPalette(bytes);
            // ok is set whatever the stream holds; frame_count stays 0 unless an end word is
            // reached.
            ParseAnimationStream(bytes.data() + kPaletteBytes, bytes.size() - kPaletteBytes, out);
            out.ok = true;
            return out;
        default:
            return out;
    }
}

void ParseAnimationStream(const std::uint8_t* stream, std::size_t size, DecodedResource& out) {
    if (stream == nullptr) return;
    std::size_t pos = 0;
    // This test subtracts unsigned values and stays sound only because pos never passes size.
    while (size - pos >= 4) {  // pos <= size holds throughout
        const std::uint32_t word = velkoran::load_le32(stream + pos);
        const std::uint32_t op = AnimOperation(word);
        const std::size_t value = AnimValue(word);
        if (op == kAnimEnd) {
            // The count is the end word's value, not the number of frames collected.
            out.frame_count = static_cast<std::int32_t>(value);
            return;
        }
        if (op == kAnimPooledFrame) {
            RleSprite frame;
            // An empty frame is still pushed when the length word does not fit, so the frame list
            // keeps one entry per frame word.
            if (value <= size && size - value >= 4) {
                const std::size_t available = size - value - 4;
                const std::size_t length =
                    std::min<std::size_t>(velkoran::load_le32(stream + value) & 0xFFFFFF, available);
                frame = ParseRleSprite(stream + value + 4, length);
            }
            out.frames.push_back(WithMarker(frame, 1));
            // A pooled frame's data lies elsewhere in the stream, so the walk moves on by one word
            // only.
            pos += 4;
            continue;
        }
        const std::size_t data = pos + 4;
        // value is compared with the room left, which avoids adding pos and value and risking
        // overflow.
        if (value > size - data) return;
        if (op == kAnimInlineFrame) {
            out.frames.push_back(WithMarker(ParseRleSprite(stream + data, value), 0));
        } else if (op == kAnimSoundCue) {
            // The cue records how many frames came before it, which places it in playback.
            out.sound_cues.push_back(SoundCue{stream + data, static_cast<std::uint32_t>(value),
                                              static_cast<std::int32_t>(out.frames.size())});
        }
        // Operations not handled above skip their L bytes the same way.
        pos = data + value;
    }
}

}  // namespace vrlenk
