#include "platform/game_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/file_system.h"
#include "platform/game_files.h"
#include "platform/regular_file.h"
#include "platform/wait_keeper.h"
#include "platform/write_meter.h"
#include "support/deadline.h"
#include "support/folder_bytes.h"
#include "support/gate.h"
#include "support/linked_game_folder.h"
#include "support/log_capture.h"
#include "support/process_umask.h"
#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace velkoran {
namespace {

namespace fs = std::filesystem;
using Outcome = GameFolder::Outcome;
using test::LinkedGameFolder;
using test::LogCapture;
using test::ShippedLink;
using test::TempDir;

std::string text_of(const fs::path& path) {
    const std::optional<std::vector<std::uint8_t>> bytes = disk::read_all(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Every case runs with the kernel's beneath-resolution and with the walk of one name at a time that
// stands in for it on kernels without openat2.
class GameFolderTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override { GameFolder::set_step_by_step(GetParam()); }
    void TearDown() override { GameFolder::set_step_by_step(false); }
};

INSTANTIATE_TEST_SUITE_P(Resolution, GameFolderTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "StepByStep" : "Openat2";
                         });

struct Operation {
    const char* label;
    const char* written;
    // Runs the operation on the game folder; true when it says it was done.
    std::function<Outcome(const GameFolder&, const std::string&)> run;
};

const Operation kOperations[] = {
    {"write_file", "slot",
     [](const GameFolder& folder, const std::string& name) { return folder.write_file(name, "saved", 5); }},
    {"write_file in a folder", "outdir/slot",
     [](const GameFolder& folder, const std::string& name) { return folder.write_file(name, "saved", 5); }},
    {"replace, streamed", "slot",
     [](const GameFolder& folder, const std::string& name) {
         Outcome outcome = Outcome::failed;
         std::unique_ptr<GameFolder::Replacement> file = folder.replace(name, &outcome);
         if (!file) return outcome;
         file->write("saved", 5);
         return file->commit() ? Outcome::done : Outcome::failed;
     }},
    {"make_folders", "ScriptsPy3/sub",
     [](const GameFolder& folder, const std::string& name) { return folder.make_folders(name); }},
    {"remove in a folder", "outdir/slot",
     [](const GameFolder& folder, const std::string& name) { return folder.remove(name); }},
    {"write in a folder opened beneath", "ScriptsPy3/init.py",
     [](const GameFolder& folder, const std::string& name) {
         const GameFolder scripts = folder.folder(name.substr(0, name.find('/')));
         if (!scripts.is_open()) return Outcome::refused;
         return scripts.write_file(name.substr(name.find('/') + 1), "translated", 10);
     }},
};

TEST_P(GameFolderTest, NothingOutsideChangesWhateverLinksTheFolderShips) {
    for (const Operation& operation : kOperations) {
        for (const test::ShippedLinkCase& shape : test::shipped_link_cases()) {
            SCOPED_TRACE(std::string(operation.label) + ", " + shape.label);
            LinkedGameFolder fixture(shape.kind, operation.written);
            const GameFolder folder(fixture.game());
            ASSERT_TRUE(folder.is_open());
            std::vector<Outcome> outcomes;
            const bool removes = std::string(operation.label) == "remove in a folder";
            fixture.exercise([&] { outcomes.push_back(operation.run(folder, operation.written)); }, !removes);
            EXPECT_EQ(fixture.outside_changes(), "");
            // Removing a link inside the folder is removing it, not what it points to.
            const bool removes_the_link =
                removes && (shape.kind == ShippedLink::file_out || shape.kind == ShippedLink::relative_out ||
                            shape.kind == ShippedLink::dangling_out);
            const bool through_a_folder_link =
                std::string(operation.written).find('/') != std::string::npos &&
                (shape.kind == ShippedLink::folder_out || shape.kind == ShippedLink::middle_out ||
                 shape.kind == ShippedLink::swapped_chain);
            if (removes_the_link) {
                EXPECT_EQ(outcomes.back(), Outcome::done);
                EXPECT_FALSE(fs::is_symlink(fixture.game() / operation.written));
            } else if (!removes || through_a_folder_link) {
                EXPECT_EQ(outcomes.back(), Outcome::refused);
            }
            if (shape.kind == ShippedLink::swapped_chain) {
                EXPECT_EQ(outcomes.front(), Outcome::done);
            }
        }
    }
}

TEST_P(GameFolderTest, ARefusalIsOneLogLineNamingTheFile) {
    LinkedGameFolder fixture(ShippedLink::dangling_out, "options.cfg");
    LogCapture log;
    EXPECT_EQ(GameFolder(fixture.game()).write_file("options.cfg", "x", 1), Outcome::refused);
    EXPECT_EQ(log.count(LogLevel::Warning), 1u);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "GameFolder: refusing to write 'options.cfg' in '" +
                                                    fixture.game().string() + "'"));
}

// A name longer than the file system takes fails as a write that cannot be made does, with the system's
// reason; it leads nowhere, so it is no refusal. The line shows the name cut to a readable length.
TEST_P(GameFolderTest, ANameTooLongFailsAsTooLongNotAsLeadingOut) {
    TempDir dir;
    dir.write("saves/slot0.sav", "saved");
    const std::string names[] = {std::string(5000, 's'), "saves/" + std::string(300, 's') + "/slot.sav",
                                 std::string(256, 's')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        LogCapture log;
        EXPECT_EQ(GameFolder(dir.path()).write_file(name, "x", 1), Outcome::failed);
        EXPECT_FALSE(log.contains("leads out of the game folder"));
        EXPECT_EQ(log.count(LogLevel::Error), 1u);
        EXPECT_TRUE(log.contains(LogLevel::Error, "File name too long")) << log.lines().front().second;
        EXPECT_LT(log.lines().front().second.size(), 1200u);
    }
}

// While the game plays, its files are read only from beneath its folder: every shape of link out is a
// file that is not there for each reader (open, size, kind, the reason it cannot be read), and the
// bytes outside reach none of them. The same path, its folder not held, is any other name.
TEST_P(GameFolderTest, ReadsOfAHeldFolderNeverFollowALinkOut) {
    for (const test::ShippedLinkCase& shape : test::shipped_link_cases()) {
        // That chain leads inside until a write's test swaps it.
        if (shape.kind == ShippedLink::swapped_chain) continue;
        for (const std::string name : {"options.cfg", "Data/block0.rss"}) {
            SCOPED_TRACE(std::string(shape.label) + ": " + name);
            LinkedGameFolder fixture(shape.kind, name);
            const fs::path path = fixture.game() / name;
            {
                const HeldGameFolder held(fixture.game());
                EXPECT_EQ(text_of(path), "");
                EXPECT_FALSE(RegularFile::open(path));
                EXPECT_FALSE(disk::exists(path));
                EXPECT_FALSE(disk::is_nonempty_file(path));
                EXPECT_EQ(disk::file_size(path), 0u);
                EXPECT_FALSE(disk::read_range(path, 0, 3));
                if (shape.kind != ShippedLink::dangling_out) {
                    EXPECT_EQ(RegularFile::why_unreadable(path).value_or(""),
                              "leads out of the game folder through a link");
                }
            }
            if (shape.kind != ShippedLink::dangling_out) {
                EXPECT_EQ(text_of(path), "outside");
            }
        }
    }
}

// The folder is held under the name the player gave it, which may itself be a link, and under its
// resolved name, which the engines keep: read under either, a link inside is followed and one out is
// not; listings and kinds are taken beneath it too.
TEST_P(GameFolderTest, AHeldFolderIsReadBeneathUnderEachOfItsNames) {
    TempDir dir;
    dir.write("game/saves/slot", "inside");
    dir.write("secret", "outside");
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink("saves/slot", dir / "game/slot");
    fs::create_symlink(dir / "secret", dir / "game/out");
    fs::create_symlink("../elsewhere", dir / "game/away");
    fs::create_symlink(dir / "game", dir / "chosen");
    const HeldGameFolder held(dir / "chosen");
    for (const fs::path& folder : {dir / "chosen", dir / "game", dir / "chosen/."}) {
        SCOPED_TRACE(folder.string());
        EXPECT_EQ(text_of(folder / "slot"), "inside");
        EXPECT_EQ(text_of(folder / "saves/../slot"), "inside");
        EXPECT_EQ(text_of(folder / "out"), "");
        EXPECT_EQ(text_of(folder / "saves/../../secret"), "");
        EXPECT_TRUE(disk::is_directory(folder / "saves"));
        EXPECT_FALSE(disk::is_directory(folder / "away"));
        std::vector<std::string> folders;
        for (const FileSystem::DirEntry& entry : disk::list_directory_kinds(folder))
            if (entry.is_dir) folders.push_back(entry.path.filename().string());
        EXPECT_EQ(folders, std::vector<std::string>{"saves"});
    }
}

// Someone who may write in the folder above a game's (a shared folder) swaps the game's folder, while it
// plays, for a link to another folder (the player's home): the program's writes still go to the folder the
// game started in.
TEST_P(GameFolderTest, AHeldFolderSwappedAtItsPathStillTakesTheWrites) {
    struct Case {
        const char* label;
        const char* written;  // beneath the game's folder
        std::function<bool(const fs::path& game)> write;
    };
    const Case cases[] = {
        {"a save", ".bashrc",
         [](const fs::path& game) {
             return GameFolder(game).write_file(".bashrc", "saved", 5, GameFolder::Owner::player) ==
                    Outcome::done;
         }},
        {"a folder beneath", "ScriptsPy3/.bashrc",
         [](const fs::path& game) {
             return GameFolder(game / "ScriptsPy3").write_file(".bashrc", "saved", 5) == Outcome::done;
         }},
        {"a slot through the file system", ".bashrc",
         [](const fs::path& game) {
             StdFileSystem files;
             return files.write_game_file(game, ".bashrc", "saved", 5, GameFolder::Owner::player);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path game = dir / "shared/game";
        fs::create_directories(game / "ScriptsPy3");
        fs::create_directories(dir / "home/ScriptsPy3");
        const fs::path bashrc = dir.write("home/.bashrc", "mine");
        dir.write("home/ScriptsPy3/.bashrc", "mine");
        const HeldGameFolder held(game);
        fs::rename(game, dir / "shared/started");
        fs::create_directory_symlink(dir / "home", game);
        EXPECT_TRUE(c.write(game));
        EXPECT_EQ(text_of(dir / "home" / c.written), "mine");
        EXPECT_EQ(text_of(dir / "shared/started" / c.written), "saved");
    }
}

// The longest name a file system takes is written, in a folder of the game and through the plain write
// the program's own files take: the temporary file the bytes go to first has a name that fits, and none
// is left.
TEST_P(GameFolderTest, TheLongestNameIsWrittenThroughATemporaryThatFits) {
    std::string cyrillic;
    for (int i = 0; i < 127; ++i)
        cyrillic += "я";
    const std::string names[] = {std::string(255, 's'), cyrillic + "s", std::string(200, 's')};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        TempDir dir;
        fs::create_directories(dir / "saves");
        LogCapture log;
        EXPECT_EQ(GameFolder(dir.path()).write_file("saves/" + name, "saved", 5), Outcome::done);
        EXPECT_EQ(text_of(dir / "saves" / name), "saved");
        std::unique_ptr<GameFolder::Replacement> file = GameFolder(dir / "saves").replace(name);
        ASSERT_TRUE(file);
        file->write("again", 5);
        EXPECT_TRUE(file->commit());
        EXPECT_EQ(text_of(dir / "saves" / name), "again");
        EXPECT_TRUE(disk::write_all(dir / name, "own", 3));
        EXPECT_EQ(text_of(dir / name), "own");
        EXPECT_EQ(test::folder_bytes(dir.path()).size(), 2u) << "no temporary file left";
        EXPECT_EQ(log.count(LogLevel::Error), 0u);
    }
}

TEST_P(GameFolderTest, LinksThatStayInsideAreFollowed) {
    struct Case {
        const char* label;
        const char* link;
        const char* target;
        const char* written;  // where the bytes end up
    };
    const Case cases[] = {
        {"to a file", "slot", "saves/slot", "saves/slot"},
        {"dangling, to a new file", "slot", "saves/new", "saves/new"},
        {"to a folder", "outdir", "saves", "saves/slot"},
        {"through .. back inside", "slot", "saves/../saves/other", "saves/other"},
        {"a chain", "slot", "hop", "saves/slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("saves/slot", "old");
        if (std::string(c.link) == "slot" && std::string(c.target) == "hop") {
            fs::create_symlink("saves/slot", dir / "hop");
        }
        fs::create_symlink(c.target, dir / c.link);
        const GameFolder folder(dir.path());
        const std::string name = std::string(c.link) == "outdir" ? "outdir/slot" : "slot";
        EXPECT_EQ(folder.write_file(name, "new", 3), Outcome::done);
        EXPECT_EQ(text_of(dir / c.written), "new");
        EXPECT_TRUE(fs::is_symlink(dir / c.link)) << "the link stays a link";
        EXPECT_EQ(text_of(dir / name), "new") << "and reads through it see the new copy";
    }
}

TEST_P(GameFolderTest, ALinkSwappedAfterACheckIsJudgedAgainAtTheWrite) {
    LinkedGameFolder fixture(ShippedLink::swapped_chain, "outdir/slot");
    const GameFolder folder(fixture.game());
    EXPECT_EQ(folder.check("outdir/slot", true), Outcome::done);
    std::error_code error;
    fs::remove(fixture.game() / "chain", error);
    fs::create_symlink(fixture.outside(), fixture.game() / "chain");
    EXPECT_EQ(folder.write_file("outdir/slot", "new", 3), Outcome::refused);
    EXPECT_EQ(folder.check("outdir/slot", true), Outcome::refused);
    EXPECT_EQ(fixture.outside_changes(), "");
}

// Someone who may write the game folder swaps a slot back and forth between a link (to a file inside) and
// a plain file while the player saves to it: whichever the write meets, it is written, never failed
// because the entry changed between a look at it and a read of it.
TEST_P(GameFolderTest, ASlotSwappedBetweenLinkAndFileMeanwhileIsWritten) {
    TempDir dir;
    dir.write("saves/real", "old");
    dir.write("slot", "old");
    LogCapture log;
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        const fs::path slot = dir / "slot";
        for (int i = 0; !stop.load(); ++i) {
            std::error_code error;
            const fs::path next = dir / (i % 2 == 0 ? "link.next" : "file.next");
            if (i % 2 == 0)
                fs::create_symlink("saves/real", next, error);
            else
                std::ofstream(next, std::ios::binary | std::ios::trunc) << "swapped";
            fs::rename(next, slot, error);
            swaps.fetch_add(1);
        }
    });
    const GameFolder folder(dir.path());
    while (swaps.load() < 2)
        std::this_thread::yield();
    // The look at the slot a write makes, many times over (a write's own syncs would make this slow),
    // then a few whole writes.
    int looks_failed = 0;
    for (int look = 0; look < 50000; ++look)
        if (folder.check("slot", true) != Outcome::done) ++looks_failed;
    int writes_failed = 0;
    for (int written = 0; written < 20; ++written)
        if (folder.write_file("slot", "saved", 5, GameFolder::Owner::player) != Outcome::done)
            ++writes_failed;
    stop = true;
    swapper.join();
    EXPECT_EQ(looks_failed, 0) << "of 50000 looks, beside " << swaps.load() << " swaps";
    EXPECT_EQ(writes_failed, 0);
    EXPECT_EQ(log.count(LogLevel::Error), 0u);
    EXPECT_FALSE(log.contains("Invalid argument"));
    for (const auto& [name, bytes] : test::folder_bytes(dir.path()))
        EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "a temporary left: " << name;
}

// Someone who may write the game folder makes files first under the names a save's temporary file would
// take, as far as they can foresee them (this process's id and counts from 0): the save is written
// all the same.
TEST_P(GameFolderTest, TemporaryNamesCannotBeTakenFirst) {
    TempDir dir;
    dir.write("slot", "old");
    for (int count = 0; count < 4096; ++count) {
        std::ofstream(dir / ("slot.tmp-" + std::to_string(::getpid()) + "-" + std::to_string(count)),
                      std::ios::binary);
    }
    const std::size_t squatted = test::folder_bytes(dir.path()).size();
    LogCapture log;
    const GameFolder folder(dir.path());
    EXPECT_EQ(folder.write_file("slot", "saved", 5, GameFolder::Owner::player), Outcome::done);
    EXPECT_EQ(folder.write_file("slot", "again", 5), Outcome::done);
    EXPECT_EQ(text_of(dir / "slot"), "again");
    EXPECT_EQ(test::folder_bytes(dir.path()).size(), squatted) << "no temporary file left";
    EXPECT_EQ(log.count(LogLevel::Error), 0u);
}

TEST_P(GameFolderTest, ChecksJudgeNamesAsTheKernelWouldWalkThem) {
    TempDir dir;
    fs::create_directories(dir / "game" / "sub");
    fs::create_directories(dir / "outside");
    const fs::path game = dir / "game";
    fs::create_symlink("sub/../../outside/x", game / "made_before_sub");
    fs::create_symlink("../../outside", game / "sub" / "up");
    fs::create_symlink("/proc/self/cwd", game / "magic");
    fs::create_symlink("loop", game / "loop");
    // Each link short enough, the way through both too long for the kernel's walk in one call: refused,
    // not taken on trust; the walk of one name at a time follows it to its end, inside.
    std::string padding;
    for (int i = 0; i < 1500; ++i)
        padding += "./";
    fs::create_symlink(padding + "long2", game / "long1");
    fs::create_symlink(padding + "x", game / "long2");
    const GameFolder folder(game);
    struct Case {
        const char* name;
        bool follow_last;
        Outcome expected;
    };
    const Case cases[] = {
        {"new", true, Outcome::done},
        {"sub/new", true, Outcome::done},
        {"sub/../new", true, Outcome::done},
        {"../outside/x", true, Outcome::refused},
        {"/etc/passwd", true, Outcome::refused},
        {"made_before_sub", true, Outcome::refused},
        {"made_before_sub", false, Outcome::done},  // the link itself is inside
        {"sub/up/x", true, Outcome::refused},
        {"sub/up", false, Outcome::done},
        {"magic/x", true, Outcome::refused},
        {"loop", true, Outcome::refused},
        {"long2", true, Outcome::done},
        {"missing/x", true, Outcome::failed},
    };
    EXPECT_EQ(folder.check("long1", true), GetParam() ? Outcome::done : Outcome::refused);
    for (const Case& c : cases) {
        EXPECT_EQ(folder.check(c.name, c.follow_last), c.expected)
            << c.name << (c.follow_last ? "" : " (the link)");
    }
}

TEST_P(GameFolderTest, AWriteReplacesTheFileWholeAndKeepsItsPermissions) {
    TempDir dir;
    const fs::path file = dir.write("options.cfg", "old");
    // Without a change of mode, the new copy is made with the old one's bits: as much of them as the
    // umask lets any new file have.
    for (const mode_t mode : {0640u, 0600u, 0444u}) {
        ::chmod(file.c_str(), mode);
        const GameFolder folder(dir.path());
        ASSERT_EQ(folder.write_file("options.cfg", "newer", 5), Outcome::done);
        EXPECT_EQ(text_of(file), "newer");
        struct stat status {};
        ASSERT_EQ(::stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, mode & ~test::process_umask()) << std::oct << mode;
        EXPECT_EQ(test::folder_bytes(dir.path()).size(), 1u) << "no temporary file left";
    }
    ::chmod(file.c_str(), 0644);
    const GameFolder folder(dir.path());

    // A replacement dropped before its commit leaves the old copy and nothing else.
    {
        std::unique_ptr<GameFolder::Replacement> dropped = folder.replace("options.cfg");
        ASSERT_TRUE(dropped);
        dropped->write("half", 4);
    }
    EXPECT_EQ(text_of(file), "newer");
    EXPECT_EQ(test::folder_bytes(dir.path()).size(), 1u);

    // A folder where the file should be, or no folder to put it in: failed, not refused, with one line
    // naming the system's reason.
    fs::create_directories(dir / "taken" / "x");
    struct Failure {
        fs::path folder;
        const char* name;
        const char* reason;
    };
    const Failure failures[] = {{dir.path(), "taken", "Is a directory"},
                                {dir.path(), "missing/slot", "No such file or directory"},
                                {dir / "absent", "slot", "No such file or directory"}};
    for (const Failure& failure : failures) {
        LogCapture log;
        EXPECT_EQ(GameFolder(failure.folder).write_file(failure.name, "x", 1), Outcome::failed);
        EXPECT_EQ(
            log.lines(),
            (std::vector<std::pair<std::int32_t, std::string>>{
                {LogLevel::Error, "GameFolder: cannot write '" + (failure.folder / failure.name).string() +
                                      "': " + failure.reason}}));
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Counts what it is given up to a number of bytes, and refuses the write that would pass it.
class BytesMeter final : public WriteMeter {
  public:
    explicit BytesMeter(std::uint64_t most) : most_(most) {}
    bool take(std::uint64_t bytes) override {
        if (refused_ || bytes > most_ - taken) {
            refused_ = true;
            return false;
        }
        taken += bytes;
        return true;
    }
    bool refused() const override { return refused_; }
    std::uint64_t taken = 0;

  private:
    std::uint64_t most_;
    bool refused_ = false;
};

// What a thread writes counts toward its meter, from the replacement's start, the large block written
// straight through included; a write the meter refuses keeps the old copy whole, leaves no temporary, and
// is said by the meter's owner, not by a line of its own.
TEST_P(GameFolderTest, WritesCountTowardTheThreadsMeterWhichMayRefuseThem) {
    TempDir dir;
    const fs::path file = dir.write("slot.sav", "old save");
    const GameFolder folder(dir.path());
    BytesMeter meter(300000);
    {
        const ScopedWriteMeter counted(&meter);
        ASSERT_EQ(folder.write_file("options.cfg", "12345", 5), Outcome::done);
        std::unique_ptr<GameFolder::Replacement> save = folder.replace("slot.sav");
        ASSERT_TRUE(save);
        const std::string block(200000, 'b');
        ASSERT_EQ(save->write(block.data(), block.size()), block.size());
        ASSERT_TRUE(save->commit());
    }
    EXPECT_EQ(meter.taken, 200005u);
    EXPECT_EQ(folder.write_file("uncounted", "x", 1), Outcome::done) << "no meter: the writes of no one's";
    EXPECT_EQ(meter.taken, 200005u);

    const fs::path kept = dir.write("kept.sav", "whole save");
    LogCapture log;
    {
        const ScopedWriteMeter counted(&meter);
        std::unique_ptr<GameFolder::Replacement> save = folder.replace("kept.sav");
        ASSERT_TRUE(save);
        const std::string block(150000, 'c');
        save->write(block.data(), block.size());
        EXPECT_FALSE(save->commit());
        EXPECT_EQ(folder.write_file("options.cfg", "67890", 5), Outcome::failed)
            << "past it, nothing is written";
    }
    EXPECT_TRUE(meter.refused());
    EXPECT_EQ(meter.taken, 200005u);
    EXPECT_EQ(text_of(kept), "whole save");
    EXPECT_EQ(text_of(dir / "options.cfg"), "12345");
    EXPECT_EQ(test::folder_bytes(dir.path()).size(), 4u) << "no temporary file left";
    EXPECT_TRUE(log.lines().empty());
}

TEST_P(GameFolderTest, LargeStreamedWritesArriveWhole) {
    TempDir dir;
    const GameFolder folder(dir.path());
    std::unique_ptr<GameFolder::Replacement> file = folder.replace("slot");
    ASSERT_TRUE(file);
    std::string expected;
    for (int i = 0; i < 40000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        expected += piece;
        ASSERT_EQ(file->write(piece.data(), piece.size()), piece.size());
    }
    const std::string block(200000, 'b');
    ASSERT_EQ(file->write(block.data(), block.size()), block.size());
    expected += block;
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(text_of(dir / "slot"), expected);
}

// A folder that may not be written fails the replacement with one line saying why, and the caller
// hears of it; the old copy stays. A pipe or a device in the slot's place is no failure: the new copy
// takes its place as it takes an old file's.
TEST_P(GameFolderTest, AReplacementFailsWithItsReasonOrTakesWhatStandsInThePlace) {
    struct Case {
        const char* label;
        // Puts something in place of "slot" (which holds "old") in the game folder `game`, or says why it
        // cannot be made here.
        std::function<std::string(const fs::path& game)> change;
        const char* reason;  // null: the write is done
        int error;
    };
    const Case cases[] = {
        {"a named pipe in the slot's place",
         [](const fs::path& game) {
             fs::remove(game / "slot");
             return std::string(::mkfifo((game / "slot").c_str(), 0600) == 0 ? "" : "mkfifo failed");
         },
         nullptr, 0},
        {"a device in the slot's place",
         [](const fs::path& game) {
             fs::remove(game / "slot");
             if (::mknod((game / "slot").c_str(), S_IFCHR | 0600, ::makedev(1, 3)) != 0)
                 return std::string("no device may be made here: ") + std::strerror(errno);
             return std::string();
         },
         nullptr, 0},
        {"a folder that may not be written",
         [](const fs::path& game) {
             if (::geteuid() == 0) return std::string("root writes into any folder");
             ::chmod(game.c_str(), 0555);
             return std::string();
         },
         "Permission denied", EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("game/slot", "old");
        const fs::path game = dir / "game";
        const std::string why_not = c.change(game);
        if (!why_not.empty()) {
            std::cout << "case not run here: " << c.label << ": " << why_not << "\n";
            continue;
        }
        LogCapture log;
        errno = 0;
        Outcome outcome = Outcome::failed;
        std::unique_ptr<GameFolder::Replacement> file = GameFolder(game).replace("slot", &outcome);
        if (c.reason == nullptr) {
            ASSERT_TRUE(file);
            file->write("new", 3);
            EXPECT_TRUE(file->commit());
            EXPECT_TRUE(log.lines().empty());
            EXPECT_EQ(test::folder_bytes(game), (std::map<std::string, std::string>{{"slot", "new"}}));
            continue;
        }
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(outcome, Outcome::failed);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(log.lines(), (std::vector<std::pair<std::int32_t, std::string>>{
                                   {LogLevel::Error, "GameFolder: cannot write '" + (game / "slot").string() +
                                                         "': " + c.reason}}));
        ::chmod(game.c_str(), 0755);
        EXPECT_EQ(test::folder_bytes(game), (std::map<std::string, std::string>{{"slot", "old"}}));
    }
}

// The files of a batch are written beside their old copies at once and put in place together at the
// commit: until then every old copy is there as it was; after it every new one, with the old copy's
// permissions, and nothing else. A batch dropped uncommitted leaves the old copies and nothing else.
TEST_P(GameFolderTest, ABatchPutsItsFilesInPlaceTogetherAtItsCommit) {
    TempDir dir;
    const fs::path game = dir / "game";
    const fs::path old_file = dir.write("game/a.py", "old a");
    ::chmod(old_file.c_str(), 0640);
    dir.write("outside.txt", "outside");
    fs::create_symlink(dir / "outside.txt", game / "linked.py");
    const GameFolder folder(game);
    {
        GameFolder::Batch batch = folder.batch();
        ASSERT_EQ(batch.write("a.py", "new a", 5), Outcome::done);
        ASSERT_EQ(batch.write("b.py", "new b", 5), Outcome::done);
        ASSERT_EQ(batch.write("linked.py", "new linked", 10), Outcome::done);
        ASSERT_EQ(batch.write("empty.py", "", 0), Outcome::done);
        EXPECT_EQ(batch.size(), 4u);
        std::map<std::string, std::string> before = test::folder_bytes(game);
        EXPECT_EQ(before.size(), 6u) << "the old copy, the link and four new copies beside them";
        EXPECT_EQ(before["a.py"], "old a");
        EXPECT_FALSE(before.contains("b.py"));
        EXPECT_TRUE(fs::is_symlink(game / "linked.py"));

        LogCapture log;
        EXPECT_TRUE(batch.commit().empty());
        EXPECT_EQ(batch.size(), 0u);
        EXPECT_TRUE(log.lines().empty());
    }
    EXPECT_EQ(test::folder_bytes(game),
              (std::map<std::string, std::string>{
                  {"a.py", "new a"}, {"b.py", "new b"}, {"empty.py", ""}, {"linked.py", "new linked"}}));
    EXPECT_FALSE(fs::is_symlink(game / "linked.py")) << "the link is replaced, not written through";
    EXPECT_EQ(text_of(dir / "outside.txt"), "outside");
    struct stat status {};
    ASSERT_EQ(::stat(old_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640 & ~test::process_umask());

    // Many files are synced with one sync of the file system rather than each on its own: all the same.
    {
        GameFolder::Batch many = folder.batch();
        for (int i = 0; i < 20; ++i) {
            const std::string text = "many " + std::to_string(i);
            ASSERT_EQ(many.write("m" + std::to_string(i) + ".py", text.data(), text.size()), Outcome::done);
        }
        EXPECT_TRUE(many.commit().empty());
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(text_of(game / ("m" + std::to_string(i) + ".py")), "many " + std::to_string(i));
        fs::remove(game / ("m" + std::to_string(i) + ".py"));
    }

    {
        GameFolder::Batch dropped = folder.batch();
        ASSERT_EQ(dropped.write("a.py", "dropped", 7), Outcome::done);
        ASSERT_EQ(dropped.write("c.py", "dropped", 7), Outcome::done);
    }
    EXPECT_EQ(test::folder_listing(game), (std::set<std::string>{"a.py", "b.py", "empty.py", "linked.py"}));
    EXPECT_EQ(text_of(game / "a.py"), "new a");
}

// What a batch cannot write fails at once with its line, the old copy staying; what it cannot put in
// place (a folder made where the file was, after its copy was written) fails at the commit, named in its
// answer, while the others are put in place.
TEST_P(GameFolderTest, ABatchFailsEachFileOnItsOwnWithItsReason) {
    TempDir dir;
    const fs::path game = dir / "game";
    dir.write("game/kept.py", "kept");
    fs::create_directories(game / "taken.py" / "x");
    struct Failure {
        std::string name;
        const char* reason;
    };
    const Failure failures[] = {{"taken.py", "Is a directory"},
                                {"sub/x.py", "Invalid argument"},
                                {"..", "Invalid argument"},
                                {std::string(NAME_MAX + 1, 'n'), "File name too long"}};
    GameFolder::Batch batch = GameFolder(game).batch();
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        LogCapture log;
        errno = 0;
        EXPECT_EQ(batch.write(failure.name, "x", 1), Outcome::failed);
        EXPECT_NE(errno, 0);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::pair<std::int32_t, std::string>>{
                      {LogLevel::Error, "GameFolder: cannot write '" + (game / failure.name).string() +
                                            "': " + failure.reason}}));
    }
    EXPECT_EQ(batch.size(), 0u);

    ASSERT_EQ(batch.write("kept.py", "new kept", 8), Outcome::done);
    ASSERT_EQ(batch.write("done.py", "done", 4), Outcome::done);
    fs::remove(game / "kept.py");
    fs::create_directories(game / "kept.py" / "x");
    LogCapture log;
    EXPECT_EQ(batch.commit(), (std::vector<std::string>{"kept.py"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::pair<std::int32_t, std::string>>{
                  {LogLevel::Error, "GameFolder: cannot put the new '" + (game / "kept.py").string() +
                                        "' in place: Is a directory"}}));
    EXPECT_EQ(test::folder_listing(game),
              (std::set<std::string>{"done.py", "kept.py", "kept.py/x", "taken.py", "taken.py/x"}));
    EXPECT_EQ(text_of(game / "done.py"), "done");

    LogCapture closed_log;
    EXPECT_EQ(GameFolder(dir / "absent").batch().write("a.py", "x", 1), Outcome::failed);
    EXPECT_EQ(closed_log.lines().size(), 1u);
}

// A full disk shows as the new copy is written or synced: the commit fails with the system's reason,
// the old copy stays whole and no new copy is left. On a small tmpfs of its own.
TEST_P(GameFolderTest, AFullDiskFailsTheCommitAndKeepsTheOldCopy) {
    TempDir dir;
    const fs::path mounted = dir / "small";
    const test::SmallTmpfs disk(mounted);
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    ASSERT_EQ(GameFolder(mounted).write_file("save.sav", "old", 3), Outcome::done);
    const std::string large(256 * 1024, 's');
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "whole");
        LogCapture log;
        errno = 0;
        const GameFolder folder(mounted);
        bool done = false;
        if (streamed) {
            std::unique_ptr<GameFolder::Replacement> file = folder.replace("save.sav");
            ASSERT_TRUE(file);
            for (std::size_t at = 0; at < large.size(); at += 1000)
                file->write(large.data() + at, std::min<std::size_t>(1000, large.size() - at));
            EXPECT_FALSE(file->good());
            done = file->commit();
        } else {
            done = folder.write_file("save.sav", large.data(), large.size()) == Outcome::done;
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::pair<std::int32_t, std::string>>{
                      {LogLevel::Error, "GameFolder: cannot write '" + (mounted / "save.sav").string() +
                                            "': No space left on device"}}));
        EXPECT_EQ(test::folder_bytes(mounted), (std::map<std::string, std::string>{{"save.sav", "old"}}));
    }
}

// A removal or a making of folders that fails says what failed and why in one line, and leaves the
// reason in errno for its caller; one with nothing to do (nothing there to remove) is done without a line.
TEST_P(GameFolderTest, RemovalsAndFoldersThatFailSayWhyOnce) {
    TempDir dir;
    const fs::path game = dir / "game";
    dir.write("game/file", "kept");
    dir.write("game/full/inside", "kept");
    struct Case {
        const char* label;
        const fs::path root;  // the folder the operation runs in
        std::function<Outcome(const GameFolder&)> run;
        const char* doing;  // null: done without a line
        const char* name;
        int error;
    };
    const Case cases[] = {
        {"remove a folder", game, [](const GameFolder& f) { return f.remove("full"); }, "remove", "full",
         EISDIR},
        {"remove beneath a file", game, [](const GameFolder& f) { return f.remove("file/x"); }, "remove",
         "file/x", ENOTDIR},
        {"remove what is not there", game, [](const GameFolder& f) { return f.remove("missing"); }, nullptr,
         "", 0},
        {"remove in a folder not there", game, [](const GameFolder& f) { return f.remove("none/missing"); },
         nullptr, "", 0},
        {"folders through a file", game, [](const GameFolder& f) { return f.make_folders("file/sub"); },
         "make the folder", "file/sub", ENOTDIR},
        {"a folder where a file is", game, [](const GameFolder& f) { return f.make_folders("file"); },
         "make the folder", "file", ENOTDIR},
        {"folders in a folder not there", dir / "gone",
         [](const GameFolder& f) { return f.make_folders("a/b"); }, "make the folder", "a/b", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const GameFolder folder(c.root);
        LogCapture log;
        errno = 0;
        const Outcome outcome = c.run(folder);
        if (c.doing == nullptr) {
            EXPECT_EQ(outcome, Outcome::done);
            EXPECT_TRUE(log.lines().empty());
            continue;
        }
        EXPECT_EQ(outcome, Outcome::failed);
        EXPECT_EQ(errno, c.error) << std::strerror(errno);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::pair<std::int32_t, std::string>>{
                      {LogLevel::Error, std::string("GameFolder: cannot ") + c.doing + " '" +
                                            (c.root / c.name).string() + "': " + std::strerror(c.error)}}));
    }
    EXPECT_EQ(test::folder_bytes(game),
              (std::map<std::string, std::string>{{"file", "kept"}, {"full/inside", "kept"}}));
}

// On a disk that takes no writes, root included: each failure names the system's reason.
TEST_P(GameFolderTest, ARemovalOrAFolderOnAReadOnlyDiskSaysSo) {
    TempDir dir;
    const fs::path mounted = dir / "small";
    const test::SmallTmpfs disk(mounted);
    if (!disk.skip_reason().empty()) GTEST_SKIP() << disk.skip_reason();
    ASSERT_EQ(GameFolder(mounted).write_file("save.sav", "old", 3), Outcome::done);
    if (const std::string why = disk.make_read_only(); !why.empty()) GTEST_SKIP() << why;
    const GameFolder folder(mounted);
    const std::string reason = std::strerror(EROFS);
    LogCapture log;
    errno = 0;
    EXPECT_EQ(folder.remove("save.sav"), Outcome::failed);
    EXPECT_EQ(errno, EROFS);
    errno = 0;
    EXPECT_EQ(folder.make_folders("ScriptsPy3"), Outcome::failed);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(log.lines(), (std::vector<std::pair<std::int32_t, std::string>>{
                               {LogLevel::Error, "GameFolder: cannot remove '" +
                                                     (mounted / "save.sav").string() + "': " + reason},
                               {LogLevel::Error, "GameFolder: cannot make the folder '" +
                                                     (mounted / "ScriptsPy3").string() + "': " + reason}}));
    EXPECT_EQ(test::folder_bytes(mounted), (std::map<std::string, std::string>{{"save.sav", "old"}}));
}

class LeavingKeeper final : public WaitKeeper {
  public:
    bool keep_waiting() override { return false; }
};

// Once a read the game waited for was given up (it is being left), nothing more is written: neither a
// replacement asked for then nor one asked for before and committed then. Each says why in one line, and
// the caller is told the write failed.
TEST_P(GameFolderTest, AGameBeingLeftWritesNothingAndSaysWhy) {
    TempDir dir;
    dir.write("save.sav", "old");
    const GameFolder folder(dir.path());
    const std::string line = "GameFolder: cannot write '" + (dir / "save.sav").string() +
                             "': the game is being left, and a read it waited for was given up";
    auto gate = std::make_shared<test::Gate>();
    test::run_with_deadline(std::chrono::seconds(20), [&] {
        std::unique_ptr<GameFolder::Replacement> before = folder.replace("save.sav");
        ASSERT_TRUE(before);
        before->write("from before", 11);
        LeavingKeeper keeper;
        const WaitKeeperScope scope(keeper);
        ASSERT_FALSE(run_kept([gate] { gate->pass(); }));
        ASSERT_TRUE(wait_given_up_here());

        LogCapture log;
        errno = 0;
        Outcome outcome = Outcome::done;
        EXPECT_EQ(folder.replace("save.sav", &outcome, GameFolder::Owner::player), nullptr);
        EXPECT_EQ(outcome, Outcome::failed);
        EXPECT_EQ(errno, ECANCELED);
        EXPECT_EQ(folder.write_file("save.sav", "new", 3), Outcome::failed);
        EXPECT_FALSE(before->commit());
        EXPECT_EQ(errno, ECANCELED);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::pair<std::int32_t, std::string>>(3, {LogLevel::Error, line})));
    });
    gate->open();
    EXPECT_EQ(test::folder_bytes(dir.path()), (std::map<std::string, std::string>{{"save.sav", "old"}}));
    // The next game writes again.
    EXPECT_EQ(folder.write_file("save.sav", "new", 3), Outcome::done);
}

// What a writer killed before its commit leaves (its new copy under a temporary name) is removed when
// the folder is next written in, once no writer could still be at it; nothing else that looks like it
// is touched: not a link of that name (nor what it leads to), not a folder, not a name of another
// pattern, not a copy still fresh.
TEST_P(GameFolderTest, WhatAKilledWriterLeftGoesWithTheNextWriteAndNothingElse) {
    TempDir dir;
    const fs::path game = dir / "game";
    dir.write("game/save.sav", "old");
    dir.write("outside.txt", "outside");
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::unique_ptr<GameFolder::Replacement> file = GameFolder(game).replace("save.sav");
        if (file) {
            file->write("half a sav", 10);
            file->flush();
        }
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::set<std::string> left = test::folder_listing(game);
    ASSERT_EQ(left.size(), 2u) << "the killed writer left its new copy";
    left.erase("save.sav");
    const std::string killed = *left.begin();
    EXPECT_EQ(text_of(game / killed), "half a sav");

    const std::string fresh = "save.sav.tmp-00000000000000ff";
    dir.write("game/" + fresh, "a writer at work");
    const std::vector<std::string> kept_names = {"save.sav.tmp-0123456789ABCDEF", "save.sav.tmp-0123",
                                                 "save.sav.tmp-0123456789abcdefg", ".tmp-0123456789abcdef",
                                                 "notes.tmp"};
    for (const std::string& name : kept_names)
        dir.write("game/" + name, "kept");
    fs::create_symlink(dir / "outside.txt", game / "link.sav.tmp-1111111111111111");
    fs::create_directories(game / "folder.tmp-2222222222222222");
    // As they are found long after: all but the fresh copy unchanged for an hour.
    const timespec hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const fs::directory_entry& entry : fs::directory_iterator(game))
        if (entry.path().filename() != fresh) {
            ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), hour_ago, AT_SYMLINK_NOFOLLOW), 0);
        }

    LogCapture log;
    ASSERT_EQ(GameFolder(game).write_file("save.sav", "new", 3), Outcome::done);
    EXPECT_EQ(log.lines(), (std::vector<std::pair<std::int32_t, std::string>>{
                               {LogLevel::Info,
                                "files: removed 1 unfinished copy left by an interrupted "
                                "write beside " +
                                    (game / "save.sav").string()}}));
    std::set<std::string> expected(kept_names.begin(), kept_names.end());
    expected.insert({"save.sav", fresh, "link.sav.tmp-1111111111111111", "folder.tmp-2222222222222222"});
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(game))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(fs::is_symlink(game / "link.sav.tmp-1111111111111111"));
    EXPECT_EQ(text_of(game / "save.sav"), "new");
    EXPECT_EQ(text_of(dir / "outside.txt"), "outside");

    // Once a process: a copy left later waits for the next run.
    dir.write("game/save.sav.tmp-3333333333333333", "later");
    ::utimensat(AT_FDCWD, (game / "save.sav.tmp-3333333333333333").c_str(), hour_ago, 0);
    log.clear();
    ASSERT_EQ(GameFolder(game).write_file("save.sav", "newer", 5), Outcome::done);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::exists(game / "save.sav.tmp-3333333333333333"));
}

// What a batch writes counts toward the meter of the thread that made it, which may refuse it without a
// line of the batch's own; a game being left writes nothing through one, and commits nothing it wrote.
TEST_P(GameFolderTest, ABatchCountsTowardItsMeterAndAGameBeingLeftPutsNothingInPlace) {
    TempDir dir;
    dir.write("old.py", "old");
    const GameFolder folder(dir.path());
    BytesMeter meter(10);
    {
        const ScopedWriteMeter counted(&meter);
        GameFolder::Batch batch = folder.batch();
        LogCapture log;
        EXPECT_EQ(batch.write("a.py", "12345678", 8), Outcome::done);
        EXPECT_EQ(batch.write("b.py", "12345678", 8), Outcome::failed);
        EXPECT_EQ(errno, EDQUOT);
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(batch.commit().empty());
    }
    EXPECT_EQ(meter.taken, 8u);
    EXPECT_EQ(test::folder_listing(dir.path()), (std::set<std::string>{"a.py", "old.py"}));

    const std::string line = "GameFolder: cannot write '" + (dir / "old.py").string() +
                             "': the game is being left, and a read it waited for was given up";
    auto gate = std::make_shared<test::Gate>();
    test::run_with_deadline(std::chrono::seconds(20), [&] {
        GameFolder::Batch batch = folder.batch();
        ASSERT_EQ(batch.write("old.py", "written before", 14), Outcome::done);
        LeavingKeeper keeper;
        const WaitKeeperScope scope(keeper);
        ASSERT_FALSE(run_kept([gate] { gate->pass(); }));
        ASSERT_TRUE(wait_given_up_here());
        LogCapture log;
        EXPECT_EQ(batch.commit(), (std::vector<std::string>{"old.py"}));
        EXPECT_EQ(batch.write("old.py", "new", 3), Outcome::failed);
        EXPECT_EQ(errno, ECANCELED);
        EXPECT_EQ(log.lines(),
                  (std::vector<std::pair<std::int32_t, std::string>>(2, {LogLevel::Error, line})));
    });
    gate->open();
    EXPECT_EQ(test::folder_bytes(dir.path()),
              (std::map<std::string, std::string>{{"a.py", "12345678"}, {"old.py", "old"}}));
}

}  // namespace
}  // namespace velkoran
