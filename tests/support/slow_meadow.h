#pragma once

// The first family's demo game whose room's clock, at its first tick, takes the player to the meadow:
// the meadow's level reads its picture (Pics\meadow.tif, a loose file) in LoadBack, an engine call its
// Init makes. With the slow disk under that picture alone, the game waits in that engine call for as long
// as the disk takes, with the game up and drawing until then.

#include <filesystem>
#include <string>

#include "support/slow_disk.h"
#include "support/tamrel_demo_clock.h"

namespace velkoran::test {

inline bool write_demo_going_to_the_meadow(const std::filesystem::path& folder, std::string* error) {
    return write_demo_with_clock_code(folder, "\t\tengine.LoadLevel(\"level2\", \"door\")\n", "", error);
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
