// A big first-family game's first start: what it adds to every later start is its scripts translated,
// each translation compiled (never run) and put in place. Games of 200 and 20,000 short scripts, through
// tools/translate-scripts, which runs the program's sync and compile check; wall time, as the player waits,
// from no translations (the first start) and with every translation up to date (a later start).
// VELKORAN_BENCH_BEFORE names another build's program (its tools/translate-scripts beside it): the same
// cases of that build run as "before: ..." in the same run, in turns with this build's. Targets for this
// build's first start: 200 scripts under 1 s, 20,000 under 15 s. VELKORAN_BENCH_ROUNDS sets the rounds of
// each case (3; the 20,000 of the build before run once whatever it says, at two fsyncs a file).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format_writers/script_folder_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kInitPy = "import module_0\n\ndef Init():\n\tpass\n\ndef Start():\n\tpass\n";

struct Target {
    std::size_t scripts;
    double seconds;
};
constexpr Target kTargets[] = {{200, 1.0}, {20000, 15.0}};

int rounds() {
    const char* text = std::getenv("VELKORAN_BENCH_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 3;
}

// The game of `scripts` short scripts, written once for the whole run.
const fs::path& game_of(std::size_t scripts) {
    static velkoran::test::TempDir dir("velkoran-first-start");
    static std::map<std::size_t, fs::path> games;
    auto [at, made] = games.try_emplace(scripts, dir / ("game-" + std::to_string(scripts)));
    if (made) {
        const velkoran::test::ScriptFolderWriter writer(at->second);
        writer.write_init(kInitPy);
        for (const velkoran::test::SampleScript& script :
             velkoran::test::python15_short_script_set(scripts, 1999))
            writer.write_module(script.file_name, script.text, script.encoding, script.ending);
    }
    return at->second;
}

std::size_t lines_of(std::size_t scripts) {
    std::size_t lines = 0;
    for (const velkoran::test::SampleScript& script :
         velkoran::test::python15_short_script_set(scripts, 1999))
        lines += static_cast<std::size_t>(std::count(script.text.begin(), script.text.end(), '\n'));
    return lines;
}

// Runs the tool on the game; the wall seconds it took, or a negative number when it failed.
double run_tool(const fs::path& tool, const fs::path& game) {
    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Its report (a line a file) is not what is measured.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) ::_exit(126);
        ::execl(tool.c_str(), tool.c_str(), game.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

struct Build {
    std::string label;  // "" for this build, "before: " for the other
    fs::path tool;
};

std::vector<Build> builds() {
    std::vector<Build> out{{"", VELKORAN_TRANSLATE_SCRIPTS}};
    const char* before = std::getenv("VELKORAN_BENCH_BEFORE");
    if (before != nullptr && *before != '\0')
        out.push_back({"before: ", fs::path(before).parent_path() / "tools" / "translate-scripts"});
    return out;
}

// Medians of the first and later starts, by case name.
std::map<std::string, double> g_first;
std::map<std::string, double> g_later;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// Every build's first start and later start of the game, in turns, round after round.
void BM_FirstStart(benchmark::State& state) {
    const auto scripts = static_cast<std::size_t>(state.range(0));
    const fs::path& game = game_of(scripts);
    const std::vector<Build> all = builds();
    for (const Build& build : all) {
        if (!fs::exists(build.tool)) {
            state.SkipWithError(("no " + build.tool.string()).c_str());
            return;
        }
    }
    std::map<std::string, std::vector<double>> first;
    std::map<std::string, std::vector<double>> later;
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            for (const Build& build : all) {
                // Two fsyncs a file take the build before minutes on 20,000 scripts: once is enough.
                if (round > 0 && !build.label.empty() && scripts > 1000) continue;
                const std::string name = build.label + std::to_string(scripts) + " scripts";
                fs::remove_all(game / "ScriptsPy3");
                const double first_s = run_tool(build.tool, game);
                const double later_s = run_tool(build.tool, game);
                if (first_s < 0 || later_s < 0) {
                    state.SkipWithError((build.tool.string() + " failed").c_str());
                    return;
                }
                first[name].push_back(first_s);
                later[name].push_back(later_s);
            }
        }
    }
    for (const auto& [name, values] : first) {
        g_first[name] = median(values);
        g_later[name] = median(later[name]);
        state.counters[name + ": first s"] = g_first[name];
        state.counters[name + ": later s"] = g_later[name];
    }
}
BENCHMARK(BM_FirstStart)->Arg(200)->Arg(20000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nFirst and later starts (median wall seconds), short scripts of Python 1.5:\n");
    for (const auto& [name, seconds] : g_first)
        std::printf("  %-24s first %7.2f s   later %6.2f s\n", name.c_str(), seconds, g_later[name]);
    for (const Target& target : kTargets) {
        const std::string name = std::to_string(target.scripts) + " scripts";
        const auto found = g_first.find(name);
        if (found == g_first.end()) continue;
        std::printf("target: %zu scripts (%zu lines) the first time under %.0f s: %.2f s, %s\n",
                    target.scripts, lines_of(target.scripts), target.seconds, found->second,
                    found->second < target.seconds ? "met" : "NOT met");
    }
    return 0;
}
