/*
 * Tests json::parse, which returns an optional Value and on failure writes "message at offset N"
 * into an error string when one is given, together with find_member lookup. Cases pin each error
 * message and its byte offset, correctly rounded number reading, escape decoding, document order
 * with duplicate keys, and a depth limit of 64. Larger tests use the support helpers:
 * make_catalog_json builds a catalog document from a size argument, json_text writes a Value back
 * as text, and same_json compares two trees; together they check that large, mutated and random
 * documents are read or refused in one pass and round-trip.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/json_catalog.h"

namespace velkoran::json {
namespace {

using namespace std::string_literals;

std::string nested(int levels, const std::string& inner) {
    // nested(2, "1") gives "[[1]]".
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
}

std::string parse_error(std::string_view text) {
    // If parse failed without writing its error, "untouched" comes back and fails the comparison.
    std::string error = "untouched";
    const std::optional<Value> value = parse(text, &error);
    return value ? "accepted" : error;
}

struct RejectCase {
    std::string text;
    std::string error;
};

TEST(JsonTest, RejectsBadTextWithMessageAndOffset) {
    // Offsets are byte positions from 0. Form feed, vertical tab and a no-break space are not
    // whitespace to the reader, and a zero byte is refused like any other stray byte.
    const std::vector<RejectCase> cases = {
        // Values and trailing data.
        {"", "unexpected character at offset 0"},
        {"  ", "unexpected character at offset 2"},
        {"1 x", "trailing characters at offset 2"},
        {"[1]]", "trailing characters at offset 3"},
        {"{\"a\":1}}", "trailing characters at offset 7"},
        {"truex", "trailing characters at offset 4"},
        {"nul", "invalid literal at offset 0"},
        {"tru", "invalid literal at offset 0"},
        {"nan", "invalid literal at offset 0"},
        {"False", "unexpected character at offset 0"},
        {"'a'", "unexpected character at offset 0"},
        {"\f1", "unexpected character at offset 0"},
        {"\v1", "unexpected character at offset 0"},
        {"\xC2\xA0"
         "1",
         "unexpected character at offset 0"},
        {"\0"s, "unexpected character at offset 0"},
        {"[1]\0"s, "trailing characters at offset 3"},
        // Numbers.
        {"01", "trailing characters at offset 1"},
        {"-01", "trailing characters at offset 2"},
        {"0x10", "trailing characters at offset 1"},
        {"1.",
         "digit expected after '.'"
         " at offset 2"},
        {"1.e5", "digit expected after '.' at offset 2"},
        {"1e", "digit expected in exponent at offset 2"},
        {"1e+", "digit expected in exponent at offset 3"},
        {"1E-x", "digit expected in exponent at offset 3"},
        {"+1", "unexpected character at offset 0"},
        {".5", "unexpected character at offset 0"},
        {"-", "unexpected character at offset 1"},
        {"-a", "unexpected character at offset 1"},
        {"Infinity", "unexpected character at offset 0"},
        {"-Infinity", "unexpected character at offset 1"},
        {"NaN", "unexpected character at offset 0"},
        // Arrays and objects.
        {"[1,]", "unexpected character at offset 3"},
        {"[,1]", "unexpected character at offset 1"},
        {"[1,,2]", "unexpected character at offset 3"},
        {"[1 2]", "expected ',' or ']' at offset 3"},
        {"[1", "expected ',' or ']' at offset 2"},
        {"[", "unexpected character at offset 1"},
        {"{", "expected object key at offset 1"},
        {"{1:2}", "expected object key at offset 1"},
        {"{\"a\":1,}", "expected object key at offset 7"},
        {"{\"a\" 1}", "expected ':' at offset 5"},
        {"{\"a\"", "expected ':' at offset 4"},
        {"{\"a\":}", "unexpected character at offset 5"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at offset 7"},
        {"{\"a\":1", "expected ',' or '}' at offset 6"},
        // Strings: offsets stand just past the last byte the string reader took.
        {"\"abc", "unterminated string at offset 4"},
        {"\"\\", "unterminated string at offset 2"},
        {"\"a\x1F"
         "b\"",
         "control character in string at offset 3"},
        {"\"a\nb\"", "control character in string at offset 3"},
        {"\"a\0b\""s, "control character in string at offset 3"},
        {"\"\\q\"", "invalid escape at offset 3"},
        {"\"\\U00e9\"", "invalid escape at offset 3"},
        {"\"\\x41\"", "invalid escape at offset 3"},
        {"\"\\u12\"", "truncated \\u escape at offset 3"},
        {"\"\\u12G4\"", "invalid \\u escape at offset 6"},
        {"\"\\uDC00\"", "unpaired surrogate at offset 7"},
        {"\"\\uD800xxxxxx\"", "unpaired surrogate at offset 7"},
        {"\"\\uD800\\u0041\"", "unpaired surrogate at offset 13"},
        {"\"\\uD800\\uD800\"", "unpaired surrogate at offset 13"},
        {"\"\\uD800\"", "truncated \\u escape at offset 7"},
        {"\"\\uD800\\uZ000\"", "invalid \\u escape at offset 10"},
        {"{\"\\uDFFF\":1}", "unpaired surrogate at offset 8"},
        // Depth: the top level is 0 and a container at depth 64 must be empty.
        {nested(66, ""), "nesting too deep at offset 65"},
        {nested(65, "1"), "nesting too deep at offset 65"},
        {std::string(64, '[') + "{\"a\":[]}" + std::string(64, ']'), "nesting too deep at offset 69"},
        {std::string(100000, '['), "nesting too deep at offset 65"},
    };
    // For the depth cases: the 66th "[" sits at offset 65 and would open depth 65; in nested(65,
    // "1") the 65th "[" opens depth 64, so the "1" at offset 65 is refused; after 64 brackets the
    // "{" at offset 64 is at depth 64, and its value "[" at offset 69 is refused.
    for (const RejectCase& c : cases) {
        EXPECT_EQ(parse_error(c.text), c.error) << "text: " << testing::PrintToString(c.text);
        EXPECT_FALSE(parse(c.text, nullptr).has_value());  // no error pointer is fine too
    }
}

TEST(JsonTest, ReadsNumbersCorrectlyRounded) {
    const double inf = std::numeric_limits<double>::infinity();
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds to the even one, 2^53.
    // 1e400 overflows to infinity and 1e-400 underflows to zero. The long mantissas check that
    // digits beyond a double's precision still move the exponent: 1 followed by 400 zeros times
    // 1e-300 gives 1e100.
    const std::vector<std::pair<std::string, double>> cases = {
        {"0", 0.0},
        {"7", 7.0},
        {"-12", -12.0},
        {"1.5e3", 1500.0},
        {"1E2", 100.0},
        {"1e+2", 100.0},
        {"25e-1", 2.5},
        {"0.3", 0.3},
        {"123.456", 123.456},
        {"1e-2", 0.01},
        {"2.2250738585072014e-308", 2.2250738585072014e-308},
        {"4.9e-324", 4.9e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"9007199254740993", 9007199254740992.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e123456", inf},
        {"1e-400", 0.0},
        {"0.0000001e-99999999999999999999", 0.0},
        // Mantissas far longer than a double holds.
        {"1" + std::string(400, '0') + ".5e-300", 1e100},
        {"1" + std::string(500, '0') + "e-500", 1.0},
        {"0." + std::string(400, '0') + "1e400", 0.1},
        {"0." + std::string(30, '3'), 0.3333333333333333},
    };
    for (const auto& [text, expected] : cases) {
        std::string error;
        const std::optional<Value> value = parse(text, &error);
        ASSERT_TRUE(value.has_value()) << text << ": " << error;
        EXPECT_EQ(value->kind, Value::Number);
        // Exact comparison, since the reading must be correctly rounded; 0.0 equals -0.0 here, so
        // the sign is checked apart.
        EXPECT_EQ(value->number, expected) << text;
        EXPECT_FALSE(std::signbit(value->number) != std::signbit(expected)) << text;
    }
    const std::optional<Value> negative_zero = parse("-0");
    ASSERT_TRUE(negative_zero.has_value());
    EXPECT_EQ(negative_zero->number, 0.0);
    EXPECT_TRUE(std::signbit(negative_zero->number));
    // A negative number that underflows keeps its sign as negative zero.
    EXPECT_TRUE(std::signbit(parse("-1e-400")->number));
}

TEST(JsonTest, DecodesStringsAndCopiesOtherBytes) {
    // Escapes decode to UTF-8, a surrogate pair combining into one four-byte sequence; raw bytes,
    // valid UTF-8 or not, are copied unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("")", ""},
        {R"("plain text")", "plain text"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u00E9")", "\xC3\xA9\xC3\xA9"},
        {R"("\u0041\u20AC")", "A\xE2\x82\xAC"},
        {R"("\u0000")", "\0"s},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
        {R"("\uFFFF")", "\xEF\xBF\xBF"},
        {"\"Бренко 4\"", "Бренко 4"},
        {"\"\x7F\"", "\x7F"},
        // The reader does not judge UTF-8: invalid sequences are copied as they are.
        {"\"\xFF\"", "\xFF"},
        {"\"\xC3(\"", "\xC3("},
        {"\"\xC0\x80\"", "\xC0\x80"},
        {"\"\xED\xA0\x80\"", "\xED\xA0\x80"},
        {"\"\xF0\x9F\x98\"", "\xF0\x9F\x98"},
    };
    for (const auto& [text, expected] : cases) {
        std::string error;
        const std::optional<Value> value = parse(text, &error);
        ASSERT_TRUE(value.has_value()) << text << ": " << error;
        EXPECT_EQ(value->kind, Value::String);
        EXPECT_EQ(value->string, expected) << testing::PrintToString(text);
    }
}

TEST(JsonTest, BuildsTheTreeInDocumentOrder) {
    std::string error = "untouched";
    // Leading and trailing whitespace, a duplicate key "b" and an empty key.
    const std::optional<Value> doc = parse(
        " \t\r\n{\"b\": [true, false, null, 1, \"x\", {}, []], \"a\": {\"k\": -2}, \"b\": 3, \"\": 4}\n ",
        &error);
    ASSERT_TRUE(doc.has_value());
    // A successful parse leaves the error string alone.
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(doc->kind, Value::Object);
    // Duplicate keys are all kept, in the order written.
    ASSERT_EQ(doc->members.size(), 4u);
    EXPECT_EQ(doc->members[0].first, "b");
    EXPECT_EQ(doc->members[1].first, "a");
    EXPECT_EQ(doc->members[2].first, "b");

    const Value* b = find_member(*doc, "b");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->kind, Value::Array);  // the first of the two "b" members
    ASSERT_EQ(b->array.size(), 7u);
    EXPECT_TRUE(b->array[0].is_bool() && b->array[0].boolean);
    EXPECT_TRUE(b->array[1].is_bool() && !b->array[1].boolean);
    EXPECT_TRUE(b->array[2].is_null());
    EXPECT_TRUE(b->array[3].is_number() && b->array[3].number == 1.0);
    EXPECT_TRUE(b->array[4].is_string() && b->array[4].string == "x");
    EXPECT_TRUE(b->array[5].is_object() && b->array[5].members.empty());
    EXPECT_TRUE(b->array[6].is_array() && b->array[6].array.empty());

    const Value* a = find_member(*doc, "a");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(find_member(*a, "k"), nullptr);
    EXPECT_EQ(find_member(*a, "k")->number, -2.0);
    EXPECT_EQ(find_member(*a, "K"), nullptr);
    // Lookup compares the whole key, so a key with a trailing zero byte does not match "k".
    EXPECT_EQ(find_member(*a, "k\0"s), nullptr);
    ASSERT_NE(find_member(*doc, ""), nullptr);
    // The empty key is an ordinary member name.
    EXPECT_EQ(find_member(*doc, "")->number, 4.0);
    EXPECT_EQ(find_member(b->array[4], "x"), nullptr);  // not an object

    // 64 nested arrays of one element around an empty array at depth 64, the deepest text
    // accepted.
    const std::optional<Value> deepest = parse(nested(65, ""));
    ASSERT_TRUE(deepest.has_value());
    const Value* level = &*deepest;
    // Walks 64 levels down to the empty innermost array.
    for (int i = 1; i < 65; ++i) {
        ASSERT_EQ(level->array.size(), 1u);
        level = &level->array[0];
    }
    EXPECT_TRUE(level->is_array() && level->array.empty());
}

TEST(JsonTest, ReadsACatalogDocument) {
    // The first game is number zero in every generated catalog, whatever its size.
    const std::string text = test::make_catalog_json(64 * 1024);
    std::string error;
    const std::optional<Value> doc = parse(text, &error);
    ASSERT_TRUE(doc.has_value()) << error;
    const Value* games = find_member(*doc, "games");
    ASSERT_NE(games, nullptr);
    ASSERT_TRUE(games->is_array());
    ASSERT_GT(games->array.size(), 100u);
    const Value& first = games->array[0];
    EXPECT_EQ(find_member(first, "id")->string, "brenko-00000");
    EXPECT_EQ(find_member(first, "title")->string, "Бренко 0: Тайна старого замка");
    const Value* cover = find_member(first, "cover");
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(find_member(*cover, "url")->string, "covers/brenko-00000.jpg");
    EXPECT_EQ(find_member(*cover, "size")->number, 20000.0);
    EXPECT_EQ(find_member(*cover, "sha256")->string.size(), 64u);
}

// Enormous documents are read or refused in one pass: no crash, no hang, the refusal names the spot.
// Four megabytes keep the run short and still take a parser that is quadratic in any of them for hours.
TEST(JsonTest, EnormousDocumentsAreReadOrRefusedQuickly) {
    constexpr std::size_t kSize = 4u << 20;
    std::string error;

    const std::string catalog = test::make_catalog_json(kSize);
    const std::optional<Value> doc = parse(catalog, &error);
    ASSERT_TRUE(doc.has_value()) << error;
    // A 4 MiB catalog holds more than 8000 games.
    EXPECT_GT(find_member(*doc, "games")->array.size(), 8000u);

    // A catalog cut short is refused; at these cuts the reader stops at the end of the text.
    const std::string small = test::make_catalog_json(1u << 20);
    // At a third, half and two bytes short of the end, each refusal names an offset equal to the
    // cut length, so the reader ran through all it was given before finding the text incomplete.
    for (const std::size_t length : {small.size() / 3, small.size() / 2, small.size() - 2}) {
        const std::string message = parse_error(small.substr(0, length));
        EXPECT_NE(message, "accepted");
        EXPECT_TRUE(message.ends_with(" at offset " + std::to_string(length))) << message;
    }

    std::string long_string = "\"" + std::string(kSize, 'x') + "\"";
    const std::optional<Value> string_value = parse(long_string);
    ASSERT_TRUE(string_value.has_value());
    EXPECT_EQ(string_value->string.size(), kSize);
    // Dropping the closing quote leaves kSize + 1 bytes, and the refusal points just past the last
    // of them.
    long_string.pop_back();
    EXPECT_EQ(parse_error(long_string), "unterminated string at offset " + std::to_string(kSize + 1));

    // All blanks: the reader skips them and finds no value at the end.
    EXPECT_EQ(parse_error(std::string(kSize, ' ')),
              "unexpected character at offset " + std::to_string(kSize));
    // Refused on reaching the limit, without reading the rest of the brackets.
    EXPECT_EQ(parse_error(std::string(kSize, '[')), "nesting too deep at offset 65");
    // The second "{" is not a key, so the refusal comes at offset 1.
    EXPECT_EQ(parse_error(std::string(kSize, '{')), "expected object key at offset 1");

    // Four million digits are read and still round to the double nearest one third.
    const std::string digits = "0." + std::string(kSize, '3');
    const std::optional<Value> digits_value = parse(digits);
    ASSERT_TRUE(digits_value.has_value());
    EXPECT_EQ(digits_value->number, 0.3333333333333333);

    std::mt19937 rng(99);
    std::string binary(kSize, '\0');
    for (std::size_t i = 0; i + 4 <= binary.size(); i += 4) {
        const std::uint32_t word = rng();
        std::memcpy(&binary[i], &word, 4);
    }
    // Starting with "[" makes the reader go past the first byte into the random content.
    binary[0] = '[';
    EXPECT_FALSE(parse(binary, &error).has_value());
}

// A random tree written out reads back as the same tree.
Value random_value(std::mt19937& rng, int depth) {
    Value value;
    // Kinds 0 to 5 are drawn, and from depth 6 only kinds 0 to 3, so kinds 4 and 5 are never
    // chosen there.
    const int kind = depth >= 6 ? static_cast<int>(rng() % 4) : static_cast<int>(rng() % 6);
    value.kind = kind;
    switch (kind) {
        case Value::Boolean:
            value.boolean = rng() % 2 == 1;
            break;
        case Value::Number: {
            switch (rng() % 4) {
                case 0:
                    // Integers over the whole signed 32-bit range, each exact as a double.
                    value.number = static_cast<double>(static_cast<std::int32_t>(rng()));
                    break;
                case 1:
                    value.number =
                        std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 100);
                    break;
                case 2:
                    // Checks that the sign of zero survives writing and reading.
                    value.number = -0.0;
                    break;
                default:
                    // Tenths are not exact in binary, so the written text must still read back to
                    // the same double.
                    value.number = static_cast<double>(rng() % 1000) / 10.0;
                    break;
            }
            break;
        }
        case Value::String: {
            const std::size_t length = rng() % 12;
            for (std::size_t i = 0; i < length; ++i)
                value.string += static_cast<char>(rng());
            break;
        }
        case Value::Array: {
            const std::size_t count = rng() % 5;
            for (std::size_t i = 0; i < count; ++i)
                value.array.push_back(random_value(rng, depth + 1));
            break;
        }
        case Value::Object: {
            const std::size_t count = rng() % 5;
            for (std::size_t i = 0; i < count; ++i)
                value.members.emplace_back(std::string(1, static_cast<char>('a' + rng() % 3)),
                                           random_value(rng, depth + 1));
            break;
        }
        default:
            break;
    }
    return value;
}

TEST(JsonTest, FuzzedInputsNeverCrashAndReportKnownErrors) {
    // Every message prefix a refusal may carry; anything else fails the test.
    const std::set<std::string> messages = {
        "unexpected character",
        "invalid literal",
        "nesting too deep",
        "unterminated string",
        "control character in string",
        "invalid escape",
        "truncated \\u escape",
        "invalid \\u escape",
        "unpaired surrogate",
        "expected ',' or ']'",
        "expected object key",
        "expected ':'",
        "expected ',' or '}'",
        "digit expected after '.'",
        "digit expected in exponent",
        "trailing characters",
    };
    std::mt19937 rng(424242);
    const std::string seed =
        "[" + test::make_catalog_json(2048) + ", [1.5e3, -0, \"\\ud83d\\ude00\\n\", {\"\": null}]]";
    // JSON syntax bytes, digits, the letters of the literals, and a few control and high bytes.
    const std::string alphabet = "[]{}\",:\\/-+.eE0123456789 \ntrufalsn\x01\x80\xFF";
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Every third round writes a random tree; the text must parse and write back to the same
        // bytes.
        if (round % 3 == 0) {
            text = test::json_text(random_value(rng, 0));
            const std::optional<Value> value = parse(text);
            ASSERT_TRUE(value.has_value()) << text;
            ASSERT_EQ(test::json_text(*value), text);
            continue;
        }
        if (round % 3 == 1) {
            const std::size_t length = rng() % 64;
            for (std::size_t i = 0; i < length; ++i)
                text += (rng() % 3 == 0) ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        } else {
            text = seed;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const std::size_t at = rng() % text.size();
                switch (rng() % 4) {
                    case 0:
                        text[at] = alphabet[rng() % alphabet.size()];
                        break;
                    case 1:
                        text.erase(at, 1 + rng() % 8);
                        break;
                    case 2:
                        text.insert(at, 1, static_cast<char>(rng()));
                        break;
                    default:
                        // Cuts the text at the chosen byte, leaving a document cut short.
                        text.resize(at);
                        break;
                }
                // Keeps the text non-empty, since the next position is taken modulo its size.
                if (text.empty()) text = "x";
            }
        }
        std::string error;
        const std::optional<Value> value = parse(text, &error);
        if (value) {
            ++accepted;
            // error started empty, so this checks that success writes nothing into it.
            EXPECT_TRUE(error.empty());
            // What was accepted writes back to text that reads as the same tree.
            const std::optional<Value> again = parse(test::json_text(*value));
            ASSERT_TRUE(again.has_value());
            // Compared as trees, since the written text may differ from the mutated input.
            ASSERT_TRUE(test::same_json(*again, *value)) << testing::PrintToString(text);
            continue;
        }
        // The last " at offset " is taken, since a message never contains that text but could
        // precede it.
        const std::size_t at = error.rfind(" at offset ");
        ASSERT_NE(at, std::string::npos) << error;
        EXPECT_TRUE(messages.count(error.substr(0, at)) == 1) << error;
        // 11 is the length of " at offset ", so the number starts right after it.
        const unsigned long offset = std::stoul(error.substr(at + 11));
        // An offset may equal the text's size, pointing just past its end.
        EXPECT_LE(offset, text.size()) << error;
    }
    // Counts only the random and mutated rounds, so at least one of them must be accepted.
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace velkoran::json
