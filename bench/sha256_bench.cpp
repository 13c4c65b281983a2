/*
 * Times SHA-256 over 64 MB of seeded pseudo-random bytes, through velkoran::sha256_hex and through
 * the system's sha256sum run with popen, each reporting bytes per second; both benchmarks share
 * one buffer, and the tool's output is checked against our digest.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "support/temp_dir.h"

namespace {

// 64 << 20 = 67,108,864 bytes, a multiple of 4, so the word-filling loop leaves no tail unfilled.
constexpr std::size_t kSizeBytes = 64u << 20;

const std::vector<std::uint8_t>& sample_bytes() {
    // Built once, on first use, and shared by both benchmarks; the fixed seed gives the same bytes
    // every run.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kSizeBytes);
        std::mt19937 rng(64);
        for (std::size_t i = 0; i + 4 <= b.size(); i += 4) {
            const std::uint32_t word = rng();
            // memcpy writes the 32-bit word at any alignment; its byte order is the machine's.
            std::memcpy(&b[i], &word, 4);
        }
        return b;
    }();
    return bytes;
}

void BM_Sha256(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = sample_bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(velkoran::sha256_hex(bytes.data(), bytes.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 64 MB through the system's sha256sum (process start included, file in the page cache),
// checked against our digest.
void BM_Sha256sumTool(benchmark::State& state) {
    const std::vector<std::uint8_t>& bytes = sample_bytes();
    velkoran::test::TempDir dir("velkoran-bench");
    const std::string path =
        dir.write("sample.bin", std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
            .string();
    const std::string expected = velkoran::sha256_hex(bytes.data(), bytes.size());
    // Single quotes keep the shell from splitting or expanding the temporary path.
    const std::string command = "sha256sum '" + path + "'";
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            state.SkipWithError("cannot run sha256sum");
            break;
        }
        char line[256] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        const int status = pclose(pipe);
        // sha256sum prints the 64 hex digits first, then the file name, so only those 64
        // characters are compared.
        if (!got || status != 0 || std::string(line, 64) != expected) {
            state.SkipWithError("sha256sum failed or disagrees");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
