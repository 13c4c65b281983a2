#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "engines/tamrel/translator/script_translator.h"
#include "translator_test_util.h"

namespace tamrel::test {
namespace {

using T = ScriptTranslator;

TEST(ExpressionRewritesTest, HasKeyBecomesIn) {
    const std::string note = "has_key -> in";
    expect_cases(T::rewrite_has_key,
                 {
                     {"if d.has_key(k):", "if (k in d):", {note}},
                     {"if not self.cache.has_key(name):", "if not (name in self.cache):", {note}},
                     {"x = obj.get()[0].has_key(f(a, b))", "x = (f(a, b) in obj.get()[0])", {note}},
                     {"d.has_key('name') # has_key", "('name' in d) # has_key", {note}},
                     {"d.has_key (k)", "(k in d)", {note}},
                     {"a.has_key(x) and b.has_key( y )", "(x in a) and (y in b)", {note, note}},
                     {"d.has_key(a).has_key(b)", "(b in (a in d))", {note, note}},
                     {"x = (d).has_key(k)", "x = (k in (d))", {note}},
                     {"f(a)[1].has_key(k)", "(k in f(a)[1])", {note}},
                     {"x = y) + z.has_key(k)", "x = y) + (k in z)", {note}},
                     {"x = a)].has_key(k)", "(k in x = a)])", {note}},
                     // Not rewritten.
                     {"d .has_key(k)", "d .has_key(k)", {}},
                     {"has_key(k)", "has_key(k)", {}},
                     {"d.has_keys(k)", "d.has_keys(k)", {}},
                     {"d.has_key(k,", "d.has_key(k,", {}},
                     {"d.has_key", "d.has_key", {}},
                     {"s = 'd.has_key(k)'", "s = 'd.has_key(k)'", {}},
                 });
}

TEST(ExpressionRewritesTest, TypeConstantsBecomeTypeCalls) {
    expect_cases(
        T::rewrite_types_constants,
        {
            {"if type(x) == types.ListType:", "if type(x) == type([]):", {"types.ListType -> type([])"}},
            {"t = types.StringType", "t = type(\"\")", {"types.StringType -> type(\"\")"}},
            {"t = (types.IntType, types.DictType, types.TupleType, types.FloatType)",
             "t = (type(0), type({}), type(()), type(0.0))",
             {"types.IntType -> type(0)", "types.DictType -> type({})", "types.TupleType -> type(())",
              "types.FloatType -> type(0.0)"}},
            {"x.types.IntType", "x.type(0)", {"types.IntType -> type(0)"}},
            {"mytypes.ListType + types.ListTypes + types.FunctionType",
             "mytypes.ListType + types.ListTypes + types.FunctionType",
             {}},
        });
    // The quotes written for StringType are code, not a literal marker.
    SourceLine line = split_one("t = types.StringType");
    Diagnostics notes;
    T::rewrite_types_constants(line, notes);
    EXPECT_EQ(line.code, "t = type(\"\")");
    EXPECT_TRUE(line.literals.empty());
}

TEST(ExpressionRewritesTest, BackticksBecomeRepr) {
    const std::string note = "`x` -> repr(x)";
    expect_cases(T::rewrite_backticks, {
                                           {"s = `a` + `b`", "s = repr(a) + repr(b)", {note, note}},
                                           {"s = ``", "s = repr()", {note}},
                                           {"s = `f(x, `y`)`", "s = repr(f(x, )yrepr())", {note, note}},
                                           {"s = `a` + `b", "s = repr(a) + `b", {note}},
                                           {"s = '`a`' # `b`", "s = '`a`' # `b`", {}},
                                       });
}

TEST(ExpressionRewritesTest, ApplyBecomesUnpackedCall) {
    const std::string note = "apply(f,a) -> f(*a)";
    expect_cases(T::rewrite_apply,
                 {
                     {"r = apply(self.f, (a, b))", "r = self.f(*(a, b))", {note}},
                     {"apply (f , args )", "f(*args)", {note}},
                     // A method or a def named apply is not the built-in.
                     {"obj.apply(f, a)", "obj.apply(f, a)", {}},
                     {"def apply(self, x):", "def apply(self, x):", {}},
                     {"apply(f, apply(g, x))", "f(*g(*x))", {note, note}},
                     {"apply(f, x); apply(g, y)", "f(*x); g(*y)", {note, note}},
                     {"apply(f, args, kw)", "f(*args, **kw)", {"apply(f,a,k) -> f(*a, **k)"}},
                     {"apply(lambda x: x, args)", "(lambda x: x)(*args)", {note}},
                     {"apply(a or b, args)", "(a or b)(*args)", {note}},
                     {"apply(f, a,)", "apply(f, a,)", {}},
                     {"apply(f)", "apply(f)", {}},
                     {"reapply(f, a) + apply_all(f, a)", "reapply(f, a) + apply_all(f, a)", {}},
                     {"apply(f, (a", "apply(f, (a", {}},
                     {"x = apply", "x = apply", {}},
                     {"apply('f', 'a')", "'f'(*'a')", {note}},
                 });
}

TEST(ExpressionRewritesTest, ClassifiesNumbers) {
    const std::pair<std::string_view, int> cases[] = {
        {"", 0},     {"x", 0},   {"_1", 0},  {".", 0},    {".x", 0},  {".5", 2}, {"0x10", 1},
        {"0XfE", 1}, {"0b1", 1}, {"0o7", 1}, {"0O7", 1},  {"1.5", 2}, {"2.", 2}, {"1e3", 2},
        {"1E3", 2},  {"12", 1},  {"0", 1},   {"0777", 1}, {"12L", 1}, {"1j", 1}, {"0x1e", 1},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(T::classify_number(text), kind) << text;
}

TEST(ExpressionRewritesTest, DivisionBecomesFloorUnlessAFloatLiteralStandsBeside) {
    const std::string floor = "'/' -> '//' (целочисленное деление Py1.5)";
    const std::string kept = "'/' сохранён (float-литерал в операнде)";
    expect_cases(T::rewrite_division, {
                                          {"a = b / 2", "a = b // 2", {floor}},
                                          {"x /= 2", "x //= 2", {floor}},
                                          {"x/=2.0", "x/=2.0", {kept}},
                                          {"a / b", "a // b", {floor}},
                                          {"7 / 2.0", "7 / 2.0", {kept}},
                                          {"1.5/y", "1.5/y", {kept}},
                                          {"y / -3.0", "y / -3.0", {kept}},
                                          {"y / - 3e2", "y / - 3e2", {kept}},
                                          {"x / .5", "x / .5", {kept}},
                                          {"t = 1e3/x", "t = 1e3/x", {kept}},
                                          {"2./x", "2./x", {kept}},
                                          {"(a+b)/2", "(a+b)//2", {floor}},
                                          {"f(a)/2", "f(a)//2", {floor}},
                                          {"0x10/2", "0x10//2", {floor}},
                                          {"0o777/8", "0o777//8", {floor}},
                                          {"a // b", "a // b", {}},
                                          {"a / b + c / 2.0", "a // b + c / 2.0", {floor, kept}},
                                          {"c / 2.0 + a / b", "c / 2.0 + a // b", {floor, kept}},
                                          {"s = 'a/b' # x/y", "s = 'a/b' # x/y", {}},
                                          {"'a' / 2", "'a' // 2", {floor}},
                                      });
}

}  // namespace
}  // namespace tamrel::test
