#pragma once

// What a game's code may do to the process its scripts run in: crash it, run it out of memory, hold it
// in native code no check reaches. One table for every place that plays such a game through the real
// program: direct mode, the launcher (whose next game must start and play), the application. The game is
// a copy of the first family's demo whose room, once its clock starts, runs the case's code from the
// clock's handler: the game is up and drawing when it happens.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include "format_writers/tamrel_demo_game.h"

namespace velkoran::test {

struct ScriptProcessEnd {
    const char* name;
    // Python 1.5 statements, one a line, run in the room's handler between "game: go" and "game: after".
    const char* body;
    // Whether the process ends on its own; otherwise it keeps the game waiting in native code until the
    // player leaves.
    bool ends_itself;
    // What happened to the process, in the words of the log's line (for one that ends on its own).
    const char* what;
    // The same, as the player reads it (the launcher's toast).
    const char* told;
    // The scripts' memory limit the game runs with, in MiB.
    const char* memory_mb = "64";
};

inline void PrintTo(const ScriptProcessEnd& end, std::ostream* out) {
    *out << end.name;
}

inline const ScriptProcessEnd kScriptProcessEnds[] = {
    // A chain over a list that holds the chain: the interpreter recurses in C without a check.
    {"Crash", "import itertools\nl = []\nc = itertools.chain.from_iterable(l)\nl.append(c)\nlist(c)", true,
     "crashed (SIGSEGV)", "процесс сценариев упал (SIGSEGV)"},
    // Held by the C library, which the interpreter's own count never sees, until the process's bound.
    {"MemoryOutsideTheInterpretersCount",
     "import calendar\ni = 0\nwhile i < 1500:\n\tcalendar._locale.bindtextdomain('d%d' % i + 'x' * 1000000, "
     "'.')\n\ti = i + 1",
     true, "exceeded its memory", "процесс сценариев исчерпал свою память"},
    // Consuming an endless iterator in C: nothing there looks at the interpreter's checks.
    {"LoopInC", "import itertools, collections\ncollections.deque(itertools.repeat(None), 0)", false,
     nullptr, nullptr},
};

// What the room's handler prints before the case's code runs, and after it (which it never does).
inline constexpr const char* kScriptProcessEndGo = "game: go";
inline constexpr const char* kScriptProcessEndAfter = "game: after";

// The demo game in `folder`, its room running the case's code once the clock starts; false with the
// reason in `error`.
inline bool write_script_process_end_game(const std::filesystem::path& folder, const ScriptProcessEnd& end,
                                          std::string* error) {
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
    text.insert(at + clock.size(), "\t\tCase()\n");
    text += std::string("\ndef Case():\n\tprint \"") + kScriptProcessEndGo + "\"\n";
    for (std::string body = end.body; !body.empty();) {
        const std::size_t line_end = body.find('\n');
        text += "\t" + body.substr(0, line_end) + "\n";
        body = line_end == std::string::npos ? std::string() : body.substr(line_end + 1);
    }
    text += std::string("\tprint \"") + kScriptProcessEndAfter + "\"\n";
    std::ofstream(room, std::ios::binary | std::ios::trunc) << text;
    return true;
}

}  // namespace velkoran::test
