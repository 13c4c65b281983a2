/*
 * Checks SaveState, a fixed 22711-byte buffer of little-endian fields, and how WriteHero lays a
 * Hero into it. Covered are typed reads and writes at fixed offsets, refusal of any access that
 * would cross the end, and where the state blocks sit. For the hero it checks the derived values,
 * the flags, the optional animation table and the path. WalkingHero builds one mid-walk hero that
 * each WriteHero test starts from and then alters.
 */
#include "engines/vrlenk/data/save_state.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace vrlenk {
namespace {

TEST(SaveState, FieldsAreLittleEndianAtTheirOffsetsAndStayInside) {
    SaveState state;
    EXPECT_EQ(state.Bytes().size(), 22711u);
    // 0x01020304 is stored low byte first, so byte 16 holds 0x04 and byte 19 holds 0x01. -2 is
    // 0xFFFFFFFE, which gives 0xFE at 40 and 0xFF at 43.
    state.SetI32(SaveState::kChapter, 0x01020304);
    state.SetI32(SaveState::kRegY, -2);
    state.SetU16(SaveState::kHeroTargetId, 0xBEEF);
    const auto bytes = state.Bytes();
    EXPECT_EQ(bytes[16], 0x04);
    EXPECT_EQ(bytes[19], 0x01);
    EXPECT_EQ(bytes[40], 0xFE);
    EXPECT_EQ(bytes[43], 0xFF);
    EXPECT_EQ(bytes[128], 0xEF);
    EXPECT_EQ(bytes[129], 0xBE);
    EXPECT_EQ(state.I32(SaveState::kRegY), -2);

    // The last whole field reads; one byte further nothing is read or written.
    state.SetI32(SaveState::kBytes - 4, 7);
    EXPECT_EQ(state.I32(SaveState::kBytes - 4), 7);
    // Four bytes from kBytes - 3 would need one byte past the end. The write is dropped whole, and
    // reading the same span gives 0 rather than a partial value.
    state.SetI32(SaveState::kBytes - 3, 9);
    EXPECT_EQ(state.I32(SaveState::kBytes - 3), 0);
    EXPECT_EQ(state.U8(SaveState::kBytes), 0);
    EXPECT_TRUE(state.Block(SaveState::kItemStates, 201).empty());
    EXPECT_EQ(state.ItemStates().size(), 200u);

    // The blocks sit where the saved game keeps them.
    EXPECT_EQ(state.ObjectStates().data() - state.Bytes().data(), 3491);
    EXPECT_EQ(state.Switches().data() - state.Bytes().data(), 19491);
    EXPECT_EQ(state.ScriptFlags().data() - state.Bytes().data(), 21491);
    EXPECT_EQ(state.SceneStates().data() - state.Bytes().data(), 22491);
}

// The hero walks (action 2) from cell 30,21 toward 40,60 at heading 4 while wanting heading 6, so
// each pair of values tells which one WriteHero chose.
Hero WalkingHero() {
    Hero hero;
    hero.x = 300;
    hero.drawn_height = 200;
    hero.top = 250;
    hero.flags = 0xA1B2C3D4;
    hero.heading = 4;
    hero.variant = 1;
    hero.action = 2;
    hero.frame_count = 8;
    hero.frame = 5;
    hero.cell_row = 30;
    hero.cell_column = 21;
    hero.target_row = 40;
    hero.target_column = 60;
    hero.wanted_heading = 6;
    hero.width = 151;
    hero.pause = 3;
    hero.target_id = 0x12345678;
    hero.path = EmptyHeroPath();
    hero.path[0] = 4;
    hero.path[1] = 5;
    hero.path[2] = 0x81;  // the path ends at the first byte with its top bit set
    hero.path[3] = 6;
    return hero;
}

TEST(SaveState, WriteHeroFillsItsFields) {
    SaveState state;
    const Hero hero = WalkingHero();
    state.WriteHero(hero);
    const struct {
        std::size_t offset;
        std::int32_t value;
    } fields[] = {
        {44, 2},    {48, 4},    {52, 0},  {56, 6},  {60, 30},        {64, 21},   {68, 40},
        {72, 60},   {76, 200},  {80, 0},  {84, 1},  {88, 8},         {92, 3},    {96, 5},
        {100, 151}, {104, 300}, {112, 0}, {116, 0}, {120, 75 + 300}, {124, 450},
    };
    // Byte 120 holds x plus half the width: 300 + 151 / 2 = 375. Byte 124 holds top plus drawn
    // height: 250 + 200 = 450. While walking, 56, 68 and 72 take the wanted heading and the target
    // cell.
    for (const auto& field : fields)
        EXPECT_EQ(state.I32(field.offset), field.value) << "offset " << field.offset;
    // Only the low 16 bits of target_id fit at 128. Bytes 130 and 131 take the third and top bytes
    // of the flags, 0xB2 and 0xA1 of 0xA1B2C3D4.
    EXPECT_EQ(state.U16(128), 0x5678);
    EXPECT_EQ(state.U8(130), 0xB2);
    EXPECT_EQ(state.U8(131), 0xA1);  // no table: the flags' top byte stays
    // The terminating 0x81 becomes 0xFF, and so do the bytes after it through the 32nd, so the 6
    // after the terminator is not copied.
    const std::array<std::uint8_t, 5> path = {4, 5, 0xFF, 0xFF, 0xFF};
    for (std::size_t i = 0; i < path.size(); ++i)
        EXPECT_EQ(state.U8(SaveState::kHeroPath + i), path[i]) << i;
    EXPECT_EQ(state.U8(SaveState::kHeroPath + 31), 0xFF);
    EXPECT_EQ(state.U8(SaveState::kHeroPath + 32), 0);  // the scene store's first byte
}

TEST(SaveState, WriteHeroStandingKeepsItsCellAndHeading) {
    SaveState state;
    Hero hero = WalkingHero();
    // With action 3, the current heading and cell become the final heading and target, and 6 and
    // 40,60 are ignored. Centre X is 300 + (-7 / 2) = 297.
    hero.action = 3;
    hero.width = -7;  // truncation toward zero: -3
    state.WriteHero(hero);
    EXPECT_EQ(state.I32(SaveState::kHeroFinalHeading), 4);
    EXPECT_EQ(state.I32(SaveState::kHeroTargetRow), 30);
    EXPECT_EQ(state.I32(SaveState::kHeroTargetColumn), 21);
    EXPECT_EQ(state.I32(SaveState::kHeroCentreX), 297);

    // The same state is written again: a walking hero with wanted_heading -1 stores its heading,
    // 4, in place of -1.
    hero.action = 2;
    hero.wanted_heading = -1;
    state.WriteHero(hero);
    EXPECT_EQ(state.I32(SaveState::kHeroFinalHeading), 4);
}

TEST(SaveState, TheAnimationTableGoesOverTheFlagsTopByteAndStopsAtItsSize) {
    std::vector<std::uint32_t> table(900);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = 0x11000000u + static_cast<std::uint32_t>(i);
    Hero hero = WalkingHero();
    hero.animation_table = table;
    SaveState state;
    state.WriteHero(hero);
    EXPECT_EQ(state.U16(128), 0x5678);
    EXPECT_EQ(state.U8(130), 0xB2);
    // The table starts at byte 131, over the flags' top byte. Entry 831 sits at 131 + 4 * 831, and
    // the table ends at 131 + 3328, which is kHeroPath.
    EXPECT_EQ(state.I32(131), 0x11000000);
    EXPECT_EQ(state.I32(131 + 4 * 831), 0x11000000 + 831);
    // 832 entries fill the 3328 bytes; the 833rd would be the path.
    EXPECT_EQ(state.U8(SaveState::kHeroPath), 4);

    // A shorter table fills its own length; the rest stays 0.
    const std::vector<std::uint32_t> short_table = {0xAABBCCDD};
    hero.animation_table = short_table;
    SaveState other;
    other.WriteHero(hero);
    EXPECT_EQ(other.U8(131), 0xDD);
    EXPECT_EQ(other.U8(134), 0xAA);
    EXPECT_EQ(other.U8(135), 0);
}

}  // namespace
}  // namespace vrlenk
