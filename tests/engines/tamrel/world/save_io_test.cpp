// The primitive values of a saved game: their bytes, the flag-byte echo, and reading past the end or a
// length the file cannot hold.
#include "engines/tamrel/world/save_io.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engines/tamrel/resources/save_format_error.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"

namespace tamrel::save_io {
namespace {

using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using Bytes = std::vector<std::uint8_t>;

TEST(SaveIo, ValuesAreLittleEndianAndStringsCarryTheirTerminator) {
    MemoryWriteStream out;
    write_int32(out, -2);
    write_float32(out, 1.0f);
    write_byte(out, 7);
    write_string(out, "ab");
    write_string(out, "");
    EXPECT_EQ(out.bytes, (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x3F, 7, 3, 0,
                                0,    0,    'a',  'b',  0,    1,    0,    0,    0, 0}));

    MemoryReadStream in(out.bytes);
    EXPECT_EQ(read_int32(in), -2);
    EXPECT_EQ(read_float32(in), 1.0f);
    EXPECT_EQ(read_byte(in), 7);
    EXPECT_EQ(read_string(in, "test"), "ab");
    EXPECT_EQ(read_string(in, "test"), "");
    // Once the stream is exhausted, reads return 0 or an empty string instead of throwing. The
    // last read_string sees a length of 0 and so yields "".
    EXPECT_EQ(read_int32(in), 0) << "past the end reads as 0";
    EXPECT_EQ(read_byte(in), 0);
    EXPECT_EQ(read_string(in, "test"), "");
}

// Each row weighs the length prefix against the NUL. A length of 0 gives "" even with 'x' after
// it. A length of 3 with no NUL still yields all three letters. With a length of 5, all five bytes
// are consumed but the text ends at the first NUL, so 'c' and 'd' are dropped.
TEST(SaveIo, StringsStopAtTheirFirstNul) {
    struct Row {
        const char* what;
        Bytes bytes;
        std::string text;
    };
    const Row rows[] = {
        {"a length of 0", {0, 0, 0, 0, 'x'}, ""},
        {"no terminator", {3, 0, 0, 0, 'a', 'b', 'c'}, "abc"},
        {"an inner NUL", {5, 0, 0, 0, 'a', 0, 'c', 'd', 0}, "a"},
    };
    for (const Row& row : rows) {
        MemoryReadStream in(row.bytes);
        EXPECT_EQ(read_string(in, "test"), row.text) << row.what;
    }
}

// Lengths and counts the file cannot hold, or negative ones, are refused before anything is allocated.
TEST(SaveIo, LengthsAndCountsBeyondTheBytesLeftAreRefused) {
    struct Row {
        const char* what;
        Bytes bytes;
        bool count;  // read as a count of 4-byte items, else as a string
        const char* message;
    };
    // Each limit is the bytes left after the 4-byte prefix: 9 against 2, 0x7FFFFFFF against 2, and
    // -1 (FF FF FF FF) against 0. A count is multiplied by its item size, so 3 items of 4 bytes
    // need 12 bytes while only 8 follow. A negative count gets its own message and never reaches
    // the size check.
    const Row rows[] = {
        {"a string the file ends inside",
         {9, 0, 0, 0, 'a', 'b'},
         false,
         "hero name: string length 9 does not fit in the 2 bytes left"},
        {"a string of 2 GB",
         {0xFF, 0xFF, 0xFF, 0x7F, 'h', 'i'},
         false,
         "hero name: string length 2147483647 does not fit in the 2 bytes left"},
        {"a negative string length",
         {0xFF, 0xFF, 0xFF, 0xFF},
         false,
         "hero name: string length -1 does not fit in the 0 bytes left"},
        {"a count the file cannot hold",
         {3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0},
         true,
         "hero name: count 3 does not fit in the 8 bytes left"},
        {"a negative count", {0xFE, 0xFF, 0xFF, 0xFF}, true, "hero name: negative count -2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        MemoryReadStream in(row.bytes);
        try {
            if (row.count) {
                read_count(in, 4, "hero name");
            } else {
                read_string(in, "hero name");
            }
            // This line is reached only when the read returned instead of throwing
            // SaveFormatError.
            ADD_FAILURE() << "accepted";
        } catch (const SaveFormatError& error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
    // Two 4-byte items fit exactly in the 8 bytes that follow, so the read passes and returns the
    // count itself.
    MemoryReadStream fits(Bytes{2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0});
    EXPECT_EQ(read_count(fits, 4, "test"), 2u);
}

// In these rows a false flag writes 0 whatever was loaded. A true flag writes the loaded byte back
// when that byte is nonzero (5 stays 5, 1 stays 1), and writes 1 when the loaded byte was 0.
TEST(SaveIo, AFlagIsWrittenAsTheByteReadWhileItsTruthHolds) {
    struct Row {
        bool flag;
        std::uint8_t loaded;
        std::uint8_t written;
    };
    const Row rows[] = {{true, 0, 1},  {false, 0, 0}, {true, 5, 5},
                        {false, 5, 0}, {true, 1, 1},  {false, 2, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(flag_byte(row.flag, row.loaded), row.written) << row.flag << " " << int(row.loaded);
}

}  // namespace
}  // namespace tamrel::save_io
