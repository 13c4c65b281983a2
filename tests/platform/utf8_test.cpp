/*
 * Tests for UTF-8 decoding, prefix cutting and encoding, and for how `readable_text` and
 * `loggable_name` show names in other code pages. Most tests are tables of cases checked in a
 * loop, so one failing case names itself while the others still run. `decode_all` turns a whole
 * text into a string of words, one per decoded character, so each decoding case compares a single
 * string.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/readable_text.h"

namespace velkoran {
namespace {

// The characters of `text`, one word each: "U+hex/size" for a good one, "?size" for a bad one.
std::string decode_all(std::string_view text, Utf8Malformed malformed = Utf8Malformed::replacement) {
    // Words are joined by single spaces, so an empty text yields an empty string, as the "empty"
    // case expects.
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char c = decode_utf8(text, pos, malformed);
        char word[32];
        if (c.valid) {
            // A good character prints as its code point and width, e.g. the euro sign as
            // "U+20AC/3".
            std::snprintf(word, sizeof word, "U+%04X/%zu", static_cast<unsigned>(c.code_point), c.size_bytes);
        } else {
            // A bad one prints as its width and the value the decoder gave it: FFFD under
            // replacement, or the raw byte under byte_value, e.g. "?1=E1".
            std::snprintf(word, sizeof word, "?%zu=%X", c.size_bytes, static_cast<unsigned>(c.code_point));
        }
        out += out.empty() ? "" : " ";
        out += word;
        // Stepping by `size_bytes` skips a bad subpart whole, so a cut four-byte sequence shows as
        // a single "?3" and the byte after it starts the next word.
        pos += c.size_bytes;
    }
    return out;
}

// A bad subpart runs as far as its bytes could still begin a character. For E2 82 41, the 41
// cannot follow E2 82, so E2 82 becomes one "?2" and 41 decodes as 'A'.
TEST(Utf8Test, DecodesWellFormedTextAndReplacesEachMaximalBadSubpart) {
    const struct {
        const char* name;
        std::string text;
        const char* decoded;
    } cases[] = {
        {"empty", "", ""},
        {"one to four bytes", "aЖ€\xF0\x9F\x98\x80", "U+0061/1 U+0416/2 U+20AC/3 U+1F600/4"},
        {"NUL is a character", std::string(1, '\0'), "U+0000/1"},
        {"edges of each length",
         "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         "U+007F/1 U+0080/2 U+07FF/2 U+0800/3 U+FFFF/3 U+10000/4 U+10FFFF/4"},
        {"U+FFFD itself is good", "\xEF\xBF\xBD", "U+FFFD/3"},
        {"overlong forms: C0 and C1 lead nothing, E0 and F0 refuse their low second bytes",
         "\xC0\xAF\xC1\xBF\xE0\x80\xAF\xF0\x8F\xBF\xBF",
         "?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD"},
        {"surrogates refused, the character below them kept", "\xED\x9F\xBF\xED\xA0\x80\xED\xBF\xBF",
         "U+D7FF/3 ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD"},
        {"past U+10FFFF, and bytes that lead nothing", "\xF4\x90\x80\x80\xF5\x80\xFF\xFE",
         "?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD ?1=FFFD"},
        {"truncated at the end: one replacement for the cut sequence", "a\xF0\x9F\x98", "U+0061/1 ?3=FFFD"},
        {"a lone lead at the end", "\xE2\x82\xAC\xC3", "U+20AC/3 ?1=FFFD"},
        {"broken in the middle: the breaking byte starts the next character", "\xE2\x82\x41\xF0\x9F\xD0\x96",
         "?2=FFFD U+0041/1 ?2=FFFD U+0416/2"},
        {"stray continuation bytes, one each", "a\x80\xBF\x62", "U+0061/1 ?1=FFFD ?1=FFFD U+0062/1"},
    };
    // The case name follows any failure, so the failing row can be found.
    for (const auto& c : cases)
        EXPECT_EQ(decode_all(c.text), c.decoded) << c.name;
}

// Under byte_value, every byte of a bad sequence becomes its own word carrying that byte. F0 9F 98
// gives three words, where replacement gives a single "?3".
TEST(Utf8Test, ByteValuesKeepEveryByteOfBadText) {
    const struct {
        std::string text;
        const char* decoded;
    } cases[] = {
        {"Ж\xFF", "U+0416/2 ?1=FF"},
        {"\xE1\x80!", "?1=E1 ?1=80 U+0021/1"},
        {"\xF0\x9F\x98", "?1=F0 ?1=9F ?1=98"},
        {"\xC0\x81", "?1=C0 ?1=81"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_all(c.text, Utf8Malformed::byte_value), c.decoded) << c.decoded;
}

TEST(Utf8Test, NeverReadsPastTheEndOfTheView) {
    // Each shorter view of the euro sign's three bytes (one byte, then two) must decode as one
    // invalid character covering the whole view. Reading past the view would find the rest of
    // `whole`.
    const std::string whole = "\xE2\x82\xAC";
    for (std::size_t size = 1; size < whole.size(); ++size) {
        const Utf8Char c = decode_utf8(std::string_view(whole).substr(0, size), 0);
        EXPECT_FALSE(c.valid);
        EXPECT_EQ(c.size_bytes, size);
    }
    std::size_t pos = 0;
    // `next_utf8` returns the code point and moves `pos` past it: Ж takes two bytes, so `pos`
    // becomes 2.
    EXPECT_EQ(next_utf8("\xD0\x96z", pos), 0x416u);
    EXPECT_EQ(pos, 2u);
    EXPECT_EQ(decode_utf8("ab", 2).size_bytes, 0u) << "nothing to decode at the end";
}

// A prefix backs up only over a trailing sequence cut short. Stray continuation bytes belong to no
// character, so they are kept or cut like any single byte.
TEST(Utf8Test, APrefixNeverEndsInsideACharacter) {
    const struct {
        std::string_view text;
        std::size_t max_bytes;
        std::string_view prefix;
    } cases[] = {
        {"short", 10, "short"},
        {"exact", 5, "exact"},
        {"ab\xD0\x96", 3, "ab"},  // two-byte letter cut after its lead
        {"ab\xD0\x96", 4, "ab\xD0\x96"},
        {"a\xF0\x9F\x98\x80z", 4, "a"},  // four-byte character cut after three of its bytes
        {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
        {"\xD0\x96", 1, ""},
        {"\x80\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},  // no character to keep whole
        {"abc", 0, ""},
        // Stray continuation bytes before the cut take no whole character with them.
        {"ab\x80\x80\x80", 4, "ab\x80\x80"},
        {"\xD0\x96\x80\x80z", 3, "\xD0\x96\x80"},
        {"a\xE2\x82\x80", 3, "a"},  // three-byte character cut after two of its bytes
        {"a\xE2\x82z", 2, "a"},  // no lone lead byte, whole character or not
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_prefix(c.text, c.max_bytes), c.prefix) << c.text << " to " << c.max_bytes;
}

// Surrogates and values past U+10FFFF encode as U+FFFD's three bytes.
TEST(Utf8Test, EncodesEveryCharacterAndReplacesWhatIsNone) {
    const struct {
        char32_t code_point;
        std::string bytes;
    } cases[] = {
        {0, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // Starting from "x" checks that `append_utf8` appends to the string rather than
        // overwriting it.
        std::string out = "x";
        append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.code_point);
        // `utf8_length` must match the bytes written, including 3 for a replaced value.
        EXPECT_EQ(utf8_length(c.code_point), c.bytes.size())
            << std::hex << static_cast<unsigned>(c.code_point);
    }
    // Every character comes back from its bytes.
    std::string text;
    // Every scalar value must come back from its own encoding, with the same width.
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (!is_unicode_scalar(c)) continue;
        text.clear();
        append_utf8(text, c);
        const Utf8Char back = decode_utf8(text, 0);
        if (!back.valid || back.code_point != c || back.size_bytes != text.size()) {
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
            // Stop at the first mismatch, so one message is reported rather than up to a million.
            break;
        }
    }
}

// Folder names from old discs and archives are shown as the words they are, whatever code page named them;
// UTF-8 and every part of a path that is UTF-8 stay as they are. In a log line a name reads the same, its
// control characters escaped so that the line stays one.
TEST(ReadableText, NamesInOtherCodePagesReadAsTheirWords) {
    const struct {
        const char* name;
        std::string bytes;
        std::string shown;
        // An empty `logged` means the log line matches `shown`, which keeps most rows to three
        // fields.
        std::string logged = {};  // as a log line carries it, when not as shown
    } cases[] = {
        {"UTF-8", "/игры/Бренко 3", "/игры/Бренко 3"},
        {"empty", "", ""},
        {"Windows-1251", "/games/\xC1\xF0\xE5\xED\xEA\xEE", "/games/Бренко"},
        {"Windows-1251 with digits and Ё", "\xA8\xEB\xEA\xE0 2", "Ёлка 2"},
        {"Windows-1251 among Latin letters", "\xC8\xE3\xF0\xE0 demo", "Игра demo"},
        {"Latin-1", "/mnt/Caf\xE9", "/mnt/Café"},
        {"Latin-1, C1 controls unreadable", "Jeu\x85", "Jeu\xEF\xBF\xBD"},
        {"a UTF-8 folder over a Windows-1251 one", "/домой/\xC8\xE3\xF0\xE0/", "/домой/Игра/"},
        {"Windows-1251's undefined byte", "\x98\xC8\xE0", "\xEF\xBF\xBDИа"},
        {"a cut UTF-8 character", "\xD0", "Р"},
        {"a log line: word by word", "game in /g/\xC1\xF0\xE5\xED\xEA\xEE \xE2\x80\x94 not recognized",
         "game in /g/Бренко \xE2\x80\x94 not recognized"},
        {"line breaks", "/g/bad\nname\r", "/g/bad\nname\r", "/g/bad\\nname\\r"},
        {"tab and escape", "a\tb\x1b[2J", "a\tb\x1b[2J", "a\\tb\\x1b[2J"},
        {"Windows-1251 with a line break", "\xC8\xE3\xF0\xE0\n2", "Игра\n2", "Игра\\n2"},
    };
    for (const auto& c : cases) {
        // The trace names the case for both checks below.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readable_text(c.bytes), c.shown);
        // A log line escapes control characters, so "\n" becomes backslash-n and stays on one
        // line. The shown text keeps them as they are.
        EXPECT_EQ(loggable_name(c.bytes), c.logged.empty() ? c.shown : c.logged);
    }
}

}  // namespace
}  // namespace velkoran
