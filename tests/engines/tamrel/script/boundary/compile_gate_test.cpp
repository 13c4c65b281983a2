#include "engines/tamrel/script/boundary/compile_gate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamrel::script::boundary {
namespace {

// Where the interpreter finds a coding comment, and where it finds none (each case as Python 3.11
// compiles those bytes).
TEST(CompileGateTest, ReadsTheCodingCommentAsPythonDoes) {
    struct Case {
        const char* text;
        std::optional<std::string> coding;
    };
    const Case cases[] = {
        {"#coding:foo", "foo"},  // the last line has its end whether written or not
        {"#coding:foo\nx = 1\n", "foo"},
        {"\n#coding:foo\n", "foo"},
        {"#!/usr/bin/python\n# -*- coding: foo -*-\n", "foo"},
        {"  # a comment\n#coding=foo\n", "foo"},
        {"\t \f\n#coding:foo\n", "foo"},
        {"\r\n#coding:foo\n", "foo"},
        {"#coding=foo\r\n", "foo"},
        {"#coding:\tfoo.bar-1_x\n", "foo.bar-1_x"},
        {"# vim: set fileencoding=foo :\n", "foo"},
        {"# coding coding: foo\n", "foo"},  // not the first "coding": the first one followed by ':' or '='
        {"#codingcoding:foo\n", "foo"},
        {"#coding: \n#coding:foo\n", "foo"},
        {"\f#coding:foo\n", "foo"},
        {"# coding: UTF_8-sig\n", "utf-8"},
        {"# coding: Latin_1\n", "iso-8859-1"},
        {"# coding: ISO-8859-1-Windows-3.0\n", "iso-8859-1"},
        {"\xEF\xBB\xBFx = 1\n", "utf-8"},
        {"\xEF\xBB\xBF# coding: foo\n", "utf-8"},  // the interpreter refuses that one itself
        {"x = 1 # coding: foo\n", std::nullopt},
        {"\\\n#coding:foo\n", std::nullopt},
        {"#x\n#y\n#coding:foo\n", std::nullopt},
        {"\n\n#coding:foo\n", std::nullopt},
        {"#codin\n", std::nullopt},
        {"#coding foo\n", std::nullopt},
        {"#coding:\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompileGate::declared_coding(c.text), c.coding);
    }
}

}  // namespace
}  // namespace tamrel::script::boundary
