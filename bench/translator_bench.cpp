// The translator on a generated file set shaped like real Python 1.5 code, and Debian's 2to3 on the same
// files in the same run: lines per second of both, and the share of each one's outputs that the embedded
// interpreter compiles. Then hostile one-line shapes at 1, 2 and 4 MB, whose times must grow linearly, and
// scripts as large as a script may be (16 MiB), each translated or given up at the scripts' memory limit.
// Both sides are timed in CPU seconds (the translator's thread, 2to3's processes), so the ratio holds on a
// machine busy with other work. Target: translation alone (its compile check apart) in at most 1/100 of
// 2to3's time. Where there is no 2to3 (Debian 13: Python 3.13 has no lib2to3) the ratio is not measured,
// and the translator's time is still given.
//
// VELKORAN_BENCH_BEFORE names another build's program: that build's translator benchmark (bench/ beside
// it) times its translator on the same file set in the same run, and its tools/translate-scripts
// translates the set, whose outputs must be this translator's to the byte (the line naming the
// translator that made each aside).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/script_folder_writer.h"
#include "support/temp_dir.h"
#include "thread_cpu_clock.h"

namespace {

namespace fs = std::filesystem;
using tamrel::ScriptTranslator;

constexpr std::size_t kModules = 60;
constexpr std::uint32_t kSeed = 1999;
const fs::path kTwoToThree = "/usr/bin/2to3";

struct FileSet {
    std::vector<std::string> names;
    std::vector<std::string> bytes;  // as the game ships them
    std::vector<std::string> utf8;   // the same in UTF-8, for 2to3
    std::size_t lines = 0;
};

const FileSet& file_set() {
    static const FileSet set = [] {
        FileSet out;
        for (const velkoran::test::SampleScript& script :
             velkoran::test::python15_real_file_set(kModules, kSeed)) {
            out.names.push_back(script.file_name);
            out.bytes.push_back(velkoran::test::encode_script(script.text, script.encoding, script.ending));
            const auto utf8 = script.encoding == velkoran::test::ScriptEncoding::cp1251
                                  ? velkoran::test::ScriptEncoding::utf8
                                  : script.encoding;
            out.utf8.push_back(velkoran::test::encode_script(script.text, utf8, script.ending));
            out.lines += static_cast<std::size_t>(std::count(script.text.begin(), script.text.end(), '\n'));
        }
        return out;
    }();
    return set;
}

// CPU seconds of the processes this one has waited for: 2to3 and the shell that starts it.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double g_translator_seconds = 0.0;  // best pass over the whole set
double g_two_to_three_seconds = 0.0;
int g_translator_compiled = -1;
int g_two_to_three_compiled = -1;

ScriptTranslator::TranslationResult translate(const std::string& bytes) {
    return ScriptTranslator::translate_source(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size());
}

int count_compiled(const std::vector<std::string>& texts) {
    tamrel::PythonScriptCompiler compiler;
    int compiled = 0;
    for (const std::string& text : texts)
        compiled +=
            compiler.compile(text, "module.py").verdict == ScriptTranslator::Compiler::Verdict::compiled;
    return compiled;
}

void BM_TranslateRealFileSet(benchmark::State& state) {
    const FileSet& set = file_set();
    double best = std::numeric_limits<double>::max();
    std::vector<std::string> outputs(set.bytes.size());
    for (auto _ : state) {
        const double start_ns = thread_cpu_ns();
        for (std::size_t i = 0; i < set.bytes.size(); ++i) {
            ScriptTranslator::TranslationResult result = translate(set.bytes[i]);
            benchmark::DoNotOptimize(result.text.data());
            outputs[i] = std::move(result.text);
        }
        best = std::min(best, (thread_cpu_ns() - start_ns) * 1e-9);
    }
    const auto lines = static_cast<std::int64_t>(state.iterations() * set.lines);
    state.SetItemsProcessed(lines);
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
    g_translator_seconds = best;
    g_translator_compiled = count_compiled(outputs);
}
BENCHMARK(BM_TranslateRealFileSet)->Unit(benchmark::kMillisecond);

std::string read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_TwoToThreeRealFileSet(benchmark::State& state) {
    if (!fs::exists(kTwoToThree)) {
        state.SkipWithError("no /usr/bin/2to3 (Debian package 2to3)");
        return;
    }
    const FileSet& set = file_set();
    velkoran::test::TempDir dir("velkoran-2to3");
    const fs::path pristine = dir / "pristine";
    const fs::path work = dir / "work";
    fs::create_directories(pristine);
    // 2to3 ends its whole run at the first file it cannot decode, so it gets every file in UTF-8.
    for (std::size_t i = 0; i < set.utf8.size(); ++i) {
        std::ofstream out(pristine / set.names[i], std::ios::binary);
        out << set.utf8[i];
    }
    // A file 2to3 cannot parse it leaves as it was, and says so; that is part of what it gets right.
    const std::string command =
        "'" + kTwoToThree.string() + "' -n -w -j1 --no-diffs '" + work.string() + "' >/dev/null 2>/dev/null";
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(work);
        fs::copy(pristine, work, fs::copy_options::recursive);
        state.ResumeTiming();
        const double start = children_cpu_seconds();
        const int status = std::system(command.c_str());
        g_two_to_three_seconds = children_cpu_seconds() - start;
        // It exits with 1 after files it could not parse; only a missing or broken 2to3 stops the run.
        if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
            state.SkipWithError("2to3 failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * set.lines));
    std::vector<std::string> outputs;
    for (const std::string& name : set.names)
        outputs.push_back(read_bytes(work / name));
    g_two_to_three_compiled = count_compiled(outputs);
}
BENCHMARK(BM_TwoToThreeRealFileSet)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One statement repeated to the given size on one line, or on lines of their own: the shapes that made
// the passes quadratic (an unclosed call scanned to the end of the line for every occurrence, a string
// rebuilt at every replacement).
struct HostileShape {
    const char* name;
    const char* piece;
    bool own_lines;
};

constexpr HostileShape kShapes[] = {
    {"unclosed_has_key", "d.has_key(", false},
    {"unclosed_apply", "apply(", false},
    {"backticks", "`x` + ", false},
    {"has_key_chain", ".has_key(k)", false},
    {"apply_nest", "apply(f, ", false},
    {"types_constants", "types.ListType, ", false},
    {"adjacent_literals", "'a' ", false},
    {"divisions", "a / ", false},
    {"open_brackets", "(", false},
    {"literal_lines", "\"a\"", true},
    {"print_lines", "print 'x',", true},
    {"lambda_tuples", "lambda (a, b): ", false},
    {"comparisons", "a < b.c(d) + ", false},
    {"nested_divisions", "a / (b / ", false},
    {"keys_chain", ".keys()", false},
    {"late_globals", "x\nglobal x", true},
    {"string_raises", "raise 'a', b; ", false},
    {"remainders", "a % (b % ", false},
    {"format_values", "f % g(h) % ", false},
};

std::string hostile_text(const HostileShape& shape, std::size_t size_bytes) {
    std::string text = shape.piece[0] == '.' ? "d" : "";
    const std::string piece = std::string(shape.piece) + (shape.own_lines ? "\n" : "");
    while (text.size() < size_bytes)
        text += piece;
    text += "\n";
    return text;
}

void BM_HostileShape(benchmark::State& state) {
    const HostileShape& shape = kShapes[state.range(0)];
    const std::string text = hostile_text(shape, static_cast<std::size_t>(state.range(1)) << 20);
    state.SetLabel(shape.name);
    for (auto _ : state) {
        ScriptTranslator::TranslationResult result = translate(text);
        benchmark::DoNotOptimize(result.text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_HostileShape)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kShapes) - 1, 1), {1, 2, 4}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Scripts as large as a script may be, translated under the scripts' default memory limit: the time to a
// translation, or to giving up at the limit (the label says which).
struct LargeScript {
    const char* name;
    const char* piece;
};

constexpr LargeScript kLargeScripts[] = {
    {"real_code", nullptr},           {"short_lines", "x = 1\n"},     {"line_ends", "\n"},
    {"a_comparison_a_line", "a<b\n"}, {"a_bracket_of_lines", "1,\n"},
};

std::string large_script(const LargeScript& script) {
    constexpr std::size_t kBytes = std::size_t{16} << 20;
    std::string text;
    if (script.piece == nullptr) {
        for (std::size_t i = 0; text.size() < kBytes - (64 << 10); ++i) {
            const std::string& module = file_set().bytes[i % file_set().bytes.size()];
            text.append(module, 0, std::min(module.size(), kBytes - (64 << 10) - text.size()));
            text += "\n";
        }
        return text;
    }
    if (std::string_view(script.piece) == "1,\n") text = "x = [\n";
    while (text.size() + 16 < kBytes)
        text += script.piece;
    if (std::string_view(script.piece) == "1,\n") text += "]\n";
    return text;
}

void BM_ScriptAtTheReadLimit(benchmark::State& state) {
    const LargeScript& script = kLargeScripts[state.range(0)];
    const std::string text = large_script(script);
    std::string outcome;
    for (auto _ : state) {
        ScriptTranslator::TranslationResult result = translate(text);
        benchmark::DoNotOptimize(result.text.data());
        outcome = result.ok ? "translated" : result.reached_memory_limit ? "memory limit" : "failed";
    }
    state.SetLabel(std::string(script.name) + ": " + outcome);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScriptAtTheReadLimit)
    ->DenseRange(0, std::size(kLargeScripts) - 1, 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The other build's benchmark of its translator on the same file set: its CPU seconds, from its line
// "translator: <seconds> s CPU ...".
std::optional<double> before_translator_seconds(const fs::path& bench) {
    const std::string command =
        "'" + bench.string() + "' --benchmark_filter='BM_TranslateRealFileSet$' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::optional<double> seconds;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        double value = 0;
        if (std::sscanf(line, "translator: %lf s CPU", &value) == 1) seconds = value;
    }
    return ::pclose(pipe) == 0 ? seconds : std::nullopt;
}

// The file set translated by the other build's tool: how many outputs are this translator's to the byte,
// and the first that is not.
struct SameOutput {
    std::size_t same = 0;
    std::string first_other;
    bool ran = false;
};

SameOutput compare_with(const fs::path& tool) {
    SameOutput answer;
    const FileSet& set = file_set();
    velkoran::test::TempDir dir("velkoran-translator-before");
    const velkoran::test::ScriptFolderWriter writer(dir / "game");
    writer.write_init("pass\n");
    for (std::size_t i = 0; i < set.bytes.size(); ++i)
        writer.write_raw("Scripts/" + set.names[i], set.bytes[i]);
    const fs::path out = dir / "out";
    const std::string command = "'" + tool.string() + "' '" + (dir / "game").string() +
                                "' --force --no-compile --output '" + out.string() +
                                "' >/dev/null 2>/dev/null";
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return answer;
    answer.ran = true;
    for (std::size_t i = 0; i < set.bytes.size(); ++i) {
        std::string before = read_bytes(out / set.names[i]);
        // Its last line names the translator that made it.
        if (!before.empty()) before.resize(before.rfind('\n', before.size() - 2) + 1);
        if (translate(set.bytes[i]).text == before) {
            ++answer.same;
        } else if (answer.first_other.empty()) {
            answer.first_other = set.names[i];
        }
    }
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const FileSet& set = file_set();
    const double files = static_cast<double>(set.bytes.size());
    std::printf("\nFile set: %zu lines of Python 1.5 in %zu modules (seed %u)\n", set.lines, set.bytes.size(),
                kSeed);
    if (g_translator_seconds > 0.0)
        std::printf("translator: %.3f s CPU (%.0f lines/s), %d of %zu outputs compile (%.1f%%)\n",
                    g_translator_seconds, static_cast<double>(set.lines) / g_translator_seconds,
                    g_translator_compiled, set.bytes.size(), 100.0 * g_translator_compiled / files);
    if (g_two_to_three_seconds > 0.0)
        std::printf("2to3 -j1:   %.3f s CPU (%.0f lines/s), %d of %zu outputs compile (%.1f%%)\n",
                    g_two_to_three_seconds, static_cast<double>(set.lines) / g_two_to_three_seconds,
                    g_two_to_three_compiled, set.bytes.size(), 100.0 * g_two_to_three_compiled / files);
    if (g_translator_seconds > 0.0 && g_two_to_three_seconds > 0.0) {
        const double ratio = g_two_to_three_seconds / g_translator_seconds;
        std::printf("ratio: 2to3 takes %.0f times the translator's CPU time\n", ratio);
        std::printf("target: translation in 1/100 of 2to3's time or less: 1/%.0f, %s\n", ratio,
                    ratio >= 100.0 ? "met" : "NOT met");
    } else if (g_translator_seconds > 0.0 && !fs::exists(kTwoToThree)) {
        std::printf(
            "2to3: not on this system (Python 3.13, Debian 13's, has no lib2to3): the ratio is not "
            "measured\n");
        std::printf("target: translation in 1/100 of 2to3's time or less: not judged here\n");
    }

    const char* before = std::getenv("VELKORAN_BENCH_BEFORE");
    if (before != nullptr && *before != '\0' && g_translator_seconds > 0.0) {
        const fs::path build = fs::path(before).parent_path();
        const std::optional<double> seconds = before_translator_seconds(build / "bench" / "translator_bench");
        if (seconds && *seconds > 0.0) {
            std::printf("before: translator %.3f s CPU (%.0f lines/s); this build %.2f times as fast\n",
                        *seconds, static_cast<double>(set.lines) / *seconds, *seconds / g_translator_seconds);
            if (g_two_to_three_seconds > 0.0)
                std::printf("before: 2to3 takes %.0f times its translator's CPU time\n",
                            g_two_to_three_seconds / *seconds);
        } else {
            std::printf("before: no time from %s\n", (build / "bench" / "translator_bench").c_str());
        }
        const SameOutput same = compare_with(build / "tools" / "translate-scripts");
        if (!same.ran) {
            std::printf("before: %s did not translate the set\n",
                        (build / "tools" / "translate-scripts").c_str());
        } else {
            std::printf("same output as before: %zu of %zu modules to the byte%s%s\n", same.same,
                        set.bytes.size(),
                        same.first_other.empty() ? "" : "; first other: ", same.first_other.c_str());
        }
    }
    return 0;
}
