#include "platform/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace velkoran {
namespace {

TEST(AsciiTest, FoldsOnlyAsciiLetters) {
    // '@', '[', '`' and '{' sit next to the letters; UTF-8 letters and bytes above 0x7F stay.
    EXPECT_EQ(ascii_lower("AZaz09 @[`{ ЖЁ \xC0\xFF"), "azaz09 @[`{ ЖЁ \xC0\xFF");
    EXPECT_EQ(ascii_lower(""), "");

    const struct {
        std::string a;
        std::string b;
        int order;
    } cases[] = {
        {"Init.PY", "init.py", 0},
        {"", "", 0},
        {"abc", "ABD", -1},
        {"B", "a", 1},  // folded, not raw byte order
        {"A", "_", 1},  // 'a' (0x61) after '_' (0x5F), though 'A' (0x41) is before it
        {"ab", "AB", 0},
        {"a", "AB", -1},  // a prefix first
        {"@", "`", -1},   // 32 apart like a letter pair, but no letters
        {"[", "{", -1},
        {"Ж", "ж", -1},         // UTF-8 is not folded
        {"z", "\xC3\xA9", -1},  // bytes compare unsigned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ascii_compare_ignoring_case(c.a, c.b), c.order) << c.a << " / " << c.b;
        EXPECT_EQ(ascii_compare_ignoring_case(c.b, c.a), -c.order) << c.b << " / " << c.a;
        EXPECT_EQ(ascii_equal_ignoring_case(c.a, c.b), c.order == 0) << c.a << " / " << c.b;
    }
}

TEST(AsciiTest, TrimsTheGivenBlanksAtBothEndsOnly) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string_view blanks;
        std::string trimmed;
    } cases[] = {
        {"  a b \t\n", kAsciiSpaces, "a b"},
        {"\v\fx\r", kAsciiSpaces, "x"},
        {" \t \n", kAsciiSpaces, ""},
        {"", kAsciiSpaces, ""},
        {"\0x\0"s, kAsciiSpaces, "\0x\0"s},        // NUL is no blank
        {"\xC2\xA0x", kAsciiSpaces, "\xC2\xA0x"},  // nor is U+00A0
        {" \na\n ", " \t", "\na\n"},
        {" a ", "", " a "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ascii_trim(c.text, c.blanks), c.trimmed) << '"' << c.text << '"';
    for (char c : kAsciiSpaces)
        EXPECT_TRUE(is_ascii_space(c)) << int{c};
    for (char c : {'\0', 'a', '\x1F', '\x85', '\xA0'})
        EXPECT_FALSE(is_ascii_space(c)) << int{c};
}

}  // namespace
}  // namespace velkoran
