#pragma once

#include <cstdint>
#include <string>

namespace tamrel {

struct LevelRecord;

// A name looked up in the scene registry and what was found for it: a lookup given it answers at once
// while the registry's name index and current level are as they were then.
struct RememberedEntry {
    std::string name;
    std::uint64_t generation = 0;  // the index's; 0: not looked up yet
    const LevelRecord* level = nullptr;
    std::int64_t position = -1;  // in the registry's entries; -1: not found
};

}  // namespace tamrel
