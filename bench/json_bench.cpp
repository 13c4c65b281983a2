/*
 * Times parsing a generated games catalog of about 1 MiB, one parse per iteration, and reports
 * throughput from the text's length; a parse that fails marks the run as errored.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "platform/json.h"
#include "support/json_catalog.h"

namespace {

// The cover fetcher's case: a games catalog of about 1 MB.
void BM_JsonParseCatalog(benchmark::State& state) {
    const std::string text = velkoran::test::make_catalog_json(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto value = velkoran::json::parse(text);
        if (!value) state.SkipWithError("catalog did not parse");
        benchmark::DoNotOptimize(value);
    }
    // The bytes processed are the iterations times the catalog's length, so the report gives bytes
    // per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonParseCatalog)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
