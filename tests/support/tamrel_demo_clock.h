#pragma once

// The first family's demo game with code of a test's own in its room: run from the room's clock handler at
// the clock's first tick, when the game is up and drawing.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "format_writers/tamrel_demo_game.h"

namespace velkoran::test {

// The demo game in `folder`, `at_first_tick` (Python 1.5 lines, indented for the clock handler's `if`)
// run at the clock's first tick and `appended` added to the room's module; false with the reason in
// `error`.
inline bool write_demo_with_clock_code(const std::filesystem::path& folder, const std::string& at_first_tick,
                                       const std::string& appended, std::string* error) {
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
    text.insert(at + clock.size(), at_first_tick);
    text += appended;
    std::ofstream(room, std::ios::binary | std::ios::trunc) << text;
    return true;
}

}  // namespace velkoran::test
