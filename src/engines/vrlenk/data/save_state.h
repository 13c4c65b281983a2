#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engines/vrlenk/data/hero_model.h"

// A saved game of the second family: 22711 bytes, little-endian, read and written only through the named
// offsets below (never cast to a struct). Fields nobody writes stay 0.
//
//   offset  size   field
//        0     4   int32 frame counter
//        4     4   int32 volume level (5 without a sound service)
//        8     4   int32 scene state & 3
//       12     4   int32 panel flag: 1 when the scene's panel variant is 2
//       16     4   int32 chapter
//       20     4   int32 scene
//       24    20   int32 reg_heading, reg_layer, exit_target, reg_x, reg_y
//       44    84   the hero (WriteHero): action, heading, 0, final heading, cell row and column, target row
//                  and column, drawn height, 0, variant, frame count, pause, frame, width, x, top, 0, 0,
//                  centre x, feet row
//      128     4   u16 target id, then bits 16-31 of the hero's flags (131 is overwritten by the table)
//      131  3328   the hero's animation table as u32s, unaligned
//     3459    32   the hero's path, up to its first byte with the top bit set; the rest 0xFF
//     3491 16000   scene store: object states of scenes 0-19
//    19491  2000   scene store: interaction switches of scenes 0-19
//    21491  1000   the current scene's script flags
//    22491    20   scene store: states of scenes 0-19
//    22511   200   the state byte of each inventory item
namespace vrlenk {

class SaveState {
  public:
    static constexpr std::size_t kBytes = 22711;

    static constexpr std::size_t kFrameCounter = 0;
    static constexpr std::size_t kVolume = 4;
    static constexpr std::size_t kSceneState = 8;
    static constexpr std::size_t kPanelFlag = 12;
    static constexpr std::size_t kChapter = 16;
    static constexpr std::size_t kScene = 20;
    static constexpr std::size_t kRegHeading = 24;
    static constexpr std::size_t kRegLayer = 28;
    static constexpr std::size_t kExitTarget = 32;
    static constexpr std::size_t kRegX = 36;
    static constexpr std::size_t kRegY = 40;
    static constexpr std::size_t kHeroAction = 44;
    static constexpr std::size_t kHeroHeading = 48;
    static constexpr std::size_t kHeroFinalHeading = 56;
    static constexpr std::size_t kHeroCellRow = 60;
    static constexpr std::size_t kHeroCellColumn = 64;
    static constexpr std::size_t kHeroTargetRow = 68;
    static constexpr std::size_t kHeroTargetColumn = 72;
    static constexpr std::size_t kHeroDrawnHeight = 76;
    static constexpr std::size_t kHeroVariant = 84;
    static constexpr std::size_t kHeroFrameCount = 88;
    static constexpr std::size_t kHeroPause = 92;
    static constexpr std::size_t kHeroFrame = 96;
    static constexpr std::size_t kHeroWidth = 100;
    static constexpr std::size_t kHeroX = 104;
    static constexpr std::size_t kHeroTop = 108;
    static constexpr std::size_t kHeroCentreX = 120;
    static constexpr std::size_t kHeroFeetRow = 124;
    static constexpr std::size_t kHeroTargetId = 128;  // u16
    static constexpr std::size_t kHeroFlags = 130;     // u8: bits 16-23 of the flags
    static constexpr std::size_t kHeroAnimationTable = 131;
    static constexpr std::size_t kHeroAnimationTableBytes = 3328;
    static constexpr std::size_t kHeroPath = 3459;
    static constexpr std::size_t kHeroPathBytes = 32;
    static constexpr std::size_t kObjectStates = 3491;
    static constexpr std::size_t kObjectStatesBytes = 16000;
    static constexpr std::size_t kSwitches = 19491;
    static constexpr std::size_t kSwitchesBytes = 2000;
    static constexpr std::size_t kScriptFlags = 21491;
    static constexpr std::size_t kScriptFlagsBytes = 1000;
    static constexpr std::size_t kSceneStates = 22491;
    static constexpr std::size_t kSceneStatesBytes = 20;
    static constexpr std::size_t kItemStates = 22511;
    static constexpr std::size_t kItemStatesBytes = 200;
    // The hero's part: written only while a hero exists.
    static constexpr std::size_t kHeroBegin = kHeroAction;
    static constexpr std::size_t kHeroEnd = kObjectStates;

    // All zero.
    SaveState() = default;

    std::span<std::uint8_t> Bytes() { return bytes_; }
    std::span<const std::uint8_t> Bytes() const { return bytes_; }

    // Fields by offset. An access that does not fit inside the 22711 bytes reads 0 and writes nothing.
    std::int32_t I32(std::size_t offset) const;
    void SetI32(std::size_t offset, std::int32_t value);
    std::uint16_t U16(std::size_t offset) const;
    void SetU16(std::size_t offset, std::uint16_t value);
    std::uint8_t U8(std::size_t offset) const;
    void SetU8(std::size_t offset, std::uint8_t value);
    // `size` bytes at `offset`; empty when they do not fit.
    std::span<std::uint8_t> Block(std::size_t offset, std::size_t size);
    std::span<const std::uint8_t> Block(std::size_t offset, std::size_t size) const;

    std::span<std::uint8_t> ObjectStates() { return Block(kObjectStates, kObjectStatesBytes); }
    std::span<const std::uint8_t> ObjectStates() const { return Block(kObjectStates, kObjectStatesBytes); }
    std::span<std::uint8_t> Switches() { return Block(kSwitches, kSwitchesBytes); }
    std::span<const std::uint8_t> Switches() const { return Block(kSwitches, kSwitchesBytes); }
    std::span<std::uint8_t> SceneStates() { return Block(kSceneStates, kSceneStatesBytes); }
    std::span<const std::uint8_t> SceneStates() const { return Block(kSceneStates, kSceneStatesBytes); }
    std::span<std::uint8_t> ScriptFlags() { return Block(kScriptFlags, kScriptFlagsBytes); }
    std::span<const std::uint8_t> ScriptFlags() const { return Block(kScriptFlags, kScriptFlagsBytes); }
    std::span<std::uint8_t> ItemStates() { return Block(kItemStates, kItemStatesBytes); }
    std::span<const std::uint8_t> ItemStates() const { return Block(kItemStates, kItemStatesBytes); }

    // The hero's fields, 44 to 3490, in this order: its numbers; the word at 128, (target id & 0xFFFF) |
    // (flags & 0xFFFF0000); then the animation table from 131 (at most 3328 bytes, so an empty table leaves
    // the flags' top byte at 131); then the path.
    void WriteHero(const Hero& hero);

  private:
    std::array<std::uint8_t, kBytes> bytes_{};
};

}  // namespace vrlenk
