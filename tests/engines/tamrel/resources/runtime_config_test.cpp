#include "engines/tamrel/resources/runtime_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/log_capture.h"
#include "support/options_file_writer.h"
#include "support/temp_dir.h"

namespace tamrel {
namespace {

namespace fs = std::filesystem;
using velkoran::LogLevel;
using velkoran::test::LogCapture;
using velkoran::test::options_file_bytes;
using velkoran::test::OptionsFileSpec;
using velkoran::test::TempDir;

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    return velkoran::disk::read_all(path).value_or(std::vector<std::uint8_t>{});
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    ASSERT_TRUE(velkoran::disk::write_all(path, bytes.data(), bytes.size()));
}

// A missing file, a folder or a FIFO in its place, or one that cannot be read: the defaults, said once
// (a FIFO is named by the refusal), and written by the caller, never by the read.
TEST(GameOptions, MissingOrRefusedFileGivesTheDefaultsToWrite) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::int32_t level;
        std::string line;  // ends with the path
    };
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, LogLevel::Info, "options.cfg not found, creating defaults at "},
        {"a folder", [](const fs::path& path) { fs::create_directories(path); }, LogLevel::Info,
         "options.cfg not found, creating defaults at "},
        {"a FIFO", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, LogLevel::Warning,
         "files: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "options.cfg";
        c.make(path);
        LogCapture log;
        GameOptions options;
        options.speech = 7;
        EXPECT_FALSE(options.load(path));
        EXPECT_EQ(options.speech, 128u);
        std::vector<std::pair<std::int32_t, std::string>> lines;
        for (const auto& line : log.lines())
            if (line.first >= LogLevel::Info) lines.push_back(line);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, c.level);
        EXPECT_TRUE(lines[0].second.starts_with(c.line + path.string())) << lines[0].second;
        EXPECT_FALSE(fs::is_regular_file(path)) << "nothing written";
    }
}

TEST(GameOptions, LoadsTableOfFileShapes) {
    struct Case {
        const char* label;
        OptionsFileSpec file;
        OptionsFileSpec expected;  // the values in memory (length unused)
        std::size_t size_after;
        const char* warning;
    };
    const OptionsFileSpec custom{10, 20, 30, 40, 50, 0, 21};
    const Case cases[] = {
        {"exact", custom, custom, 21, nullptr},
        {"19 bytes: defaults", {10, 20, 30, 40, 50, 0, 19}, {}, 19, "options.cfg truncated, using defaults"},
        {"20 bytes: subtitles on, file kept",
         {10, 20, 30, 40, 50, 0, 20},
         {10, 20, 30, 40, 50, 1},
         20,
         "options.cfg missing subtitles byte, using default"},
        {"30 bytes: first 21 read", {10, 20, 30, 40, 50, 0, 30}, custom, 30, nullptr},
        {"subtitles byte 7 is on", {1, 2, 3, 4, 5, 7, 21}, {1, 2, 3, 4, 5, 1}, 21, nullptr},
        {"large values",
         {0xFFFFFFFFu, 0, 0x80000000u, 1, 2, 1, 21},
         {0xFFFFFFFFu, 0, 0x80000000u, 1, 2, 1},
         21,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path path = dir / "options.cfg";
        write_bytes(path, options_file_bytes(c.file));
        LogCapture log;
        GameOptions options;
        options.load(path);
        EXPECT_EQ(options.speech, c.expected.speech);
        EXPECT_EQ(options.fx, c.expected.fx);
        EXPECT_EQ(options.music, c.expected.music);
        EXPECT_EQ(options.reserved, c.expected.reserved);
        EXPECT_EQ(options.speed, c.expected.speed);
        EXPECT_EQ(options.subtitles, c.expected.subtitles != 0);
        EXPECT_EQ(file_bytes(path).size(), c.size_after);
        if (c.warning != nullptr) {
            EXPECT_TRUE(log.contains(LogLevel::Warning, c.warning));
        } else {
            EXPECT_EQ(log.count(LogLevel::Warning), 0u);
            EXPECT_TRUE(log.contains(LogLevel::Debug, "loaded options.cfg: speech="));
        }
    }
}

TEST(GameOptions, SaveWritesTwentyOneBytesAndReportsFailure) {
    TempDir dir;
    const fs::path path = dir / "options.cfg";
    write_bytes(path, options_file_bytes({1, 2, 3, 4, 5, 7, 30}));
    GameOptions options;
    options.load(path);
    EXPECT_TRUE(options.save(path));
    EXPECT_EQ(file_bytes(path), options_file_bytes({1, 2, 3, 4, 5, 1, 21}));

    // A folder where the file should be: the write fails, the values stay, and the log says why once.
    // The writes after it, which fail alike (a game folder that cannot be written, an options slider
    // moved), and a load that gives the defaults, say nothing more until a write works again.
    const fs::path blocked = dir / "blocked";
    fs::create_directories(blocked / "options.cfg" / "x");
    LogCapture log;
    const std::string failure = "GameFolder: cannot write '" + (blocked / "options.cfg").string() + "': ";
    EXPECT_FALSE(options.save(blocked / "options.cfg"));
    EXPECT_EQ(options.speech, 1u);
    EXPECT_EQ(log.lines(), (std::vector<std::pair<std::int32_t, std::string>>{
                               {LogLevel::Error, failure + std::strerror(EISDIR)}}));
    EXPECT_FALSE(options.save(blocked / "options.cfg"));
    EXPECT_FALSE(options.load(blocked / "options.cfg"));
    EXPECT_FALSE(options.save(blocked / "options.cfg"));
    EXPECT_EQ(log.count(LogLevel::Error), 1u);
    EXPECT_TRUE(options.save(path));
    EXPECT_FALSE(options.save(blocked / "options.cfg"));
    EXPECT_EQ(log.count(LogLevel::Error), 2u) << "a failure after a write that worked is told again";
    const fs::path other = dir / "other";
    fs::create_directories(other / "options.cfg" / "x");
    EXPECT_FALSE(options.save(other / "options.cfg"));
    EXPECT_EQ(log.count(LogLevel::Error), 3u) << "another game's folder is another file";
}

TEST(GameOptions, GetAndSetByIndex) {
    GameOptions options;
    for (std::int32_t i = 0; i < 5; ++i)
        options.SetOption(i, 1000 + i);
    EXPECT_EQ(options.speech, 1000u);
    EXPECT_EQ(options.speed, 1004u);
    for (std::int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(options.GetOption(i), 1000 + i);

    EXPECT_EQ(options.GetOption(9), 1);
    options.SetOption(5, 2);  // only exactly 1 turns subtitles on
    EXPECT_FALSE(options.subtitles);
    EXPECT_EQ(options.GetOption(5), 0);
    options.SetOption(9, 1);
    EXPECT_TRUE(options.subtitles);

    LogCapture log;
    EXPECT_EQ(options.GetOption(-1), 0);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "GetOption(-1): negative index, returning 0"));
    options.SetOption(-3, 9);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "SetOption(-3, 9): negative index ignored"));
    EXPECT_EQ(options.speech, 1000u);
}

// The scripts' changes are written together: the first at once, those within the interval after a write
// when it is over, the last whatever is left; none lost, each write holding every change before it.
TEST(GameOptions, ChangesAreWrittenAtMostOnceAnIntervalAndNoneIsLost) {
    TempDir dir;
    const fs::path path = dir / "options.cfg";
    const auto on_disk = [&] { return file_bytes(path); };
    const auto with_speech = [](std::uint32_t speech) {
        OptionsFileSpec spec;
        spec.speech = speech;
        return options_file_bytes(spec);
    };
    GameOptions options;
    const GameOptions::Clock::time_point start{std::chrono::seconds(100)};
    options.SetOption(0, 1);
    options.changed(path, start);
    EXPECT_EQ(on_disk(), with_speech(1)) << "the first change is written at once";
    struct Step {
        std::chrono::milliseconds at;
        std::uint32_t speech;  // 0: no change, the interval's end looked at only
        std::uint32_t on_disk;
    };
    const Step steps[] = {
        {std::chrono::milliseconds(1), 2, 1},   {std::chrono::milliseconds(100), 3, 1},
        {std::chrono::milliseconds(249), 0, 1}, {std::chrono::milliseconds(250), 0, 3},
        {std::chrono::milliseconds(300), 4, 3}, {std::chrono::milliseconds(499), 5, 3},
        {std::chrono::milliseconds(800), 6, 6}, {std::chrono::milliseconds(801), 7, 6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.at.count());
        if (step.speech != 0) {
            options.SetOption(0, static_cast<std::int32_t>(step.speech));
            options.changed(path, start + step.at);
        } else {
            options.save_when_due(path, start + step.at);
        }
        EXPECT_EQ(on_disk(), with_speech(step.on_disk));
    }
    EXPECT_TRUE(options.save_unsaved(path));
    EXPECT_EQ(on_disk(), with_speech(7)) << "the last change is written as the game ends";
    fs::remove(path);
    EXPECT_TRUE(options.save_unsaved(path));
    EXPECT_FALSE(fs::exists(path)) << "nothing left to write";
}

// A change whose write fails is not dropped: it stays to be written, is tried again when due and as the
// game ends, and is written once the folder takes it; the log says once that it failed.
TEST(GameOptions, AChangeWhoseWriteFailsStaysToBeWritten) {
    const struct {
        const char* name;
        bool at_the_end;  // written by the game's end, else when due
    } cases[] = {{"when due", false}, {"at the game's end", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "options.cfg";
        // A folder in the file's place: every write fails until it goes.
        fs::create_directories(path / "x");
        LogCapture log;
        GameOptions options;
        const GameOptions::Clock::time_point start{std::chrono::seconds(100)};
        options.SetOption(0, 9);
        options.changed(path, start);
        EXPECT_TRUE(options.unsaved());
        options.save_when_due(path, start + GameOptions::kWriteInterval);
        EXPECT_FALSE(options.save_unsaved(path));
        EXPECT_TRUE(options.unsaved());
        EXPECT_EQ(log.count(LogLevel::Error), 1u) << "said once";

        fs::remove_all(path);
        if (c.at_the_end) {
            EXPECT_TRUE(options.save_unsaved(path));
        } else {
            options.save_when_due(path, start + 2 * GameOptions::kWriteInterval);
        }
        OptionsFileSpec spec;
        spec.speech = 9;
        EXPECT_EQ(file_bytes(path), options_file_bytes(spec));
        EXPECT_FALSE(options.unsaved());
        EXPECT_EQ(log.count(LogLevel::Error), 1u);
    }
}

TEST(PathInGameDir, JoinsRelativeNamesAndRefusesEscapes) {
    const fs::path game = "/games/b4";
    EXPECT_EQ(path_in_game_dir(game, "save1.sav"), game / "save1.sav");
    EXPECT_EQ(path_in_game_dir(game, "Saves/slot..1"), game / "Saves/slot..1");
    EXPECT_EQ(path_in_game_dir(game, "Data\\Pic.tif"), game / "Data/Pic.tif");

    const char* refused[] = {"/etc/passwd", "\\windows\\x", "C:\\game\\x",  "..",
                             "../x",        "a/../../x",    "a\\..\\..\\x", "saves/.."};
    for (const char* name : refused) {
        LogCapture log;
        EXPECT_TRUE(path_in_game_dir(game, name).empty()) << name;
        EXPECT_TRUE(log.contains(LogLevel::Warning, "path_in_game_dir: refusing")) << name;
    }
}

}  // namespace
}  // namespace tamrel
