/*
 * Tests the fetch-covers tool run as its own process against a local HTTP server that serves a
 * JSON catalog and the cover files. The first test runs the tool three times over one covers
 * folder: the first run installs the two covers whose digests match and refuses the one whose
 * digest does not, keeping only a record of that refusal. Later runs answer from what is on disk,
 * and the server's request count shows they ask it nothing. The second test expects exit code 1
 * and the usage line for each malformed argument list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/sha256.h"
#include "support/http_test_server.h"
#include "support/json_catalog.h"
#include "support/png_file.h"
#include "support/temp_dir.h"
#include "support/tool_run.h"

namespace velkoran::test {
namespace {

namespace fs = std::filesystem;

// The whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sorted, so the comparison does not depend on the order the directory lists its entries in.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A catalog on the local machine with relative cover paths: a PNG, a JPEG and one whose digest is wrong.
TEST(FetchCoversTool, InstallsVerifiedCoversAndAsksNothingTheSecondTime) {
    std::string why_not;
    const std::unique_ptr<LocalHttpServer> server = LocalHttpServer::start(false, &why_not);
    // With no local server to be had, the test is skipped with the reason the server gave.
    if (!server) GTEST_SKIP() << why_not;
    const std::vector<std::uint8_t> png = encode_png(gradient_image(60, 90, 4));
    const std::vector<std::uint8_t> jpeg = encode_jpeg(gradient_image(60, 90, 5));
    // A different gradient, so these bytes cannot match the PNG digest the catalog lists for
    // orvastel; that entry gives no size, so only the digest check can catch it.
    const std::vector<std::uint8_t> wrong = encode_png(gradient_image(60, 90, 6));
    server->put_file("brenko3.png", png);
    server->put_file("vorlenk1.jpg", jpeg);
    server->put_file("orvastel.png", wrong);
    const std::string catalog = catalog_json({
        {"brenko3", "brenko3.png", false, png.size(), sha256_hex(png.data(), png.size())},
        {"vorlenk1", "vorlenk1.jpg", false, jpeg.size(), sha256_hex(jpeg.data(), jpeg.size())},
        {"orvastel", "orvastel.png", false, std::nullopt, sha256_hex(png.data(), png.size())},
    });
    server->put_file("catalog.json", std::vector<std::uint8_t>(catalog.begin(), catalog.end()));

    TempDir dir("velkoran-fetch-covers");
    const fs::path covers = dir / "covers";
    const std::string url = server->url("/files/catalog.json");
    const ToolRun first = run_tool(FETCH_COVERS_PATH, {"--covers", covers.string(), "--catalog", url,
                                                       "brenko3", "vorlenk1", "orvastel"});
    // Exit code 1 because one of the three covers failed, although the other two were installed.
    EXPECT_EQ(first.exit_code, 1) << first.output;
    EXPECT_NE(first.output.find("brenko3: Downloaded\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("vorlenk1: Downloaded\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("orvastel: Failed\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("[WRN] covers: orvastel: sha256 mismatch"), std::string::npos)
        << first.output;
    EXPECT_EQ(folder_names(covers),
              (std::vector<std::string>{"brenko3.png", "catalog.json", "refused.txt", "vorlenk1.jpg"}))
        << "the refused cover is not kept, only its refusal";
    EXPECT_EQ(read_bytes(covers / "brenko3.png"), png);
    EXPECT_EQ(read_bytes(covers / "vorlenk1.jpg"), jpeg);
    EXPECT_EQ(read_bytes(covers / "catalog.json"), std::vector<std::uint8_t>(catalog.begin(), catalog.end()));
    // One request for the catalog and one for each of the three covers.
    EXPECT_EQ(server->requests().size(), 4u);

    const ToolRun second =
        run_tool(FETCH_COVERS_PATH, {"--covers", covers.string(), "--catalog", url, "brenko3", "vorlenk1"});
    EXPECT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(second.output, "brenko3: AlreadyPresent\nvorlenk1: AlreadyPresent\n");
    // Unchanged: the second run asked the server nothing, not even for the catalog.
    EXPECT_EQ(server->requests().size(), 4u);

    // The cover refused is not asked for again while the catalog offers the same.
    const ToolRun third =
        run_tool(FETCH_COVERS_PATH, {"--covers", covers.string(), "--catalog", url, "orvastel"});
    EXPECT_EQ(third.exit_code, 1) << third.output;
    EXPECT_NE(third.output.find("orvastel: Refused\n"), std::string::npos) << third.output;
    // The refusal comes from the first run's record, again without a request.
    EXPECT_EQ(server->requests().size(), 4u);
}

TEST(FetchCoversTool, WrongUseGivesTheUsage) {
    // Each list lacks the covers folder, the catalog or any game, or carries an option the tool
    // does not know.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--covers", "/tmp/x", "brenko3"},
                                                 {"--catalog", "https://x", "brenko3"},
                                                 {"--covers", "/tmp/x", "--catalog", "https://x"},
                                                 {"--bogus"}}) {
        const ToolRun run = run_tool(FETCH_COVERS_PATH, args);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.output.find("usage: fetch-covers"), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace velkoran::test
