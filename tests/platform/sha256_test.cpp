/*
 * Checks sha256_hex, which hashes a byte range into a hex string, four ways: against known
 * digests, at lengths around the 64-byte block edge, against the system's sha256sum on random
 * data, and for the shape of its output.
 */
#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace velkoran {
namespace {

// Passes the size rather than relying on a terminator, so messages with zero bytes inside are
// hashed whole.
std::string digest_of(const std::string& bytes) {
    return sha256_hex(bytes.data(), bytes.size());
}

TEST(Sha256Test, MatchesThePublishedTestVectors) {
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrstnopq"
         "rstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [message, digest] : cases)
        EXPECT_EQ(digest_of(message), digest) << message.size() << " bytes";
    // A null pointer with zero length is hashed as the empty message, giving the first case's
    // digest.
    EXPECT_EQ(sha256_hex(nullptr, 0), cases[0].second);
}

// The padding takes a second block once fewer than nine bytes of the last one are free.
TEST(Sha256Test, LengthsAroundTheBlockBoundary) {
    // 55 bytes plus the 0x80 byte and the 8-byte length fill one block exactly; 56 spill into a
    // second; 119 and 120 make the same turn at two blocks, and 64 and 128 are exact multiples.
    const std::vector<std::pair<std::size_t, const char*>> cases = {
        {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {65, "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        {128, "6836cf13bac400e9105071cd6af47084dfacad4e5e302c94bfed24e013afb73e"},
    };
    for (const auto& [length, digest] : cases)
        EXPECT_EQ(digest_of(std::string(length, 'a')), digest) << length << " bytes";
    // 1024 bytes holding every byte value four times, so values of 128 and above, negative as
    // char, are hashed too.
    std::string all_bytes;
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b)
            all_bytes += static_cast<char>(b);
    EXPECT_EQ(digest_of(all_bytes), "785b0751fc2c53dc14a4ce3d800e69ef9ce1009eb327ccf458afe09c242c26c9");
}

// Every length from 0 to 200 and a few larger ones, of random bytes, against the system's sha256sum.
TEST(Sha256Test, AgreesWithTheSha256sumTool) {
    if (std::system("command -v sha256sum >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sha256sum is not installed";
    test::TempDir dir;
    // A fixed seed keeps the random messages the same from run to run.
    std::mt19937 rng(7);
    std::vector<std::string> messages;
    for (std::size_t length = 0; length <= 200; ++length)
        messages.emplace_back(length, '\0');
    for (std::size_t length : {1000u, 4095u, 4096u, 65537u, 1000003u})
        messages.emplace_back(length, '\0');
    // One sha256sum run over every file, inside the folder, so each printed name is just the
    // message's index.
    std::string command = "cd '" + dir.path().string() + "' && sha256sum";
    for (std::size_t i = 0; i < messages.size(); ++i) {
        for (char& c : messages[i])
            c = static_cast<char>(rng());
        dir.write(std::to_string(i), messages[i]);
        command += " " + std::to_string(i);
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256];
    std::size_t checked = 0;
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        const std::string digest = text.substr(0, 64);
        // Each line is 64 hex digits, two separator characters, then the file name, so the index
        // starts at 66; stoul stops at the newline.
        const std::size_t index = std::stoul(text.substr(66));
        ASSERT_LT(index, messages.size());
        EXPECT_EQ(digest_of(messages[index]), digest) << messages[index].size() << " bytes";
        ++checked;
    }
    // A nonzero status means sha256sum failed on some file.
    EXPECT_EQ(pclose(pipe), 0);
    // Every file must have produced a line.
    EXPECT_EQ(checked, messages.size());
}

TEST(Sha256Test, AlwaysSixtyFourLowercaseHexDigits) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        // Lengths of 0 to 299 bytes.
        std::string bytes(rng() % 300, '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        const std::string digest = digest_of(bytes);
        ASSERT_EQ(digest.size(), 64u);
        EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;
    }
}

}  // namespace
}  // namespace velkoran
