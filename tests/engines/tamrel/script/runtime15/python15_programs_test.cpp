// Small Python 1.5 programs that check themselves, run the way a game's scripts run: translated, then
// imported by the script host. Each prints what Python 1.5 printed for it.
#include <gtest/gtest.h>

#include <string>

#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script_check/python_script_compiler.h"
#include "engines/tamrel/translator/script_translator.h"
#include "format_writers/script_folder_writer.h"
#include "support/log_recorder.h"
#include "support/temp_dir.h"

namespace tamrel::script {
namespace {

using velkoran::test::LogRecorder;
using velkoran::test::ScriptEncoding;
using velkoran::test::ScriptFolderWriter;
using velkoran::test::TempDir;

// One self-checking program: its Python 1.5 source, and the exact text Python 1.5 printed,
// compared as a whole with what the script host printed.
struct Program {
    // Passed to SCOPED_TRACE, so a mismatch names the program.
    const char* name;
    const char* source;  // {game} stands for the game folder
    // All output, including the final newline; a print ending in a comma adds none, so 'for i in
    // range(3): print i,' then 'print' gives "0 1 2" and one newline.
    const char* printed;
};

// The expectations pin Python 1.5 rules: 7 / 2 prints 3 and -7 / 2 prints -4 because integer
// division floors, while 7.0 / 2 prints 3.5; comparisons print 1 and 0; str(1 / 3.0) shows
// 0.333333333333 but its repr 0.33333333333333331; a raised string is caught by an except naming
// an equal string; and in Windows-1251 text each Cyrillic letter is one byte, so len('Привет') is
// 6 and ord('Я') is 223.
const Program kPrograms[] = {
    {"string exceptions", R"PY(import sys
Error = "error"
def check(x):
    if x < 0:
        raise Error, x
    return x
try:
    check(-3)
except Error, v:
    print "caught", v
try:
    raise 'Oops', 5
except "Oops", v:
    print "oops", v
try:
    raise 'Plain'
except 'Plain':
    print "plain caught"
try:
    raise 'Bare'
except 'Bare', v:
    print "bare", v
try:
    try:
        raise Error, "inner"
    except ("other", "more"):
        print "wrong"
except (KeyError, Error), v:
    print "outer", v
try:
    raise Error, (1, 2)
except Error, (a, b):
    print "pair", a, b
try:
    raise "Text", "value"
except:
    print sys.exc_type, sys.exc_value, sys.exc_info()[0] == "Text"
try:
    {}["key"]
except KeyError, e:
    print "missing", e
)PY",
     "caught -3\noops 5\nplain caught\nbare None\nouter inner\npair 1 2\nText value 1\nmissing key\n"},

    {"classes raised as exceptions", R"PY(import sys
class GameError:
    def __init__(self, msg="?"):
        self.msg = msg
class LevelError(GameError):
    pass
try:
    raise GameError("boom")
except GameError, e:
    print 1, e.msg
try:
    raise LevelError, "lvl"
except GameError, e:
    print 2, e.__class__.__name__, e.msg
try:
    raise LevelError
except LevelError, e:
    print 3, e.msg
e = LevelError("x")
try:
    raise e
except GameError, caught:
    print 4, caught is e
class Plain: pass
try:
    raise Plain
except (Plain, GameError):
    print 5, "plain"
try:
    raise GameError, "info"
except:
    print 6, sys.exc_type.__name__, sys.exc_value.msg
class MyError(Exception): pass
try:
    raise MyError, "std"
except MyError, e:
    print 7, e
try:
    raise ValueError, "v"
except (KeyError, ValueError), e:
    print 8, e
try:
    try:
        raise LevelError("deep")
    except Plain:
        print "wrong"
except GameError, e:
    print 9, e.msg
)PY",
     "1 boom\n2 LevelError lvl\n3 ?\n4 1\n5 plain\n6 GameError info\n7 std\n8 v\n9 deep\n"},

    {"division", R"PY(w = 7
h = 2
print w / h, -w / h, w % h, 7 / -2
print float(w) / h, w / float(h)
print (h - 10.0) / 4
dist = 10.0
speed = 4
print dist / speed, dist / speed * 2
print 7 / 2, 7.0 / 2, 7 / 2.0, 2 ** 3 / 3
x = 9
x /= 2
y = 9.0
y /= 2
print x, y
pos = [100, 50.0]
print pos[0] / 3, pos[1] / 4, (pos[0] + pos[1]) / 4
def half(n): return n / 2
print half(5), half(5.0), map(half, [3, 3.0])
print 1 / 3.0
)PY",
     "3 -4 1 -4\n3.5 3.5\n-2.0\n2.5 5.0\n3 3.5 3.5 2\n4 4.5\n33 12.5 37.5\n2 2.5 [1, 1.5]\n0.333333333333\n"},

    {"lists from dictionaries and sequence builtins", R"PY(d = {'b': 2, 'a': 1, 'c': 3}
k = d.keys()
k.sort()
print k
print len(d.items()), d.items()[0][0] in k, d.values()[0] in [1, 2, 3]
for key in d.keys():
    if key != 'a':
        del d[key]
print d
v = {'x': 10}.values()
v.append(5)
print v
print map(lambda x: x * 2, [1, 2, 3])[0], len(filter(lambda x: x > 1, [1, 2, 3]))
r = range(3)
r.append(9)
print r, range(1, 10, 4)
print map(None, [1, 2], [3]), map(lambda a, b: a + b, [1, 2], [3, 4])
print filter(None, [0, 1, '', 'a']), filter(lambda c: c != 'b', 'abcb'), filter(None, (0, 2))
print reduce(lambda a, b: a + b, [1, 2, 3], 10), reduce(max, [3, 9, 2])
class Bag:
    def __init__(self):
        self.names = ['x']
    def keys(self):
        return self.names
    def items(self):
        return (1, 2)
b = Bag()
b.keys().append('y')
print b.names, b.items() + (3,)
import os
print type(os.environ.keys())
)PY",
     "['a', 'b', 'c']\n3 1 1\n{'a': 1}\n[10, 5]\n2 2\n[0, 1, 2, 9] [1, 5, 9]\n[(1, 3), (2, None)] [4, 6]\n"
     "[1, 'a'] ac (2,)\n16 9\n['x', 'y'] (1, 2, 3)\n<type 'list'>\n"},

    {"order of values of any type", R"PY(l = [3, 1, 2]
l.sort(lambda a, b: cmp(b, a))
print l
m = [3, 'a', None, 2.5, [1], (1,), {}]
m.sort()
print m
print cmp(1, 2), cmp('b', 'a'), cmp(None, 0), cmp([1, 2], [1, 3]), cmp(1, 1.0), cmp((1, 'a'), (1, 2))
class V:
    def __init__(self, n):
        self.n = n
    def __cmp__(self, other):
        return cmp(self.n, other.n)
    def __repr__(self):
        return 'V(%d)' % self.n
vs = [V(3), V(1), V(2)]
vs.sort()
print vs, vs.index(V(2)), V(2) in vs
print V(1) == V(1), V(1) < V(2), V(3) > V(2), V(1) != V(1)
print max(vs), min([4, None, 2]), max('b', 1)
print None < 0, 'a' > 1, [] > 'z', None == 0
x = None
if x > 0:
    print "wrong"
n = 5
print 0 <= n < 10, 0 < n < 3, -1 < None
mixed = [(2, 'b'), (1, None), (2, 1)]
mixed.sort()
print mixed
)PY",
     "[3, 2, 1]\n[None, {}, 2.5, 3, [1], 'a', (1,)]\n-1 1 -1 -1 0 1\n[V(1), V(2), V(3)] 1 1\n1 1 1 0\n"
     "V(3) None b\n1 1 0 0\n1 0 0\n[(1, None), (2, 1), (2, 'b')]\n"},

    {"numbers", R"PY(import sys
print round(2.5), round(-2.5), round(0.125, 2), round(7), round(1234.5, -2)
print sys.maxint, -sys.maxint - 1, long(7) == 7
print 1 / 3.0, `1 / 3.0`, `0.1`, str(0.5), str(1.0), `10.0`
print oct(8), hex(255), oct(0), hex(-1), divmod(7, 2), abs(-3)
print coerce(1, 2.5), apply(max, (1, 5)), apply(lambda a, b=2: a + b, (1,), {'b': 5})
print 2.0 * 3, 10 / 4.0, 1.5 + 1, 3 * 1.1
)PY",
     "3.0 -3.0 0.13 7.0 1200.0\n2147483647 -2147483648 1\n"
     "0.333333333333 0.33333333333333331 0.10000000000000001 0.5 1.0 10.0\n"
     "010 0xff 0 0xffffffff (3, 1) 3\n(1.0, 2.5) 5 6\n6.0 2.5 2.5 3.3\n"},

    {"has_key", R"PY(class Registry:
    def __init__(self):
        self.data = {}
    def has_key(self, k):
        return self.data.has_key(k)
    def add(self, k):
        self.data[k] = 1
r = Registry()
r.add('x')
print r.has_key('x'), r.has_key('y')
d = {'a': 1}
f = d.has_key
print f('a'), f('b')
g = r.has_key
print g('x'), filter(d.has_key, ['a', 'b', 'a'])
if not d.has_key('z'): print "no z"
)PY",
     "1 0\n1 0\n1 ['a', 'a']\nno z\n"},

    {"global after use", R"PY(count = 0
def bump():
    print count,
    global count
    count = count + 1
def twice():
    "Bumps twice."
    bump(); bump()
    if count > 100:
        global count
        count = 0
twice()
bump()
print count, twice.__doc__
)PY",
     "0 1 2 3 Bumps twice.\n"},

    {"Windows-1251 text", R"PY(import string
s = 'Я'
print ord(s), ord('а'), chr(200) == 'И', len('Привет'), chr(ord('Б') + 1)
print '\xc8\xe3\xf0\xe0' == 'Игра', '\337' == 'Я', '\x41\102'
print 'ё' < 'а', 'Ё' < 'А', 'я' > 'Я', cmp('ё', 'а')
l = ['б', 'а', 'ё']
l.sort()
print l[0] == 'ё', l[2] == 'б', max(l) == 'б'
print string.upper('abc Жук'), map(ord, 'Ёё')
name = 'Жук'
print eval(`name`) == name, `'a\n'`
f = open('{game}/data.txt', 'wb')
f.write('Привет' + chr(255) + '\n')
f.close()
data = open('{game}/data.txt', 'rb').read()
print len(data), data[:6] == 'Привет', ord(data[0]), ord(data[6])
)PY",
     "223 224 1 6 В\n1 1 AB\n1 1 1 -1\n1 1 1\nABC Жук [168, 184]\n1 'a\\012'\n8 1 207 255\n"},

    {"printing", R"PY(for i in range(3):
    print i,
print
print "a", "b",
print "c"
print "x\n", "y"
print [1, 'two', 3.5, None, (1,)], {'k': 'v'}, (1, 2), ()
x = 1 < 2
print 1 < 2, 1 == 2, x, str(x), `x`
print type(1), type('a'), type([]), type({}), type(None), type(1.5)
print str([1.5, 'a']), str(12), `"it's"`
)PY",
     "0 1 2\na b c\nx\ny\n[1, 'two', 3.5, None, (1,)] {'k': 'v'} (1, 2) ()\n1 0 1 1 1\n"
     "<type 'int'> <type 'string'> <type 'list'> <type 'dictionary'> <type 'None'> <type 'float'>\n"
     "[1.5, 'a'] 12 \"it's\"\n"},

    {"special methods", R"PY(class Flag:
    def __init__(self, on):
        self.on = on
    def __nonzero__(self):
        return self.on
class Vec:
    def __init__(self, x):
        self.x = x
    def __div__(self, n):
        return Vec(self.x / n)
    def __rdiv__(self, n):
        return n / self.x
class Seq:
    def __init__(self):
        self.items = [0, 1, 2, 3, 4]
    def __len__(self):
        return len(self.items)
    def __getitem__(self, i):
        return self.items[i]
    def __getslice__(self, i, j):
        return ('slice', i, j)
class SubSeq(Seq):
    pass
if Flag(0): print "yes"
else: print "no"
if Flag(1): print "yes"
print not Flag(0), len(filter(None, [Flag(0), Flag(1)]))
print (Vec(7) / 2).x, (Vec(7.0) / 2).x, 10 / Vec(4)
s = SubSeq()
print s[1], s[1:3], s[:2], s[-2:], s[2:], len(s)
)PY",
     "no\nyes\n1 1\n3 3.5 2\n1 ('slice', 1, 3) ('slice', 0, 2) ('slice', 3, 2147483647) ('slice', 2, "
     "2147483647) 5\n"},

    {"what except Exception catches", R"PY(import sys
Error = "Error"
class Classic:
    pass
def attempt(kind):
    try:
        try:
            if kind == 1: raise Error, "s"
            if kind == 2: raise Classic()
            if kind == 3: raise ValueError, "v"
            if kind == 4: raise KeyError("k")
        except Exception, e:
            return "Exception " + str(e)
    except:
        return "bare " + str(sys.exc_type == Error or sys.exc_type == Classic)
    return "none"
for k in range(5):
    print k, attempt(k)
try:
    raise Error, "again"
except Error:
    try:
        raise
    except Error, v:
        print "re-raised", v
)PY",
     "0 none\n1 bare 1\n2 bare 1\n3 Exception v\n4 Exception k\nre-raised again\n"},

    {"formatting", R"PY(x = 1 / 3.0
print "%s|%d|%.2f|%5s" % (x, 2.5, x, 1 < 2)
print "%s and %s" % ([0.5, 'a'], {'k': 2})
print "value: %s" % 0.1, "%s%%" % 50
print str(x), str(2 > 1), "x=" + str(7 / 2.0), `7 / 2.0`
print 0.1 + 0.2, 1e16, 2.0 / 3, -1.5, 100.0
fmt = "%s/%s %d"
f = 7.5
n = 4
msgs = {'w': 'weight %s'}
print fmt % (x, 1 < 2, f), fmt % (f, f % n, n % 3), f % n % 2, n % f, msgs['w'] % (1 / 3.0)
)PY",
     "0.333333333333|2|0.33|    1\n[0.5, 'a'] and {'k': 2}\nvalue: 0.1 50%\n0.333333333333 1 x=3.5 3.5\n"
     "0.3 1e+16 0.666666666667 -1.5 100.0\n0.333333333333/1 7 7.5/3.5 1 1.5 4.0 weight 0.333333333333\n"},

    {"types", R"PY(import types
class C: pass
c = C()
print type(c) == types.InstanceType, type(1) == types.InstanceType, isinstance(c, types.InstanceType)
print type(c) in (types.InstanceType,), type(C) == types.ClassType, type('') == types.StringType
print types.InstanceType, type(c) != types.InstanceType, type([]) is types.ListType
from types import *
print type(1) == IntType, isinstance(c, InstanceType), type(c) == ClassType, type('') is StringType
)PY",
     "1 0 1\n1 1 1\n<type 'instance'> 0 1\n1 1 0 1\n"},

    {"code made at run time", R"PY(x = 7
print eval('x / 2'), eval('x / 2.0'), eval("d.has_key(1)", {'d': {1: 2}})
exec 'y = x / 2'
print y
exec 'print "from exec", x, `x`'
d = {}
exec 'def half(a): return a / 2\n' in d
print d['half'](5)
print eval(compile('[x / 2, 1 < "a"]', '<text>', 'eval'))
)PY",
     "3 3.5 1\n3\nfrom exec 7 7\n2\n[3, 1]\n"},

    {"modules and files", R"PY(import time, operator
t = time.clock()
print t >= 0, time.clock() >= t
print operator.div(7, 2), operator.div(7.0, 2), reduce(operator.div, [100, 3, 2]), operator.isCallable(len)
f = open('{game}/level.py', 'w')
f.write('x = 7 / 2\nprint "level", x, `x`\n')
f.close()
execfile('{game}/level.py')
print x
def load():
    d = {}
    execfile('{game}/level.py', d)
    return d['x']
print load()
)PY",
     "1 1\n3 3.5 16 1\nlevel 3 3\n3\nlevel 3 3\n3\n"},

    {"an inventory", R"PY(import string
class Item:
    def __init__(self, name, weight):
        self.name = name
        self.weight = weight
    def __cmp__(self, other):
        return cmp(self.weight, other.weight) or cmp(self.name, other.name)
    def __repr__(self):
        return self.name
inventory = {}
for name, weight in [('меч', 5), ('щит', 5), ('яблоко', 1), ('ёлка', 9)]:
    inventory[name] = Item(name, weight)
names = inventory.keys()
names.sort()
print string.join(names, ',')
items = inventory.values()
items.sort()
print items
total = reduce(lambda a, b: a + b, map(lambda i: i.weight, items))
print total, total / len(items), total / float(len(items))
heavy = filter(lambda i: i.weight > 4, items)
print len(heavy), heavy[0].name
if inventory.has_key('меч') and not inventory.has_key('лук'):
    print 'ok'
)PY",
     "ёлка,меч,щит,яблоко\n[яблоко, меч, щит, ёлка]\n20 5 5.0\n3 меч\nok\n"},
};

// Runs a program the way a game's scripts run: the source becomes the game's init module, the game
// folder is translated, and a host imports init. The returned text is either the program's output
// or a description of the step that failed.
class Python15ProgramsTest : public ::testing::Test {
  protected:
    // What the program printed, or what went wrong on the way.
    std::string run(const Program& program) {
        // Every program of the test is written at this same path under dir_.
        const ScriptFolderWriter game(dir_.path() / "game");
        const std::string folder = game.game_dir().string();
        std::string source = program.source;
        // Replaces each {game}, 6 characters long, with the folder path, resuming the search at
        // the inserted path; with folder F, open('{game}/data.txt', 'wb') becomes
        // open('F/data.txt', 'wb'), so files the programs write or execfile stay inside the
        // temporary directory.
        for (std::size_t at = source.find("{game}"); at != std::string::npos; at = source.find("{game}", at))
            source.replace(at, 6, folder);
        // Stored in Windows-1251, one byte per Cyrillic letter, which the ord, len and sort
        // results of the Windows-1251 program and the inventory depend on.
        game.write_init(source, ScriptEncoding::cp1251);
        PythonScriptCompiler compiler;
        // Translates the whole game folder with the compiler handed to sync; a report that is not
        // ok, or that counts any failed file, ends the run here.
        const ScriptTranslator::SyncReport report =
            ScriptTranslator::sync(game.game_dir(), {}, true, &compiler);
        // Failures come back as text instead of assertions, so EXPECT_EQ shows the reason in place
        // of the output and the loop goes on to the next program; the first file's message is
        // appended when the report lists files.
        if (!report.ok || report.failed != 0)
            return "translation failed: " + report.error +
                   (report.files.empty() ? "" : report.files[0].message);
        // A host local to this run, started on the translated scripts in the game's ScriptsPy3
        // folder.
        PythonScriptHost host;
        if (!host.init((game.game_dir() / "ScriptsPy3").string(), false)) return "no host";
        // If importing init fails, the output printed before the failure is kept, then a marker
        // and all that log_ recorded, so the mismatch shows how far the program got and why it
        // stopped.
        if (!host.load_module("init")) return host.output() + "<import failed>\n" + log_.dump();
        // A program that ran through yields its captured output alone.
        return host.output();
    }

    // Holds the game folder for the fixture's lifetime.
    TempDir dir_{"velkoran-programs15"};
    // Records log messages from the fixture's construction on; they are read only when an import
    // fails.
    LogRecorder log_;
};

// All programs run in one test; EXPECT_EQ is non-fatal and run turns failures into text, so every
// program is checked and each mismatch is reported on its own.
TEST_F(Python15ProgramsTest, PrintWhatPython15Printed) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        // The comparison is exact: an extra space or a missing newline fails it.
        EXPECT_EQ(run(program), program.printed);
    }
}

}  // namespace
}  // namespace tamrel::script
