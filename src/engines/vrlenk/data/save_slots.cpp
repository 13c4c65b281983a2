/*
 * Converts the game's SaveState to and from the fixed-size save record and keeps the slot files in
 * the game folder. PackSaveRecord and UnpackSaveRecord fix the record's layout: the name first;
 * the frame counter, volume and a packed scene word at 64, 68 and 72; then the state from its
 * chapter field onward, shifted by kSaveRecordStateShift. SaveSlots derives each slot's file name
 * from the save name and caches the slots' display names, which RefreshNames rebuilds from the
 * files. Write packs whatever the save hook fills in. Read unpacks a slot and hands the state to
 * the load hook.
 */
#include "engines/vrlenk/data/save_slots.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"
#include "platform/file_lookup.h"

namespace vrlenk {

namespace {

constexpr std::size_t kRecordFrameCounter = 64;
constexpr std::size_t kRecordVolume = 68;
constexpr std::size_t kRecordSceneWord = 72;
// The scene word carries the panel flag in its top bit and the scene state in its two low bits.
constexpr std::uint32_t kRecordPanelBit = 0x80000000u;
// Everything of the state from the chapter field to its end goes into the record as raw bytes.
constexpr std::size_t kStateCopiedFrom = SaveState::kChapter;  // 16
constexpr std::size_t kStateCopiedBytes = SaveState::kBytes - kStateCopiedFrom;

// The name shown for a slot that has no file, and the name every slot starts with.
constexpr char kEmptySlotName[] = "\x8F\xE3\xE1\xE2\xA0\xEF\x20\xE1\xE2\xE0\xAE\xAA\xA0";
// "Запись повреждена" in code page 866.
constexpr char kDamagedSlotName[] = "\x87\xA0\xAF\xA8\xE1\xEC\x20\xAF\xAE\xA2\xE0\xA5\xA6\xA4\xA5\xAD\xA0";

// Little-endian, matching the load_le32 reads in UnpackSaveRecord.
void PutLe32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// The length drops the array's terminating NUL.
std::string_view EmptySlotName() {
    return std::string_view(kEmptySlotName, sizeof(kEmptySlotName) - 1);
}

std::string_view DamagedSlotName() {
    return std::string_view(kDamagedSlotName, sizeof(kDamagedSlotName) - 1);
}

// Only bytes before the first NUL, and within the first kSaveNameBytes − 1, are checked. Control
// characters and 0x7F fail; bytes from 0x80 up pass, so code-page letters are accepted. An empty
// field passes.
bool IsSaveName(std::span<const std::uint8_t> field) {
    const std::size_t length = std::min(field.size(), kSaveNameBytes - 1);
    for (std::size_t i = 0; i < length && field[i] != 0; ++i) {
        if (field[i] < 0x20 || field[i] == 0x7F) return false;
    }
    return true;
}

std::vector<std::uint8_t> PackSaveRecord(const SaveState& state, std::string_view name) {
    std::vector<std::uint8_t> record(kSaveRecordBytes, 0);
    // The name is cut at its first NUL and at kSaveNameBytes − 1 characters (find gives npos when
    // there is none), so at least one zero byte always follows it in the record.
    name = name.substr(0, std::min(name.find('\0'), kSaveNameBytes - 1));
    std::copy(name.begin(), name.end(), record.begin());
    PutLe32(record.data() + kRecordFrameCounter,
            static_cast<std::uint32_t>(state.I32(SaveState::kFrameCounter)));
    PutLe32(record.data() + kRecordVolume, static_cast<std::uint32_t>(state.I32(SaveState::kVolume)));
    // Only the scene state's two low bits are stored. Any non-zero panel flag becomes the single
    // top bit.
    std::uint32_t word = static_cast<std::uint32_t>(state.I32(SaveState::kSceneState)) & 3u;
    if (state.I32(SaveState::kPanelFlag) != 0) word |= kRecordPanelBit;
    PutLe32(record.data() + kRecordSceneWord, word);
    const std::span<const std::uint8_t> copied = state.Block(kStateCopiedFrom, kStateCopiedBytes);
    std::copy(copied.begin(), copied.end(), record.begin() + kStateCopiedFrom + kSaveRecordStateShift);
    return record;
}

std::optional<SaveState> UnpackSaveRecord(std::span<const std::uint8_t> record) {
    // A shorter record, or one whose name field is not text, is refused; bytes past
    // kSaveRecordBytes are ignored.
    if (record.size() < kSaveRecordBytes || !IsSaveName(record.first(kSaveNameBytes))) return std::nullopt;
    SaveState state;
    state.SetI32(SaveState::kFrameCounter,
                 static_cast<std::int32_t>(velkoran::load_le32(&record[kRecordFrameCounter])));
    state.SetI32(SaveState::kVolume, static_cast<std::int32_t>(velkoran::load_le32(&record[kRecordVolume])));
    const std::uint32_t word = velkoran::load_le32(&record[kRecordSceneWord]);
    state.SetI32(SaveState::kSceneState, static_cast<std::int32_t>(word & 3u));
    // The panel flag comes back as 0 or 1 whatever non-zero value was saved.
    state.SetI32(SaveState::kPanelFlag, (word & kRecordPanelBit) != 0 ? 1 : 0);
    const std::span<const std::uint8_t> copied =
        record.subspan(kStateCopiedFrom + kSaveRecordStateShift, kStateCopiedBytes);
    std::span<std::uint8_t> target = state.Block(kStateCopiedFrom, kStateCopiedBytes);
    std::copy(copied.begin(), copied.end(), target.begin());
    return state;
}

SaveSlots::SaveSlots(velkoran::FileSystem& files, std::filesystem::path game_dir, std::string save_name,
                     SaveHook save_hook, LoadHook load_hook)
    : files_(files),
      game_dir_(std::move(game_dir)),
      save_name_(std::move(save_name)),
      save_hook_(std::move(save_hook)),
      load_hook_(std::move(load_hook)) {
    // Every slot shows the empty-slot name until RefreshNames reads the files.
    for (auto& name : names_)
        std::copy(EmptySlotName().begin(), EmptySlotName().end(), name.begin());
}

// The last character of the save name is replaced by the slot's digit, so "SAVE0" gives "SAVE3"
// for slot 3. No name is given for a slot out of range or when there is no save name.
std::string SaveSlots::SlotFileName(int slot) const {
    if (slot < 0 || slot >= kSaveSlotCount || save_name_.empty()) return {};
    std::string name = save_name_;
    name.back() = static_cast<char>('0' + slot);
    return name;
}

std::filesystem::path SaveSlots::SlotPath(int slot) const {
    const std::string name = SlotFileName(slot);
    if (game_dir_.empty() || name.empty()) return {};
    // An empty path when the game folder has no such file.
    return velkoran::game_file_path(files_, game_dir_, name).value_or(std::filesystem::path{});
}

void SaveSlots::RefreshNames() {
    for (int slot = 0; slot < kSaveSlotCount; ++slot) {
        auto& name = names_[static_cast<std::size_t>(slot)];
        // Zeroing first means a shorter name leaves no bytes from the one before it.
        name.fill('\0');
        std::copy(EmptySlotName().begin(), EmptySlotName().end(), name.begin());
        const std::filesystem::path path = SlotPath(slot);
        if (path.empty()) continue;
        // Read whatever the entry is: a FIFO, a device or a link out of the folder in the slot's place
        // is refused by the reader at once, with its line, and the slot shows as empty.
        const std::optional<std::vector<std::uint8_t>> bytes = files_.read_range(path, 0, kSaveNameBytes);
        const std::uint64_t size = files_.file_size(path);
        // Nothing readable and a size of zero show the slot as empty; this includes a zero-length
        // file.
        if (!bytes && size == 0) continue;
        // A file there that holds no whole record, or whose name is no text the game writes, is shown
        // as damaged rather than as its bytes.
        if (!bytes || bytes->size() != kSaveNameBytes || size < kSaveRecordBytes || !IsSaveName(*bytes)) {
            name.fill('\0');
            std::copy(DamagedSlotName().begin(), DamagedSlotName().end(), name.begin());
            continue;
        }
        std::copy(bytes->begin(), bytes->end(), name.begin());
        // The last byte is forced to zero, so the shown name keeps at most kSaveNameBytes − 1
        // characters, the same limit PackSaveRecord writes.
        name.back() = '\0';
    }
}

std::string SaveSlots::SlotName(int slot) const {
    if (slot < 0 || slot >= kSaveSlotCount) return {};
    const auto& name = names_[static_cast<std::size_t>(slot)];
    return std::string(name.data(), strnlen(name.data(), name.size()));
}

bool SaveSlots::Write(int slot, std::string_view name) {
    // Writing needs both a game folder and a save hook.
    if (game_dir_.empty() || !save_hook_) return false;
    const std::filesystem::path path = SlotPath(slot);
    if (path.empty()) return false;
    SaveState state;
    // The hook fills the state from the running game before it is packed.
    save_hook_(state);
    const std::vector<std::uint8_t> record = PackSaveRecord(state, name);
    // Through the game folder: a slot file the folder ships as a link out of it is not written, nor one
    // the player made read-only or another user's.
    return files_.write_game_file(game_dir_, path.lexically_relative(game_dir_).string(), record.data(),
                                  record.size(), velkoran::GameFolder::Owner::player);
}

int SaveSlots::Read(int slot) {
    // Zero means nothing was loaded; otherwise the load hook's own result is returned.
    if (game_dir_.empty() || !load_hook_) return 0;
    const std::optional<SaveState> state = ReadState(slot);
    if (!state) return 0;
    return load_hook_(*state);
}

std::optional<SaveState> SaveSlots::ReadState(int slot) {
    const std::filesystem::path path = SlotPath(slot);
    if (path.empty()) return std::nullopt;
    // Only the record: whatever follows it in a longer file is never read.
    const std::optional<std::vector<std::uint8_t>> bytes = files_.read_range(path, 0, kSaveRecordBytes);
    // A missing or unreadable file gives no state; a short or non-text record is refused by
    // UnpackSaveRecord.
    if (!bytes) return std::nullopt;
    return UnpackSaveRecord(*bytes);
}

}  // namespace vrlenk
