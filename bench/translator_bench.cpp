// Translating a generated 50,000-line Python 1.5 corpus (50 modules of 1,000 lines), and Debian's 2to3 on
// the same corpus in the same run for comparison. The summary after the table gives both times and
// their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "support/script_folder_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kModules = 50;
constexpr std::size_t kLinesPerModule = 1000;
constexpr std::size_t kLines = kModules * kLinesPerModule;
const fs::path kTwoToThree = "/usr/bin/2to3";

double g_translator_seconds = 0.0;  // best pass over the whole corpus
double g_two_to_three_seconds = 0.0;

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> modules = [] {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < kModules; ++i)
            out.push_back(velkoran::test::python15_corpus(kLinesPerModule, i));
        return out;
    }();
    return modules;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_TranslateCorpus(benchmark::State& state) {
    const std::vector<std::string>& modules = corpus();
    double best = std::numeric_limits<double>::max();
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (const std::string& module : modules) {
            tamrel::ScriptTranslator::TranslationResult result = tamrel::ScriptTranslator::translate_source(
                reinterpret_cast<const std::uint8_t*>(module.data()), module.size());
            benchmark::DoNotOptimize(result.text.data());
        }
        best = std::min(best, seconds_since(start));
    }
    const auto lines = static_cast<std::int64_t>(state.iterations() * kLines);
    state.SetItemsProcessed(lines);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    g_translator_seconds = best;
}
BENCHMARK(BM_TranslateCorpus)->Unit(benchmark::kMillisecond);

void BM_TwoToThreeCorpus(benchmark::State& state) {
    if (!fs::exists(kTwoToThree)) {
        state.SkipWithError("no /usr/bin/2to3 (Debian package 2to3)");
        return;
    }
    velkoran::test::TempDir dir("velkoran-2to3");
    const fs::path pristine = dir / "pristine";
    const fs::path work = dir / "work";
    const fs::path log = dir / "2to3.log";
    fs::create_directories(pristine);
    for (std::size_t i = 0; i < kModules; ++i) {
        std::ofstream out(pristine / ("module_" + std::to_string(i) + ".py"), std::ios::binary);
        out << corpus()[i];
    }
    const std::string command = "'" + kTwoToThree.string() + "' -n -w -j1 --no-diffs '" + work.string() +
                                "' >/dev/null 2>'" + log.string() + "'";
    double elapsed = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work);
        fs::copy(pristine, work, fs::copy_options::recursive);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        const int status = std::system(command.c_str());
        elapsed = seconds_since(start);
        if (status != 0) {
            state.SkipWithError("2to3 failed; see its log");
            return;
        }
    }
    // 2to3 skips a file it cannot parse and still succeeds; such a run would not be a fair comparison.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (text.find("Can't parse") != std::string::npos) {
        std::fprintf(stderr, "%s\n", text.c_str());
        state.SkipWithError("2to3 could not parse the corpus");
        return;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
    g_two_to_three_seconds = elapsed;
}
BENCHMARK(BM_TwoToThreeCorpus)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\nCorpus: %zu lines of Python 1.5 in %zu modules\n", kLines, kModules);
    if (g_translator_seconds > 0.0)
        std::printf("translator: %.3f s (%.0f lines/s)\n", g_translator_seconds,
                    static_cast<double>(kLines) / g_translator_seconds);
    if (g_two_to_three_seconds > 0.0)
        std::printf("2to3 -j1:   %.3f s (%.0f lines/s)\n", g_two_to_three_seconds,
                    static_cast<double>(kLines) / g_two_to_three_seconds);
    if (g_translator_seconds > 0.0 && g_two_to_three_seconds > 0.0)
        std::printf("ratio: 2to3 takes %.0f times as long as the translator\n",
                    g_two_to_three_seconds / g_translator_seconds);
    return 0;
}
