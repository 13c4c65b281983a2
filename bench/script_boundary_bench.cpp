// What the boundary around game scripts costs: the same script loops run by a bare interpreter (no
// audit hook, the standard builtins) and behind the boundary (the hook, the built-in module gate, the
// import guard, the os and _thread gates, and the memory limit's counting allocators). Per pass,
// "plain" raises no audit event, "events" raises two (id) and imports inside the loop as old scripts
// do, "files" opens a file for reading.
//
// Both run in this process, as a game's script process runs its interpreter. The bare interpreter can only
// exist before the host's, which is never torn down: the bare benchmarks come first and skip once the host
// has started.
#include <Python.h>
#include <benchmark/benchmark.h>

#include <string>

#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/server/python_host.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace {

using tamrel::script::PythonHost;
namespace py = tamrel::script::py;

constexpr int kPasses = 1000;

std::string loop_source(const std::string& readable) {
    return "def plain(n):\n"
           "    total = 0\n"
           "    for i in range(n):\n"
           "        total += len(str(i)) * 3 % 7\n"
           "    return total\n"
           "def events(n):\n"
           "    total = 0\n"
           "    for i in range(n):\n"
           "        import math\n"
           "        total += id(i) % 7 + id(total) % 3 + math.floor(1.5)\n"
           "    return total\n"
           "def files(n):\n"
           "    for i in range(n):\n"
           "        open('" +
           readable + "', 'rb').close()\n";
}

const velkoran::test::TempDir& folder() {
    static velkoran::test::TempDir dir("velkoran-bench");
    static bool written = false;
    if (!written) {
        dir.write("readable.txt", "read me");
        dir.write("ScriptsPy3/init.py", "");
    }
    written = true;
    return dir;
}

std::string readable_path() {
    return (folder().path() / "readable.txt").string();
}

void run_loop(benchmark::State& state, PyObject* function) {
    py::Ref passes = py::make_int(kPasses);
    for (auto _ : state) {
        py::Ref result = py::call(function, {passes});
        if (!result) {
            state.SkipWithError(py::take_exception_text().value_or("the loop failed").c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kPasses);
}

const char* loop_name(benchmark::State& state) {
    static const char* const names[] = {"plain", "events", "files"};
    return names[state.range(0)];
}

void BM_ScriptLoopBare(benchmark::State& state) {
    if (Py_IsInitialized()) {
        state.SkipWithError("the bare interpreter runs only before the host's");
        return;
    }
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.write_bytecode = 0;
    config.install_signal_handlers = 0;
    if (PyStatus_Exception(Py_PreInitialize(&preconfig)) ||
        PyStatus_Exception(Py_InitializeFromConfig(&config))) {
        PyConfig_Clear(&config);
        state.SkipWithError("the bare interpreter did not start");
        return;
    }
    PyConfig_Clear(&config);
    {
        py::Ref main = py::get_module("__main__");
        std::string error;
        if (py::exec_source(loop_source(readable_path()), "<bench>", main.get(), &error)) {
            run_loop(state, py::namespace_get(main.get(), loop_name(state)).get());
        } else {
            state.SkipWithError(error.c_str());
        }
    }
    Py_FinalizeEx();
    state.SetLabel(std::string(loop_name(state)) + ", no boundary");
}
BENCHMARK(BM_ScriptLoopBare)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

class QuietLog final : public velkoran::LogSink {
  public:
    void write(std::int32_t, const char*) override {}
};

void BM_ScriptLoopBoundary(benchmark::State& state) {
    static QuietLog quiet;
    velkoran::set_log_sink(&quiet);
    // One interpreter and one game in a process, as in a game's script process.
    static PythonHost host;
    static std::string error;
    static const bool ready = host.init((folder().path() / "ScriptsPy3").string(), false) &&
                              host.exec_string(loop_source(readable_path()), &error);
    if (!ready) {
        state.SkipWithError(error.empty() ? "the host did not start" : error.c_str());
        return;
    }
    // As game code runs: its allocations are held to the limit.
    const tamrel::script::ScriptMemoryLimit::Scope game_code;
    run_loop(state, py::namespace_get(py::get_module("__main__").get(), loop_name(state)).get());
    state.SetLabel(std::string(loop_name(state)) + ", behind the boundary");
}
BENCHMARK(BM_ScriptLoopBoundary)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
