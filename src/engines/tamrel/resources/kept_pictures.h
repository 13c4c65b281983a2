#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/resources/decoded_image.h"

namespace tamrel {

// Backgrounds and masks decoded earlier and not shown now, kept so that a scene the game goes back to is
// not read and decoded again (a 1600x1200 background takes tens of milliseconds). A picture is handed over
// whole: the scene takes it out, and puts it back when another replaces it, so the picture shown is never
// held twice. Hostile scripts name picture after picture: at most kMaxPictures are kept, within the
// capacity in bytes (pixels and each entry's own cost), the least recently kept going first; a picture
// larger than the capacity is not kept at all. Not thread-safe: the engine and script threads take turns.
class KeptPictures {
  public:
    // A walk mask and its smaller companion (0x0 when the game has none).
    struct Mask {
        MaskImage full;
        MaskImage small;
    };

    static constexpr std::uint64_t kDefaultCapacityBytes = std::uint64_t{64} << 20;
    static constexpr std::size_t kMaxPictures = 64;
    // What an entry costs besides its pixels and its name.
    static constexpr std::uint64_t kEntryBytes = 256;

    // The capacity for a game under the scripts' memory limit (0: none): an eighth of it, and at most
    // kDefaultCapacityBytes, so that the kept pictures are a small part of what the game may hold.
    static std::uint64_t capacity_for_limit(std::uint64_t limit_mb);

    // Drops the least recently kept pictures until the rest fit.
    void set_capacity_bytes(std::uint64_t bytes);
    std::uint64_t capacity_bytes() const { return capacity_bytes_; }

    // Keeps the picture under its name (one kept before under that name goes).
    void keep_background(std::string_view name, DecodedImage image);
    void keep_mask(std::string_view name, Mask mask);
    // The picture kept under that name, given out and no longer kept; none when there is none.
    std::optional<DecodedImage> take_background(std::string_view name);
    std::optional<Mask> take_mask(std::string_view name);

    // What the kept pictures cost, counted toward the game's memory limit.
    std::uint64_t held_bytes() const { return held_bytes_; }
    std::size_t size() const { return entries_.size(); }
    void clear();

  private:
    enum class Kind { background, mask };
    struct Entry {
        Kind kind = Kind::background;
        std::string name;
        DecodedImage background;
        Mask mask;
        std::uint64_t bytes = 0;
    };

    void keep(Entry entry);
    std::optional<Entry> take(Kind kind, std::string_view name);
    void drop_oldest();

    std::vector<Entry> entries_;  // the most recently kept last
    std::uint64_t held_bytes_ = 0;
    std::uint64_t capacity_bytes_ = kDefaultCapacityBytes;
};

}  // namespace tamrel
