/*
 * Checks that encode_compiled_script and decode_compiled_script work as a pair. An encoded file
 * decodes back to the same payload, source size and modification time, and compiled_script_matches
 * accepts only the source it was built from. A second test damages a good file in one way at a
 * time. Each time it expects decoding to fail with the CompiledScriptError named for that damage.
 */
#include "engines/tamrel/script/runtime15/compiled_script.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrel::script {
namespace {

// Copies the characters byte for byte, with no terminator, so a length here is the string's
// length.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

constexpr std::uint32_t kInterpreter = 0x0a0d0da7;

TEST(CompiledScript, RoundTripAndSourceMatch) {
    const auto source = bytes("X = 1\n");
    const auto payload = bytes("\xe3 marshalled code");
    // This value is far beyond 32 bits and beyond the integers a double holds exactly, so the
    // mtime field must carry all 64 bits.
    constexpr std::int64_t kTime = 1'700'000'000'123'456'789;
    const std::vector<std::uint8_t> file = encode_compiled_script(kInterpreter, source, kTime, payload);
    // Starts as a failure value, so the check below proves that a successful decode writes None.
    CompiledScriptError error = CompiledScriptError::BadMagic;
    const auto decoded = decode_compiled_script(file, kInterpreter, &error);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(error, CompiledScriptError::None);
    EXPECT_EQ(std::vector<std::uint8_t>(decoded->payload.begin(), decoded->payload.end()), payload);
    EXPECT_EQ(decoded->source_size, source.size());
    EXPECT_EQ(decoded->source_mtime, kTime);
    // A match needs equal size, mtime and bytes; each false case below breaks one of them.
    EXPECT_TRUE(compiled_script_matches(*decoded, source, kTime));
    EXPECT_FALSE(compiled_script_matches(*decoded, source, kTime + 1));        // touched since
    EXPECT_FALSE(compiled_script_matches(*decoded, bytes("X = 2\n"), kTime));  // same size, other bytes
    EXPECT_FALSE(compiled_script_matches(*decoded, bytes("X = 1\n\n"), kTime));
    // The hash of empty input is its fixed starting value.
    EXPECT_EQ(script_hash({}), 0xcbf29ce484222325ull);
}

TEST(CompiledScript, EveryDamageIsNamed) {
    const std::vector<std::uint8_t> good =
        encode_compiled_script(kInterpreter, bytes("s"), 0, bytes("payload"));
    struct Case {
        const char* name;
        std::size_t offset;  // byte to flip; npos: cut instead
        std::size_t keep;
        CompiledScriptError expected;
    };
    // A flip at 36 alters the recorded payload size, at 48 the stored hash, and at 52 a payload
    // byte. Keeping 51 bytes gives Truncated, while keeping 55 leaves only part of the 7-byte
    // payload, which gives BadPayloadSize.
    const Case cases[] = {
        {"magic", 1, 0, CompiledScriptError::BadMagic},
        {"version", 4, 0, CompiledScriptError::BadVersion},
        {"interpreter", 9, 0, CompiledScriptError::OtherInterpreter},
        {"payload size field", 36, 0, CompiledScriptError::BadPayloadSize},
        {"payload hash", 48, 0, CompiledScriptError::BadChecksum},
        {"payload byte", 52, 0, CompiledScriptError::BadChecksum},
        {"empty file", std::string::npos, 0, CompiledScriptError::Truncated},
        {"header cut", std::string::npos, 51, CompiledScriptError::Truncated},
        {"payload cut", std::string::npos, 55, CompiledScriptError::BadPayloadSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> file = good;
        if (c.offset == std::string::npos) {
            file.resize(c.keep);
        } else {
            // XOR with 0x40 flips one bit, so the byte always differs.
            file[c.offset] ^= 0x40;
        }
        // Starts as None, so each failure must write its own error.
        CompiledScriptError error = CompiledScriptError::None;
        EXPECT_FALSE(decode_compiled_script(file, kInterpreter, &error));
        EXPECT_EQ(error, c.expected);
        // Every failure value has a text other than the success text.
        EXPECT_NE(compiled_script_error_text(error), "ok");
    }
    // A different interpreter value is refused, and the error out-parameter may be left out.
    EXPECT_FALSE(decode_compiled_script(good, kInterpreter + 1));
}

}  // namespace
}  // namespace tamrel::script
