/*
 * Checks the conversion between the CP866 code page and UTF-8 both ways: fixed pairs of byte
 * strings and text, a round trip over all 256 byte values, and UTF-8 input with no CP866 form,
 * which gives std::nullopt.
 */
#include "engines/vrlenk/data/cp866.h"

#include <gtest/gtest.h>

#include <string>

namespace vrlenk {
namespace {

TEST(Cp866Test, KnownCharacters) {
    EXPECT_EQ(Cp866ToUtf8("\x8a\xa0\xa1\xa8\xad\xa5\xe2 7"), "Кабинет 7");
    EXPECT_EQ(Cp866ToUtf8("\xf0\xf1\xfc\xb3\xdb\xff"), "Ёё№│█\u00a0");
    EXPECT_EQ(Utf8ToCp866("Ёжик в тумане"), "\xf0\xa6\xa8\xaa \xa2 \xe2\xe3\xac\xa0\xad\xa5");
}

// The round trip only holds if no two bytes share one character.
TEST(Cp866Test, EveryByteGoesThereAndBack) {
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string utf8 = Cp866ToUtf8(all);
    EXPECT_EQ(Utf8ToCp866(utf8), all);
}

TEST(Cp866Test, WhatTheCodePageCannotHold) {
    // An overlong 'A' (C1 81) is no text either.
    for (const char* text : {"€", "日本", "\xd0", "\xff", "\xe2\x82", "a\x80", "\xc1\x81"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Utf8ToCp866(text), std::nullopt);
    }
}

}  // namespace
}  // namespace vrlenk
