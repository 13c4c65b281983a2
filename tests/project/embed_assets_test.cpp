/*
 * Runs the EmbedAssets CMake script as a child process and checks both outcomes. When an asset's
 * file is missing, the run must fail, name the asset, its path and a package to install, and write
 * no output. When the file is present, the generated source must include the file with .incbin,
 * list it in a table and use the requested namespace.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace velkoran {
namespace {

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and error together
};

CommandResult run(const std::string& command) {
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    // If popen fails, the status stays at -1, so callers see a failure with empty output.
    if (pipe == nullptr) return result;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        result.output.append(buffer, n);
    // This is pclose's raw wait status rather than the exit code; callers only compare it with
    // zero.
    result.status = pclose(pipe.release());
    return result;
}

std::string embed(const std::string& output, const std::string& assets) {
    // Each path is wrapped in single quotes so that spaces survive the shell. ASSETS takes
    // "name=path" pairs.
    return std::string("'") + VELKORAN_CMAKE + "' -DOUTPUT='" + output +
           "' -DNAMESPACE=demo '-DASSETS=" + assets + "' -P '" + VELKORAN_SOURCE +
           "/cmake/EmbedAssets.cmake'";
}

// The build embeds Debian's font files; without them it stops and says which file and what to install.
TEST(EmbedAssets, AMissingFileStopsTheBuildNamingIt) {
    const test::TempDir dir;
    const std::string output = (dir / "assets.cpp").string();
    const CommandResult missing =
        run(embed(output, "fonts/Inter-Regular.ttf=" + (dir / "Inter-Regular.otf").string()));
    EXPECT_NE(missing.status, 0) << missing.output;
    EXPECT_NE(missing.output.find("Embedded asset 'fonts/Inter-Regular.ttf' needs the file"),
              std::string::npos)
        << missing.output;
    EXPECT_NE(missing.output.find((dir / "Inter-Regular.otf").string()), std::string::npos) << missing.output;
    EXPECT_NE(missing.output.find("fonts-inter"), std::string::npos) << missing.output;
    EXPECT_FALSE(std::filesystem::exists(output));

    const std::string icon = dir.write("play.svg", "<svg/>").string();
    const CommandResult present = run(embed(output, "icons/play.svg=" + icon));
    EXPECT_EQ(present.status, 0) << present.output;
    std::ifstream in(output);
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // In the generated source, the quotes around the included path are backslash-escaped, so the
    // search includes the backslashes.
    EXPECT_NE(source.find(".incbin \\\"" + icon + "\\\""), std::string::npos) << source;
    // The only asset gets index 0, so its symbols are velkoran_embedded_0 and
    // velkoran_embedded_0_size.
    EXPECT_NE(source.find("{\"icons/play.svg\", velkoran_embedded_0, velkoran_embedded_0_size}"),
              std::string::npos)
        << source;
    EXPECT_NE(source.find("namespace demo {"), std::string::npos);
}

}  // namespace
}  // namespace velkoran
