#pragma once

#include <array>
#include <filesystem>
#include <string>

namespace velkoran::gui::launcher {

// The two demo games the empty library offers, one of each engine family. Each is written by its own
// writer program, installed beside the program (velkoran-tamrel-demo, velkoran-vrlenk-demo) and, in a
// build tree, among the tools (tools/tamrel-demo, tools/vrlenk-demo), into the player's data folder.
//
// Each has one name, whichever way it joins the library. A game whose title its family does not know is
// named after its folder, so the Tamrel demo's folder bears the demo's name: added by hand from there it
// is named the same. The Vorlenk demo's files are those of the family's first game, whose title its family
// gives it; the demo keeps a name of its own instead, or a player who owns that game would see two tiles of
// one name.
//
// Each writer also writes a cover picture into its folder; added by the button, the demo takes it as the
// cover of its own (so the Vorlenk demo does not wear the cover of the game whose files it has).
struct DemoGame {
    const char* writer;  // the writer's name in a build tree's tools; installed with "velkoran-" in front
    const char* folder;  // its folder beneath the demo games' folder
    const char* title;   // its name in the library
    const char* cover;   // its cover picture in its folder
};
inline constexpr std::array<DemoGame, 2> kDemoGames{{
    {"vrlenk-demo", "vrlenk", "Демо Vorlenk: колокол", "cover.png"},
    {"tamrel-demo", "Демо Tamrel: комната деда", "Демо Tamrel: комната деда", "cover.png"},
}};

// The demo games' folder in the player's data folder, beside the saves folder `saves_dir`.
std::filesystem::path demo_games_folder(const std::filesystem::path& saves_dir);

// The writer program for `writer` next to the executable at `exe`: the installed one, else the build
// tree's; empty when neither is there.
std::filesystem::path demo_writer_program(const std::filesystem::path& exe, const char* writer);

// Runs `program` to write its game into `folder` and waits for it: empty when it did, else the reason
// (what the writer said on its error stream, or how it ended).
std::string run_demo_writer(const std::filesystem::path& program, const std::filesystem::path& folder);

}  // namespace velkoran::gui::launcher
