#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/gfx/rle_sprite.h"
#include "platform/file_system.h"

// The hero of the second family: its two sprite sets ("hero blobs", one per variant) from GRAPH.RES, the
// table of its animations, and the record of the hero's state that walking and the scripts share.
//
// Hero blob, little-endian:
//
//   offset  size   content
//        0   512   palette: 256 colours (RGB565 once loaded at depth 16)
//      512  1664   32 records of 52 bytes, record = action x 8 + heading: u32 frame count, 12 u32 offsets
//     2176  rest   frame data: frame i of a record is an indexed sprite at 2176 + offset i
namespace vrlenk {

inline constexpr int kHeroActions = 4;   // 0 and 1 one-shot, 2 walking, 3 standing
inline constexpr int kHeroHeadings = 8;  // 0 west, 2 north, 4 east, 6 south, odd values between
inline constexpr int kHeroRecordCount = kHeroActions * kHeroHeadings;
inline constexpr int kHeroFramesPerRecord = 12;
inline constexpr std::size_t kHeroRecordBytes = 4 + 4 * kHeroFramesPerRecord;                         // 52
inline constexpr std::size_t kHeroFramesStart = kPaletteBytes + kHeroRecordCount * kHeroRecordBytes;  // 2176

struct HeroBlobRecord {
    std::uint32_t frame_count = 0;  // as stored
    std::array<std::uint32_t, kHeroFramesPerRecord> offsets{};
    std::uint32_t usable_count = 0;  // min(frame count, 12)
};

// A parsed hero blob; it views the blob's bytes, which must outlive it. The palette is a copy.
struct HeroBlob {
    bool ok = false;
    Palette palette{};
    std::array<HeroBlobRecord, kHeroRecordCount> records{};
    std::span<const std::uint8_t> bytes;

    PaletteView PaletteColours() const { return ok ? PaletteView(palette) : PaletteView(); }
    // Frame `index` of action `action` in heading `heading`: the sprite at 2176 + its offset, extending to
    // the end of the blob. Empty when the blob is not ok, any number is out of range, or the sprite's
    // header or row table does not fit in the blob.
    RleSprite Frame(int action, int heading, int index) const;
};

// Not ok (and empty) below 2176 bytes.
HeroBlob ParseHeroBlob(const std::uint8_t* bytes, std::size_t size);

// The hero's two sprite sets and the animation table made from them.
class HeroModel {
  public:
    static constexpr std::size_t kVariants = 2;
    // Per variant: 4 actions x 8 headings x 13 entries (frame count, then 12 frame offsets).
    static constexpr std::size_t kEntriesPerRecord = 1 + kHeroFramesPerRecord;
    static constexpr std::size_t kEntriesPerVariant = kHeroRecordCount * kEntriesPerRecord;  // 416
    static constexpr std::size_t kTableEntries = kVariants * kEntriesPerVariant;             // 832

    HeroModel() = default;
    HeroModel(const HeroModel&) = delete;  // the parsed blobs view the slots' bytes
    HeroModel& operator=(const HeroModel&) = delete;

    // Keeps the blob in slot 0 or 1, parses it and rebuilds the table; false (nothing kept) for any other
    // slot.
    bool SetBlob(int slot, std::vector<std::uint8_t> bytes);
    // All 832 entries 0, then each slot whose blob parsed (more than 2175 bytes) copies its 416 entries
    // from its bytes 512-2175.
    void RebuildTable();

    // The parsed blob of a variant (an empty one for any other number) and the bytes it views.
    const HeroBlob& Blob(int variant) const;
    std::span<const std::uint32_t> Table() const { return table_; }
    // Entry variant x 416 + action x 104 + heading x 13; 0 when that index lies outside the table.
    std::uint32_t FrameCount(int variant, int action, int heading) const;

  private:
    struct Slot {
        std::vector<std::uint8_t> bytes;
        HeroBlob blob;
    };
    std::array<Slot, kVariants> slots_;
    std::array<std::uint32_t, kTableEntries> table_{};
};

// Reads the two hero blobs from GRAPH.RES (found whatever the letter case of its name) into the model:
// skips the interface blobs, the item table and the item data, then reads blob 0 and blob 1, converting
// each palette at depth 16. False when the file cannot be opened, any size runs past the file, or a blob
// is shorter than 2176 bytes or longer than kMaxHeroBlobBytes (that one said in a "[warn]" line); a blob 0
// that loaded before blob 1 failed stays with the model.
bool LoadHeroModel(velkoran::FileSystem& fs, const std::filesystem::path& path, int depth, HeroModel& model,
                   int interface_blob_count);

// The hero's frames whose rows do not fit them (RleSpriteProblem), one line each:
// "hero 0, action 2, heading 4, frame 3: ...".
std::vector<std::string> HeroModelProblems(const HeroModel& model);

// Bit of `Hero::flags`: walking to a target whose arrival will be announced.
inline constexpr std::uint32_t kHeroWalkingToTarget = 0x800000;
// Bit of `Hero::flags`: the hero is drawn.
inline constexpr std::uint32_t kHeroVisible = 0x400000;
inline constexpr std::size_t kHeroPathBytes = 32;
inline constexpr std::uint8_t kHeroPathEnd = 0xFF;

constexpr std::array<std::uint8_t, kHeroPathBytes> EmptyHeroPath() {
    std::array<std::uint8_t, kHeroPathBytes> empty{};
    empty.fill(kHeroPathEnd);
    return empty;
}

// The hero's state, shared by walking, the scripts and the renderer.
struct Hero {
    std::int32_t x = 0;             // the sprite's left edge in scene pixels
    std::int32_t drawn_height = 0;  // from the perspective table
    std::int32_t top = 0;           // the sprite's top row
    std::uint32_t flags = 0;
    std::int32_t heading = 0;  // 0-7
    std::int32_t variant = 0;  // 0 or 1
    std::int32_t action = 0;   // 0 and 1 one-shot, 2 walking, 3 standing
    std::int32_t frame_count = 0;
    std::int32_t frame = 0;
    std::int32_t cell_row = 0;
    std::int32_t cell_column = 0;
    std::int32_t target_row = 0;
    std::int32_t target_column = 0;
    std::int32_t wanted_heading = -1;  // heading to take on arrival, -1 none
    std::int32_t width = 0;            // from the perspective table
    std::int32_t pause = 0;            // steps of 16 frames during which the hero does nothing
    std::int32_t target_id = -1;
    // The next moves as directions in walking order, ended by 0xFF; at most 31 moves.
    std::array<std::uint8_t, kHeroPathBytes> path = EmptyHeroPath();
    std::span<const std::uint32_t> animation_table;  // the model's table
};

}  // namespace vrlenk
