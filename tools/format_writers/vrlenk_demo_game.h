#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// A small playable second-family game made entirely by the format writers: what `vrlenk-demo OUT_DIR`
// writes, and what the end-to-end tests play. It is detected as the first game (it holds `vrlenk.exe`):
//
//   vrlenk.exe    a minimal PE32 with the two menu fonts at the first game's addresses and the scene names
//                 in code page 866
//   GRAPH.RES     the interface (pointers, panel, buttons), two items and two hero models that walk in
//                 eight headings
//   EXIT.RES, SAVE.RES, LOAD.RES   the exit panel and the save and load screens
//   SOUNDS.RES    the interface's sound groups and the yard's ambient sounds
//   SC1_.RES      chapter 1: scene 1's walking layer (wider than the screen), its sky, the bell (a still
//                 and its swing) and the bell's sound
//   SC1_1.QST     the yard: perspective, a walled walk grid around a well, the bell's zone, and the rule
//                 that walks the hero to the bell, swings it, sets a flag and rings it
//   AVI/INTRO.AVI a short title card with a tone
//   AVI/LEVEL1.AVI  chapter 1's video, a few silent frames of the same dusk
//   vrlenk-demo.txt  what made the folder (the writer writes again only over such a folder)
namespace velkoran::test::vrlenk_demo {

inline constexpr const char* kMarkerFile = "vrlenk-demo.txt";
// The cover picture for the launcher's tile.
inline constexpr const char* kCoverFile = "cover.png";

// Where things are, for the tests that play the demo. Scene coordinates are those of the walking layer.
inline constexpr std::int32_t kSceneWidth = 1400;
inline constexpr std::int32_t kBellKey = 5;  // the bell's interaction key (object key and zone value)
inline constexpr std::int32_t kBellX = 975;  // the bell's picture: left, top, size
inline constexpr std::int32_t kBellY = 216;
inline constexpr std::int32_t kBellWidth = 70;
inline constexpr std::int32_t kBellHeight = 76;
inline constexpr std::int32_t kBellFrames = 8;  // frames of the swing
inline constexpr std::uint32_t kRungFlag = 1;   // set by the bell's rule
inline constexpr std::int32_t kBellObject = 0;  // the bell's index among the scene's objects
inline constexpr std::int32_t kBellSoundResource = 4;
inline constexpr std::int32_t kBellSwingResource = 3;
// The walk-grid cell the bell's rule sends the hero to (row, column), and the heading there (east).
inline constexpr std::int32_t kBellPlaceRow = 46;
inline constexpr std::int32_t kBellPlaceColumn = 64;
inline constexpr std::int32_t kBellHeading = 4;
// The open floor of the walk grid: rows and columns, inclusive; the well closes a block inside it.
inline constexpr std::int32_t kFloorFirstRow = 39;
inline constexpr std::int32_t kFloorLastRow = 62;
inline constexpr std::int32_t kFloorFirstColumn = 1;
inline constexpr std::int32_t kFloorLastColumn = 98;
inline constexpr double kIntroToneHz = 440.0;
inline constexpr int kIntroFrames = 24;
inline constexpr int kIntroFps = 12;
inline constexpr int kChapterFrames = 6;                      // chapter 1's video, at the intro's rate
inline constexpr const char* kSceneName = "Двор у колокола";  // chapter 1, scene 1 (UTF-8)

// Writes the demo into `dir` (created when missing). False, with the reason in `error`, when the folder
// holds files the demo did not make, or a file cannot be written.
bool write_demo_game(const std::filesystem::path& dir, std::string* error = nullptr);

}  // namespace velkoran::test::vrlenk_demo
