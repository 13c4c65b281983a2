// The second family's script machine running one instruction list of 2,000 words (flags, items, registers,
// selects, interaction switches and calls of a function that does nothing), beside a reference loop that
// decodes the same words and only sums their fields. The figures and the ratio are printed after the runs.
// Target: the list in under 0.1 ms, within 5 times the reference. Also the longest rule search a quest file
// can ask for.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "engines/vrlenk/script/script_vm.h"
#include "format_writers/vrlenk_script_assembler.h"
#include "thread_cpu_clock.h"

namespace {

using velkoran::test::ScriptAssembler;

constexpr std::size_t kObjects = 16;
constexpr std::int32_t kInteractions = 24;

std::vector<std::uint32_t> MakeList() {
    ScriptAssembler code;
    for (std::uint32_t i = 0; code.at() < 1999; ++i) {
        switch (i % 12) {
            case 0:
                code.set_flag(i % 1000);
                break;
            case 1:
                code.clear_flag((i * 7) % 1000);
                break;
            case 2:
                code.set_x(i);
                break;
            case 3:
                code.sub_y(3);
                break;
            case 4:
                code.heading(i % 8);
                break;
            case 5:
                code.layer(i % 4);
                break;
            case 6:
                code.show(i % kObjects);
                break;
            case 7:
                code.hide((i + 5) % kObjects);
                break;
            case 8:
                code.enable(1 + i % kInteractions);
                break;
            case 9:
                code.disable(1 + (i * 5) % kInteractions);
                break;
            case 10:
                code.carry(i % 200);
                break;
            default:
                code.call(99);
                break;
        }
    }
    code.end();
    return code.words();
}

void FillScene(vrlenk::Scene& scene) {
    scene.script_flags.assign(vrlenk::kScriptFlagCount, 0);
    scene.items.assign(vrlenk::kSceneItemCount, vrlenk::SceneItem{});
    scene.objects.assign(kObjects, vrlenk::Object{});
    for (std::int32_t key = 1; key <= kInteractions; ++key)
        scene.interactions.push_back(vrlenk::SceneInteraction{key, 1, 2});
    scene.code = MakeList();
}

// Decodes every word as the machine does and sums the fields, without acting on anything.
std::uint64_t DecodeOnly(const std::vector<std::uint32_t>& code) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        const std::uint32_t word = code[i];
        if (word == vrlenk::kScriptEnd) break;
        const std::uint32_t operand = vrlenk::ScriptOperand(word);
        switch (vrlenk::ScriptOpcode(word)) {
            case vrlenk::kOpFlag:
            case vrlenk::kOpItem:
            case vrlenk::kOpSelect:
                sum += operand ^ (vrlenk::ScriptSigned(word) ? 1u : 0u);
                break;
            case vrlenk::kOpCall:
                sum += operand * 3;
                break;
            default:
                sum += operand + vrlenk::ScriptOpcode(word);
                break;
        }
    }
    return sum;
}

double g_run_ns = 0;
double g_decode_ns = 0;
constexpr std::int64_t kInstructions = 1999;

void BM_ScriptVmRun(benchmark::State& state) {
    vrlenk::Scene scene;
    FillScene(scene);
    vrlenk::ScriptVM vm(scene);
    int calls = 0;
    vm.call_function = [&calls](std::uint32_t) {
        ++calls;
        return 0;
    };
    const double start = thread_cpu_ns();
    for (auto _ : state) {
        benchmark::DoNotOptimize(vm.Run(0));
        benchmark::DoNotOptimize(scene.reg_x);
    }
    g_run_ns = elapsed_ns(start, state);
    state.SetItemsProcessed(state.iterations() * kInstructions);
    benchmark::DoNotOptimize(calls);
}
BENCHMARK(BM_ScriptVmRun)->Unit(benchmark::kMicrosecond);

void BM_DecodeOnly(benchmark::State& state) {
    const std::vector<std::uint32_t> code = MakeList();
    const double start = thread_cpu_ns();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeOnly(code));
    g_decode_ns = elapsed_ns(start, state);
    state.SetItemsProcessed(state.iterations() * kInstructions);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMicrosecond);

// The longest rule search a file can ask for: every record fails after 999 terms and links on, the last
// links back, so the search runs until its word bound.
void BM_FindRuleLongest(benchmark::State& state) {
    vrlenk::Scene scene;
    FillScene(scene);
    scene.script_flags[1] = 1;
    scene.conditions.assign(1000, velkoran::test::script_word(vrlenk::kOpFlag, 1, false, true));
    scene.conditions[998] = velkoran::test::script_word(vrlenk::kOpFlag, 2, false, true);
    scene.conditions[999] = vrlenk::kScriptEnd;
    scene.rules.assign(300, vrlenk::QuestRule{-1, 0});
    scene.rules[299] = vrlenk::QuestRule{-1, static_cast<std::int32_t>(vrlenk::kScriptEnd)};
    vrlenk::ScriptVM vm(scene);
    for (auto _ : state)
        benchmark::DoNotOptimize(vm.FindRule(0));
}
BENCHMARK(BM_FindRuleLongest)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_run_ns > 0 && g_decode_ns > 0) {
        std::printf(
            "2000-word list: run %.2f us (%.0f M instructions/s), decode only %.2f us (%.0f M words/s), "
            "ratio %.2f (target: under 100 us, ratio <= 5)\n",
            g_run_ns / 1000.0, kInstructions * 1000.0 / g_run_ns, g_decode_ns / 1000.0,
            kInstructions * 1000.0 / g_decode_ns, g_run_ns / g_decode_ns);
    }
    return 0;
}
