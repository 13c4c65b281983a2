// What a game's own Python 1.5 scripts hand the engine to keep (cue lists, outlines), played through the
// real engine and CPython: it counts toward the game's memory limit while it is kept, so a game that keeps
// more and more ends with one line before the program holds much more than the limit, and a game that
// hands over more than the limit in all but keeps little plays on; a list the engine keeps a handle of
// costs the program its handle, not the list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/env_guard.h"
#include "support/scripted_engine_test.h"

namespace tamrel {
namespace {

using velkoran::LogLevel;

constexpr const char* kHeldPastTheLimitLine =
    "PythonScriptHost: the game's scripts ended: their process made the program hold more than 48 MiB for "
    "what the game made";

// A case is the body of Run(); it prints "made N" as it goes and "done" when its loop ends.
struct HeldCase {
    const char* name;
    const char* body;  // Python 1.5, one statement a line, without indentation
    bool ends;         // the game ends at its limit
    int most_made;     // the last "made" it may print: past it, what was kept was not counted
};

void PrintTo(const HeldCase& c, std::ostream* out) {
    *out << c.name;
}

// A thousand cues, each with a text of a thousand bytes: about a MiB an animation keeps.
constexpr const char* kLongCueList = "cues = [[1, 1, 'n', 'x' * 1000]] * 1000\n";

const HeldCase kHeldCases[] = {
    // 48 MiB of cue lists are some 44 animations; uncounted, the loop made its 200.
    {"CueListsOfNewAnimations",
     "i = 0\nwhile i < 200:\n\tengine.AddAnim('a%d' % i, '', 0, cues)\n\ti = i + 1\n\tprint 'made', i", true,
     60},
    {"CueListsConnected",
     "i = 0\nwhile i < 200:\n\tengine.AddAnim('c%d' % i, '', 0)\n\tengine.Connect('c%d' % i, cues)\n"
     "\ti = i + 1\n\tprint 'made', i",
     true, 60},
    // An outline of 4096 values is 16 KiB: 48 MiB are some 2,900 hotspots; counted as a hotspot without
    // its outline, the loop made its 8,000.
    {"HotspotsWithLongOutlines",
     "outline = range(4096)\ni = 0\nwhile i < 8000:\n\tengine.AddPassive('p%d' % i, outline, 0, 0, 1)\n"
     "\ti = i + 1\n\tif i % 100 == 0:\n\t\tprint 'made', i",
     true, 3500},
    // A hundred MiB handed over, one MiB kept: each list connected lets go of the last.
    {"OneAnimationsListReplaced",
     "engine.AddAnim('talk1', '', 0)\ni = 0\nwhile i < 100:\n\tengine.Connect('talk1', cues)\n\ti = i + 1\n"
     "\tprint 'made', i",
     false, 100},
};

class ScriptedHeldMemoryTest : public velkoran::test::ScriptedEngineTest,
                               public ::testing::WithParamInterface<HeldCase> {
  protected:
    ScriptedHeldMemoryTest() : ScriptedEngineTest("velkoran-scripted-held") {}

    void start_with(const std::string& body) {
        // The game waits for its timer (the first scene would come then) while Run runs.
        std::string init = std::string("import engine\n") + kLongCueList +
                           "\ndef Start():\n\tengine.SetTimer('Later', 1000000)\n\ndef Run():\n";
        for (std::size_t start = 0; start < body.size();) {
            const std::size_t end = body.find('\n', start);
            init += "\t" + body.substr(start, end - start) + "\n";
            start = end == std::string::npos ? body.size() : end + 1;
        }
        init += "\tprint 'done'\n";
        game_.init_script(init);
        start_engine();
        printed();
    }

    // The last count printed as "made N", or 0.
    static int last_made(const std::vector<std::string>& lines) {
        int made = 0;
        for (const std::string& line : lines)
            if (line.starts_with("made ")) made = std::stoi(line.substr(5));
        return made;
    }

    // Small enough to reach in a moment; the interpreter itself takes some 20 MiB of it.
    velkoran::test::EnvGuard limit_{"TAMREL_SCRIPT_MEMORY_MB", std::string("48")};
};

TEST_P(ScriptedHeldMemoryTest, KeptCountsUntilItGoes) {
    const HeldCase& c = GetParam();
    start_with(c.body);
    call("Run");
    const std::vector<std::string> lines = printed();
    const int made = last_made(lines);
    RecordProperty("made", made);
    EXPECT_LE(made, c.most_made) << log_.dump();
    EXPECT_EQ(log_.count_starting_with(LogLevel::Error, kHeldPastTheLimitLine), c.ends ? 1 : 0)
        << log_.dump();
    EXPECT_EQ(!lines.empty() && lines.back() == "done", !c.ends) << log_.dump();
    if (c.ends) {
        EXPECT_GT(made, 0) << "the limit was met before anything was kept\n" << log_.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScriptedHeldMemoryTest, ::testing::ValuesIn(kHeldCases),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                             return std::string(info.param.name);
                         });

// The program's resident memory, from /proc.
std::uint64_t program_resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    std::uint64_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Lists of plain values the engine keeps a handle of (the script process keeps the lists): 24 lists of
// 65,000 values cost the program a few KiB each, not the 8 MiB of a copy each that once stayed behind.
TEST_F(ScriptedHeldMemoryTest, AListKeptByHandleCostsTheProgramItsHandle) {
    // The lists are the script process's, which the scripts' limit holds to its own count: room for them.
    const velkoran::test::EnvGuard limit("TAMREL_SCRIPT_MEMORY_MB", "512");
    start_with(
        "i = 0\nwhile i < 24:\n\tengine.AddAnim('a%d' % i, '', 0, range(65000))\n\ti = i + 1\n"
        "\tprint 'made', i");
    const std::uint64_t before = program_resident_bytes();
    call("Run");
    const std::uint64_t grown = program_resident_bytes() - before;
    RecordProperty("resident_growth_kb", static_cast<int>(grown >> 10));
    const std::vector<std::string> lines = printed();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "done") << log_.dump();
    // The channel's copies of each call come and go (the allocator keeps some of their room for the next
    // call); what stays is small beside 24 x 8 MiB.
    EXPECT_LT(grown, std::uint64_t{128} << 20);
}

}  // namespace
}  // namespace tamrel
