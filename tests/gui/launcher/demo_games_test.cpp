#include "gui/launcher/demo_games.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace velkoran::gui::launcher {
namespace {

namespace fs = std::filesystem;

void write_program(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
}

// The installed writer ("velkoran-" in front, beside the program) comes before a build tree's (among its
// tools); a file that cannot be run is no writer.
TEST(DemoGamesTest, TheWriterIsTheInstalledOneElseTheBuildTreesOne) {
    velkoran::test::TempDir dir;
    const fs::path exe = dir / "velkoran";
    EXPECT_EQ(demo_writer_program(exe, "tamrel-demo"), fs::path()) << "none there";
    EXPECT_EQ(demo_writer_program({}, "tamrel-demo"), fs::path()) << "no program path";

    write_program(dir / "tools" / "tamrel-demo", "exit 0");
    EXPECT_EQ(demo_writer_program(exe, "tamrel-demo"), dir / "tools" / "tamrel-demo");

    std::ofstream(dir / "velkoran-tamrel-demo") << "not a program";
    EXPECT_EQ(demo_writer_program(exe, "tamrel-demo"), dir / "tools" / "tamrel-demo")
        << "an installed name that cannot be run";
    write_program(dir / "velkoran-tamrel-demo", "exit 0");
    EXPECT_EQ(demo_writer_program(exe, "tamrel-demo"), dir / "velkoran-tamrel-demo");
    EXPECT_EQ(demo_writer_program(exe, "vrlenk-demo"), fs::path()) << "each writer by its own name";
}

// A writer that writes its game answers with nothing; one that fails answers with what it said on its
// error stream, or else with how it ended, so the launcher's toast and log can name it.
TEST(DemoGamesTest, AWriterThatFailsIsNamedWithWhatItSaidOrHowItEnded) {
    struct Case {
        const char* name;
        const char* body;    // run by /bin/sh with the game's folder as $1
        const char* answer;  // empty: written
    };
    const Case cases[] = {
        {"writes its game", "mkdir -p \"$1\" && echo demo > \"$1/game\"", ""},
        {"says why on its error stream", "echo 'cannot write the scene' >&2; exit 1",
         "cannot write the scene"},
        {"says nothing", "exit 3", "failed with exit code 3"},
        {"killed", "kill -9 $$", "ended by signal 9"},
        {"its output is not read as the reason", "echo noise; exit 2", "failed with exit code 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velkoran::test::TempDir dir;
        const fs::path writer = dir / "writer";
        write_program(writer, c.body);
        const std::string answer = run_demo_writer(writer, dir / "game");
        if (std::string(c.answer).empty()) {
            EXPECT_EQ(answer, "");
            EXPECT_TRUE(fs::is_regular_file(dir / "game" / "game"));
        } else {
            EXPECT_NE(answer.find(c.answer), std::string::npos) << answer;
        }
    }
    velkoran::test::TempDir dir;
    EXPECT_NE(run_demo_writer(dir / "missing", dir / "game").find("cannot start"), std::string::npos);
}

}  // namespace
}  // namespace velkoran::gui::launcher
