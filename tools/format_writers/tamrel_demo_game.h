#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A small playable first-family game made entirely by the format writers: what `tamrel-demo OUT_DIR`
// writes, and what the end-to-end tests play.
//
//   init.py                   the hero, three cursors, the toolbar with two tools, keys (Esc: menu,
//                             S: save with a thumbnail, L: load), then the first level
//   Scripts/level1.py         a room: a lamp that lights when clicked, a grandfather who talks (a dialog
//                             whose answers call a "$" function), a wall clock whose hand a timer moves
//                             and a door to level 2
//   Scripts/level2.py         a meadow twice as wide as the screen, with the door back
//   Scripts/Menu.py           the menu level: "Return" and "Exit" hotspots, save and load at its sides;
//                             Esc closes it as "Return" does
//   block0.rss                the room, its walk mask (and the small companion), the hero, the cursors
//   Pics/, Masks/, Anim/      the meadow and the menu loose in sub-folders, with their masks and sprites
//   Sound/                    a speech with a lip-sync trailer, two step sounds, "subtitres.SUB"
//   arial.ttf                 DejaVu Sans, when the system has it
//   tamrel-demo.txt           what made the folder (the tool writes again only over such a folder)
namespace velkoran::test::tamrel_demo {

inline constexpr const char* kMarkerFile = "tamrel-demo.txt";
// The cover picture for the launcher's tile.
inline constexpr const char* kCoverFile = "cover.png";
inline constexpr std::int32_t kRoomWidth = 800;
inline constexpr std::int32_t kMeadowWidth = 1600;
inline constexpr std::int32_t kHeight = 600;
// Where the hero enters the room, and the walkable floor of the room (scene pixels, inclusive).
inline constexpr std::int32_t kStartX = 200;
inline constexpr std::int32_t kStartY = 470;
inline constexpr std::int32_t kFloorTop = 400;
inline constexpr std::int32_t kFloorBottom = 580;
// The lamp's centre, the grandfather's centre and the door's centre on screen in the room.
inline constexpr std::int32_t kLampX = 520;
inline constexpr std::int32_t kLampY = 300;
inline constexpr std::int32_t kGrandpaX = 120;
inline constexpr std::int32_t kGrandpaY = 330;
inline constexpr std::int32_t kDoorX = 705;
inline constexpr std::int32_t kDoorY = 290;
// The menu's hotspots (canvas pixels).
inline constexpr std::int32_t kReturnX = 400;
inline constexpr std::int32_t kReturnY = 250;
inline constexpr std::int32_t kExitX = 400;
inline constexpr std::int32_t kExitY = 380;
// Its save and load buttons at either side: the same as S and L, for a player with a mouse or a controller
// alone.
inline constexpr std::int32_t kMenuSaveX = 140;
inline constexpr std::int32_t kMenuSaveY = 315;
inline constexpr std::int32_t kMenuLoadX = 660;
inline constexpr std::int32_t kMenuLoadY = 315;
inline constexpr const char* kSaveName = "demo.sav";
// The wall clock in the room (screen pixels): its hand moves on by one hour at every tick of the level's
// "Clock" timer, once a second.
inline constexpr std::int32_t kClockX = 240;
inline constexpr std::int32_t kClockY = 100;
inline constexpr std::int32_t kClockRadius = 30;

// The hero's walk: the family numbers its eight walk sets counter-clockwise from east (0 east, 2 north,
// 4 west, 6 south; the odd ones diagonal). Each set has kWalkFrames frames, a full pace of both legs, and
// every frame moves the hero on by kWalkStride pixels at full size, as far as the foot on the ground moves
// back in it, so the feet do not slide; kWalkRate frames a second make a person's walking pace.
inline constexpr int kWalkFrames = 8;
inline constexpr float kWalkStride = 6.5f;
inline constexpr int kWalkRate = 18;

// Writes the demo into `dir` (created when missing). False, with the reason in `error`, when the folder
// holds files the demo did not make, or a file cannot be written.
bool write_demo_game(const std::filesystem::path& dir, std::string* error = nullptr);

}  // namespace velkoran::test::tamrel_demo
