/*
 * Tests save records and slot files. UnpackSaveRecord turns a record's bytes into a SaveState, and
 * PackSaveRecord turns a state and a name back into a record of kSaveRecordBytes. SaveSlots maps
 * slots 0 to 6 to file names made from a base name. Its Write runs the save hook to fill a state
 * before writing, its Read hands a loaded state to the load hook and returns the hook's result,
 * and its names change only on RefreshNames. The tests run on a temporary folder through the real,
 * a failing and an in-memory file system, and check that FIFOs and links out of the game folder
 * are neither listed, read nor written.
 */
#include "engines/vrlenk/data/save_slots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engines/vrlenk/data/cp866.h"
#include "platform/byte_reader.h"
#include "platform/file_system.h"
#include "platform/game_files.h"
#include "platform/regular_file.h"
#include "support/faulty_file_system.h"
#include "support/linked_game_folder.h"
#include "support/log_capture.h"
#include "support/memory_file_system.h"
#include "support/temp_dir.h"
#include "support/vrlenk_save_slot_writer.h"

namespace vrlenk {
namespace {

using Bytes = std::vector<std::uint8_t>;
using velkoran::test::SaveSlotSpec;
using velkoran::test::write_save_slot;

SaveSlotSpec SampleSpec() {
    SaveSlotSpec spec;
    spec.name = "\x91\xA0\xAC\xAE\xA2\xA0\xE0";  // "Самовар" in code page 866
    spec.frame_counter = 1234;
    spec.volume = 7;
    // The scene word packs the scene state in its low bits and the panel flag in bit 31:
    // 0x80000002 gives state 2 with the flag set.
    spec.scene_word = 0x80000002u;  // scene state 2, panel flag
    spec.chapter = 3;
    spec.scene = 12;
    spec.registers = {5, 2, 14, 640, 480};
    velkoran::test::put_object_state(spec.object_states, 12, 4, 9, -20, 300, 0x41);
    spec.switches.assign(2000, 0);
    spec.switches[12 * 100 + 7] = 1;
    spec.script_flags.assign(1000, 0);
    spec.script_flags[999] = 1;
    spec.scene_states.assign(20, 1);
    spec.scene_states[12] = 3;
    spec.item_states.assign(200, 0);
    spec.item_states[5] = 0x40;
    return spec;
}

TEST(SaveRecord, UnpacksTheWritersLayoutAndPacksItBack) {
    const Bytes record = write_save_slot(SampleSpec());
    const std::optional<SaveState> state = UnpackSaveRecord(record);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->I32(SaveState::kFrameCounter), 1234);
    EXPECT_EQ(state->I32(SaveState::kVolume), 7);
    EXPECT_EQ(state->I32(SaveState::kSceneState), 2);
    EXPECT_EQ(state->I32(SaveState::kPanelFlag), 1);
    EXPECT_EQ(state->I32(SaveState::kChapter), 3);
    EXPECT_EQ(state->I32(SaveState::kScene), 12);
    EXPECT_EQ(state->I32(SaveState::kRegHeading), 5);
    EXPECT_EQ(state->I32(SaveState::kRegLayer), 2);
    EXPECT_EQ(state->I32(SaveState::kExitTarget), 14);
    EXPECT_EQ(state->I32(SaveState::kRegX), 640);
    EXPECT_EQ(state->I32(SaveState::kRegY), 480);
    // The test expects the last put_object_state argument, 0x41, at 12 * 800 + 4 * 8 + 6 = 9638
    // bytes into the object states.
    EXPECT_EQ(state->U8(SaveState::kObjectStates + 12 * 800 + 4 * 8 + 6), 0x41);
    EXPECT_EQ(state->U8(SaveState::kSwitches + 1207), 1);
    EXPECT_EQ(state->U8(SaveState::kScriptFlags + 999), 1);
    EXPECT_EQ(state->U8(SaveState::kSceneStates + 12), 3);
    EXPECT_EQ(state->U8(SaveState::kItemStates + 5), 0x40);

    // Repacking the unpacked state with the same name must reproduce the writer's bytes exactly,
    // so no field is lost or moved in either direction.
    EXPECT_EQ(PackSaveRecord(*state, SampleSpec().name), record);
}

TEST(SaveRecord, PackKeepsOnlyTheLowSceneStateBitsAndThePanelBit) {
    SaveState state;
    state.SetI32(SaveState::kSceneState, 0x7FFFFFF5);  // & 3 = 1
    state.SetI32(SaveState::kPanelFlag, 0);
    Bytes record = PackSaveRecord(state, "a");
    EXPECT_EQ(record.size(), kSaveRecordBytes);
    // Bytes 72 to 75 hold the scene word in little-endian order: byte 72 gets the low two bits
    // (0x7FFFFFF5 & 3 = 1), and byte 75 gets the panel flag as 0x80.
    EXPECT_EQ(record[72], 1);
    EXPECT_EQ(record[75], 0);
    state.SetI32(SaveState::kPanelFlag, 1);
    record = PackSaveRecord(state, "a");
    EXPECT_EQ(record[75], 0x80);

    // Only bits 0-1 and 31 come back.
    record[72] = 0xFF;
    record[73] = 0xFF;
    const std::optional<SaveState> back = UnpackSaveRecord(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->I32(SaveState::kSceneState), 3);
    EXPECT_EQ(back->I32(SaveState::kPanelFlag), 1);
}

TEST(SaveRecord, NamesAreCutTo63BytesAndAZero) {
    struct Case {
        std::string name;
        std::string stored;
    };
    const Case cases[] = {
        {std::string(70, 'x'), std::string(63, 'x')},
        {std::string(63, 'y'), std::string(63, 'y')},
        {"", ""},
        {std::string("ab\0cd", 5), "ab"},                          // a 64-byte buffer ends at its first NUL
        {"\x8F\xE3\xE1\xE2\xA0\xEF", "\x8F\xE3\xE1\xE2\xA0\xEF"},  // 8-bit text unchanged
    };
    for (const Case& c : cases) {
        const Bytes record = PackSaveRecord(SaveState{}, c.name);
        // Reading the record as a C string works because each stored name ends at a NUL within the
        // first kSaveNameBytes, and the loop below checks that every byte after the name is zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data())), c.stored);
        for (std::size_t i = c.stored.size(); i < kSaveNameBytes; ++i)
            EXPECT_EQ(record[i], 0) << i;
    }
}

class SaveSlotsTest : public ::testing::Test {
  protected:
    // The save hook counts its calls and sets chapter 2, scene 6 and frame counter 77. The load
    // hook stores chapter * 100 + scene in loaded and returns 1, which Read passes on, so chapter
    // 2, scene 6 gives 206.
    SaveSlots MakeSlots(velkoran::FileSystem& fs, const std::string& save_name = "VRLENK2.SA0") {
        return SaveSlots(
            fs, dir.path(), save_name,
            [this](SaveState& state) {
                ++saves;
                state.SetI32(SaveState::kChapter, 2);
                state.SetI32(SaveState::kScene, 6);
                state.SetI32(SaveState::kFrameCounter, 77);
            },
            [this](const SaveState& state) {
                loaded = state.I32(SaveState::kChapter) * 100 + state.I32(SaveState::kScene);
                return 1;
            });
    }
    void WriteFile(const std::string& name, const Bytes& bytes) {
        ASSERT_TRUE(velkoran::disk::write_all(dir / name, bytes.data(), bytes.size()));
    }

    velkoran::test::TempDir dir{"velkoran-vrlenk-slots"};
    velkoran::StdFileSystem files;
    int saves = 0;
    int loaded = 0;
};

// Only slots 0 to 6 have names, and an empty base name gives none, since there is no last
// character to replace.
TEST_F(SaveSlotsTest, SlotFileNamesReplaceTheLastCharacter) {
    SaveSlots slots = MakeSlots(files, "VRLENK.SA0");
    EXPECT_EQ(slots.SlotFileName(3), "VRLENK.SA3");
    EXPECT_EQ(slots.SlotFileName(0), "VRLENK.SA0");
    EXPECT_EQ(slots.SlotFileName(6), "VRLENK.SA6");
    EXPECT_EQ(slots.SlotFileName(7), "");
    EXPECT_EQ(slots.SlotFileName(-1), "");
    EXPECT_EQ(slots.SlotPath(3), dir / "VRLENK.SA3");
    EXPECT_EQ(MakeSlots(files, "").SlotFileName(1), "");
}

TEST_F(SaveSlotsTest, SavingSlotSixOfTheSecondGameWritesOneRecord) {
    SaveSlots slots = MakeSlots(files);
    const std::string name = Utf8ToCp866("Начало").value();
    ASSERT_TRUE(slots.Write(6, name));
    EXPECT_EQ(saves, 1);
    const auto bytes = velkoran::disk::read_all(dir / "VRLENK2.SA6");
    ASSERT_TRUE(bytes);
    // The slot file is one record of 22771 bytes. After the 64-byte name come little-endian words:
    // the frame counter at 64, the chapter at 76 and the scene at 80.
    EXPECT_EQ(bytes->size(), 22771u);
    EXPECT_EQ(velkoran::load_le32(bytes->data() + 64), 77u);
    EXPECT_EQ(velkoran::load_le32(bytes->data() + 76), 2u);
    EXPECT_EQ(velkoran::load_le32(bytes->data() + 80), 6u);

    // Write does not update the cached names, so the slot keeps the empty name until RefreshNames
    // reads the files again.
    EXPECT_EQ(slots.SlotName(6), EmptySlotName());  // not before RefreshNames
    slots.RefreshNames();
    EXPECT_EQ(slots.SlotName(6), name);
    EXPECT_EQ(Cp866ToUtf8(slots.SlotName(6)), "Начало");
    EXPECT_EQ(slots.Read(6), 1);
    EXPECT_EQ(loaded, 206);
}

// A slot with no file, or an empty one, is empty; one whose file holds no whole record, or whose name is no
// text the game writes (garbage bytes), is named as damaged rather than shown as its bytes.
TEST_F(SaveSlotsTest, NamesOfMissingShortUnterminatedAndDamagedFiles) {
    Bytes unterminated = write_save_slot(SampleSpec());
    // With no NUL in the 64-byte name field, the listed name is the first 63 bytes.
    std::fill_n(unterminated.begin(), 64, 'b');  // no NUL: the first 63 bytes
    Bytes garbage = write_save_slot(SampleSpec());
    // The byte 0x1B at the start of the name is no text the game writes, so slot 5 lists as
    // damaged.
    garbage[0] = 0x1B;
    WriteFile("VRLENK2.SA1", Bytes(63, 'a'));  // shorter than a name
    WriteFile("VRLENK2.SA2", unterminated);
    WriteFile("vrlenk2.sa3", write_save_slot(SampleSpec()));  // any letter case
    WriteFile("VRLENK2.SA4", Bytes(100, 'c'));                // a name, but no whole record
    WriteFile("VRLENK2.SA5", garbage);
    WriteFile("VRLENK2.SA6", Bytes());  // nothing in it: as no file
    SaveSlots slots = MakeSlots(files);
    slots.RefreshNames();
    const std::string empty(EmptySlotName());
    EXPECT_EQ(empty, "\x8F\xE3\xE1\xE2\xA0\xEF\x20\xE1\xE2\xE0\xAE\xAA\xA0");
    EXPECT_EQ(Cp866ToUtf8(empty), "Пустая строка");
    const std::string damaged(DamagedSlotName());
    EXPECT_EQ(Cp866ToUtf8(damaged), "Запись повреждена");
    EXPECT_EQ(slots.SlotName(0), empty);
    EXPECT_EQ(slots.SlotName(1), damaged);
    EXPECT_EQ(slots.SlotName(2), std::string(63, 'b'));
    EXPECT_EQ(slots.SlotName(3), SampleSpec().name);
    EXPECT_EQ(slots.SlotName(4), damaged);
    EXPECT_EQ(slots.SlotName(5), damaged);
    EXPECT_EQ(slots.SlotName(6), empty);
    EXPECT_EQ(slots.SlotName(7), "");
    EXPECT_EQ(slots.SlotName(-1), "");
    // A slot listed as damaged loads nothing, while slot 2, with its unterminated name but a whole
    // record, still loads.
    EXPECT_FALSE(slots.ReadState(5)) << "a damaged name loads nothing";
    EXPECT_TRUE(slots.ReadState(2));

    // A file gone since: its name falls back.
    std::filesystem::remove(dir / "VRLENK2.SA2");
    slots.RefreshNames();
    EXPECT_EQ(slots.SlotName(2), empty);
}

// A slot whose file is no file to read (a FIFO, a link out of the game folder) lists as empty, and the
// listing names it in the log: one line for each such file, however often the list is shown in a game.
TEST_F(SaveSlotsTest, SlotsThatCannotBeReadListAsEmptyWithALine) {
    // A second temporary folder holds a good record, so a link that reaches it would show a real
    // name if it were followed.
    velkoran::test::TempDir outside{"velkoran-vrlenk-outside"};
    const Bytes record = write_save_slot(SampleSpec());
    ASSERT_TRUE(velkoran::disk::write_all(outside / "VRLENK2.SA0", record.data(), record.size()));
    struct Case {
        const char* slot;
        std::function<bool(const std::filesystem::path&)> make;
        std::string line;  // after "files: " and the slot's path
    };
    const Case cases[] = {
        {"VRLENK2.SA1", [](const std::filesystem::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
         " is a FIFO, not a regular file: not read"},
        {"VRLENK2.SA2",
         [&](const std::filesystem::path& at) {
             std::error_code error;
             std::filesystem::create_symlink(outside / "VRLENK2.SA0", at, error);
             return !error;
         },
         " leads out of the game folder through a link: not read"},
        {"VRLENK2.SA3",
         [&](const std::filesystem::path& at) {
             std::error_code error;
             // This relative link climbs out of dir into the other temporary folder when both
             // share a parent.
             std::filesystem::create_symlink("../" + outside.path().filename().string() + "/VRLENK2.SA0", at,
                                             error);
             return !error;
         },
         " leads out of the game folder through a link: not read"},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(c.make(dir / c.slot)) << c.slot;
    WriteFile("VRLENK2.SA4", record);
    const velkoran::HeldGameFolder held(dir.path());
    // Clearing earlier refusals lets each refused file log its line once within this test.
    velkoran::RegularFile::forget_refusals();  // as a game's start does
    velkoran::test::LogCapture log;
    SaveSlots slots = MakeSlots(files);
    // The names are listed three times, but the count below expects only one warning for each
    // refused file.
    for (int listing = 0; listing < 3; ++listing) {
        slots.RefreshNames();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.slot);
            // Character 10 of names like "VRLENK2.SA1" is the slot digit.
            EXPECT_EQ(slots.SlotName(c.slot[10] - '0'), EmptySlotName());
        }
        EXPECT_EQ(slots.SlotName(4), SampleSpec().name);
    }
    EXPECT_EQ(log.count(velkoran::LogLevel::Warning), std::size(cases));
    for (const Case& c : cases) {
        const std::string line = "files: " + (dir / c.slot).string() + c.line;
        EXPECT_TRUE(log.contains(velkoran::LogLevel::Warning, line)) << line;
    }
    EXPECT_FALSE(slots.ReadState(1));
    EXPECT_FALSE(slots.ReadState(2)) << "nothing is read outside";
}

TEST_F(SaveSlotsTest, ShortFilesAreRefusedLongOnesReadToTheRecord) {
    const Bytes record = write_save_slot(SampleSpec());
    // A file one byte short of a record is refused: Read returns 0 and the load hook never runs.
    Bytes cut(record.begin(), record.end() - 1);
    Bytes longer = record;
    longer.resize(30000, 0xEE);
    WriteFile("VRLENK2.SA1", cut);
    WriteFile("VRLENK2.SA2", longer);
    SaveSlots slots = MakeSlots(files);
    EXPECT_EQ(slots.Read(1), 0);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(slots.Read(2), 1);
    // The longer file loads as chapter 3, scene 12, which gives 312.
    EXPECT_EQ(loaded, 312);
    const std::optional<SaveState> state = slots.ReadState(2);
    ASSERT_TRUE(state);
    // The last item byte reads back as 0 rather than 0xEE, so the read stops at the record's end.
    EXPECT_EQ(state->U8(SaveState::kItemStates + 199), 0);  // the 0xEE past the record stay unread
    EXPECT_EQ(slots.Read(0), 0);                            // no file
    EXPECT_EQ(slots.Read(7), 0);
}

TEST_F(SaveSlotsTest, NothingWithoutAFolderOrHooks) {
    // With no folder, there is no path to write or read.
    SaveSlots no_folder(
        files, "", "VRLENK.SA0", [](SaveState&) {}, [](const SaveState&) { return 1; });
    EXPECT_FALSE(no_folder.Write(0, "x"));
    EXPECT_EQ(no_folder.Read(0), 0);
    EXPECT_TRUE(no_folder.SlotPath(0).empty());

    WriteFile("VRLENK.SA0", write_save_slot(SampleSpec()));
    SaveSlots no_hooks(files, dir.path(), "VRLENK.SA0");
    EXPECT_FALSE(no_hooks.Write(0, "x"));
    EXPECT_EQ(no_hooks.Read(0), 0);
    // Without hooks, Write and Read fail, but ReadState still parses the file, and the file keeps
    // its 22771 bytes.
    EXPECT_TRUE(no_hooks.ReadState(0));
    EXPECT_EQ(velkoran::disk::file_size(dir / "VRLENK.SA0"), 22771u);
}

TEST_F(SaveSlotsTest, AFailedSaveKeepsThePreviousFile) {
    const Bytes previous = write_save_slot(SampleSpec());
    WriteFile("VRLENK2.SA4", previous);
    velkoran::test::FaultyFileSystem faulty;
    faulty.fail_writes = true;
    // Writes through this file system fail, so the old slot file must stay byte for byte.
    SaveSlots slots = MakeSlots(faulty);
    EXPECT_FALSE(slots.Write(4, "new"));
    EXPECT_EQ(velkoran::disk::read_all(dir / "VRLENK2.SA4"), previous);
}

// A slot file the game folder ships as a link out of it is not written, whatever the link's shape.
TEST(SaveSlots, NothingIsWrittenOutsideThroughTheFoldersLinks) {
    using velkoran::test::LinkedGameFolder;
    for (const velkoran::test::ShippedLinkCase& shape : velkoran::test::shipped_link_cases()) {
        SCOPED_TRACE(shape.label);
        LinkedGameFolder folder(shape.kind, "VRLENK2.SA4");
        velkoran::StdFileSystem files;
        SaveSlots slots(files, folder.game(), "VRLENK2.SA0",
                        [](SaveState& state) { state.SetI32(SaveState::kScene, 4); });
        std::vector<bool> written;
        // exercise may run the write more than once, so only the last result is checked, along
        // with the absence of any change outside the folder.
        folder.exercise([&] { written.push_back(slots.Write(4, "four")); });
        EXPECT_FALSE(written.back());
        EXPECT_EQ(folder.outside_changes(), "");
    }
}

TEST(SaveSlots, WritesTheWholeFileInOneGo) {
    velkoran::test::MemoryFileSystem memory;
    // The constructor is given only the save hook, so this SaveSlots can write but has no load
    // hook.
    SaveSlots slots(memory, "/game", "VRLENK.SA0",
                    [](SaveState& state) { state.SetI32(SaveState::kScene, 4); });
    ASSERT_TRUE(slots.Write(2, "two"));
    ASSERT_EQ(memory.files.count("/game/VRLENK.SA2"), 1u);
    // The in-memory file holds exactly one record, written whole to the slot path.
    EXPECT_EQ(memory.files["/game/VRLENK.SA2"].size(), kSaveRecordBytes);
    slots.RefreshNames();
    EXPECT_EQ(slots.SlotName(2), "two");
}

}  // namespace
}  // namespace vrlenk
