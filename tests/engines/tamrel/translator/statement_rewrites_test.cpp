/*
 * Tests the statement rewrites that turn Python 1.5 lines into Python 3: tuple parameters, `except
 * E, e`, `raise E, a`, the print statement and an unused `import types`. The whole-text passes get
 * their text through split_text, change the SourceLine vector in place, and are read back with
 * join_text. The per-line rewrites go through expect_cases, where each case names its input, its
 * expected output and the notes it must add. Every table mixes lines that must change with
 * look-alikes that must stay as they are, so a rewrite that fires too eagerly fails as well.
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

// Runs only the tuple-parameter pass. When no notes are asked for, they go to a local Diagnostics
// that is thrown away, so cases that ignore notes need not supply one.
std::string unpacked(std::string_view source, Diagnostics* notes = nullptr) {
    std::vector<SourceLine> lines = split_text(source);
    Diagnostics local;
    T::unpack_tuple_parameters(lines, notes != nullptr ? *notes : local);
    // join_text ends every line with a newline, which is why each expected text below ends in "\n"
    // even when its source does not.
    return join_text(lines);
}

TEST(StatementRewritesTest, TupleParametersAreUnpackedAtTheTopOfTheBody) {
    // Temporaries are numbered per def and start again at __t0 for each def, as g and h show. A
    // nested tuple takes one temporary, a default tuple is no parameter, and a def continued over
    // lines is left alone. The unpacking takes the indentation of the first body statement, past
    // blank and comment lines (eight spaces in the fifth case). With no body it takes the def's
    // indentation plus four.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"def f(self, (x, y), z=1):\n    return x",
         "def f(self, __t0, z=1):\n    (x, y) = __t0\n    return x\n"},
        {"def g((a, b), (c, d)):\n  pass\ndef h((e, f)):\n  pass",
         "def g(__t0, __t1):\n  (a, b) = __t0\n  (c, d) = __t1\n  pass\ndef h(__t0):\n  (e, f) = __t0\n  "
         "pass\n"},
        {"def f(((a, b), c)):\n    pass", "def f(__t0):\n    ((a, b), c) = __t0\n    pass\n"},
        {"def f(a=(1, 2)):\n    pass", "def f(a=(1, 2)):\n    pass\n"},
        {"def f((a, b)):\n\n        # first the comment\n    pass",
         "def f(__t0):\n        (a, b) = __t0\n\n        # first the comment\n    pass\n"},
        {"class A:\n    def f(self, (a, b)):", "class A:\n    def f(self, __t0):\n        (a, b) = __t0\n"},
        {"def f(  (a,b)  ,c ): # note\n  pass", "def f(__t0, c): # note\n  (a,b) = __t0\n  pass\n"},
        {"def f((a, b),\n      c):\n    pass", "def f((a, b),\n      c):\n    pass\n"},
        {"define((a, b))", "define((a, b))\n"},
        {"def f(s='(x)', (a, b)):\n pass", "def f(s='(x)', __t0):\n (a, b) = __t0\n pass\n"},
    };
    // Streams the source on failure, so a failing case is named.
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(unpacked(source), expected) << source;

    Diagnostics notes;
    // Two tuple parameters in one def still give a single note.
    unpacked("def g((a, b), (c, d)):\n  pass", &notes);
    EXPECT_EQ(notes, Diagnostics{"tuple-параметры развёрнуты"});
}

// Unpacking lines placed after a body on the def line would not compile; the body moves below them.
TEST(StatementRewritesTest, OneLineDefGetsItsBodyAfterTheUnpacking) {
    // The moved body is indented four past the def, so "  def" gets six spaces. A comment alone
    // after the colon stays on the def line.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"def pair((a, b)): return a + b\nx = 1",
         "def pair(__t0):\n    (a, b) = __t0\n    return a + b\nx = 1\n"},
        {"  def f(s, (a, b)) :print s, a; return 'x' # c",
         "  def f(s, __t0) :\n      (a, b) = __t0\n      print s, a; return 'x' # c\n"},
        {"def f((a, b)):   # only a comment\n    pass",
         "def f(__t0):   # only a comment\n    (a, b) = __t0\n    pass\n"},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(unpacked(source), expected) << source;
}

// A default value belongs to the temporary parameter, not to the unpacking.
TEST(StatementRewritesTest, TupleParameterDefaultStaysOnTheParameter) {
    // The default moves with the parameter to __t0, while the unpacking line has none.
    EXPECT_EQ(unpacked("def Enter(name, (x, y)=(0, 0)):\n    pass"),
              "def Enter(name, __t0=(0, 0)):\n    (x, y) = __t0\n    pass\n");
}

TEST(StatementRewritesTest, ExceptCommaBecomesAs) {
    const std::string note = "except E,e -> except E as e";
    // Only a line whose first word is exactly `except` and that ends in a colon is rewritten.
    // "except E, e" without a colon and "exceptional, ..." stay. A backslash continuation keeps
    // its line break after `as`.
    expect_cases(
        T::rewrite_except,
        {
            {"except IOError, e:", "except IOError as e:", {note}},
            {"    except (KeyError, IndexError), err:", "    except (KeyError, IndexError) as err:", {note}},
            {"except E,e:", "except E as e:", {note}},
            {"except E, e: x = {1: 2}", "except E as e: x = {1: 2}", {note}},
            {"except:", "except:", {}},
            {"except (A, B):", "except (A, B):", {}},
            {"except E, e", "except E, e", {}},
            {"exceptional, x = 1, 2", "exceptional, x = 1, 2", {}},
            {"except E, \\\n       e:", "except E as \\\n       e:", {note}},
        });
}

// A builtin exception class with a value becomes a call; anything else raised may be a string or a class of
// no exception base, as Python 1.5 allowed, and goes through the runtime's _py15_raise.
TEST(StatementRewritesTest, RaiseWithArgumentsBecomesCall) {
    const std::string two = "raise E,a -> raise E(a)";
    const std::string traceback = "raise E,a,tb -> raise E(a).with_traceback(tb)";
    const std::string run = "raise E,a -> raise _py15_raise(E, a) (строки и классы без базы Py1.5)";
    // Builtin classes become calls. A parenthesised tuple, or an empty one, becomes the argument
    // list, while a lone group such as (a), or a tuple followed by more text, is passed whole.
    // Every other raise, even a bare `raise E` or `raise self.Error(a, b)`, goes through
    // _py15_raise. Each rewritten statement after `;` adds its own note.
    expect_cases(T::rewrite_raise,
                 {
                     {"raise ValueError, 'bad value'", "raise ValueError('bad value')", {two}},
                     // The traceback stays; a tuple of values was the argument list.
                     {"    raise IOError, a, tb", "    raise IOError(a).with_traceback(tb)", {traceback}},
                     {"raise KeyError, (a, b)", "raise KeyError(a, b)", {two}},
                     {"raise KeyError, ()", "raise KeyError()", {two}},
                     {"raise KeyError, (a)", "raise KeyError((a))", {two}},
                     {"raise KeyError, (a, b) + c", "raise KeyError((a, b) + c)", {two}},
                     {"if x: raise KeyError, v; raise TypeError, w",
                      "if x: raise KeyError(v); raise TypeError(w)",
                      {two, two}},
                     {"raise ValueError, \\\n      'long'", "raise ValueError(\\\n      'long')", {two}},
                     {"raise IndexError, (\n  a, b)", "raise IndexError(\n  a, b)", {two}},
                     {"raise\tValueError ,a", "raise ValueError(a)", {two}},
                     {"raise ValueError", "raise ValueError", {}},
                     {"raise ValueError(a, b)", "raise ValueError(a, b)", {}},
                     {"raise", "raise", {}},
                     {"raise(E, a)", "raise(E, a)", {}},
                     {"raised = 1, 2", "raised = 1, 2", {}},
                     // Strings, and names that may hold one; the runtime takes the value as it is.
                     {"    raise E, a, tb", "    raise _py15_raise(E, a).with_traceback(tb)", {run}},
                     {"raise E, (a, b)", "raise _py15_raise(E, (a, b))", {run}},
                     {"else: raise E, v", "else: raise _py15_raise(E, v)", {run}},
                     {"raise 'Oops', x", "raise _py15_raise('Oops', x)", {run}},
                     {"raise E", "raise _py15_raise(E)", {run}},
                     {"raise self.Error(a, b)", "raise _py15_raise(self.Error(a, b))", {run}},
                     {"raise \"Failed\"", "raise _py15_raise(\"Failed\")", {run}},
                 });
}

TEST(StatementRewritesTest, PrintStatementBecomesCall) {
    const std::string note = "print stmt -> print()";
    // "print (x)" is already a call and stays, but "print (a, b)" prints a tuple and is wrapped. A
    // trailing comma becomes end=' ', and `>>f` becomes file=f, placed last. Spaces after a bare
    // print are kept after the new parentheses.
    expect_cases(T::rewrite_print,
                 {
                     {"print 'total:', n", "print('total:', n)", {note}},
                     // A trailing comma kept the line open for the next print.
                     {"    print x,", "    print(x, end=' ')", {note}},
                     {"print", "print()", {note}},
                     {"print   ", "print()   ", {note}},
                     {"print \"a %d\" % (n) # c", "print(\"a %d\" % (n)) # c", {note}},
                     {"print >>f, x", "print(x, file=f)", {note}},
                     {"print >> sys.stderr, a, b,", "print(a, b, end=' ', file=sys.stderr)", {note}},
                     {"print >>f", "print(file=f)", {note}},
                     {"print(x)", "print(x)", {}},
                     {"print (x)", "print (x)", {}},
                     // A parenthesised tuple was printed as a tuple; a group before more text was no call.
                     {"print (a, b)", "print((a, b))", {note}},
                     {"print (x), y", "print((x), y)", {note}},
                     {"print (a) + b", "print((a) + b)", {note}},
                     {"printer = 1", "printer = 1", {}},
                     {"if x: print y", "if x: print(y)", {note}},
                     {"print; print 't'", "print(); print('t')", {note, note}},
                     {"while 1: print x; y = {1: 2}", "while 1: print(x); y = {1: 2}", {note}},
                     {"print 'a', \\\n    'b'", "print('a', \\\n    'b')", {note}},
                     {"print \"\"\"one\ntwo\"\"\" % x", "print(\"\"\"one\ntwo\"\"\" % x)", {note}},
                     {"prin", "prin", {}},
                 });
}

TEST(StatementRewritesTest, TypesImportGoesOnceNothingUsesIt) {
    // The import goes only while no `types.` is used outside strings and no longer name such as
    // mytypes contains it. `from types import *` stays. Dropped from a list, the other names stay,
    // and "  import  types ,os # c" loses the space before its comment. A line of only that import
    // is removed along with its comment. The source's final newline leaves an empty last line, so
    // "import os, types, string\n" ends in "\n\n".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"import types\nx = 1", "x = 1\n"},
        {"import os, types, string\n", "import os, string\n\n"},
        {"  import  types ,os # c", "  import os# c\n"},
        {"import types\nt = types.FunctionType", "import types\nt = types.FunctionType\n"},
        {"import os, types\nif x:\n    f(types.X)", "import os, types\nif x:\n    f(types.X)\n"},
        {"import types\nt = mytypes.X + 'types.X'", "t = mytypes.X + 'types.X'\n"},
        {"from types import *", "from types import *\n"},
        {"import typeset", "import typeset\n"},
        {"import types # why", ""},
    };
    for (const auto& [source, expected] : cases) {
        std::vector<SourceLine> lines = split_text(source);
        // Unlike the tuple pass, this one takes no Diagnostics.
        T::drop_types_import(lines);
        EXPECT_EQ(join_text(lines), expected) << source;
    }
}

}  // namespace
}  // namespace tamrel::test
