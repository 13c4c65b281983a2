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
    EXPECT_EQ(read_int32(in), 0) << "past the end reads as 0";
    EXPECT_EQ(read_byte(in), 0);
    EXPECT_EQ(read_string(in, "test"), "");
}

TEST(SaveIo, StringsStopAtTheirFirstNulAndAtTheFilesEnd) {
    struct Row {
        const char* what;
        Bytes bytes;
        std::string text;
    };
    const Row rows[] = {
        {"a length of 0", {0, 0, 0, 0, 'x'}, ""},
        {"no terminator", {3, 0, 0, 0, 'a', 'b', 'c'}, "abc"},
        {"an inner NUL", {5, 0, 0, 0, 'a', 0, 'c', 'd', 0}, "a"},
        {"the file ends inside", {9, 0, 0, 0, 'a', 'b'}, "ab"},
        {"a length the file cannot hold", {0xFF, 0xFF, 0xFF, 0x7F, 'h', 'i'}, "hi"},
    };
    for (const Row& row : rows) {
        MemoryReadStream in(row.bytes);
        const std::string text = read_string(in, "test");
        EXPECT_EQ(text, row.text) << row.what;
        EXPECT_LT(text.capacity(), std::size_t{1} << 20) << row.what;
    }
    MemoryReadStream negative(Bytes{0xFF, 0xFF, 0xFF, 0xFF});
    try {
        read_string(negative, "hero name");
        ADD_FAILURE() << "a negative length must be refused";
    } catch (const SaveFormatError& error) {
        EXPECT_STREQ(error.what(), "hero name: string length -1 out of range");
    }
}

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
