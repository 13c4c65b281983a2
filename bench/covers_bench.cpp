#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "covers/games_catalog.h"
#include "covers/http_client.h"
#include "platform/log.h"
#include "support/json_catalog.h"

namespace {

// The largest catalog the fetcher accepts (1 MiB) read into the cover map, against the bare JSON read of
// json_bench: what the catalog rules (ids, URL resolution and checks, digests) add.
void BM_ParseCatalog(benchmark::State& state) {
    velkoran::set_log_level(velkoran::LogLevel::Error);
    const std::string text = velkoran::test::make_catalog_json(static_cast<std::size_t>(state.range(0)));
    std::size_t entries = 0;
    for (auto _ : state) {
        auto catalog = velkoran::parse_catalog(text, "https://catalog.example/api/v1/games.json");
        if (!catalog) state.SkipWithError("catalog did not parse");
        entries = catalog->size();
        benchmark::DoNotOptimize(catalog);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseCatalog)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The URL rule alone, on a URL of a catalog entry (libcurl's parser).
void BM_UrlRule(benchmark::State& state) {
    const std::string url = "https://catalog.example/api/v1/covers/brenko-00042.jpg";
    for (auto _ : state)
        benchmark::DoNotOptimize(velkoran::is_url_allowed(url));
}
BENCHMARK(BM_UrlRule);

}  // namespace

BENCHMARK_MAIN();
