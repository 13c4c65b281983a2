#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/log.h"

namespace velkoran::test {

// Seed inputs of one fuzz target, by file name.
using FuzzSeeds = std::map<std::string, std::vector<std::uint8_t>>;

// A libFuzzer target as the regular suite sees it: its corpus folder name, the writer-made seeds, and the
// same entry point the fuzzer calls.
struct FuzzTarget {
    const char* name;
    std::function<FuzzSeeds()> seeds;
    void (*entry)(const std::uint8_t*, std::size_t);
};

// Feeds every writer-made seed of each target to its entry point.
inline void run_fuzz_seeds(std::span<const FuzzTarget> targets) {
    for (const FuzzTarget& target : targets) {
        for (const auto& [name, bytes] : target.seeds()) {
            SCOPED_TRACE(std::string(target.name) + "/" + name);
            target.entry(bytes.data(), bytes.size());
        }
    }
}

// Writes every target's seeds into VELKORAN_WRITE_CORPUS/<target>/ (skipped when the variable is unset).
inline void write_fuzz_seeds(std::span<const FuzzTarget> targets) {
    const char* root = std::getenv("VELKORAN_WRITE_CORPUS");
    if (root == nullptr || *root == '\0')
        GTEST_SKIP() << "set VELKORAN_WRITE_CORPUS to the corpus folder to write seeds";
    for (const FuzzTarget& target : targets) {
        for (const auto& [name, bytes] : target.seeds()) {
            const std::filesystem::path path = std::filesystem::path(root) / target.name / ("seed_" + name);
            ASSERT_TRUE(disk::write_all(path, bytes.data(), bytes.size())) << path;
        }
    }
}

// Feeds every committed corpus file of each target to its entry point.
inline void replay_fuzz_corpus(std::span<const FuzzTarget> targets) {
    const char* source = std::getenv("VELKORAN_SOURCE_DIR");
    if (source == nullptr || *source == '\0') GTEST_SKIP() << "VELKORAN_SOURCE_DIR is not set";
    set_log_level(LogLevel::Error + 1);  // broken inputs log by design
    for (const FuzzTarget& target : targets) {
        const std::filesystem::path folder = std::filesystem::path(source) / "fuzz" / "corpus" / target.name;
        const std::vector<std::filesystem::path> files = disk::list_directory(folder);
        EXPECT_FALSE(files.empty()) << folder;
        for (const std::filesystem::path& file : files) {
            SCOPED_TRACE(file.string());
            const std::vector<std::uint8_t> bytes =
                disk::read_all(file).value_or(std::vector<std::uint8_t>{});
            target.entry(bytes.data(), bytes.size());
        }
    }
}

}  // namespace velkoran::test
