// The cost of a script hand-off (engine thread to the worker and back) beside a bare condition-variable
// ping-pong, one whose script waits in a game's script process, and the import time of a large game
// module with and without the compiled-script cache.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "cv_ping_pong.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script/host/script_thread_sync.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace {

using tamrel::script::PythonScriptHost;
using tamrel::script::ScriptThreadSync;
namespace channel = tamrel::script::channel;

// The floor: two threads taking turns through one mutex and one condition variable.
void BM_CvPingPong(benchmark::State& state) {
    CvPingPong ping_pong;
    for (auto _ : state)
        ping_pong.round_trip();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CvPingPong)->UseRealTime();

// One resume of a suspended C++ script that yields again at once.
void BM_HandOffResume(benchmark::State& state) {
    ScriptThreadSync sync;
    sync.start_worker();
    sync.dispatch_work([&] {
        while (!sync.stop_requested())
            sync.yield();
    });
    for (auto _ : state)
        sync.resume_script();
    sync.stop_worker();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOffResume)->UseRealTime();

// One dispatch of an empty work item.
void BM_HandOffDispatch(benchmark::State& state) {
    ScriptThreadSync sync;
    sync.start_worker();
    for (auto _ : state)
        sync.dispatch_work([] {});
    sync.stop_worker();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOffDispatch)->UseRealTime();

class QuietLog final : public velkoran::LogSink {
  public:
    void write(std::int32_t, const char*) override {}
};

// One resume of a Python script, in a game's script process, whose blocking engine call yields again at
// once: a hand-off and a round trip over the channel each.
void BM_HandOffPython(benchmark::State& state) {
    static QuietLog quiet;
    velkoran::set_log_sink(&quiet);
    velkoran::test::TempDir dir("velkoran-bench");
    dir.write("ScriptsPy3/init.py",
              "import engine\ndef spin():\n    while not engine.Show('x'):\n        pass\n");
    PythonScriptHost host;
    host.set_engine_calls([&host](std::size_t, const channel::Args&) {
        host.yield();
        return channel::EngineAnswer::value(channel::ScriptValue::boolean(host.stop_requested()));
    });
    if (!host.init((dir.path() / "ScriptsPy3").string(), false) || !host.load_module("init")) {
        state.SkipWithError("the game's script process did not start");
        return;
    }
    host.call_python("spin");
    for (auto _ : state)
        host.resume_script();
    host.shutdown();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOffPython)->UseRealTime();

// A game-like module of 3,000 lines: texts, tables and small handlers.
std::string generated_module() {
    std::string source = "# -*- coding: utf-8 -*-\nimport math\ncalls = []\n";
    for (int i = 0; i < 499; ++i) {
        const std::string n = std::to_string(i);
        source += "TEXT_" + n + " = 'Реплика номер " + n + ": где же ключ от сарая?'\n";
        source += "TABLE_" + n + " = {'x': " + n + ", 'y': " + std::to_string(i * 3) + ", 'z': [1, 2, 3]}\n";
        source += "def Click_object" + n + "(x, y):\n";
        source += "    if x > TABLE_" + n + "['x'] and math.hypot(x, y) < 1000:\n";
        source += "        calls.append(('Walk', x, y, TEXT_" + n + "))\n";
        source += "    return len(calls)\n";
    }
    source += "def Unhandled(name):\n    calls.append(name)\n    return 0\n";
    return source;
}

void BM_ImportGeneratedModule(benchmark::State& state) {
    static QuietLog quiet;
    velkoran::set_log_sink(&quiet);
    const bool cache = state.range(0) != 0;
    velkoran::test::TempDir dir("velkoran-bench");
    dir.write("ScriptsPy3/level_big.py", generated_module());
    const std::string scripts = (dir.path() / "ScriptsPy3").string();
    if (cache) {
        PythonScriptHost host;
        if (host.init(scripts, true)) host.compile_cache();
        if (!std::filesystem::exists(dir.path() / "ScriptsPy3" / "level_big.pyc")) {
            state.SkipWithError("the module did not compile");
            return;
        }
    }
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh game's script process: the module is imported anew.
        auto host = std::make_unique<PythonScriptHost>();
        const bool started = host->init(scripts, cache);
        state.ResumeTiming();
        if (!started || !host->load_module("level_big")) {
            state.SkipWithError("import failed");
            break;
        }
        state.PauseTiming();
        host.reset();
        state.ResumeTiming();
    }
    state.SetLabel(cache ? "compiled cache" : "source");
}
BENCHMARK(BM_ImportGeneratedModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
