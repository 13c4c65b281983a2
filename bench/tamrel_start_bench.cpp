// Starting a small first-family game: from Application::init to its first presented frame (window,
// archives, audio, scripts up to date, interpreter, "Init" and "Start"), beside a bare window that is
// opened, cleared and presented with the same renderer in the same run. Translating the game's scripts
// is timed apart: a game translates once and starts on its translations after that. Target: the first
// frame within 200 ms of the start, translation excluded.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/game_folder_builder.h"
#include "format_writers/script_folder_writer.h"
#include "headless_main.h"
#include "support/script_processes.h"
#include "support/temp_dir.h"
#include "tamrel_first_present.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kInitPy = R"PY(import engine
import level1

started = 0

def Init():
	global started
	started = engine.GetOption(4) <> 0

def Start():
	level1.Prepare()
	engine.LoadLevel("level1", "")
)PY";

constexpr const char* kLevel1Py = R"PY(import engine
import string

names = []

def Prepare():
	global names
	for i in range(50):
		names.append("obj_" + `i`)

def Init():
	engine.LoadBack("Pics\\back.tif")

def Start():
	pass
)PY";

// The game folder: init.py and a level module it imports, twelve more modules of realistic shape that
// it does not import, and an archive with a background and a few sounds' worth of bytes.
const fs::path& game_dir() {
    static velkoran::test::TempDir dir("velkoran-start-bench");
    static const fs::path game = [] {
        velkoran::test::GameFolderBuilder builder(dir.path() / "game");
        builder.init_script(kInitPy).module("level1.py", kLevel1Py);
        for (const velkoran::test::SampleScript& script : velkoran::test::python15_real_file_set(12, 1999)) {
            builder.scripts().write_module(script.file_name, script.text, script.encoding, script.ending);
        }
        builder.solid_picture("Pics\\back.tif", 800, 600, 40, 80, 120);
        for (int i = 0; i < 8; ++i)
            builder.resource("Sound\\s" + std::to_string(i) + ".wav", std::vector<std::uint8_t>(20000, 1));
        builder.write_archives();
        return builder.dir();
    }();
    return game;
}

// With the compile check the interpreter starts; without it the translations are the same bytes.
void translate(bool force, bool check) {
    tamrel::PythonScriptCompiler compiler;
    const tamrel::ScriptTranslator::SyncReport report =
        tamrel::ScriptTranslator::sync(game_dir(), {}, force, check ? &compiler : nullptr);
    if (!report.ok || report.failed != 0) std::abort();
}

void BM_BareWindowFirstPresent(benchmark::State& state) {
    velkoran::bench::bare_window_first_present(state);
}

void BM_GameStartToFirstPresent(benchmark::State& state) {
    translate(false, false);
    velkoran::bench::game_start_to_first_present(state, game_dir());
}

// The same game started as the launcher starts its games one after another: beside its window.
void BM_GameStartAsTheLauncherToFirstPresent(benchmark::State& state) {
    translate(false, false);
    velkoran::bench::game_start_to_first_present(state, game_dir(),
                                                 velkoran::bench::GameStart::as_the_launcher);
}

// What a game's own script process costs: started, its interpreter set up for the game, and ended with
// it, nothing overlapping (none started ahead); "start ms" and "end ms" each per game, and "left KiB" the
// program's own memory that each game after the first left behind (target: none).
void BM_GameInterpreterStartAndEnd(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    static velkoran::test::TempDir dir("velkoran-interpreter-bench");
    dir.write("ScriptsPy3/init.py", "def Init():\n    pass\n");
    double start_ms = 0;
    double end_ms = 0;
    std::optional<std::uint64_t> after_first;
    std::uint64_t after_last = 0;
    for (auto _ : state) {
        tamrel::script::PythonScriptHost host;
        const Clock::time_point before = Clock::now();
        if (!host.init((dir.path() / "ScriptsPy3").string(), false)) {
            state.SkipWithError("no interpreter");
            break;
        }
        const Clock::time_point started = Clock::now();
        host.shutdown();
        const Clock::time_point ended = Clock::now();
        start_ms += std::chrono::duration<double, std::milli>(started - before).count();
        end_ms += std::chrono::duration<double, std::milli>(ended - started).count();
        after_last = velkoran::test::resident_bytes(::getpid());
        if (!after_first) after_first = after_last;
    }
    state.counters["start ms"] = benchmark::Counter(start_ms, benchmark::Counter::kAvgIterations);
    state.counters["end ms"] = benchmark::Counter(end_ms, benchmark::Counter::kAvgIterations);
    if (after_first && state.iterations() > 1) {
        const double left = static_cast<double>(after_last) - static_cast<double>(*after_first);
        state.counters["left KiB"] = left / 1024.0 / static_cast<double>(state.iterations() - 1);
    }
}

// Translating and compile-checking the game's fourteen scripts, as the first start does.
void BM_TranslateGameScripts(benchmark::State& state) {
    game_dir();
    for (auto _ : state)
        translate(true, true);
}

// The first window of a process also loads the video drivers, which later ones reuse; every game start
// starts an interpreter of its own. A "cold" figure is cold only when its benchmark runs first in the
// process: run each alone (--benchmark_filter=cold/0 and so on) to compare them.
BENCHMARK(BM_BareWindowFirstPresent)
    ->Name("BM_BareWindowFirstPresent/cold")
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameStartToFirstPresent)
    ->Name("BM_GameStartToFirstPresent/cold")
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWindowFirstPresent)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameStartToFirstPresent)->DenseRange(0, 1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameStartAsTheLauncherToFirstPresent)
    ->DenseRange(0, 1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameInterpreterStartAndEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TranslateGameScripts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return velkoran::bench::run_headless_benchmarks(argc, argv);
}
