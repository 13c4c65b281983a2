// What a user waits for and what the machine spends, measured on fresh processes of the built program
// beside a bare SDL window (bare_window) in the same run, in rounds that take each case in turn (the
// machine may be busy with other work; the ratios and medians of the rounds hold up against that). A
// small library preloaded into each process (process_probe) notes when `main` starts, when the first frame
// is shown, and the memory and CPU time the plan asks for. Runs on SDL's offscreen video driver and the
// dummy audio driver unless SDL_VIDEODRIVER / SDL_AUDIODRIVER say otherwise.
//
// - BM_StartToFirstFrame: process start to the first frame shown, for both families' demo games started
//   directly and the launcher with an empty library and with 50 games; process start to the first picture
//   shown (the first frame not of one uniform colour: a cleared window is a frame, not yet a picture; the
//   bare window, which only clears, shows none); the time before `main` and the shared objects loaded by
//   then. In rounds of pairs (each case right after a bare window's run of its own, the order moving on
//   each round) and medians of the ratios of each pair. Target: the games within 1.3 times the bare GL
//   window, the launcher within 1.5 times.
// - BM_IdleFrameLoop: the first family's demo on `--renderer software` (which asks for no vsync): frames
//   shown per second and the share of a core the process uses, beside bare windows showing 60 frames a
//   second. Target: at most the display's rate (60 on the offscreen driver), about a bare window's CPU.
// - BM_StillScene: the share of a core and the frames shown per second of a scene where nothing moves
//   (both families' demos standing still, on the OpenGL presenter and on the software renderer), of the
//   first family's hero walking (clicked from one side of the room to the other), beside the launcher at
//   rest with 3 games; the launcher and both demos again with an idle game controller connected
//   (tools/virtual-pad's). Targets: a scene where nothing moves no dearer than the launcher at rest, at
//   most 1% of a core, a connected controller or not; a walking hero no dearer than before
//   (VELKORAN_BENCH_BEFORE).
// - BM_PadPressToFrame: with an idle game controller connected (tools/virtual-pad's), the time from a press
//   of its D-pad, while the process sleeps at rest, to the next frame shown (the launcher's focus moved, the
//   demos' pointer stepped), for the launcher with 3 games and both families' demos.
// - BM_EndOnSignal: the launcher with the 50 games and with 60,000 games (the demo games in turn, and
//   folders gone), sent SIGTERM two seconds after its first frame, while it still looks at every game's
//   folder: the time until the process has ended. Target: under a second, whatever the library.
// - BM_Memory: the first family's demo's peak resident memory after 20 s, beside the bare GL window's
//   (target under 150 MB); the launcher's resident memory with 3 games, and again after the first
//   family's demo among them was played for 10 s and left (F12) back to the launcher (target under
//   150 MB, and back to the first figure); the same with the second family's demo, left by closing its
//   window.
//
// VELKORAN_BENCH_ROUNDS sets the rounds (5; 9 for BM_StartToFirstFrame). VELKORAN_BENCH_BEFORE names another
// build's program, run as "before: <case>" beside every case of the program in the same rounds (each of the
// two first in every other round), for a change's before and after. VELKORAN_BENCH_CASES, words apart by
// commas, keeps the program's cases whose names hold one of them (the bare window's always run).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/bootstrap.h"
#include "contracts/cli_options.h"
#include "contracts/engine_registry.h"
#include "format_writers/tamrel_demo_game.h"
#include "format_writers/vrlenk_demo_game.h"
#include "library/game_library.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using Report = std::map<std::string, std::int64_t>;

// A process to run: its program, arguments, configuration folder and the probe's plan.
struct Case {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    fs::path config;  // XDG_CONFIG_HOME, copied afresh for each run; empty: one folder kept for all
    std::string plan;
    bool pad = false;  // a game controller connected (tools/virtual-pad's, idle)
};

std::int64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int rounds(int usual = 5) {
    const char* text = std::getenv("VELKORAN_BENCH_ROUNDS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : usual;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The games, the configuration folders and the probe's report, made once for the whole program.
class Setup {
  public:
    Setup() {
        velkoran::set_log_level(velkoran::LogLevel::Error);
        std::string error;
        if (!velkoran::test::tamrel_demo::write_demo_game(tamrel_, &error) ||
            !velkoran::test::vrlenk_demo::write_demo_game(vrlenk_, &error)) {
            std::fprintf(stderr, "process_start_bench: demo games not written: %s\n", error.c_str());
            std::abort();
        }
        fs::create_directories(empty_config_);
        // Fifty library entries: the two demo games in 25 folders each. The folders are real ones (of links
        // to the files): the library knows a game by its folder's real path, and links to one folder would
        // all be the same game.
        std::vector<fs::path> fifty;
        for (int i = 0; i < 25; ++i) {
            for (const fs::path& game : {tamrel_, vrlenk_}) {
                const fs::path copy = dir_.path() / "many" / (game.filename().string() + std::to_string(i));
                link_tree(game, copy);
                fifty.push_back(copy);
            }
        }
        add_games(config_50_, fifty, 50);
        add_games(config_3_, {tamrel_, vrlenk_, fifty[0]}, 3);
        add_many_games(config_60000_, {tamrel_, vrlenk_, dir_.path() / "gone"}, 60000);
    }

    const fs::path& tamrel() const { return tamrel_; }
    const fs::path& vrlenk() const { return vrlenk_; }
    const fs::path& empty_config() const { return empty_config_; }
    const fs::path& config_50() const { return config_50_; }
    const fs::path& config_3() const { return config_3_; }
    const fs::path& config_60000() const { return config_60000_; }

    // Runs the case to its end (the probe ends it; a process still alive a minute past its plan is
    // killed) and answers the probe's report with "start_ns" added; none when nothing was reported.
    std::optional<Report> run(const Case& c) const {
        const fs::path report = dir_.path() / "report.txt";
        fs::remove(report);
        // A case's own configuration is copied afresh for each run: a run writes to its library (the game
        // played moves first), and the next run would otherwise play another game.
        const fs::path config = dir_.path() / (c.config.empty() ? "config-own" : "config-run");
        if (!c.config.empty()) {
            fs::remove_all(config);
            fs::copy(c.config, config, fs::copy_options::recursive);
        }
        fs::create_directories(config);
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text(*entry);
            if (text.rfind("LD_PRELOAD=", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
                text.rfind("XDG_CACHE_HOME=", 0) == 0 || text.rfind("VELKORAN_", 0) == 0)
                continue;
            env.push_back(text);
        }
        // Each case of each program keeps what it keeps between starts (its fonts, the display sizes of
        // its first frame, its icons and shaders) in a cache of its own, as a player's program does with
        // one library: the cases and the "before" build must not write over each other's kept files. The
        // first round fills it. The GL driver's own shader cache stays the user's.
        const fs::path cache = dir_.path() / "caches" / cache_name(c);
        fs::create_directories(cache);
        env.push_back("XDG_CACHE_HOME=" + cache.string());
        if (std::getenv("MESA_SHADER_CACHE_DIR") == nullptr) {
            const char* user_cache = std::getenv("XDG_CACHE_HOME");
            const char* home = std::getenv("HOME");
            if (user_cache != nullptr && *user_cache != '\0') {
                env.push_back("MESA_SHADER_CACHE_DIR=" +
                              (fs::path(user_cache) / "mesa_shader_cache").string());
            } else if (home != nullptr && *home != '\0') {
                env.push_back("MESA_SHADER_CACHE_DIR=" +
                              (fs::path(home) / ".cache" / "mesa_shader_cache").string());
            }
        }
        if (std::getenv("SDL_VIDEODRIVER") == nullptr) env.push_back("SDL_VIDEODRIVER=offscreen");
        if (std::getenv("SDL_AUDIODRIVER") == nullptr) env.push_back("SDL_AUDIODRIVER=dummy");
        if (c.pad) {
            env.push_back("LD_PRELOAD=" + std::string(VELKORAN_PROCESS_PROBE) + ":" + VELKORAN_VIRTUAL_PAD);
            env.push_back("VIRTUAL_PAD_FIFO=" + (dir_.path() / "virtual-pad").string());
        } else {
            env.push_back("LD_PRELOAD=" + std::string(VELKORAN_PROCESS_PROBE));
        }
        env.push_back("VELKORAN_PROBE_REPORT=" + report.string());
        env.push_back("VELKORAN_PROBE_PLAN=" + c.plan);
        env.push_back("XDG_CONFIG_HOME=" + config.string());
        std::vector<std::string> args{c.program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<char*> envp;
        for (std::string& text : env)
            envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (std::string& text : args)
            argv.push_back(text.data());
        argv.push_back(nullptr);

        const std::int64_t start_ns = monotonic_ns();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null_fd = ::open("/dev/null", O_WRONLY);
            if (null_fd < 0 || ::dup2(null_fd, 1) < 0 || ::dup2(null_fd, 2) < 0) ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid < 0) return std::nullopt;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60) +
                              std::chrono::milliseconds(plan_length_ms(c.plan));
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                std::fprintf(stderr, "process_start_bench: %s did not end in time\n", c.name.c_str());
                return std::nullopt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const std::int64_t end_ns = monotonic_ns();
        Report values;
        std::ifstream in(report);
        std::string name;
        std::int64_t value = 0;
        while (in >> name >> value)
            values[name] = value;
        if (values.empty()) {
            std::fprintf(stderr, "process_start_bench: %s reported nothing\n", c.name.c_str());
            return std::nullopt;
        }
        values["start_ns"] = start_ns;
        values["end_ns"] = end_ns;
        return values;
    }

  private:
    // A folder name of the case's own: its program and its name, spelt in letters and digits.
    static std::string cache_name(const Case& c) {
        std::string name;
        for (const char ch : c.program + ' ' + c.name)
            name += std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
        return std::to_string(std::hash<std::string>{}(name)) + '-' +
               name.substr(name.size() > 60 ? name.size() - 60 : 0);
    }

    // The folder `from` again at `to`: its folders made, its files linked.
    static void link_tree(const fs::path& from, const fs::path& to) {
        fs::create_directories(to);
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from)) {
            const fs::path target = to / fs::relative(entry.path(), from);
            if (entry.is_directory()) {
                fs::create_directories(target);
            } else {
                fs::create_symlink(entry.path(), target);
            }
        }
    }

    static void add_games(const fs::path& config, const std::vector<fs::path>& folders,
                          std::size_t expected) {
        velkoran::StdFileSystem files;
        velkoran::EngineRegistry registry;
        velkoran::register_engine_families(registry, velkoran::CliOptions{}, "auto");
        const fs::path ini = config / "Velkoran" / "velkoran.ini";
        fs::create_directories(ini.parent_path());
        velkoran::GameLibrary library;
        for (const fs::path& folder : folders)
            library.add(folder, files, registry);
        if (library.entries.size() != expected) {
            std::fprintf(stderr, "process_start_bench: %zu games in the library, not %zu\n",
                         library.entries.size(), expected);
            std::abort();
        }
        library.save(files, ini);
    }

    // A library of `count` games in the folders given in turn (a folder given again is another game to the
    // library, as the file names each by its own id), written as the program writes it.
    static void add_many_games(const fs::path& config, const std::vector<fs::path>& folders, int count) {
        velkoran::StdFileSystem files;
        velkoran::EngineRegistry registry;
        velkoran::register_engine_families(registry, velkoran::CliOptions{}, "auto");
        std::vector<velkoran::GameCandidate> found;
        for (const fs::path& folder : folders) {
            const std::vector<velkoran::GameCandidate> candidates = registry.detect(folder, files);
            velkoran::GameCandidate game =
                candidates.empty() ? velkoran::GameCandidate{} : candidates.front();
            if (candidates.empty()) game.engine_id = "tamrel_engine";
            game.game_dir = folder;
            found.push_back(game);
        }
        velkoran::GameLibrary library;
        for (int i = 0; i < count; ++i) {
            velkoran::GameLibrary::Entry entry;
            entry.candidate = found[static_cast<std::size_t>(i) % found.size()];
            entry.id = "game" + std::to_string(i);
            entry.display_title = "Игра " + std::to_string(i);
            library.entries.push_back(std::move(entry));
        }
        const fs::path ini = config / "Velkoran" / "velkoran.ini";
        fs::create_directories(ini.parent_path());
        library.save(files, ini);
    }

    static std::int64_t plan_length_ms(const std::string& plan) {
        std::int64_t last = 0;
        std::size_t start = 0;
        while (start < plan.size()) {
            last = std::max<std::int64_t>(last, std::strtoll(plan.c_str() + start, nullptr, 10));
            const std::size_t end = plan.find(';', start);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return last;
    }

    velkoran::test::TempDir dir_{"velkoran-process-bench"};
    fs::path tamrel_ = dir_.path() / "tamrel";
    fs::path vrlenk_ = dir_.path() / "vrlenk";
    fs::path empty_config_ = dir_.path() / "config-empty";
    fs::path config_50_ = dir_.path() / "config-50";
    fs::path config_3_ = dir_.path() / "config-3";
    fs::path config_60000_ = dir_.path() / "config-60000";
};

const Setup& setup() {
    static const Setup instance;
    return instance;
}

Case bare(const std::string& renderer, const std::string& rate, const std::string& plan) {
    return {"bare window " + renderer + (rate.empty() ? "" : " at " + rate + " fps"),
            VELKORAN_BARE_WINDOW,
            rate.empty() ? std::vector<std::string>{renderer} : std::vector<std::string>{renderer, rate},
            {},
            plan};
}

Case program(const std::string& name, std::vector<std::string> args, fs::path config,
             const std::string& plan) {
    return {name, VELKORAN_PROGRAM, std::move(args), std::move(config), plan};
}

// The same case with a game controller connected that nobody touches.
Case with_pad(Case c) {
    c.name += ", a controller connected";
    c.pad = true;
    return c;
}

// Whether VELKORAN_BENCH_CASES keeps this case of the program.
bool case_selected(const Case& c) {
    const char* words = std::getenv("VELKORAN_BENCH_CASES");
    if (words == nullptr || *words == '\0' || c.program != VELKORAN_PROGRAM) return true;
    std::string_view rest = words;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view word = rest.substr(0, comma);
        if (!word.empty() && c.name.find(word) != std::string::npos) return true;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return false;
}

// The cases selected, each of the program followed by the same case of VELKORAN_BENCH_BEFORE's program
// when set.
std::vector<Case> with_before(const std::vector<Case>& cases) {
    const char* before = std::getenv("VELKORAN_BENCH_BEFORE");
    std::vector<Case> out;
    for (const Case& c : cases) {
        if (!case_selected(c)) continue;
        out.push_back(c);
        if (before == nullptr || *before == '\0') continue;
        if (c.program != VELKORAN_PROGRAM) continue;
        Case old = c;
        old.name = "before: " + c.name;
        old.program = before;
        out.push_back(std::move(old));
    }
    return out;
}

// Whether cases[i] is the "before" twin of the case just ahead of it.
bool is_before_twin(const std::vector<Case>& cases, std::size_t i) {
    return i > 0 && i < cases.size() && cases[i].name == "before: " + cases[i - 1].name;
}

// Each case once per round, in turn; `measure` turns a report into named figures. The medians of every
// figure, and of each figure's ratio to the first case's figure of the same name in the same round (or of
// the name `reference_of` gives it), go to the counters and are printed. A figure no round gave is printed
// as "n.a." for the cases that gave others.
void run_rounds(benchmark::State& state, const char* title, const std::vector<Case>& given,
                const std::function<std::map<std::string, double>(const Report&)>& measure,
                const std::vector<std::string>& reference_figures,
                const std::map<std::string, std::string>& reference_of = {}) {
    const std::vector<Case> cases = with_before(given);
    std::map<std::string, std::vector<double>> figures;
    std::vector<std::string> names;  // every figure any case gave
    for (auto _ : state) {
        // One run each first: the translations, caches and page cache in place. It runs on for a second
        // after its first frame, as a player's earlier start did: what a start keeps after its first frame
        // (the display sizes that frame drew) is then kept.
        for (Case c : cases) {
            if (c.plan.find("exit-at-picture") != std::string::npos) c.plan = "1000:exit";
            setup().run(c);
        }
        for (int round = 0; round < rounds(); ++round) {
            std::map<std::string, double> reference;
            for (std::size_t k = 0; k < cases.size(); ++k) {
                // A case and its "before" twin swap places every other round: of two runs of the first
                // family one after the other here, the first is often tens of ms slower, which would
                // otherwise always fall on the program's side.
                std::size_t i = k;
                if (round % 2 == 1 && is_before_twin(cases, k + 1)) i = k + 1;
                if (round % 2 == 1 && is_before_twin(cases, k)) i = k - 1;
                const std::optional<Report> report = setup().run(cases[i]);
                if (!report) {
                    state.SkipWithError(("no report from " + cases[i].name).c_str());
                    return;
                }
                for (const auto& [figure, value] : measure(*report)) {
                    figures[cases[i].name + ": " + figure].push_back(value);
                    if (std::find(names.begin(), names.end(), figure) == names.end()) names.push_back(figure);
                    const auto other = reference_of.find(figure);
                    const std::string& against = other != reference_of.end() ? other->second : figure;
                    if (std::find(reference_figures.begin(), reference_figures.end(), against) ==
                        reference_figures.end())
                        continue;
                    if (i == 0 && against == figure) reference[figure] = value;
                    if (i > 0 && reference[against] > 0.0)
                        figures[cases[i].name + ": " + figure + " / reference"].push_back(value /
                                                                                          reference[against]);
                }
            }
        }
    }
    std::printf("\n%s (medians of %d rounds; reference \"%s\"):\n", title, rounds(), cases[0].name.c_str());
    for (const auto& [name, values] : figures) {
        const double m = median(values);
        state.counters[name] = m;
        std::printf("  %-64s %10.2f\n", name.c_str(), m);
    }
    for (const Case& c : cases)
        for (const std::string& figure : names)
            if (figures.count(c.name + ": " + figure) == 0)
                std::printf("  %-64s %10s\n", (c.name + ": " + figure).c_str(), "n.a.");
}

// Rounds of pairs, for figures a busy machine shakes by a quarter from one run to the next: in every round
// each case runs right after a run of its own of the first case (the reference), the pairs in an order
// that moves on by one each round, so that no case always comes first or last, and a case's ratio in a
// round is to the reference run just before it. The medians of every figure and of the ratios of
// `ratio_figures` (to the reference's figure of the same name, or of the name `reference_of` gives) go to
// the counters and are printed, as run_rounds prints them.
void run_paired_rounds(benchmark::State& state, const char* title, const std::vector<Case>& given,
                       int usual_rounds,
                       const std::function<std::map<std::string, double>(const Report&)>& measure,
                       const std::vector<std::string>& ratio_figures,
                       const std::map<std::string, std::string>& reference_of = {}) {
    const std::vector<Case> cases = with_before(given);
    const int round_count = rounds(usual_rounds);
    std::map<std::string, std::vector<double>> figures;
    const auto note = [&figures](const std::string& name, const std::map<std::string, double>& values) {
        for (const auto& [figure, value] : values)
            figures[name + ": " + figure].push_back(value);
    };
    for (auto _ : state) {
        for (const Case& c : cases)
            setup().run(c);  // one run each first: the translations, caches and page cache in place
        for (int round = 0; round < round_count; ++round) {
            for (std::size_t k = 1; k < cases.size(); ++k) {
                const Case& c = cases[1 + (k - 1 + static_cast<std::size_t>(round)) % (cases.size() - 1)];
                const std::optional<Report> reference = setup().run(cases[0]);
                const std::optional<Report> report = reference ? setup().run(c) : std::nullopt;
                if (!report) {
                    state.SkipWithError(("no report from " + (reference ? c.name : cases[0].name)).c_str());
                    return;
                }
                const std::map<std::string, double> against = measure(*reference);
                const std::map<std::string, double> values = measure(*report);
                note(cases[0].name, against);
                note(c.name, values);
                for (const auto& [figure, value] : values) {
                    const auto other = reference_of.find(figure);
                    const std::string& named = other != reference_of.end() ? other->second : figure;
                    const auto base = against.find(named);
                    if (std::find(ratio_figures.begin(), ratio_figures.end(), named) == ratio_figures.end() ||
                        base == against.end() || base->second <= 0.0)
                        continue;
                    figures[c.name + ": " + figure + " / reference"].push_back(value / base->second);
                }
            }
        }
    }
    std::printf("\n%s (medians of %d rounds of pairs; reference \"%s\"):\n", title, round_count,
                cases[0].name.c_str());
    for (const auto& [name, values] : figures) {
        const double m = median(values);
        state.counters[name] = m;
        std::printf("  %-64s %10.2f\n", name.c_str(), m);
    }
}

void BM_StartToFirstFrame(benchmark::State& state) {
    const Setup& s = setup();
    // The program's cases run to their first picture (at most 10 s after the first frame); the bare window
    // ends at its first frame.
    const std::string to_picture = "0:exit-at-picture;10000:exit";
    const std::vector<Case> cases = {
        bare("gl", "", ""),
        program("first-family demo", {"--game-dir", s.tamrel().string()}, {}, to_picture),
        program("second-family demo", {"--game-dir", s.vrlenk().string()}, {}, to_picture),
        program("launcher, empty library", {"--game-dir="}, s.empty_config(), to_picture),
        program("launcher, 50 games", {"--game-dir="}, s.config_50(), to_picture),
    };
    run_paired_rounds(
        state, "start to the first frame and the first picture", cases, 9,
        [](const Report& r) {
            const double start = static_cast<double>(r.at("start_ns"));
            std::map<std::string, double> m{
                {"first frame ms", (static_cast<double>(r.at("first_frame_ns")) - start) / 1e6},
                // CPU time of all the process's threads up to then, less shaken by other work on the machine.
                {"first frame CPU ms", static_cast<double>(r.at("cpu_to_first_frame_ns")) / 1e6},
                {"before main ms", (static_cast<double>(r.at("main_ns")) - start) / 1e6},
                {"objects at main", static_cast<double>(r.at("objects_at_main"))},
            };
            if (r.count("first_picture_ns") != 0) {
                m["first picture ms"] = (static_cast<double>(r.at("first_picture_ns")) - start) / 1e6;
                m["first picture CPU ms"] = static_cast<double>(r.at("cpu_to_first_picture_ns")) / 1e6;
                // The probe's own reading of frames up to the picture, left out of both times.
                m["probe check ms"] = static_cast<double>(r.at("picture_check_ns")) / 1e6;
            }
            return m;
        },
        {"first frame ms", "first frame CPU ms"},
        {{"first picture ms", "first frame ms"}, {"first picture CPU ms", "first frame CPU ms"}});
    // The games within 1.3 times the bare window's start to its first frame, the launcher within 1.5.
    for (const Case& c : with_before(cases)) {
        if (c.program == VELKORAN_BARE_WINDOW) continue;
        const auto found = state.counters.find(c.name + ": first frame ms / reference");
        const double limit = c.name.find("launcher") != std::string::npos ? 1.5 : 1.3;
        const double ratio = found != state.counters.end() ? static_cast<double>(found->second) : -1.0;
        std::printf("  target %-60s %s\n",
                    (c.name + ": first frame within " + std::to_string(limit).substr(0, 3) + "x").c_str(),
                    ratio > 0.0 && ratio <= limit ? "met" : "NOT met");
    }
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

// Frames shown per second and the share of a core used between the plan's two marks.
std::map<std::string, double> frames_and_cpu(const Report& r) {
    const double seconds = static_cast<double>(r.at("mark2_ms") - r.at("mark1_ms")) / 1000.0;
    return {
        {"frames per second", static_cast<double>(r.at("mark2_frames") - r.at("mark1_frames")) / seconds},
        {"CPU % of a core", static_cast<double>(r.at("mark2_cpu_ns") - r.at("mark1_cpu_ns")) / 1e7 / seconds},
    };
}

void BM_IdleFrameLoop(benchmark::State& state) {
    const Setup& s = setup();
    // Counted from 1 s after the first frame, for 3 s.
    const std::string plan = "1000:mark;4000:mark;4000:exit";
    const std::vector<Case> cases = {
        bare("software", "60", plan),
        bare("gl", "60", plan),
        program("first-family demo, software renderer",
                {"--game-dir", s.tamrel().string(), "--renderer", "software"}, {}, plan),
    };
    run_rounds(state, "the frame loop at rest", cases, frames_and_cpu, {"CPU % of a core"});
}
BENCHMARK(BM_IdleFrameLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StillScene(benchmark::State& state) {
    const Setup& s = setup();
    // Counted from 2 s after the first frame (the scene in, its first animation frames shown), for 4 s.
    const std::string still = "2000:mark;6000:mark;6000:exit";
    // The second family's demo opens with its intro (2 s) and its first chapter's video (0.5 s) before
    // its scene: counted from 4 s after the first frame, for 4 s.
    const std::string still_after_videos = "4000:mark;8000:mark;8000:exit";
    // Clicks on the floor at the room's two ends, where the hero can walk (lower down a click finds no way
    // and he stands), one before the count starts and two in it: he walks for most of the time counted.
    const std::string walking =
        "1500:click=125,800;2000:mark;3300:click=750,800;4700:click=125,800;6000:mark;6000:exit";
    const std::vector<Case> cases = {
        program("launcher at rest, 3 games", {"--game-dir="}, s.config_3(), still),
        program("first-family demo standing still", {"--game-dir", s.tamrel().string()}, {}, still),
        program("first-family demo standing still, software renderer",
                {"--game-dir", s.tamrel().string(), "--renderer", "software"}, {}, still),
        program("second-family demo standing still", {"--game-dir", s.vrlenk().string()}, {},
                still_after_videos),
        program("second-family demo standing still, software renderer",
                {"--game-dir", s.vrlenk().string(), "--renderer", "software"}, {}, still_after_videos),
        with_pad(program("launcher at rest, 3 games", {"--game-dir="}, s.config_3(), still)),
        with_pad(program("first-family demo standing still", {"--game-dir", s.tamrel().string()}, {}, still)),
        with_pad(program("second-family demo standing still", {"--game-dir", s.vrlenk().string()}, {},
                         still_after_videos)),
        program("first-family demo, hero walking", {"--game-dir", s.tamrel().string()}, {}, walking),
    };
    run_rounds(state, "a scene where nothing moves, and a walking hero", cases, frames_and_cpu,
               {"CPU % of a core"});
    const auto figure = [&state](const std::string& name) {
        const auto found = state.counters.find(name + ": CPU % of a core");
        return found != state.counters.end() ? static_cast<double>(found->second) : -1.0;
    };
    const double launcher = figure(cases[0].name);
    for (std::size_t i = 1; i + 1 < cases.size(); ++i) {
        const double cpu = figure(cases[i].name);
        if (!case_selected(cases[i])) continue;
        std::printf("  target %-60s %s\n", (cases[i].name + ": at most the launcher's or 1%").c_str(),
                    cpu >= 0.0 && (cpu <= launcher || cpu <= 1.0) ? "met" : "NOT met");
    }
    const double walk = figure(cases.back().name);
    const double walk_before = figure("before: " + cases.back().name);
    if (walk_before > 0.0)
        std::printf("  target %-60s %s\n", (cases.back().name + ": no dearer than before").c_str(),
                    walk <= walk_before * 1.1 ? "met" : "NOT met");
}
BENCHMARK(BM_StillScene)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_PadPressToFrame(benchmark::State& state) {
    const Setup& s = setup();
    // The D-pad's down pressed while the program sleeps in its wait at rest: it moves the launcher's
    // focus, and steps the games' pointer by a pixel.
    const std::vector<Case> cases = {
        with_pad(program("launcher at rest, 3 games", {"--game-dir="}, s.config_3(), "2000:pad=12;3000:exit")),
        with_pad(program("first-family demo standing still", {"--game-dir", s.tamrel().string()}, {},
                         "2000:pad=12;3000:exit")),
        with_pad(program("second-family demo standing still", {"--game-dir", s.vrlenk().string()}, {},
                         "4000:pad=12;5000:exit")),
    };
    run_rounds(
        state, "a controller's press at rest to the next frame", cases,
        [](const Report& r) {
            std::map<std::string, double> m;
            if (r.count("pad_ns") != 0 && r.count("pad_frame_ns") != 0)
                m["press to frame ms"] = static_cast<double>(r.at("pad_frame_ns") - r.at("pad_ns")) / 1e6;
            return m;
        },
        {});
}
BENCHMARK(BM_PadPressToFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EndOnSignal(benchmark::State& state) {
    const Setup& s = setup();
    const std::string plan = "2000:term;60000:exit";
    const std::vector<Case> cases = {
        program("launcher, 50 games", {"--game-dir="}, s.config_50(), plan),
        program("launcher, 60,000 games", {"--game-dir="}, s.config_60000(), plan),
    };
    run_rounds(
        state, "SIGTERM to the end of the process", cases,
        [](const Report& r) {
            std::map<std::string, double> m{{"first frame ms", (static_cast<double>(r.at("first_frame_ns")) -
                                                                static_cast<double>(r.at("start_ns"))) /
                                                                   1e6}};
            if (r.count("term_ns") != 0)
                m["ended after SIGTERM ms"] =
                    (static_cast<double>(r.at("end_ns")) - static_cast<double>(r.at("term_ns"))) / 1e6;
            return m;
        },
        {"first frame ms", "ended after SIGTERM ms"});
}
BENCHMARK(BM_EndOnSignal)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Memory(benchmark::State& state) {
    const Setup& s = setup();
    // The launcher: Down focuses the library's first tile (the second family's demo, first by title), Right
    // the next (the first family's, which F12 leaves), P plays the focused game. Half a second apart, so a
    // busy launcher still takes them one at a time. The second family's game is left by closing its
    // window, which brings the launcher back.
    const std::string launcher_plan =
        "3000:rss;3100:key=Down;3600:key=Right;4100:key=P;14100:key=F12;18100:rss;18100:exit";
    const std::string second_family_plan =
        "3000:rss;3100:key=Down;4100:key=P;14100:quit;18100:rss;18100:exit";
    const std::vector<Case> cases = {
        bare("gl", "", "1000:exit"),
        program("first-family demo for 20 s", {"--game-dir", s.tamrel().string()}, {}, "20000:exit"),
        program("launcher, 3 games", {"--game-dir="}, s.config_3(), launcher_plan),
        program("launcher, 3 games, a second-family game", {"--game-dir="}, s.config_3(), second_family_plan),
    };
    run_rounds(
        state, "resident memory", cases,
        [](const Report& r) {
            std::map<std::string, double> m{{"peak MB", static_cast<double>(r.at("vm_hwm_kb")) / 1024.0}};
            if (r.count("rss1_kb") != 0)
                m["resident MB at start"] = static_cast<double>(r.at("rss1_kb")) / 1024.0;
            if (r.count("rss2_kb") != 0)
                m["resident MB after a game"] = static_cast<double>(r.at("rss2_kb")) / 1024.0;
            return m;
        },
        {"peak MB"});
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
