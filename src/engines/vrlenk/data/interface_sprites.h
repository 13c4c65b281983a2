#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "engines/vrlenk/data/sprite_decoding.h"
#include "engines/vrlenk/gfx/rle_sprite.h"
#include "platform/file_system.h"
#include "platform/stream.h"

// The pictures of the second family's interface (the panel at the bottom of the screen, the pointers, the
// carried items, the action panel) from the interface part of GRAPH.RES, and its menu screens (EXIT.RES,
// SAVE.RES, LOAD.RES).
//
// A paletted picture blob, the unit of all these files:
//   bytes 0-511  256 colours, u16 little-endian RGB555 (RGB565 once loaded at depth 16)
//   bytes 512-   one serialised indexed sprite filling the rest
// A blob of 512 bytes or fewer is an empty picture.
namespace vrlenk {

struct GameProfile;

// A picture and the colours its indices select; both empty for an empty picture.
struct InterfaceSprite {
    RleSprite sprite;
    PaletteView palette;

    bool Empty() const { return sprite.width == 0 || sprite.height == 0; }
};

// The fixed interface pictures, by number.
struct FixedSprite {
    static constexpr int PanelBackground = 0;
    static constexpr int VolumeKnob = 1;  // 1 to the interface count (at most 10): knob and panel buttons
    static constexpr int LastPanelSprite = 10;
    static constexpr int Pointer = 11;      // pointer, kind 0
    static constexpr int PointerBusy = 12;  // pointer, kind 1
    static constexpr int ActionPanel = 13;  // the action panel's first picture
    static constexpr int ActionPanelSecond = 14;
    static constexpr int Count = 15;
};

// The interface part of GRAPH.RES as the engine holds it. The sprites view the blobs and the palettes
// held here, so the record stays where it was made.
class InterfaceSprites {
  public:
    InterfaceSprites() = default;
    InterfaceSprites(const InterfaceSprites&) = delete;
    InterfaceSprites& operator=(const InterfaceSprites&) = delete;

    // The interface count + 5 interface blobs, then the item data (palettes converted in place).
    std::vector<std::vector<std::uint8_t>> blobs;
    std::array<InterfaceSprite, FixedSprite::Count> fixed{};
    // One per item of the item table, from each item's second picture.
    std::vector<InterfaceSprite> items;
    std::vector<std::int16_t> item_ids;
    InterfaceSprite empty;

    // The item sprite at `index`, or the empty sprite for a negative index or one past the items.
    const InterfaceSprite& ItemSprite(std::int64_t index) const;
    const InterfaceSprite& Fixed(int number) const;

    // No blobs and no sprites.
    void Clear();

  private:
    friend bool LoadInterfaceSprites(velkoran::ReadStream&, int, int, InterfaceSprites&);

    std::array<Palette, FixedSprite::Count> fixed_palettes_{};
    std::vector<Palette> item_palettes_;
};

// GRAPH.RES, little-endian from the start of the file (n = the game's interface count):
//   n + 5 interface blobs, each a u32 length and that many bytes:
//       blob 0 pointer, 1 busy pointer, 2 panel background, 3 action panel, 4 to n + 3 the panel's
//       knob and buttons (fixed sprites 1 to n), n + 4 the action panel's second picture
//   the item table: 200 records of 16 bytes: u32 first size, u32 second size, int16 item id, 6 bytes;
//       the items are the records before the first whose first size is 0
//   the item data: per item its first picture (not used) and its second, a paletted picture blob
//   the hero blobs (hero_model.h)
// Every length is checked against the bytes left in the file before anything is allocated for it, and
// the blobs and the item data together against kMaxInterfacePartBytes. False when the file cannot be
// opened, a length, the table or the item data runs past its end, or the part would pass that bound (the
// one failure said here, in a "[warn]" line); the record then holds the blobs read so far and no sprites.
bool LoadInterfaceSprites(velkoran::ReadStream& stream, int depth, int interface_count,
                          InterfaceSprites& out);
bool LoadInterfaceSprites(velkoran::FileSystem& fs, const std::filesystem::path& graph_res, int depth,
                          int interface_count, InterfaceSprites& out);

// The pictures whose rows do not fit them (RleSpriteProblem), one line each: "interface picture 3: ..."
// and "item 4 (id 17): ...".
std::vector<std::string> InterfaceSpriteProblems(const InterfaceSprites& sprites);

// The engine's start-up step: the game folder's GRAPH.RES (whatever its letter case) at depth 16 with
// the profile's interface count. On failure logs "[warn] UI assets not loaded from GRAPH.RES (no
// cursor/HUD sprites)" and the game goes on without those pictures; pictures that loaded damaged are
// warned about ("[warn] GRAPH.RES: interface picture 3: ...").
bool LoadGameInterfaceSprites(velkoran::FileSystem& fs, const std::filesystem::path& game_folder,
                              const GameProfile& profile, InterfaceSprites& out);

// One menu screen (the exit screen, or the save or load menu's background). The sprite views the bytes
// held here, so the record stays where it was made.
struct MenuScreen {
    MenuScreen() = default;
    MenuScreen(const MenuScreen&) = delete;
    MenuScreen& operator=(const MenuScreen&) = delete;

    std::vector<std::uint8_t> bytes;  // the paletted picture blob, palette converted in place
    RleSprite sprite;
    Palette palette{};

    PaletteView Colours() const { return sprite.width != 0 ? PaletteView(palette) : PaletteView(); }
    InterfaceSprite Picture() const { return {sprite, Colours()}; }
    void Clear();
};

// EXIT.RES, SAVE.RES and LOAD.RES: a u32 length L, then L bytes of one paletted picture blob. False (and
// an empty record) when the file cannot be opened, L is 512 or less, L runs past the end of the file, or
// L passes kMaxMenuScreenBytes (said in a "[warn]" line); the length is checked before anything is
// allocated.
inline constexpr std::uint64_t kMaxMenuScreenBytes = std::uint64_t{16} << 20;  // a whole screen takes 1 MiB
bool LoadMenuScreen(velkoran::ReadStream& stream, int depth, MenuScreen& out);
bool LoadMenuScreen(velkoran::FileSystem& fs, const std::filesystem::path& path, int depth, MenuScreen& out);

// The engine's steps for the menu screens: `name` ("EXIT.RES", "SAVE.RES" or "LOAD.RES") in the game
// folder, whatever its letter case, at depth 16. On failure logs "[warn] EXIT.RES not loaded (exit screen
// panel will not render)" for the exit screen, "[warn] menu <name> not loaded (menu background missing)"
// for the others; a picture whose rows do not fit it is warned about ("[warn] EXIT.RES: row 5 ...").
bool LoadGameMenuScreen(velkoran::FileSystem& fs, const std::filesystem::path& game_folder,
                        std::string_view name, MenuScreen& out);

}  // namespace vrlenk
