#pragma once

// The first family's demo game whose room's clock, at its first tick, takes the player to the meadow:
// the meadow's level reads its picture (Pics\meadow.tif, a loose file) in LoadBack, an engine call its
// Init makes. With the slow disk under that picture alone, the game waits in that engine call for as long
// as the disk takes, with the game up and drawing until then.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "format_writers/tamrel_demo_game.h"
#include "support/slow_disk.h"

namespace velkoran::test {

inline bool write_demo_going_to_the_meadow(const std::filesystem::path& folder, std::string* error) {
    if (!tamrel_demo::write_demo_game(folder, error)) return false;
    const std::filesystem::path room = folder / "Scripts" / "level1.py";
    std::string text;
    {
        std::ifstream in(room, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string clock = "\t\tprint \"demo: clock\"\n";
    const std::size_t at = text.find(clock);
    if (at == std::string::npos) {
        if (error) *error = "the demo's room has no clock to hook";
        return false;
    }
    text.insert(at + clock.size(), "\t\tengine.LoadLevel(\"level2\", \"door\")\n");
    std::ofstream(room, std::ios::binary | std::ios::trunc) << text;
    return true;
}

// The disk under the meadow's picture of the game in `folder`: its first read waits `first_read_ms`.
inline SlowDisk slow_meadow(const std::filesystem::path& folder, int first_read_ms,
                            const std::filesystem::path& log) {
    SlowDisk disk;
    disk.files = "meadow.tif";
    disk.dir = folder / "Pics";
    disk.first_read_ms = first_read_ms;
    disk.log = log;
    return disk;
}

}  // namespace velkoran::test
