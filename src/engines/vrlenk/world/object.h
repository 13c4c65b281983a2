#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/gfx/rle_sprite.h"

// A scene object of the second family: a still picture or an animation placed on one of the background
// layers and driven by the scene's script. Up to 100 per scene; an object's index in the scene's list is its
// number everywhere (scene store, scripts, renderer).
namespace vrlenk {

inline constexpr std::size_t kMaxSceneObjects = 100;

// Object flags. Bits 0-2 and 0x20 are copied from the kind byte of the object's resource.
inline constexpr std::uint8_t kObjectKindMask = 0x07;     // 1 animation, 3 indexed still, 4 direct still
inline constexpr std::uint8_t kObjectPerspective = 0x08;  // sized by the perspective row at its y
inline constexpr std::uint8_t kObjectPooledFrame = 0x10;  // the current frame came from the frame pool
inline constexpr std::uint8_t kObjectStreamed = 0x20;     // the resource is read from the RES file
inline constexpr std::uint8_t kObjectActive = 0x40;       // drawn, and (animations) stepped

// A palette kept by value, so whatever holds it can be copied or moved while the view stays right.
struct HeldPalette {
    Palette colours{};
    std::uint16_t count = 0;  // 256 for indexed pictures, 0 for direct-colour ones

    PaletteView View() const { return PaletteView(colours.data(), count); }
    void Set(const Palette& palette) {
        colours = palette;
        count = static_cast<std::uint16_t>(kPaletteColours);
    }
    void Clear() { *this = HeldPalette{}; }
};

struct Object {
    // The frame shown now: a view into `stream`.
    RleSprite frame;
    // Byte offset in `stream` of the current word of the animation, or of the sprite of a still.
    std::uint32_t stream_pos = 0;
    // The bytes stream_pos counts in: the resource's bytes (held by the scene) or the sprite bank's
    // buffer, which `bank_buffer` then keeps alive. Empty while the object has no picture source.
    std::span<const std::uint8_t> stream;
    std::shared_ptr<const std::vector<std::uint8_t>> bank_buffer;
    HeldPalette palette;
    std::uint16_t width = 0;  // the drawn size (perspective-scaled with kObjectPerspective)
    std::uint16_t height = 0;
    std::int16_t x = 0;  // scene position of the frame's top-left corner
    std::int16_t y = 0;
    std::uint8_t flags = 0;
    std::int8_t layer = 0;
    std::int16_t script = 0;      // start of the object's own script; negative: none
    std::int16_t end_script = 0;  // runs when the animation has ended; negative: none
    std::int16_t resource = 0;    // index into the scene's resources; negative: none
    std::int16_t key = 0;         // the interaction key clicks on the object are looked up by
    std::int16_t end_frame = 0;   // the animation has ended once current_frame >= end_frame - 1
    std::int16_t current_frame = 0;
    std::uint8_t hold = 0;  // steps of 16 ticks before the object's script runs

    std::uint8_t Kind() const { return flags & kObjectKindMask; }
    bool Active() const { return (flags & kObjectActive) != 0; }
    bool Ended() const { return current_frame >= end_frame - 1; }
    PaletteView PaletteColours() const { return palette.View(); }

    // Forgets the frame and where the stream stands; the object then neither draws nor steps until it
    // is started again.
    void DetachStream() {
        frame = RleSprite{};
        stream_pos = 0;
        stream = {};
        bank_buffer.reset();
    }
    // DetachStream, and the palette, the size and both frame counters zeroed: a streamed object at scene
    // entry, before the script starts it.
    void ClearPicture() {
        DetachStream();
        palette.Clear();
        width = 0;
        height = 0;
        end_frame = 0;
        current_frame = 0;
    }
};

}  // namespace vrlenk
