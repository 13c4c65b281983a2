#pragma once

// Helpers of the fuzz entries: checks that fail the replaying test or stop the fuzzer, and inputs that hold
// several files.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace velkoran::test {

// A result the fuzz entry found wrong: a test failure while a test runs (the corpus replay), else a message
// and an abort, which libFuzzer reports with the input.
inline void fuzz_check_failed(const char* condition, const char* file, int line) {
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr) {
        ADD_FAILURE_AT(file, line) << "fuzz check failed: " << condition;
        return;
    }
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

#define VELKORAN_FUZZ_CHECK(condition)                                                         \
    do {                                                                                       \
        if (!(condition)) ::velkoran::test::fuzz_check_failed(#condition, __FILE__, __LINE__); \
    } while (false)

// Files of one input are separated by this byte (ASCII record separator), which the formats read here
// rarely hold and mutations easily insert.
inline constexpr char kFuzzFileSeparator = '\x1e';

// The files of an input, in order; an input without a separator is one file.
inline std::vector<std::string_view> split_fuzz_files(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string_view> files;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(kFuzzFileSeparator, start);
        files.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return files;
        start = end + 1;
    }
}

// The inverse, for making seeds.
inline std::vector<std::uint8_t> join_fuzz_files(const std::vector<std::string>& files) {
    std::vector<std::uint8_t> input;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i != 0) input.push_back(static_cast<std::uint8_t>(kFuzzFileSeparator));
        input.insert(input.end(), files[i].begin(), files[i].end());
    }
    return input;
}

// A folder of this process for the files an entry writes, emptied for each input. Fuzzing runs faster
// with TMPDIR on a memory file system (/dev/shm).
inline std::filesystem::path fresh_fuzz_folder(std::string_view name) {
    static const TempDir scratch("velkoran-fuzz");
    const std::filesystem::path folder = scratch.path() / name;
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    std::filesystem::create_directories(folder, error);
    return folder;
}

// The bytes of a text, for seeds.
inline std::vector<std::uint8_t> fuzz_bytes(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace velkoran::test
