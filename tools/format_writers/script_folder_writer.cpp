#include "format_writers/script_folder_writer.h"

#include <fstream>
#include <system_error>

#include "format_writers/writer_failure.h"
#include "platform/utf8.h"

namespace velkoran::test {

namespace {

char cp1251_byte(char32_t cp) {
    if (cp < 0x80) return static_cast<char>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<char>(0xC0 + (cp - 0x0410));
    switch (cp) {
        case 0x0401:  // Ё
            return static_cast<char>(0xA8);
        case 0x0451:  // ё
            return static_cast<char>(0xB8);
        case 0x00AB:  // «
            return static_cast<char>(0xAB);
        case 0x00BB:  // »
            return static_cast<char>(0xBB);
        case 0x2014:  // —
            return static_cast<char>(0x97);
        case 0x2116:  // №
            return static_cast<char>(0xB9);
        default:
            return '?';
    }
}

void write_file(const std::filesystem::path& target, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) writer_failure("cannot write " + target.string());
}

std::string replace_tabs(std::string text) {
    std::string::size_type pos = 0;
    while ((pos = text.find("<TAB>", pos)) != std::string::npos)
        text.replace(pos, 5, "\t");
    return text;
}

// The entry script: imports, the path set-up the games did, the two entry points.
constexpr std::string_view kInit = R"PY(# Сцена: начало игры
import sys, types, whrandom
sys.path.append('Scripts')
import engine
import rooms, dialogs, util

Version = 0x10000L
Flags = {}

def Init():
    global Flags
    if not Flags.has_key('started'):
        Flags['started'] = 1
    print "Init:", `Flags`, len(Flags) / 2
    if type(Flags) <> types.DictType:
        raise 'InitError', "flags"

def Start():
    try:
        apply(rooms.Enter, ('hall', 0))
    except KeyError, e:
        print 'нет комнаты', e
    engine.SetTimer(1, whrandom.randint(10, 100))
)PY";

// Windows-1251 with CRLF ends, indented with tabs and spaces mixed as the old editors left them.
constexpr std::string_view kRooms = R"PY(# -*- coding: cp1251 -*-
# Комнаты замка
import engine, types

Doors = 0755
Mask = 0777L

class Room:
    def __init__(self, name, (x, y)):
<TAB>self.name = name
<TAB>self.pos = (x, y)
<TAB>if self.name <> '':
<TAB>    print 'Комната:', self.name
    def Describe(self):
        return "Это %s — «%s»" % (self.name, `self.pos`)

def Enter(name, (x, y)=(0, 0)):
<TAB>room = Room(name, (x, y))
<TAB>if type(name) == types.StringType:
<TAB>    engine.LoadScene(name)
<TAB>return room

def Split((a, b), c):
    return a / c, b / 2.0
)PY";

// UTF-8 with a byte-order mark.
constexpr std::string_view kDialogs = R"PY(# -*- coding: utf-8 -*-
import types
Lines = {}

def Say(who, text, *args):
    if not Lines.has_key(who):
        Lines[who] = []
    Lines[who].append(text)
    print who + ':', text,
    print

def Ask(question):
    try:
        answer = Lines[question]
    except (KeyError, IndexError), err:
        raise 'DialogError', question
    return answer

def Count():
    total = 0
    for i in xrange(len(Lines)):
        total = total + i / 3
    return total

if 0:
    import types
)PY";

// Plain UTF-8: one-line defs with tuple parameters, escapes, literal joins, an emptied block.
constexpr std::string_view kUtil = R"PY(import whrandom, string
import sys

def pair((a, b)): return a + b
def swap((a, b), (c, d)):
    # swap the two pairs
    return (c, d), (a, b)

Pattern = r'\d+\.\d+'
Path = 'C:\data\rooms\new'
Title = 'Замок ' "Лорда"
Help = """Справка:\d
  клик — идти"""

def Pick(items):
    if items:
        return items[whrandom.randint(0, len(items) - 1)]
    "nothing to pick"
    "from an empty list"

def Cube(n):
    return n * n * n / 1

def Upper(s):
    return string.upper(s)

def Check(count):
    if count < 0: raise ValueError, "bad count: %d" % \
                        count
    exec "Total = %d" % count in globals()
    print >>sys.stderr, "checked", count,

if len(sys.argv) > 5:
    sys.path.insert(0, 'lib')

Big = 123456789012L + 0x7fffffffL
Small = 1e-05
print >>sys.stderr, "util loaded"
)PY";

constexpr std::string_view kEngineStub = R"PY(# stub of the engine module for editors
def SetTimer(n, t): pass
def LoadScene(name): pass
)PY";

// Blocks of Python 1.5 code as the games' and other programs of the time were written; NN becomes a
// number that keeps names apart, <TAB> a tab. Each is valid for Python 1.5 and, but the last, for a
// Python 2 parser too.
constexpr std::string_view kRealBlocks[] = {
    R"PY(class Room_NN:
    """Комната NN.
        Описание в две строки."""
    def __init__(self, name, (x, y)=(0, 0)):
        self.name = name
        self.pos = (x, y)
        self.items = {}
    def Enter(self, hero):
        if not self.items.has_key(hero.name):
            self.items[hero.name] = []
        print "Вход:", self.name, `self.pos`
        return len(self.items) / 2

)PY",
    R"PY(def check_NN(value, limit=10):
    if value > limit:
        raise ValueError, \
              "значение %d больше %d" % (value, limit)
    if value < 0:
        raise RangeError, (value,
                           limit)
    print "check", value, \
          limit,
    print """Отчёт NN:
  значение = %d""" % value

)PY",
    R"PY(def load_NN(path):
    try:
        f = open(path)
    except IOError, (errno, strerror):
        print "ошибка", errno, strerror
        return None
    except (KeyError, IndexError), e: print e
    try: data = f.read()
    finally: f.close()
    return data

)PY",
    R"PY(Error_NN = 'Error_NN'
def fail_NN(x):
    if x: raise Error_NN, x
    else: raise Error_NN

)PY",
    R"PY(def run_NN(code, env={}):
    exec code in env
    exec "result_NN = 1"
    add = lambda (a, b): a + b
    return apply(add, ((1, 2),)) + apply(lambda x, y: x * y, (2, 3))

)PY",
    R"PY(def show_NN(d):
    keys = d.keys()
    keys.sort()
    for k in keys:
        if d.has_key(k) and d[k] <> None: print `k` + ":", `d[k]`
    return `1, 2`

)PY",
    R"PY(MASK_NN = 0777
MODE_NN = 0644
def size_NN(n, total):
    half = n / 2
    ratio = total / 3.0
    big = 1000000000000L + n
    return half, ratio, big

)PY",
    R"PY(def join_NN(items, sep=' '):
    if type(items) == types.StringType: return items
    if type(items) in (types.ListType, types.TupleType):
        return string.join(map(str, items), sep)
    return `items`

)PY",
    R"PY(MESSAGES_NN = {
    'start': "Начало игры "   # first part
             "NN",
    'end': 'Конец', # last
    }

)PY",
    R"PY(def loop_NN(n):
    i = 0
    while i < n:
        i = i + 1
        if i % 2: print i,; continue
        print

)PY",
    R"PY(def pick_NN(seq):
    global Last_NN
    for i in xrange(len(seq)):
        if whrandom.random() < 0.5: Last_NN = seq[i]; return seq[i]
    return None

)PY",
    R"PY(def path_NN(name):
    "Путь к файлу NN."
    base = 'C:\games\data'
    return base + '\\' + name + "\
.dat"

)PY",
    R"PY(def log_NN(*args):
    print >>sys.stderr, "log NN:",
    for a in args: sys.stderr.write(str(a)); sys.stderr.write(' ')
    print >>sys.stderr

)PY",
};

// Habits of some authors of the time, each in only some modules: tabs mixed with spaces, Windows paths
// with escapes Python 3 reads otherwise, names Python 3 reserves (the last is no Python 2 either).
constexpr std::string_view kHabitBlocks[] = {
    R"PY(class Room_NN:
    """Комната NN.
<TAB>Описание в две строки."""
    def __init__(self, name, (x, y)=(0, 0)):
<TAB>self.name = name
<TAB>self.pos = (x, y)
<TAB>self.items = {}
    def Enter(self, hero):
<TAB>if not self.items.has_key(hero.name):
<TAB>    self.items[hero.name] = []
<TAB>print "Вход:", self.name, `self.pos`
<TAB>return len(self.items) / 2

)PY",
    R"PY(def path_NN(name):
    "Путь к файлу NN."
    base = 'C:\users\data\x4'
    return base + '\\' + name + "\
.dat"

)PY",
    R"PY(def cmp_NN(a, as=None):
    with = a
    if as is None: as = with
    return as == with

)PY",
};

// The head of a module, and the truth values some modules defined before Python 2.2 had them.
constexpr std::string_view kRealHead = R"PY(import sys, string, types, whrandom

)PY";
constexpr std::string_view kTruthHead = R"PY(try:
    True
except NameError:
    True = 1
    False = 0

)PY";

}  // namespace

std::string to_cp1251(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
        out.push_back(cp1251_byte(velkoran::next_utf8(utf8, i)));
    return out;
}

std::string encode_script(std::string_view utf8_text, ScriptEncoding encoding, LineEnding ending) {
    std::string text;
    if (ending == LineEnding::crlf) {
        text.reserve(utf8_text.size() + utf8_text.size() / 16);
        for (char c : utf8_text) {
            if (c == '\n') text.push_back('\r');
            text.push_back(c);
        }
    } else {
        text.assign(utf8_text);
    }
    switch (encoding) {
        case ScriptEncoding::utf8:
            return text;
        case ScriptEncoding::utf8_bom:
            return "\xEF\xBB\xBF" + text;
        case ScriptEncoding::cp1251:
            return to_cp1251(text);
    }
    return text;
}

std::filesystem::path ScriptFolderWriter::write_init(std::string_view text, ScriptEncoding encoding,
                                                     LineEnding ending) const {
    return write_raw("init.py", encode_script(text, encoding, ending));
}

std::filesystem::path ScriptFolderWriter::write_module(std::string_view file_name, std::string_view text,
                                                       ScriptEncoding encoding, LineEnding ending) const {
    return write_raw("Scripts/" + std::string(file_name), encode_script(text, encoding, ending));
}

std::filesystem::path ScriptFolderWriter::write_raw(std::string_view relative, std::string_view bytes) const {
    const std::filesystem::path target = game_dir_ / relative;
    write_file(target, bytes);
    return target;
}

std::vector<SampleScript> python15_sample_scripts() {
    return {
        {"init.py", std::string(kInit), ScriptEncoding::utf8, LineEnding::lf},
        {"rooms.py", replace_tabs(std::string(kRooms)), ScriptEncoding::cp1251, LineEnding::crlf},
        {"dialogs.py", std::string(kDialogs), ScriptEncoding::utf8_bom, LineEnding::crlf},
        {"util.py", std::string(kUtil), ScriptEncoding::utf8, LineEnding::lf},
        {"Engine.py", std::string(kEngineStub), ScriptEncoding::utf8, LineEnding::lf},
    };
}

std::vector<std::filesystem::path> write_sample_game(const ScriptFolderWriter& writer) {
    std::vector<std::filesystem::path> written;
    for (const SampleScript& script : python15_sample_scripts()) {
        if (script.file_name == "init.py") {
            written.push_back(writer.write_init(script.text, script.encoding, script.ending));
        } else {
            written.push_back(
                writer.write_module(script.file_name, script.text, script.encoding, script.ending));
        }
    }
    return written;
}

namespace {

// Modules of the real file set's blocks; `lines_of` draws each module's length in lines from the
// generator it is handed.
template <class LinesOf>
std::vector<SampleScript> blocks_file_set(std::size_t module_count, std::uint32_t seed, LinesOf lines_of) {
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&state](std::uint32_t bound) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % bound;
    };
    std::vector<SampleScript> files;
    std::size_t counter = 0;
    for (std::size_t m = 0; m < module_count; ++m) {
        SampleScript script;
        script.file_name = "module_" + std::to_string(m) + ".py";
        const std::size_t target_lines = lines_of(next);
        if (next(4) == 0) script.text = "# -*- coding: cp1251 -*-\n";
        script.text += kRealHead;
        if (next(4) == 0) script.text += kTruthHead;
        const bool habits[] = {next(3) == 0, next(4) == 0, next(10) == 0};
        std::size_t lines = 0;
        while (lines < target_lines) {
            std::string block(kRealBlocks[next(std::size(kRealBlocks))]);
            const std::size_t habit = next(8 * std::size(kHabitBlocks));
            if (habit < std::size(kHabitBlocks) && habits[habit]) block = kHabitBlocks[habit];
            const std::string name = std::to_string(counter++);
            for (std::size_t pos = block.find("NN"); pos != std::string::npos; pos = block.find("NN", pos))
                block.replace(pos, 2, name);
            for (char c : block)
                lines += c == '\n' ? 1 : 0;
            script.text += block;
        }
        script.text = replace_tabs(std::move(script.text));
        const std::uint32_t kind = next(8);
        script.encoding = kind < 3    ? ScriptEncoding::cp1251
                          : kind == 3 ? ScriptEncoding::utf8_bom
                                      : ScriptEncoding::utf8;
        script.ending = next(3) == 0 ? LineEnding::crlf : LineEnding::lf;
        files.push_back(std::move(script));
    }
    return files;
}

}  // namespace

std::vector<SampleScript> python15_real_file_set(std::size_t module_count, std::uint32_t seed) {
    // Lengths spread from a few dozen lines to a few thousand, as in a real game or program.
    return blocks_file_set(module_count, seed,
                           [](const auto& next) -> std::size_t { return 40u << next(7); });
}

std::vector<SampleScript> python15_short_script_set(std::size_t module_count, std::uint32_t seed) {
    return blocks_file_set(module_count, seed, [](const auto& next) -> std::size_t { return 10 + next(50); });
}

}  // namespace velkoran::test
