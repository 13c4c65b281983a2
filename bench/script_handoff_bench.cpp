// The cost of a script hand-off (engine thread to the worker and back) beside a bare condition-variable
// ping-pong, and the import time of a large game module with and without the compiled-script cache.
#include <benchmark/benchmark.h>

#include <string>

#include "cv_ping_pong.h"
#include "engines/tamrel/script/host/python_host.h"
#include "engines/tamrel/script/host/script_thread_sync.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace {

using tamrel::script::PythonHost;
using tamrel::script::ScriptThreadSync;
namespace py = tamrel::script::py;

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

PythonHost& python() {
    static QuietLog quiet;
    static PythonHost host;
    velkoran::set_log_sink(&quiet);
    if (!host.initialized()) host.init("", false);
    return host;
}

// One resume of a suspended Python script whose blocking call yields again at once: the interpreter
// lock goes with each turn.
void BM_HandOffPython(benchmark::State& state) {
    PythonHost& host = python();
    ScriptThreadSync sync;
    sync.set_turn_lock(&PythonHost::turn_lock());
    py::Ref module = py::new_module("bench_handoff");
    py::add_function(module.get(), "wait", [&sync](const py::Args&) {
        sync.yield();
        return py::none();
    });
    py::add_function(module.get(), "stopping",
                     [&sync](const py::Args&) { return py::make_bool(sync.stop_requested()); });
    py::namespace_set(py::get_module("__main__").get(), "bench_handoff", module);
    std::string error;
    if (!host.exec_string(
            "def spin():\n    while not bench_handoff.stopping():\n        bench_handoff.wait()\n", &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    sync.start_worker();
    sync.dispatch_work([] {
        py::Ref spin = py::namespace_get(py::get_module("__main__").get(), "spin");
        py::call(spin.get());
        py::clear_exception();
    });
    for (auto _ : state)
        sync.resume_script();
    sync.stop_worker();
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
    const bool cache = state.range(0) != 0;
    PythonHost& host = python();
    velkoran::test::TempDir dir("velkoran-bench");
    dir.write("ScriptsPy3/level_big.py", generated_module());
    const std::string scripts = (dir.path() / "ScriptsPy3").string();
    host.init(scripts, cache);
    if (cache && host.compile_pyc_cache() != 1) {
        state.SkipWithError("the module did not compile");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        host.init(scripts, cache);  // a fresh script state: the module is imported anew
        state.ResumeTiming();
        if (!host.import_module("level_big")) {
            state.SkipWithError("import failed");
            break;
        }
    }
    host.init("", false);
    state.SetLabel(cache ? "compiled cache" : "source");
}
BENCHMARK(BM_ImportGeneratedModule)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
