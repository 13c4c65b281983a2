/*
 * Tests ScriptTranslator's single-line rewrites, which turn Python 1.5 expressions into Python 3
 * code. Each test hands a rewrite function and a table to expect_cases; each row holds input code,
 * expected output and the expected Diagnostics notes. Every table includes lines that must stay
 * unchanged, and those with quotes or # show that text inside string literals and comments is left
 * alone. Where the right result depends on values known only when the script runs, the rewrite
 * inserts a call to a _py15_-prefixed helper instead of choosing at translation time.
 */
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
    // The receiver is taken back from the dot over a name, call, subscript or parenthesised group.
    // The single argument becomes the left side of in, and chained calls nest:
    // d.has_key(a).has_key(b) gives (b in (a in d)). A space before the dot, a bare or longer
    // name, an unclosed call, a string or an assignment target leave the line as it was.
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
                     {"s = 'd.has_key(k)'", "s = 'd.has_key(k)'", {}},
                     {"self.has_key = f", "self.has_key = f", {}},
                 });
}

// The method taken as a value is a bound method at run time: a dictionary's membership test, or the has_key
// of any other object.
TEST(ExpressionRewritesTest, HasKeyTakenAsAValueIsLookedUpWhenItRuns) {
    const std::string note = "d.has_key -> _py15_has_key(d)";
    // Without a call after it, has_key becomes a _py15_has_key call on its receiver. A dot with no
    // receiver stays.
    expect_cases(
        T::rewrite_has_key,
        {
            {"f = d.has_key", "f = _py15_has_key(d)", {note}},
            {"x = filter(self.seen.has_key, names)", "x = filter(_py15_has_key(self.seen), names)", {note}},
            {"g = obj.get()[0].has_key\t# later", "g = _py15_has_key(obj.get()[0])\t# later", {note}},
            {"if d.has_key == e.has_key: pass",
             "if _py15_has_key(d) == _py15_has_key(e): pass",
             {note, note}},
            {"f = .has_key", "f = .has_key", {}},
        });
}

TEST(ExpressionRewritesTest, TypeConstantsBecomeTypeCalls) {
    // Each constant becomes type() of a literal of that type. The types prefix may follow a dot,
    // as in x.types.IntType, but mytypes, ListTypes and FunctionType are left.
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
    // Backticks pair left to right without nesting. In `f(x, `y`)` the first pair encloses f(x,
    // and gives repr(f(x, ), y stays bare, and the empty last pair gives repr(). An unpaired
    // backtick stays.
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
    // A third argument becomes the ** part. A lambda or an or-expression as the function is
    // parenthesised, and nested or repeated calls are all rewritten. A trailing comma, a single
    // argument, an unclosed call, a bare name and longer names stay.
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
    // 0 means not a number, 1 an integer form (decimal, leading-zero, hex, octal, binary, L or j
    // suffix), 2 a float with a dot or exponent. 0x1e is 1 because e is a hex digit there.
    const std::pair<std::string_view, int> cases[] = {
        {"", 0},     {"x", 0},   {"_1", 0},  {".", 0},    {".x", 0},  {".5", 2}, {"0x10", 1},
        {"0XfE", 1}, {"0b1", 1}, {"0o7", 1}, {"0O7", 1},  {"1.5", 2}, {"2.", 2}, {"1e3", 2},
        {"1E3", 2},  {"12", 1},  {"0", 1},   {"0777", 1}, {"12L", 1}, {"1j", 1}, {"0x1e", 1},
    };
    for (const auto& [text, kind] : cases)
        EXPECT_EQ(T::classify_number(text), kind) << text;
}

// Python 1.5 floored only when both operands were integers: a float literal keeps the slash, two integer
// literals get the floor division, and everything else asks the divisor at run time.
TEST(ExpressionRewritesTest, DivisionIsDecidedByTheOperands) {
    const std::string floor = "'/' -> '//' (целочисленное деление Py1.5)";
    const std::string kept = "'/' сохранён (float-литерал в операнде)";
    const std::string run = "'/' -> '/ _py15_divisor()' (деление Py1.5 по типам операндов)";
    // A float literal on either side keeps the slash, two integer literals give //, and anything
    // else wraps the divisor. In x * 2 / 3 the left operand is the product, not 2, so the result
    // is decided when the script runs. In x - -2 / 3 the left operand is -2, because / binds
    // tighter than -, so both operands are integer literals and // results. The divisor takes a
    // whole power or postfix chain, and each divisor in a row is wrapped.
    expect_cases(T::rewrite_division,
                 {
                     {"a = b / 2", "a = b / _py15_divisor(2)", {run}},
                     {"x /= 2", "x /= _py15_divisor(2)", {run}},
                     {"x/=2.0", "x/=2.0", {kept}},
                     {"a / b", "a / _py15_divisor(b)", {run}},
                     {"7 / 2.0", "7 / 2.0", {kept}},
                     {"1.5/y", "1.5/y", {kept}},
                     {"y / -3.0", "y / -3.0", {kept}},
                     {"y / - 3e2", "y / - 3e2", {kept}},
                     {"x / .5", "x / .5", {kept}},
                     {"t = 1e3/x", "t = 1e3/x", {kept}},
                     {"2./x", "2./x", {kept}},
                     {"(a+b)/2", "(a+b)/_py15_divisor(2)", {run}},
                     {"f(a)/2", "f(a)/_py15_divisor(2)", {run}},
                     {"0x10/2", "0x10//2", {floor}},
                     {"0o777/8", "0o777//8", {floor}},
                     {"-7 / 2", "-7 // 2", {floor}},
                     {"a // b", "a // b", {}},
                     {"a / b + c / 2.0", "a / _py15_divisor(b) + c / 2.0", {kept, run}},
                     {"c / 2.0 + a / b", "c / 2.0 + a / _py15_divisor(b)", {kept, run}},
                     {"s = 'a/b' # x/y", "s = 'a/b' # x/y", {}},
                     {"'a' / 2", "'a' / _py15_divisor(2)", {run}},
                     // The divisor is one factor; a product before a literal makes it
                     // no literal operand.
                     {"x * 2 / 3", "x * 2 / _py15_divisor(3)", {run}},
                     {"x * -2 / 3", "x * -2 / _py15_divisor(3)", {run}},
                     {"x - -2 / 3", "x - -2 // 3", {floor}},
                     {"a / -b.c(d)[e] ** 2 * f", "a / _py15_divisor(-b.c(d)[e] ** 2) * f", {run}},
                     {"a / b / c", "a / _py15_divisor(b) / _py15_divisor(c)", {run}},
                     {"a / (b / c)", "a / _py15_divisor((b / _py15_divisor(c)))", {run}},
                     {"f(a / 2, b)", "f(a / _py15_divisor(2), b)", {run}},
                     {"a / 2 ** n", "a / _py15_divisor(2 ** n)", {run}},
                     {"a / (b", "a // (b", {floor}},
                 });
}

// Python 1.5 ordered values of any two types; the right operand of an ordering decides how.
TEST(ExpressionRewritesTest, OrderingComparisonsWrapTheirRightOperand) {
    const std::string note = "'<' '>' -> '_py15_compared()' (порядок Py1.5 для любых типов)";
    // The right operand runs until the next comparison, boolean operator, comma or closing
    // bracket, and each ordering in a chain wraps its own. == and shifts are not wrapped, a chain
    // that goes on with in leaves the line untouched, and a line with several wraps still has a
    // single note.
    expect_cases(T::rewrite_comparisons,
                 {
                     {"if a < b:", "if a < _py15_compared(b):", {note}},
                     {"x = a<=b+1", "x = a<=_py15_compared(b+1)", {note}},
                     {"if 0 <= x < 10:", "if 0 <= _py15_compared(x) < _py15_compared(10):", {note}},
                     {"if not x > f(y)[0] and z:", "if not x > _py15_compared(f(y)[0]) and z:", {note}},
                     {"a < -b ** 2 * c % d", "a < _py15_compared(-b ** 2 * c % d)", {note}},
                     {"a >= b == c", "a >= _py15_compared(b) == c", {note}},
                     {"f(a < b, c > d)", "f(a < _py15_compared(b), c > _py15_compared(d))", {note}},
                     {"l = lambda x: x > 1", "l = lambda x: x > _py15_compared(1)", {note}},
                     {"if a < b or\\\n   c > d: pass",
                      "if a < _py15_compared(b) or\\\n   c > _py15_compared(d): pass",
                      {note}},
                     {"x = a < 'b' 'c'", "x = a < _py15_compared('b' 'c')", {note}},
                     {"x = a < (b < c)", "x = a < _py15_compared((b < _py15_compared(c)))", {note}},
                     // Shifts, strings, a chain going on with in, and an unclosed operand stay.
                     {"x = a << 2 >> 1; x <<= 1; x >>= 2", "x = a << 2 >> 1; x <<= 1; x >>= 2", {}},
                     {"s = '<' # a > b", "s = '<' # a > b", {}},
                     {"if a < b in c: pass", "if a < b in c: pass", {}},
                     {"x = a < (b", "x = a < (b", {}},
                     {"x = a <", "x = a <", {}},
                 });
}

// Python 1.5's keys(), items() and values() were lists a script could sort and change, and sort() took a
// comparison function.
TEST(ExpressionRewritesTest, ListMethodsGiveListsAndSortTakesAComparison) {
    const std::string list = "d.keys() -> _py15_list(d.keys()) (список, как в Py1.5)";
    const std::string sort = "l.sort(f) -> _py15_sort(l, f)";
    // keys, items and values are wrapped only with empty parentheses, which may hold spaces. sort
    // with no argument or one positional argument becomes _py15_sort. Arguments to keys, a keyword
    // sort, a def, a missing receiver or a missing call leave the code as it was.
    expect_cases(T::rewrite_list_methods,
                 {
                     {"k = d.keys()", "k = _py15_list(d.keys())", {list}},
                     {"for k, v in self.map.items():", "for k, v in _py15_list(self.map.items()):", {list}},
                     {"x = d.values()[0] + f(x).keys ( )[1]",
                      "x = _py15_list(d.values())[0] + _py15_list(f(x).keys())[1]",
                      {list, list}},
                     {"l.sort()", "_py15_sort(l)", {sort}},
                     {"self.items.sort(cmp)", "_py15_sort(self.items, cmp)", {sort}},
                     {"l.sort(lambda a, b: cmp(a.keys(), b))",
                      "_py15_sort(l, lambda a, b: cmp(_py15_list(a.keys()), b))",
                      {list, sort}},
                     // A method of the game's own with arguments, a later Python's sort and no receiver stay.
                     {"x = d.keys(1)", "x = d.keys(1)", {}},
                     {"l.sort(key=f)", "l.sort(key=f)", {}},
                     {"def keys(self):", "def keys(self):", {}},
                     {"x = .keys()", "x = .keys()", {}},
                     {"x = d.keys", "x = d.keys", {}},
                 });
}

// Only a string literal formats with %; its values show as Python 1.5 showed them.
TEST(ExpressionRewritesTest, StringFormattingWrapsItsValues) {
    const std::string note = "'...' % x -> '...' % _py15_formatted(x) (вид значений Py1.5)";
    expect_cases(
        T::rewrite_formatting,
        {
            {"s = 'a %s' % x", "s = 'a %s' % _py15_formatted(x)", {note}},
            {"print \"%d:%s\" % (a, b / 2), c", "print \"%d:%s\" % _py15_formatted((a, b / 2)), c", {note}},
            {"s = '%s' % f(x)[0] + 'y'", "s = '%s' % _py15_formatted(f(x)[0]) + 'y'", {note}},
            {"s = '%s' % ('%d' % n)", "s = '%s' % _py15_formatted(('%d' % _py15_formatted(n)))", {note}},
            {"n = a % 2; s %= x; m = 10 % n; k = a % -2.5; t = fmt % 'x'",
             "n = a % 2; s %= x; m = 10 % n; k = a % -2.5; t = fmt % 'x'",
             {}},
            {"s = '%s' % (x", "s = '%s' % (x", {}},
        });
    // Anything else on the left may be a format held in a name, or a number.
    const std::string maybe = "a % x -> a % _py15_percent(x) (формат или остаток: решает запуск)";
    // A non-literal left side wraps the right operand in _py15_percent. A numeric right operand,
    // as in c % 2, stays as it is.
    expect_cases(
        T::rewrite_formatting,
        {
            {"t = fmt % x", "t = fmt % _py15_percent(x)", {maybe}},
            {"t = self.msgs[k] % (a, b) + c % 2",
             "t = self.msgs[k] % _py15_percent((a, b)) + c % 2",
             {maybe}},
            {"t = ('%s' % x) % y", "t = ('%s' % _py15_formatted(x)) % _py15_percent(y)", {note, maybe}},
            {"i = n % -f(x) ** 2", "i = n % _py15_percent(-f(x) ** 2)", {maybe}},
        });
}

TEST(ExpressionRewritesTest, SysNamesGoneFromPython3AreReplaced) {
    // Only sys itself is matched, so mysys and os.sys stay, and maxsize is left since Python 3
    // still has it. exc_type and exc_value become indexes into _py15_exc_info().
    expect_cases(
        T::rewrite_sys_names,
        {
            {"n = -sys.maxint - 1", "n = -2147483647 - 1", {"sys.maxint -> 2147483647"}},
            {"print sys.exc_type, sys.exc_value",
             "print _py15_exc_info()[0], _py15_exc_info()[1]",
             {"sys.exc_type -> _py15_exc_info()[0]", "sys.exc_value -> _py15_exc_info()[1]"}},
            {"t, v, tb = sys.exc_info()", "t, v, tb = _py15_exc_info()", {"sys.exc_info -> _py15_exc_info"}},
            {"x = mysys.maxint + os.sys.maxint + sys.maxsize",
             "x = mysys.maxint + os.sys.maxint + sys.maxsize",
             {}},
        });
}

}  // namespace
}  // namespace tamrel::test
