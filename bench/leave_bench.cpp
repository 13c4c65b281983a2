// How soon leaving a first-family game takes effect, on fresh processes of the built program, in the states
// where it used not to: a script that loops in C (no check of the interpreter's runs there), a script
// process slow to say it is ready (a stand-in that never does), and an engine call waiting for a read of the
// game's files the disk takes a minute over (the meadow's LoadBack, on the tests' slow disk). Started
// directly, SIGTERM to the program's end (closing the window and F12 take the same way); in the launcher,
// F12 to the library's next frame, and SIGTERM to the program's end. Target: each within a second, the
// slowest round included (the label says whether it was met). Runs on
// SDL's offscreen video driver and the dummy audio driver unless SDL_VIDEODRIVER / SDL_AUDIODRIVER say
// otherwise; VELKORAN_BENCH_ROUNDS sets the rounds of each case (3), whose median and slowest are reported.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "format_writers/tamrel_demo_game.h"
#include "library/app_settings.h"
#include "platform/log.h"
#include "support/library_ini.h"
#include "support/program_run.h"
#include "support/script_process_ends.h"
#include "support/script_stand_in.h"
#include "support/slow_disk.h"
#include "support/slow_meadow.h"
#include "support/temp_dir.h"
#include "timed_rounds.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velkoran::test::EnvChange;

bool file_holds(const fs::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return all.find(text) != std::string::npos;
}

// Waits, polling, for `done`; false when `limit` passed first.
bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ended(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

std::map<std::string, long long> probe_report(const fs::path& report) {
    std::map<std::string, long long> values;
    std::ifstream in(report);
    std::string name;
    long long value = 0;
    while (in >> name >> value)
        values[name] = value;
    return values;
}

// The games, programs and settings folders, made once.
class Setup {
  public:
    Setup() {
        velkoran::set_log_level(velkoran::LogLevel::Error);
        std::string error;
        const auto* loop = std::find_if(std::begin(velkoran::test::kScriptProcessEnds),
                                        std::end(velkoran::test::kScriptProcessEnds),
                                        [](const auto& end) { return std::string(end.name) == "LoopInC"; });
        if (!velkoran::test::write_script_process_end_game(loop_in_c_, *loop, &error) ||
            !velkoran::test::write_demo_going_to_the_meadow(meadow_, &error) ||
            !velkoran::test::tamrel_demo::write_demo_game(plain_, &error)) {
            std::fprintf(stderr, "leave_bench: games not written: %s\n", error.c_str());
            std::abort();
        }
        slow_start_program_ = velkoran::test::program_beside_stand_in(
            dir_.path() / "programs", "starts_slowly", VELKORAN_PROGRAM, VELKORAN_STAND_IN, &error);
        if (slow_start_program_.empty()) {
            std::fprintf(stderr, "leave_bench: %s\n", error.c_str());
            std::abort();
        }
        const fs::path ini = launcher_config_ / "Velkoran" / "velkoran.ini";
        fs::create_directories(ini.parent_path());
        std::ofstream(ini, std::ios::binary) << velkoran::test::library_ini_text(
            velkoran::AppSettings{},
            velkoran::test::make_library({{"tamrel_engine", "unknown", "Цикл в C", loop_in_c_, ""}}));
    }

    const fs::path& folder() const { return dir_.path(); }
    const fs::path& loop_in_c() const { return loop_in_c_; }
    const fs::path& meadow() const { return meadow_; }
    const fs::path& plain() const { return plain_; }
    const fs::path& slow_start_program() const { return slow_start_program_; }
    const fs::path& launcher_config() const { return launcher_config_; }

  private:
    velkoran::test::TempDir dir_{"velkoran-leave-bench"};
    fs::path loop_in_c_ = dir_.path() / "loop-in-c";
    fs::path meadow_ = dir_.path() / "meadow";
    fs::path plain_ = dir_.path() / "plain";
    fs::path slow_start_program_;
    fs::path launcher_config_ = dir_.path() / "launcher-config";
};

const Setup& setup() {
    static const Setup instance;
    return instance;
}

// One run of the program: started directly with `args`, or the launcher over the library of the looping
// game (with the probe's plan).
struct Run {
    std::string name;
    fs::path program;
    std::vector<std::string> args;  // none: the launcher
    std::vector<EnvChange> changes;
    // Asked every millisecond or so with the program's output: whether the state to leave in is reached.
    std::function<bool(const fs::path& output)> ready;
};

// Runs it until `ready`, then sends SIGTERM: the milliseconds from the signal to the program's end, or
// nothing (with the reason on stderr) when the run did not get there. Without `signal`, the program is
// left to end itself (the probe's plan ends it), `ready` still asked meanwhile.
std::optional<double> run_once(const Run& run, bool signal = true) {
    const fs::path output = setup().folder() / "output.txt";
    std::vector<EnvChange> changes = run.changes;
    if (std::getenv("SDL_VIDEODRIVER") == nullptr) changes.emplace_back("SDL_VIDEODRIVER", "offscreen");
    if (std::getenv("SDL_AUDIODRIVER") == nullptr) changes.emplace_back("SDL_AUDIODRIVER", "dummy");
    // A run writes its settings (the game played moves first): each starts from the library as made.
    const fs::path config = setup().folder() / "config-run";
    fs::remove_all(config);
    fs::copy(setup().launcher_config(), config, fs::copy_options::recursive);
    changes.emplace_back("XDG_CONFIG_HOME", config.string());
    changes.emplace_back("VELKORAN_GAME_DIR", std::nullopt);
    // "--game-dir=" keeps a velkoran.local from starting a game in place of the launcher.
    const std::vector<std::string> args =
        run.args.empty() ? std::vector<std::string>{"--game-dir="} : run.args;
    std::optional<double> took;
    velkoran::test::run_program(
        run.program.string(), args, setup().folder(), output, changes, [&](pid_t pid) {
            if (!signal) {
                if (!wait_for([&] { return run.ready(output) || ended(pid); }, std::chrono::seconds(90)))
                    ::kill(pid, SIGKILL);
                return;
            }
            if (!wait_for([&] { return run.ready(output) || ended(pid); }, std::chrono::seconds(90)) ||
                ended(pid)) {
                std::fprintf(stderr, "leave_bench: %s: the state to leave in was not reached\n",
                             run.name.c_str());
                ::kill(pid, SIGKILL);
                return;
            }
            const auto left = Clock::now();
            ::kill(pid, SIGTERM);
            if (!wait_for([pid] { return ended(pid); }, std::chrono::seconds(60))) {
                std::fprintf(stderr, "leave_bench: %s: still running a minute after SIGTERM\n",
                             run.name.c_str());
                ::kill(pid, SIGKILL);
                return;
            }
            took = std::chrono::duration<double, std::milli>(Clock::now() - left).count();
        });
    return took;
}

// The promise is that every leave takes effect within a second: met when the slowest round did.
void report_times(benchmark::State& state, std::vector<double> times) {
    constexpr long long kTargetMs = 1000;
    const double slowest = times.empty() ? 0.0 : *std::max_element(times.begin(), times.end());
    const bool any = !times.empty();
    velkoran::bench::report_times(state, std::move(times), kTargetMs, "no run reached the state to leave in");
    if (any) {
        state.SetLabel("target: " + std::to_string(kTargetMs) + " ms, " +
                       (slowest < static_cast<double>(kTargetMs) ? "met" : "NOT met") +
                       " by the slowest run");
    }
}

void measure(benchmark::State& state, const Run& run) {
    std::vector<double> times;
    for (auto _ : state) {
        for (int i = 0; i < velkoran::bench::rounds(3); ++i)
            if (const std::optional<double> took = run_once(run)) times.push_back(*took);
    }
    report_times(state, times);
}

// What the log says once a script has kept the game waiting: the loop (or the read) is under way.
bool kept_waiting(const fs::path& output) {
    return file_holds(output, "has kept the game waiting");
}

void BM_SigtermWhileAScriptLoopsInC(benchmark::State& state) {
    measure(state, {"a script looping in C",
                    VELKORAN_PROGRAM,
                    {"--game-dir", setup().loop_in_c().string()},
                    {},
                    kept_waiting});
}
BENCHMARK(BM_SigtermWhileAScriptLoopsInC)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SigtermWhileTheScriptProcessStartsSlowly(benchmark::State& state) {
    measure(state, {"the script process slow to start",
                    setup().slow_start_program(),
                    {"--game-dir", setup().plain().string()},
                    {},
                    [](const fs::path& output) {
                        return file_holds(output, "misbehaving script process: starting slowly");
                    }});
}
BENCHMARK(BM_SigtermWhileTheScriptProcessStartsSlowly)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SigtermWhileAnEngineCallWaitsForTheDisk(benchmark::State& state) {
    const velkoran::test::SlowDisk disk =
        velkoran::test::slow_meadow(setup().meadow(), 60000, setup().folder() / "disk.txt");
    measure(state, {"an engine call waiting for the disk",
                    VELKORAN_PROGRAM,
                    {"--game-dir", setup().meadow().string()},
                    disk.environment(),
                    kept_waiting});
}
BENCHMARK(BM_SigtermWhileAnEngineCallWaitsForTheDisk)->Iterations(1)->Unit(benchmark::kMillisecond);

// The launcher over a library of the looping game: Down focuses its tile, P plays it; the probe presses
// F12 well after the loop began (the log says so) and notes when, and when the next frame was shown.
void BM_F12InTheLauncherWhileAScriptLoopsInC(benchmark::State& state) {
    std::vector<double> times;
    const fs::path report = setup().folder() / "probe.txt";
    for (auto _ : state) {
        for (int i = 0; i < velkoran::bench::rounds(3); ++i) {
            fs::remove(report);
            bool loop_before_f12 = false;
            const Run run{"F12 in the launcher",
                          VELKORAN_PROGRAM,
                          {},
                          {{"LD_PRELOAD", VELKORAN_PROCESS_PROBE},
                           {"VELKORAN_PROBE_REPORT", report.string()},
                           {"VELKORAN_PROBE_PLAN", "2000:key=Down;2500:key=P;15000:key=F12;18000:exit"}},

                          [&](const fs::path& output) {
                              // Only noted: the probe's plan ends the program.
                              loop_before_f12 =
                                  loop_before_f12 ||
                                  (kept_waiting(output) && probe_report(report).count("key_F12_ns") == 0);
                              return false;
                          }};
            run_once(run, false);
            const std::map<std::string, long long> values = probe_report(report);
            const auto pressed = values.find("key_F12_ns");
            const auto shown = values.find("key_F12_frame_ns");
            if (!loop_before_f12 || pressed == values.end() || shown == values.end()) {
                std::fprintf(stderr,
                             "leave_bench: F12 in the launcher: the loop did not run before F12, or no "
                             "frame followed\n");
                continue;
            }
            times.push_back(static_cast<double>(shown->second - pressed->second) / 1e6);
        }
    }
    report_times(state, times);
}
BENCHMARK(BM_F12InTheLauncherWhileAScriptLoopsInC)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SigtermInTheLauncherWhileAScriptLoopsInC(benchmark::State& state) {
    measure(state, {"SIGTERM in the launcher",
                    VELKORAN_PROGRAM,
                    {},
                    {{"LD_PRELOAD", VELKORAN_PROCESS_PROBE},
                     {"VELKORAN_PROBE_PLAN", "2000:key=Down;2500:key=P;120000:exit"}},
                    kept_waiting});
}
BENCHMARK(BM_SigtermInTheLauncherWhileAScriptLoopsInC)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
