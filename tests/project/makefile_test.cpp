#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace velkoran {
namespace {

// What the shell command writes to its standard output; nullopt when it cannot be run or fails.
std::optional<std::string> output_of(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        text.append(buffer, n);
    if (pclose(pipe.release()) != 0) return std::nullopt;
    return text;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// `make run` builds what it starts and the developer tools; the tests and benchmarks (most of a full
// build) wait for `make test` and `make bench`.
TEST(Makefile, RunBuildsTheProgramAndItsToolsOnly) {
    if (std::string(VELKORAN_GENERATOR) != "Ninja")
        GTEST_SKIP() << "the build's commands are read from Ninja";
    const char* source = std::getenv("VELKORAN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string build = VELKORAN_BUILD_DIR;
    if (!output_of("command -v make >/dev/null && command -v ninja >/dev/null"))
        GTEST_SKIP() << "make or ninja is not installed";

    // The commands `make run` would run, none of them run.
    const auto plan = output_of("make -n -s -C '" + std::string(source) + "' run BUILD_DIR='" + build + "'");
    ASSERT_TRUE(plan);
    std::string targets;
    for (const std::string& line : lines_of(*plan)) {
        const auto at = line.find(" --target ");
        if (line.starts_with("cmake --build ") && at != std::string::npos) targets = line.substr(at + 10);
    }
    ASSERT_FALSE(targets.empty()) << *plan;
    EXPECT_NE(plan->find("./" + build + "/velkoran"), std::string::npos) << *plan;

    // Every command Ninja needs for those targets from scratch.
    const auto commands = output_of("ninja -C '" + build + "' -t commands " + targets);
    ASSERT_TRUE(commands);
    EXPECT_NE(commands->find("src/app/main.cpp"), std::string::npos) << "the program";
    EXPECT_NE(commands->find("tools/tamrel-probe/"), std::string::npos) << "the tools";
    // The format writers the demo tools link live in tools/, apart from the tests: nothing of tests/
    // belongs to `make run`. Their library is named by its objects, which a unit of its files makes too.
    EXPECT_NE(commands->find("/velkoran_format_writers.dir/"), std::string::npos)
        << "the demo tools' writers";
    for (const std::string& line : lines_of(*commands)) {
        for (const char* unwanted : {"/tests/", "/bench/", "gtest", "benchmark"})
            ASSERT_EQ(line.find(unwanted), std::string::npos) << unwanted << " in: " << line;
    }
}

}  // namespace
}  // namespace velkoran
