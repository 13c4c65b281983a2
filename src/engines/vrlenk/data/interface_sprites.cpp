/*
 * Loads the interface pictures of GRAPH.RES and the single-picture menu screens.
 * LoadInterfaceSprites reads every interface blob and the item data into InterfaceSprites::blobs.
 * PalettedPicture then turns chosen blobs and item pictures into sprites that view those bytes and
 * palettes kept in the same object, so each load clears the object first. The file-system
 * overloads only open the file whatever its letter case. The LoadGame wrappers fix depth 16 and
 * log warnings.
 */
#include "engines/vrlenk/data/interface_sprites.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engines/vrlenk/data/game_profile.h"
#include "engines/vrlenk/data/graph_archive.h"
#include "engines/vrlenk/data/quest_file.h"
#include "engines/vrlenk/log/engine_log.h"
#include "platform/byte_reader.h"
#include "platform/file_lookup.h"

namespace vrlenk {

namespace {

constexpr std::size_t kLengthFieldBytes = 4;

// A paletted picture blob: the palette (converted in place at depth 16) copied into `palette`, and the
// sprite after it. 512 bytes or fewer give an empty picture.
InterfaceSprite PalettedPicture(std::span<std::uint8_t> blob, int depth, Palette& palette) {
    // With no byte after the 512-byte palette there is no sprite to parse. The palette goes to
    // caller-owned storage whose address the returned PaletteView keeps, so that storage must not
    // move afterwards.
    if (blob.size() <= kPaletteBytes) return {};
    if (depth == 16) Rgb555To565(blob, kPaletteColours);
    palette = ReadPalette(blob);
    return {ParseRleSprite(blob.data() + kPaletteBytes, blob.size() - kPaletteBytes), PaletteView(palette)};
}

// Reads a u32 length at the stream's position and checks it against the bytes left after it.
bool ReadLength(velkoran::ReadStream& stream, std::uint64_t& position, std::uint64_t& length) {
    // Reads at the stream's current position without seeking, so callers must keep position in
    // step with the stream. Checking position first keeps the subtraction from wrapping.
    std::vector<std::uint8_t> field;
    if (!ReadExact(stream, kLengthFieldBytes, field)) return false;
    position += kLengthFieldBytes;
    length = velkoran::load_le32(field.data());
    return position <= stream.size() && length <= stream.size() - position;
}

}  // namespace

const InterfaceSprite& InterfaceSprites::ItemSprite(std::int64_t index) const {
    if (index < 0 || static_cast<std::uint64_t>(index) >= items.size()) return empty;
    return items[static_cast<std::size_t>(index)];
}

const InterfaceSprite& InterfaceSprites::Fixed(int number) const {
    if (number < 0 || number >= FixedSprite::Count) return empty;
    return fixed[static_cast<std::size_t>(number)];
}

void InterfaceSprites::Clear() {
    blobs.clear();
    fixed.fill(InterfaceSprite{});
    items.clear();
    item_ids.clear();
    item_palettes_.clear();
}

bool LoadInterfaceSprites(velkoran::ReadStream& stream, int depth, int interface_count,
                          InterfaceSprites& out) {
    // Sprites of an earlier load would view blobs replaced below: a failed load leaves none.
    out.Clear();
    if (interface_count < 0) return false;
    const std::uint64_t file_size = stream.size();
    // For example, ten interface pictures give 15 blobs, so the check below refuses a file under
    // 15 x 4 + 3200 = 3260 bytes.
    const std::uint64_t blob_count = std::uint64_t(interface_count) + 5;
    // Every blob has at least its length field, and the item table follows them: a count the file cannot
    // hold is refused before the blob list is made.
    if (blob_count * kLengthFieldBytes + kItemTableBytes > file_size || !stream.seek(0)) return false;
    // There is one vector more than the blob count; the last one receives the item data.
    out.blobs.resize(static_cast<std::size_t>(blob_count) + 1);

    // What the blobs and the item data take together, held to what the interface part may hold.
    std::uint64_t taken = 0;
    const auto within_bound = [&taken](std::uint64_t length, const char* what) {
        // The test subtracts from the bound because taken never exceeds it, so no claimed length
        // can make it overflow. Blobs and item data share one 64 MiB budget.
        if (length <= kMaxInterfacePartBytes - taken) {
            taken += length;
            return true;
        }
        Log("[warn] GRAPH.RES: %s of %llu bytes takes the interface part past the %llu MiB it may hold\n",
            what, static_cast<unsigned long long>(length),
            static_cast<unsigned long long>(kMaxInterfacePartBytes >> 20));
        return false;
    };
    std::uint64_t position = 0;
    // Blobs are read back to back and the stream advances past each one, so no seek is needed
    // between them.
    for (std::size_t k = 0; k < blob_count; ++k) {
        std::uint64_t length = 0;
        if (!ReadLength(stream, position, length) || !within_bound(length, "an interface picture") ||
            !ReadExact(stream, static_cast<std::size_t>(length), out.blobs[k]))
            return false;
        position += length;
    }

    std::vector<std::uint8_t> table;
    if (kItemTableBytes > file_size - position || !ReadExact(stream, kItemTableBytes, table)) return false;
    position += kItemTableBytes;
    // This length stops at the first empty record, which is also where the item count below stops,
    // so the item data read holds exactly the listed items.
    const std::uint64_t item_data_bytes = ListedItemDataLength(table);
    std::vector<std::uint8_t>& item_data = out.blobs.back();
    if (item_data_bytes > file_size - position || !within_bound(item_data_bytes, "the item data") ||
        !ReadExact(stream, static_cast<std::size_t>(item_data_bytes), item_data))
        return false;

    const auto blob = [&out](std::uint64_t k) { return std::span<std::uint8_t>(out.blobs[k]); };
    const auto set_fixed = [&](int number, std::uint64_t k) {
        const auto n = static_cast<std::size_t>(number);
        out.fixed[n] = PalettedPicture(blob(k), depth, out.fixed_palettes_[n]);
    };
    // Blobs 0 and 1 are the two pointers, 2 the panel background and 3 the action panel. Panel
    // sprites numbered from 1 come from blob number + 3, and the second action panel comes from
    // blob count + 4. For example, with 10 pictures it comes from blob 14, the last. Each blob is
    // used once, so each palette is converted only once.
    set_fixed(FixedSprite::PanelBackground, 2);
    const int panel_sprites = std::min(interface_count, FixedSprite::LastPanelSprite);
    for (int number = 1; number <= panel_sprites; ++number)
        set_fixed(number, std::uint64_t(number) + 3);
    set_fixed(FixedSprite::Pointer, 0);
    set_fixed(FixedSprite::PointerBusy, 1);
    set_fixed(FixedSprite::ActionPanel, 3);
    set_fixed(FixedSprite::ActionPanelSecond, std::uint64_t(interface_count) + 4);

    std::size_t item_count = 0;
    while (item_count < kItemRecordCount &&
           velkoran::load_le32(table.data() + kItemRecordBytes * item_count) != 0)
        ++item_count;
    // Sized once, so the item sprites' palette views stay where they point.
    out.item_palettes_.assign(item_count, Palette{});
    std::uint64_t offset = 0;
    // Each item holds two pictures back to back, and only the second becomes its sprite. For
    // example, sizes {100, 50} then {20, 10} give item 0 bytes 100-149 and item 1 bytes 170-179,
    // leaving offset at 180.
    for (std::size_t i = 0; i < item_count; ++i) {
        const std::uint8_t* record = table.data() + kItemRecordBytes * i;
        const std::uint64_t first_size = velkoran::load_le32(record);
        const std::uint64_t second_size = velkoran::load_le32(record + 4);
        out.item_ids.push_back(static_cast<std::int16_t>(velkoran::load_le16(record + 8)));
        const std::uint64_t second_at = offset + first_size;
        // A picture that runs past the item data gets an empty sprite, so items stays index for
        // index with item_ids.
        if (second_at <= item_data.size() && second_size <= item_data.size() - second_at) {
            const std::span<std::uint8_t> picture = std::span<std::uint8_t>(item_data).subspan(
                static_cast<std::size_t>(second_at), static_cast<std::size_t>(second_size));
            out.items.push_back(PalettedPicture(picture, depth, out.item_palettes_[i]));
        } else {
            out.items.push_back(InterfaceSprite{});
        }
        offset = second_at + second_size;
    }
    return true;
}

bool LoadInterfaceSprites(velkoran::FileSystem& fs, const std::filesystem::path& graph_res, int depth,
                          int interface_count, InterfaceSprites& out) {
    std::unique_ptr<velkoran::ReadStream> stream = velkoran::open_read_any_case(fs, graph_res);
    // The object is cleared here too, so a file that cannot be opened leaves the same empty state
    // as a failed read.
    if (!stream) {
        out.Clear();
        return false;
    }
    return LoadInterfaceSprites(*stream, depth, interface_count, out);
}

std::vector<std::string> InterfaceSpriteProblems(const InterfaceSprites& sprites) {
    std::vector<std::string> problems;
    for (int number = 0; number < FixedSprite::Count; ++number) {
        const std::string problem = RleSpriteProblem(sprites.Fixed(number).sprite, 1);
        if (!problem.empty())
            problems.push_back("interface picture " + std::to_string(number) + ": " + problem);
    }
    for (std::size_t i = 0; i < sprites.items.size(); ++i) {
        const std::string problem = RleSpriteProblem(sprites.items[i].sprite, 1);
        if (problem.empty()) continue;
        const std::string id =
            i < sprites.item_ids.size() ? " (id " + std::to_string(sprites.item_ids[i]) + ")" : "";
        problems.push_back("item " + std::to_string(i) + id + ": " + problem);
    }
    return problems;
}

bool LoadGameInterfaceSprites(velkoran::FileSystem& fs, const std::filesystem::path& game_folder,
                              const GameProfile& profile, InterfaceSprites& out) {
    // GRAPH.RES is found whatever its letter case, and the profile's graph_base is passed as the
    // interface picture count.
    const bool loaded = LoadInterfaceSprites(fs, game_folder / "GRAPH.RES", 16, profile.graph_base, out);
    if (!loaded) {
        Log("[warn] UI assets not loaded from GRAPH.RES (no cursor/HUD sprites)\n");
    } else {
        WarnProblems("GRAPH.RES", InterfaceSpriteProblems(out));
    }
    return loaded;
}

void MenuScreen::Clear() {
    bytes.clear();
    sprite = RleSprite{};
    palette = Palette{};
}

bool LoadMenuScreen(velkoran::ReadStream& stream, int depth, MenuScreen& out) {
    out.Clear();
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    // Reads the length at the start of the file. A picture of 512 bytes or fewer holds only a
    // palette and is refused.
    if (!stream.seek(0) || !ReadLength(stream, position, length) || length <= kPaletteBytes) return false;
    if (length > kMaxMenuScreenBytes) {
        Log("[warn] menu screen of %llu bytes, more than the %llu MiB one may hold\n",
            static_cast<unsigned long long>(length), static_cast<unsigned long long>(kMaxMenuScreenBytes >> 20));
        return false;
    }
    // The sprite parsed below views out.bytes, which is why Clear runs first: a failed load leaves
    // no sprite over replaced bytes.
    if (!ReadExact(stream, static_cast<std::size_t>(length), out.bytes)) return false;
    if (depth == 16) Rgb555To565(out.bytes, kPaletteColours);
    out.palette = ReadPalette(out.bytes);
    out.sprite = ParseRleSprite(out.bytes.data() + kPaletteBytes, out.bytes.size() - kPaletteBytes);
    return true;
}

bool LoadMenuScreen(velkoran::FileSystem& fs, const std::filesystem::path& path, int depth, MenuScreen& out) {
    std::unique_ptr<velkoran::ReadStream> stream = velkoran::open_read_any_case(fs, path);
    if (!stream) {
        out.Clear();
        return false;
    }
    return LoadMenuScreen(*stream, depth, out);
}

bool LoadGameMenuScreen(velkoran::FileSystem& fs, const std::filesystem::path& game_folder,
                        std::string_view name, MenuScreen& out) {
    const bool loaded = LoadMenuScreen(fs, game_folder / std::filesystem::path(name), 16, out);
    if (loaded) {
        const std::string problem = RleSpriteProblem(out.sprite, 1);
        // A sprite problem is warned about under the file name but does not make the load fail.
        if (!problem.empty()) WarnProblems(name, {problem});
    } else {
        // EXIT.RES gets its own warning; any other name is logged as a missing menu background.
        if (name == "EXIT.RES") {
            Log("[warn] EXIT.RES not loaded (exit screen panel will not render)\n");
        } else {
            const std::string text(name);
            Log("[warn] menu %s not loaded (menu background missing)\n", text.c_str());
        }
    }
    return loaded;
}

}  // namespace vrlenk
