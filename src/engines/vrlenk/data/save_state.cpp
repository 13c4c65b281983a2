/*
 * Implements the bounds-checked field accessors of the 22711-byte saved game and the packing of a
 * hero into it. Every typed read or write first asks Fits, so an offset outside the array reads 0
 * or writes nothing. WriteHero writes the hero's numbers through SetI32, then the word at 128,
 * then the animation table and path straight into the bytes; the table must come after the word
 * because it starts at 131 and overwrites the word's top byte.
 */
#include "engines/vrlenk/data/save_state.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace vrlenk {

namespace {

bool Fits(std::size_t offset, std::size_t size) {
    // Written as size <= kBytes - offset so a huge size cannot wrap the sum; the first test keeps
    // the subtraction from underflowing. Example: offset 22709, size 4 gives 22711 - 22709 = 2 <
    // 4, refused.
    return offset <= SaveState::kBytes && size <= SaveState::kBytes - offset;
}

// Sums as the game's 32-bit arithmetic makes them, without overflow in ours.
std::int32_t WrappingSum(std::int32_t a, std::int32_t b) {
    // Unsigned addition wraps modulo 2^32 where signed overflow would be undefined, so INT32_MAX +
    // 1 gives INT32_MIN as a 32-bit machine would.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t SaveState::I32(std::size_t offset) const {
    if (!Fits(offset, 4)) return 0;
    return static_cast<std::int32_t>(velkoran::load_le32(bytes_.data() + offset));
}

void SaveState::SetI32(std::size_t offset, std::int32_t value) {
    if (!Fits(offset, 4)) return;
    const auto bits = static_cast<std::uint32_t>(value);
    // Little-endian: byte i takes bits 8i to 8i+7 of the value.
    for (std::size_t i = 0; i < 4; ++i)
        bytes_[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::uint16_t SaveState::U16(std::size_t offset) const {
    if (!Fits(offset, 2)) return 0;
    return velkoran::load_le16(bytes_.data() + offset);
}

void SaveState::SetU16(std::size_t offset, std::uint16_t value) {
    if (!Fits(offset, 2)) return;
    bytes_[offset] = static_cast<std::uint8_t>(value);
    bytes_[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t SaveState::U8(std::size_t offset) const {
    return Fits(offset, 1) ? bytes_[offset] : 0;
}

void SaveState::SetU8(std::size_t offset, std::uint8_t value) {
    if (Fits(offset, 1)) bytes_[offset] = value;
}

std::span<std::uint8_t> SaveState::Block(std::size_t offset, std::size_t size) {
    if (!Fits(offset, size)) return {};
    return std::span<std::uint8_t>(bytes_).subspan(offset, size);
}

std::span<const std::uint8_t> SaveState::Block(std::size_t offset, std::size_t size) const {
    if (!Fits(offset, size)) return {};
    return std::span<const std::uint8_t>(bytes_).subspan(offset, size);
}

void SaveState::WriteHero(const Hero& hero) {
    // Only action 2 stores the wanted heading and the target cell; otherwise the final heading is
    // the current one and the target is the hero's own cell. A walking hero whose wanted heading
    // is negative also keeps its current heading.
    const bool walking = hero.action == 2;
    SetI32(kHeroAction, hero.action);
    SetI32(kHeroHeading, hero.heading);
    SetI32(kHeroFinalHeading, walking && hero.wanted_heading >= 0 ? hero.wanted_heading : hero.heading);
    SetI32(kHeroCellRow, hero.cell_row);
    SetI32(kHeroCellColumn, hero.cell_column);
    SetI32(kHeroTargetRow, walking ? hero.target_row : hero.cell_row);
    SetI32(kHeroTargetColumn, walking ? hero.target_column : hero.cell_column);
    SetI32(kHeroDrawnHeight, hero.drawn_height);
    SetI32(kHeroVariant, hero.variant);
    SetI32(kHeroFrameCount, hero.frame_count);
    SetI32(kHeroPause, hero.pause);
    SetI32(kHeroFrame, hero.frame);
    SetI32(kHeroWidth, hero.width);
    SetI32(kHeroX, hero.x);
    SetI32(kHeroTop, hero.top);
    // Centre x is x + width / 2 with truncating division: width 31 at x 100 gives 115. Feet row is
    // top + drawn height.
    SetI32(kHeroCentreX, WrappingSum(hero.width / 2, hero.x));
    SetI32(kHeroFeetRow, WrappingSum(hero.drawn_height, hero.top));

    // One word first, then the table over its top byte.
    const std::uint32_t word =
        (static_cast<std::uint32_t>(hero.target_id) & 0xFFFFu) | (hero.flags & 0xFFFF0000u);
    SetI32(kHeroTargetId, static_cast<std::int32_t>(word));
    // Four bytes per u32 entry, cut at 3328 bytes, so entries past the 832nd are dropped; 131 +
    // 3328 ends exactly at kHeroPath, so no bounds check is needed.
    const std::size_t table_bytes = std::min(hero.animation_table.size() * 4, kHeroAnimationTableBytes);
    for (std::size_t i = 0; i < table_bytes; ++i)
        bytes_[kHeroAnimationTable + i] =
            static_cast<std::uint8_t>(hero.animation_table[i / 4] >> (8 * (i % 4)));

    std::span<std::uint8_t> path = Block(kHeroPath, kHeroPathBytes);
    // Unused path bytes keep the end value; the copy stops at 32 bytes or at the first byte with
    // its top bit set, which is not copied and so stays as the end value.
    std::fill(path.begin(), path.end(), kHeroPathEnd);
    for (std::size_t i = 0; i < path.size() && i < hero.path.size(); ++i) {
        if ((hero.path[i] & 0x80) != 0) break;
        path[i] = hero.path[i];
    }
}

}  // namespace vrlenk
