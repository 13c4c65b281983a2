/*
 * Tests the block that holds the scripts' module globals. The writer lays out each module as a
 * name, then each global as its value followed by its name, then the format's end-of-module tag (4
 * under F=0, 5 under F=1). A zero length where a module name would be closes the block.
 * read_module_state_block returns the modules read, whether the block was complete, a damage
 * message with a byte offset, and how many bytes were consumed. The name filters decide which
 * modules and globals belong in the block.
 */
#include "engines/tamrel/script/dialog/module_state.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "engines/tamrel/resources/game_profile.h"
#include "support/dialog_values.h"
#include "support/memory_read_stream.h"
#include "support/memory_write_stream.h"
#include "support/save_field_writer.h"

namespace tamrel::script {
namespace {

using velkoran::test::MemoryReadStream;
using velkoran::test::MemoryWriteStream;
using velkoran::test::SaveFieldWriter;
using Bytes = std::vector<std::uint8_t>;

const ModuleStateList kSample{{
    {"init", {{"ab", DialogValue::make_int(1)}, {"s", DialogValue::make_text("x")}}},
    {"mylevel2", {}},
}};

// kSample as the writer lays it out under the first format byte `f`.
Bytes sample_bytes(std::int32_t f) {
    // Each str field is a u32 length that counts a trailing NUL, then the bytes. f + 1 is the text
    // tag and f + 4 the end mark. The last u32(0) closes the block.
    return SaveFieldWriter()
        .str("init")
        .i32(0)
        .i32(1)
        .str("ab")
        .i32(f + 1)
        .str("x")
        .str("s")
        .i32(f + 4)
        .str("mylevel2")
        .i32(f + 4)
        .u32(0)
        .bytes;
}

ModuleStateBlock read(const Bytes& bytes) {
    MemoryReadStream in(bytes);
    return read_module_state_block(in);
}

class ModuleStateTest : public ::testing::Test {
  protected:
    void TearDown() override { reset_profile_state_for_testing(); }
};

TEST_F(ModuleStateTest, BlockBytesUnderBothFormatsReadBack) {
    for (const std::uint8_t f : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(f));
        set_script_value_format({f, 0});
        MemoryWriteStream out;
        ASSERT_TRUE(write_module_state_block(kSample, out));
        EXPECT_EQ(out.bytes, sample_bytes(f));
        const ModuleStateBlock block = read(out.bytes);
        EXPECT_TRUE(block.complete) << block.damage;
        EXPECT_EQ(block.list, kSample);
        // global_count adds up the globals across all modules: 2 here.
        EXPECT_EQ(block.list.global_count(), 2u);
        EXPECT_EQ(block.bytes_read, out.bytes.size());
    }
    MemoryWriteStream empty;
    ASSERT_TRUE(write_module_state_block({}, empty));
    // An empty list is only the zero length that closes the block.
    EXPECT_EQ(empty.bytes, Bytes(4, 0));
    const ModuleStateBlock none = read(empty.bytes);
    EXPECT_TRUE(none.complete);
    EXPECT_TRUE(none.list.modules.empty());

    MemoryWriteStream broken;
    broken.fail = true;
    EXPECT_FALSE(write_module_state_block(kSample, broken));
}

TEST_F(ModuleStateTest, NamesTheBlockHolds) {
    // Module names are case-sensitive, and "init" must match in full: "initial" is refused.
    for (const char* name : {"init", "level1", "mylevel2", "a.level.b", "level"})
        EXPECT_TRUE(is_saved_module_name(name)) << name;
    for (const char* name : {"", "Init", "initial", "Level1", "lvl", "os"})
        EXPECT_FALSE(is_saved_module_name(name)) << name;
    for (const char* name : {"ab", "abc", "a1", "Ab_", "ab__"})
        EXPECT_TRUE(is_saved_global_name(name)) << name;
    for (const char* name : {"", "x", "_x", "a_b", "__doc__", "__builtins__", "a__"})
        EXPECT_FALSE(is_saved_global_name(name)) << name;
}

TEST_F(ModuleStateTest, ABlockCutAnywhereIsDamaged) {
    set_script_value_format({1, 0});
    const Bytes whole = sample_bytes(1);
    // Every proper prefix of the block is damaged, and bytes_read never goes past the cut.
    for (std::size_t size = 0; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        const ModuleStateBlock block =
            read(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_FALSE(block.complete);
        EXPECT_FALSE(block.damage.empty());
        EXPECT_LE(block.bytes_read, size);
    }
    // Cut inside the second module's name: the first one was read whole.
    const ModuleStateBlock block = read(Bytes(whole.begin(), whole.end() - 10));
    ASSERT_EQ(block.list.modules.size(), 1u);
    EXPECT_EQ(block.list.modules[0], kSample.modules[0]);
    // The whole block is 65 bytes and 55 remain after the cut. "mylevel2"'s length of 9 (8
    // characters and the NUL) is read at bytes 44 to 48, which leaves 7.
    EXPECT_EQ(block.damage, "a module name of 9 bytes does not fit in the 7 bytes left at byte 48");
}

TEST_F(ModuleStateTest, DamageEndsTheBlockWhereItIsFound) {
    set_script_value_format({1, 0});
    struct Case {
        const char* what;
        Bytes bytes;
        std::string damage;
    };
    // "init" followed by 10,000 list headers, each holding one item.
    SaveFieldWriter deep;
    deep.str("init");
    for (int i = 0; i < 10000; ++i)
        deep.i32(3).u32(1);
    // Value damage is reported at the offset where the value starts, which is 9, just after
    // "init"'s 4-byte length and 5 bytes. Name damage is reported just past the name's length
    // field, at 4 or 21. Under F=1, tag 4 is an empty dict, so the block next wants a global's
    // name at byte 17.
    const Case cases[] = {
        {"lying module name length", SaveFieldWriter().u32(0xFFFFFFF0).str("init").bytes,
         "a module name of 4294967280 bytes does not fit in the 9 bytes left at byte 4"},
        {"empty module name", SaveFieldWriter().str("").i32(5).u32(0).bytes,
         "a module with an empty name at byte 4"},
        {"lying global name length",
         SaveFieldWriter().str("init").i32(0).i32(1).u32(1000).raw({'a', 'b'}).bytes,
         "a global's name of 1000 bytes does not fit in the 2 bytes left at byte 21"},
        {"unknown tag", SaveFieldWriter().str("init").i32(7).i32(0).bytes,
         "unsupported PyValue tag 7 at byte 9"},
        {"the other format's end mark", SaveFieldWriter().str("init").i32(4).i32(0).bytes,
         "the block ends before a global's name length at byte 17"},
        {"lying list count", SaveFieldWriter().str("init").i32(3).u32(1000).bytes,
         "DialogValue::load: a list of 1000 items does not fit in the 0 bytes left at byte 9"},
        {"10,000 lists deep", deep.bytes, "DialogValue::load: values nested deeper than 64 at byte 9"},
        {"unknown tag inside a list",
         SaveFieldWriter().str("init").i32(3).u32(1).i32(9).str("ab").i32(5).u32(0).bytes,
         "DialogValue::load: unsupported PyValue tag 9 at byte 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ModuleStateBlock block = read(c.bytes);
        EXPECT_FALSE(block.complete);
        // starts_with is used because the message may go on past the expected text.
        EXPECT_TRUE(block.damage.starts_with(c.damage)) << block.damage;
    }
}

TEST_F(ModuleStateTest, EmptyGlobalNamesAndNamesWithAZeroByteAreKept) {
    set_script_value_format({0, 0});
    // Inside a module, a zero length is an empty global name and does not close the block. A name
    // cuts at its first NUL, so "ab\0cd" becomes "ab". Under F=0, tag 4 ends the module.
    const Bytes bytes = SaveFieldWriter()
                            .str("init")
                            .i32(0)
                            .i32(3)
                            .u32(0)
                            .i32(0)
                            .i32(4)
                            .str(std::string("ab\0cd", 5))
                            .i32(4)
                            .u32(0)
                            .bytes;
    const ModuleStateBlock block = read(bytes);
    ASSERT_TRUE(block.complete) << block.damage;
    const ModuleStateList expected{
        {{"init", {{"", DialogValue::make_int(3)}, {"ab", DialogValue::make_int(4)}}}}};
    EXPECT_EQ(block.list, expected);
}

}  // namespace
}  // namespace tamrel::script
