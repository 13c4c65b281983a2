/*
 * Measures the logger's cost for a message below the minimum level and for one formatted to a
 * sink. It also measures ByteReader's read_u32 over a 1 MiB buffer.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/log.h"

namespace {

// Throws the text away; DoNotOptimize keeps the call from being removed, so only formatting is
// measured.
class NullSink : public velkoran::LogSink {
  public:
    void write(std::int32_t, const char* text) override { benchmark::DoNotOptimize(text); }
};

// A dropped message must cost no formatting.
void BM_LogBelowMinimumLevel(benchmark::State& state) {
    // Minimum level Info, so the Debug message below it is dropped.
    velkoran::set_log_level(velkoran::LogLevel::Info);
    for (auto _ : state)
        velkoran::log(velkoran::LogLevel::Debug, "Scene: %s at %d,%d", "object", 10, 20);
}
BENCHMARK(BM_LogBelowMinimumLevel);

void BM_LogFormattedToSink(benchmark::State& state) {
    NullSink sink;
    velkoran::set_log_sink(&sink);
    for (auto _ : state)
        velkoran::log(velkoran::LogLevel::Info, "Scene: %s at %d,%d", "object", 10, 20);
    // The sink is a local, so it is cleared before it goes out of scope.
    velkoran::set_log_sink(nullptr);
}
BENCHMARK(BM_LogFormattedToSink);

void BM_ByteReaderU32(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes(1 << 20, 0x5a);
    for (auto _ : state) {
        // A fresh reader each iteration reads the buffer from its start until read_u32 returns
        // false.
        velkoran::ByteReader reader(bytes);
        std::uint32_t sum = 0;
        std::uint32_t value = 0;
        while (reader.read_u32(value))
            sum += value;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_ByteReaderU32);

}  // namespace

BENCHMARK_MAIN();
