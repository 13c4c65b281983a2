/*
 * Checks how a ScriptValue is built and named. str turns any input into UTF-8, putting U+FFFD
 * where bytes do not decode, while bytes keeps its input unchanged. Each kind reports the
 * interpreter's type name, or the type set on a value marked not exact. dict counts pairs, and
 * Args reads by index, giving None past its end.
 */
#include "engines/tamrel/script/channel/script_value.h"

#include <gtest/gtest.h>

#include <string>

namespace tamrel::script::channel::value_test {
namespace {

// A text crosses as UTF-8 or not at all: what is not UTF-8 becomes U+FFFD, and the rest stays.
TEST(ScriptValueTest, AStrIsUtf8WhateverItWasMadeFrom) {
    struct Case {
        std::string made_from;
        std::string text;
    };
    // Expected results per input: a stray byte or a cut lead byte each becomes one U+FFFD, and the
    // three-byte sequence becomes three, one per byte, with the bytes around them kept.
    const Case cases[] = {
        {"", ""},
        {"ёж", "ёж"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xD0", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made_from);
        const ScriptValue value = ScriptValue::str(c.made_from);
        EXPECT_EQ(value.text, c.text);
        // Every input, valid or not, gives a value of exact kind Str.
        EXPECT_TRUE(value.is_exact(ScriptValue::Kind::Str));
    }
    EXPECT_EQ(ScriptValue::bytes("\xFF").text, "\xFF") << "bytes are bytes";
    // Counts code points, not bytes: "ёж!" is 5 bytes, since each Cyrillic letter takes 2 in
    // UTF-8, but 3 code points.
    EXPECT_EQ(code_point_count("ёж!"), 3u);
}

TEST(ScriptValueTest, TypeNamesAreTheInterpretersOrTheSubclasss) {
    ScriptValue subclass = ScriptValue::list({});
    subclass.exact = false;
    subclass.type = "Items";
    // A value marked not exact reports the type stored on it rather than its kind's name.
    const std::pair<ScriptValue, const char*> cases[] = {
        {ScriptValue::none(), "NoneType"},
        {ScriptValue::boolean(true), "bool"},
        {ScriptValue::integer(1), "int"},
        {ScriptValue::real(1), "float"},
        {ScriptValue::str("x"), "str"},
        {ScriptValue::bytes("x"), "bytes"},
        {ScriptValue::list({}), "list"},
        {ScriptValue::tuple({}), "tuple"},
        {ScriptValue::dict({}), "dict"},
        {ScriptValue::object(1, "Scene", false), "Scene"},
        {subclass, "Items"},
    };
    for (const auto& [value, name] : cases) {
        EXPECT_EQ(value.type_name(), name);
    }
    // A dict built from two values, a key and its value, holds one pair.
    EXPECT_EQ(ScriptValue::dict({ScriptValue::integer(1), ScriptValue::none()}).pair_count(), 1u);
    const Args args({ScriptValue::integer(1)});
    EXPECT_EQ(args[0], ScriptValue::integer(1));
    // An index past the end yields None rather than failing, so args[5] of a one-value Args
    // compares equal to none().
    EXPECT_EQ(args[5], ScriptValue::none()) << "None past the end";
}

}  // namespace
}  // namespace tamrel::script::channel::value_test
