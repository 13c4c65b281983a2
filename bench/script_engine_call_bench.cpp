// What a game script pays for the engine module: a loop calling engine.GetOption(0) (each a round trip
// from the game's script process to the program and back) beside the same loop calling the built-in
// abs(0), and one click on an object whose Python handler makes an engine call beside the bare
// condition-variable ping-pong of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "cv_ping_pong.h"
#include "engines/tamrel/bindings/engine_module.h"
#include "engines/tamrel/resources/runtime_config.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace {

using tamrel::bindings::EngineModule;
using Clock = std::chrono::steady_clock;

constexpr const char* kInit = R"PY(import engine

def builtin_loop(n, unused):
    for i in range(n):
        abs(0)

def engine_loop(n, unused):
    for i in range(n):
        engine.GetOption(0)

def Click_door(x, y):
    engine.Show('door')

# A level's set-up as the games write them: objects added, shown and placed, three hundred calls.
def SetUpLevel(unused_x, unused_y):
    engine.LoadBack('Pics\\room.tif')
    for i in range(99):
        name = 'object%d' % i
        engine.AddVisible(name, 1, i, 1)
        engine.ObjZ(name, i)
        engine.Show(name)
    engine.SetCursor('arrow')
    engine.StartMusic('Music\\room.ogg')
)PY";

class QuietLog final : public velkoran::LogSink {
  public:
    void write(std::int32_t, const char*) override {}
};

// A game with the scripts above, the module over a world holding the player's options.
struct Game {
    Game() {
        velkoran::set_log_sink(&quiet);
        dir.write("ScriptsPy3/init.py", kInit);
        ok = host.init((dir.path() / "ScriptsPy3").string(), false);
        refs.options = &config.options;
        world = tamrel::bindings::make_engine_world(refs);
        EngineModule::register_world_module(host, *world);
        ok = ok && host.load_module("init");
    }
    ~Game() { velkoran::set_log_sink(nullptr); }

    // Runs the loop function in the script process (one hand-off, next to nothing beside the loop) and
    // answers the seconds it took.
    double run_loop(const char* name, int calls) {
        const Clock::time_point start = Clock::now();
        host.call_python(name, calls, 0);
        const std::chrono::duration<double> took = Clock::now() - start;
        return took.count();
    }

    QuietLog quiet;
    velkoran::test::TempDir dir{"velkoran-bench"};
    tamrel::RuntimeConfig config;
    tamrel::bindings::EngineWorldRefs refs;
    std::unique_ptr<tamrel::bindings::EngineWorld> world;
    tamrel::script::PythonScriptHost host;
    bool ok = false;
};

Game& game() {
    static Game instance;
    return instance;
}

constexpr int kCallsPerLoop = 10000;

// Both loops in one run, interleaved, so that they meet the same machine; time per call and the ratio.
void BM_EngineCallBesideBuiltin(benchmark::State& state) {
    Game& g = game();
    if (!g.ok) {
        state.SkipWithError("the game did not start");
        return;
    }
    double builtin_s = 0;
    double engine_s = 0;
    for (auto _ : state) {
        builtin_s += g.run_loop("builtin_loop", kCallsPerLoop);
        engine_s += g.run_loop("engine_loop", kCallsPerLoop);
    }
    const double calls = static_cast<double>(state.iterations()) * kCallsPerLoop;
    state.counters["abs_ns"] = builtin_s / calls * 1e9;
    state.counters["GetOption_ns"] = engine_s / calls * 1e9;
    state.counters["ratio"] = builtin_s > 0 ? engine_s / builtin_s : 0;
    state.SetItemsProcessed(static_cast<std::int64_t>(calls) * 2);
}
BENCHMARK(BM_EngineCallBesideBuiltin)->Unit(benchmark::kMillisecond);

// One click: the hand-off to the worker and over the channel to the script process and back, the handler
// and its engine call; beside the ping-pong, interleaved in the same run.
void BM_ClickBesidePingPong(benchmark::State& state) {
    Game& g = game();
    if (!g.ok) {
        state.SkipWithError("the game did not start");
        return;
    }
    CvPingPong ping_pong;
    constexpr int kRounds = 200;
    double click_s = 0;
    double ping_pong_s = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            g.host.click_object("door", 1, 2);
        click_s += std::chrono::duration<double>(Clock::now() - start).count();
        start = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            ping_pong.round_trip();
        ping_pong_s += std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double rounds = static_cast<double>(state.iterations()) * kRounds;
    state.counters["click_us"] = click_s / rounds * 1e6;
    state.counters["ping_pong_us"] = ping_pong_s / rounds * 1e6;
    state.counters["ratio"] = ping_pong_s > 0 ? click_s / ping_pong_s : 0;
}
BENCHMARK(BM_ClickBesidePingPong)->Unit(benchmark::kMillisecond)->UseRealTime();

// A level's set-up of three hundred engine calls from one handler, as a level's Init makes them: what the
// player waits for beside a frame's 16.7 ms.
void BM_LevelSetUp(benchmark::State& state) {
    Game& g = game();
    if (!g.ok) {
        state.SkipWithError("the game did not start");
        return;
    }
    const std::int32_t calls_before = g.host.api_calls;
    for (auto _ : state)
        g.host.call_python("SetUpLevel", 0, 0);
    const double levels = static_cast<double>(state.iterations());
    state.counters["calls"] = levels > 0 ? static_cast<double>(g.host.api_calls - calls_before) / levels : 0;
}
BENCHMARK(BM_LevelSetUp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
