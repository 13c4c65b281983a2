#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engines/vrlenk/gfx/draw_list.h"
#include "engines/vrlenk/gfx/rle_sprite.h"

namespace vrlenk {

// What a frame is drawn from, written down before it is drawn: two equal records draw equal frames, so
// a frame whose record equals the last one drawn need not be drawn again. Pictures are known by where
// their bytes lie (loaded files do not change in place; what loads them anew says so with a number of
// its own); colours, texts and blocks, which live in records that change, by their contents.
class FrameRecord {
  public:
    void Clear() { bytes_.clear(); }
    bool Empty() const { return bytes_.empty(); }
    void Swap(FrameRecord& other) noexcept { bytes_.swap(other.bytes_); }
    bool operator==(const FrameRecord& other) const { return bytes_ == other.bytes_; }

    void Add(std::int64_t value) { Append(&value, sizeof value); }
    void Add(const void* pointer) {
        Add(static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(pointer)));
    }
    void Add(const RleSprite& sprite);
    void Add(PaletteView colours);
    void Add(std::span<const float> values);
    void Add(std::span<const std::int32_t> values);
    // A NUL-terminated text, or none.
    void AddText(const char* text);
    // Every item, with what it draws.
    void Add(const DrawList& list);

  private:
    void Append(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + size);
    }

    std::vector<std::uint8_t> bytes_;
};

}  // namespace vrlenk
