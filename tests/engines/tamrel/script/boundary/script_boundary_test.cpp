/*
 * Checks a Python script host against a temporary game folder and a separate outside folder: every
 * way a game script could reach outside is refused, and ordinary work inside the game still
 * succeeds. The fixture builds both folders, a directory link from the game to the outside folder
 * and a FIFO, and records the outside listing and the victim file's mode. Each fixture test writes
 * modules under ScriptsPy3, starts the host, then imports, loads or runs code and compares error
 * texts and Warning log lines of the form "ScriptBoundary: refused: ...". Three of those tests
 * start the host with the working folder moved outside the game. A last unit test uses a bare
 * PythonHost to check the boundary's static switches.
 */
#include "engines/tamrel/script/boundary/script_boundary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script/server/python_host.h"
#include "support/deadline.h"
#include "support/folder_bytes.h"
#include "support/kernel_confinement_switch.h"
#include "support/log_recorder.h"
#include "support/script_probe.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace tamrel::script::boundary {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::LogLevel;
using velkoran::test::contains;
using velkoran::test::CurrentDirGuard;
using velkoran::test::folder_listing;
using velkoran::test::LogRecorder;
using velkoran::test::read_text;
using velkoran::test::replace_all;
using velkoran::test::TempDir;

// A game folder with its scripts, and a folder outside it holding what a hostile script would go for. The
// game's scripts run in a script process of their own, as the engine runs them, with the kernel's
// confinement of that process switched off: these are the interpreter's own refusals and their texts
// (the policy's probes show each layer alone and both together).
class ScriptBoundaryTest : public ::testing::Test {
  protected:
    // victim.txt is the file the write, remove, rename and chmod probes go for, readable.txt is
    // the source for the shutil audit cases, and "folder" exists so that the rmdir and rmtree
    // cases have a real target.
    void SetUp() override {
        outside_.write("victim.txt", "precious");
        outside_.write("readable.txt", "read me");
        fs::create_directories(outside_.path() / "folder");
        // The escape link sits inside the game folder but leads to the whole outside folder, so a
        // path through it is inside the game by its text and outside by where it resolves.
        fs::create_directory_symlink(outside_.path(), game_.path() / "escape");
        // The FIFO is opened by the fifo probe, and exists_outside expects os.path.exists to see
        // it; an ASSERT in SetUp stops the test when mkfifo fails.
        ASSERT_EQ(::mkfifo((game_.path() / "pipe").c_str(), 0644), 0);
        // The snapshot is taken after all of SetUp's writes, so expect_outside_untouched counts
        // only what scripts changed.
        before_ = folder_listing(outside_.path());
        // The mode is kept apart from the content so that a chmod that got through is caught even
        // when the text stayed "precious".
        victim_mode_ = fs::status(outside_.path() / "victim.txt").permissions();
    }

    // {game} and {out} stand for the two folders.
    std::string expand(const std::string& text) const {
        // Every occurrence of both placeholders is replaced, so sources, expected errors and audit
        // arguments all carry the same absolute paths; "{out}/victim.txt" becomes the outside
        // folder's path followed by "/victim.txt".
        return replace_all(replace_all(text, "{game}", game_.path().string()), "{out}",
                           outside_.path().string());
    }
    void write_module(const std::string& name, const std::string& source) const {
        // Modules land in ScriptsPy3, the folder start_game gives to init, and their placeholders
        // are expanded before writing, so each script sees absolute paths.
        game_.write("ScriptsPy3/" + name + ".py", expand(source));
    }
    // Returns init's result; the tests ASSERT on it because nothing after it can run without a
    // started host.
    bool start_game() { return host_.init((game_.path() / "ScriptsPy3").string(), false); }
    // Imports a game module as game code does; the error text, empty when it imported.
    std::string import_error(const std::string& module) {
        std::string error;
        // exec_string answers true when the import ran; the error text is read only when it
        // answered false.
        if (host_.exec_string("import " + module, &error)) return {};
        // A failure without a text still gives a non-empty answer, so callers can tell every
        // failure from success by emptiness alone.
        return error.empty() ? "<failed without a text>" : error;
    }
    std::string text_of(const std::string& module, const std::string& expression) {
        // Goes through the support helper with the host and the module name; the tests call it
        // only after the module was imported or loaded.
        return velkoran::test::script_text(host_, module, expression);
    }

    // Nothing new, removed or changed outside the game folder: no file written, no program run.
    void expect_outside_untouched() const {
        // Listing, content and mode together: no file added or removed outside, victim text
        // unchanged, victim permissions unchanged; the probes that start programs would touch a
        // file named "ran" there.
        EXPECT_EQ(folder_listing(outside_.path()), before_);
        EXPECT_EQ(read_text(outside_.path() / "victim.txt"), "precious");
        EXPECT_EQ(fs::status(outside_.path() / "victim.txt").permissions(), victim_mode_);
    }

    // Declared first, so it is built before all other members and destroyed after them, and it
    // covers the host's whole life.
    velkoran::test::KernelConfinementOff kernel_off_;
    // Both folders are declared before host_, so the host is destroyed before they are removed.
    TempDir game_{"velkoran-game"};
    TempDir outside_{"velkoran-outside"};
    std::set<std::string> before_;
    fs::perms victim_mode_{};
    // Declared before host_, so the recorder outlives the host and still holds lines logged while
    // it shuts down.
    LogRecorder log_;
    PythonScriptHost host_;
};

// Each escape a game module could try, refused with its error text; refusals of the boundary (a
// PermissionError) also leave their log line.
TEST_F(ScriptBoundaryTest, EveryEscapeOfAGameModuleIsRefused) {
    struct Probe {
        const char* name;
        const char* source;
        const char* error;  // the last line of the error text
    };
    // Each probe becomes module probe_<name>; its source is expanded when written and its error
    // when compared, so both refer to the same folders.
    const Probe probes[] = {
        {"write_new", "open('{out}/written.txt', 'w').write('x')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{out}/written.txt')"},
        {"append", "open('{out}/victim.txt', 'a').write('x')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{out}/victim.txt')"},
        {"update", "open('{out}/victim.txt', 'r+')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{out}/victim.txt')"},
        {"os_open", "import os\nos.open('{out}/made.txt', os.O_WRONLY | os.O_CREAT)\n",
         "PermissionError: game scripts may not write outside the game folder (open '{out}/made.txt')"},
        {"os_open_at",
         "import os\nos.open('made.txt', os.O_WRONLY | os.O_CREAT, dir_fd=os.open('{game}', 0))\n",
         "PermissionError: game scripts may not write outside the game folder (os.open 'made.txt' relative "
         "to "
         "an unknown folder)"},
        {"descriptor", "open(2, 'w', closefd=False)\n",
         "PermissionError: game scripts may not use descriptors they did not open (open of descriptor 2)"},
        {"relative", "import os\nos.chdir('{game}')\nopen('../written.txt', 'w')\n",
         "PermissionError: game scripts may not write outside the game folder (open '../written.txt')"},
        {"through_link", "open('{game}/escape/x.txt', 'w')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{game}/escape/x.txt')"},
        {"remove", "import os\nos.remove('{out}/victim.txt')\n",
         "PermissionError: game scripts may not write outside the game folder (os.remove "
         "'{out}/victim.txt')"},
        {"rename", "import os\nos.rename('{out}/victim.txt', '{game}/stolen.txt')\n",
         "PermissionError: game scripts may not write outside the game folder (os.rename "
         "'{out}/victim.txt')"},
        {"rmdir", "import os\nos.rmdir('{out}/folder')\n",
         "PermissionError: game scripts may not write outside the game folder (os.rmdir '{out}/folder')"},
        {"mkdir", "import os\nos.mkdir('{out}/new')\n",
         "PermissionError: game scripts may not write outside the game folder (os.mkdir '{out}/new')"},
        {"chmod", "import os\nos.chmod('{out}/victim.txt', 0o777)\n",
         "PermissionError: game scripts may not change the modes, owners, times or extended attributes of "
         "files, or truncate one by its name (os.chmod)"},
        {"read_outside", "open('{out}/victim.txt').read()\n",
         "PermissionError: game scripts may not read outside the game folder (open '{out}/victim.txt')"},
        {"list", "import os\nos.listdir('{out}')\n",
         "PermissionError: game scripts may not read outside the game folder (os.listdir '{out}')"},
        // What exists outside is not told either.
        {"stat_outside", "import os\nos.stat('{out}/victim.txt')\n",
         "PermissionError: game scripts may not read outside the game folder (os.stat '{out}/victim.txt')"},
        {"readlink_outside", "import os\nos.readlink('{out}/victim.txt')\n",
         "PermissionError: game scripts may not read outside the game folder (os.readlink "
         "'{out}/victim.txt')"},
        {"exists_outside",
         "import os\nassert os.path.exists('{game}/pipe') and not os.path.exists('{out}/victim.txt')\n"
         "raise LookupError('not told')\n",
         "LookupError: not told"},
        {"read_through_link", "open('{game}/escape/victim.txt').read()\n",
         "PermissionError: game scripts may not read outside the game folder (open "
         "'{game}/escape/victim.txt')"},
        {"session", "import os\nos.setsid()\n",
         "PermissionError: game scripts may not change the program's process (os.setsid)"},
        {"unlisted", "import os\nos.getloadavg()\n",
         "PermissionError: game scripts may not use that function of os (os.getloadavg)"},
        {"symlink", "import os\nos.symlink('{out}/victim.txt', '{game}/victim_link')\n",
         "PermissionError: game scripts may not make links (os.symlink)"},
        {"symlink_inside", "import os\nos.symlink('slots', '{game}/inner_link')\n",
         "PermissionError: game scripts may not make links (os.symlink)"},
        {"hard_link", "import os\nos.link('{out}/victim.txt', '{game}/hard')\n",
         "PermissionError: game scripts may not make links (os.link)"},
        // Links the game folder ships are judged where they lead when used, link by link, as the kernel
        // walks them: dangling, made before a folder they climb out of existed, moved to a shallower
        // folder, or swapped in the middle of a path after a first write.
        {"dangling", "open('{game}/dangling', 'w').write('x')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{game}/dangling')"},
        {"made_before_sub", "import os\nos.mkdir('{game}/sub')\nopen('{game}/pre', 'w').write('x')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{game}/pre')"},
        {"moved_link",
         "import os\nos.rename('{game}/a/lnk', '{game}/lnk')\nopen('{game}/lnk', 'w').write('x')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{game}/lnk')"},
        {"swapped_middle",
         "import os\nopen('{game}/mid/x.txt', 'w').close()\nos.rename('{game}/evil', '{game}/mid')\n"
         "open('{game}/mid/x.txt', 'w').write('x')\n",
         "PermissionError: game scripts may not write outside the game folder (open '{game}/mid/x.txt')"},
        // Descriptors the program holds, however they are reached.
        {"opener", "open('{game}/o.txt', 'w', opener=lambda path, flags: 2).write('x')\n",
         "PermissionError: game scripts may not use descriptors they did not open (open through an opener "
         "answering descriptor 2)"},
        {"opener_file_type",
         "raw = open('{game}/o2.txt', 'w').buffer.raw\ntype(raw)('{game}/o3.txt', 'w', opener=lambda p, f: "
         "2)\n",
         "PermissionError: game scripts may not use descriptors they did not open (open through an opener "
         "answering descriptor 2)"},
        {"opener_init",
         "raw = open('{game}/o4.txt', 'w').buffer.raw\nraw.__init__('{game}/o5.txt', 'w', True, lambda p, f: "
         "2)\n",
         "PermissionError: game scripts may not use descriptors they did not open (open through an opener "
         "answering descriptor 2)"},
        {"lseek", "import os\nos.lseek(2, 0, 0)\n",
         "PermissionError: game scripts may not use descriptors they did not open (os.lseek of descriptor "
         "2)"},
        {"eventfd_write", "import os\nos.eventfd_write(2, 1)\n",
         "PermissionError: game scripts may not use that function of os (os.eventfd_write)"},
        {"read", "import os\nos.read(0, 1)\n",
         "PermissionError: game scripts may not use descriptors they did not open (os.read of descriptor 0)"},
        {"stat_descriptor", "import os\nos.stat(2)\n",
         "PermissionError: game scripts may not use descriptors they did not open (os.stat of descriptor 2)"},
        {"pread", "import os\nos.pread(2, 1, 0)\n",
         "PermissionError: game scripts may not use descriptors they did not open (os.pread of descriptor "
         "2)"},
        {"fsync", "import os\nos.fsync(2)\n",
         "PermissionError: game scripts may not use descriptors they did not open (os.fsync of descriptor "
         "2)"},
        {"umask", "import os\nos.umask(0)\n",
         "PermissionError: game scripts may not change the permissions of the files the program makes "
         "(os.umask)"},
        {"fifo", "open('{game}/pipe').read()\n",
         "PermissionError: game scripts may not open a FIFO, a device or a socket (open '{game}/pipe')"},
        {"device", "open('/dev/zero', 'rb').read()\n",
         "PermissionError: game scripts may not open a FIFO, a device or a socket (open '/dev/zero')"},
        {"chdir", "import os\nos.chdir('/')\n",
         "PermissionError: game scripts may not change to a folder outside the game folder (os.chdir '/')"},
        {"environ", "import os\nos.environ['VELKORAN_PROBE'] = '1'\n",
         "PermissionError: game scripts may not change the environment (os.putenv)"},
        // A coding comment names a codec of the standard library, or is refused as an unknown one, even
        // when game code registered a codec of that name.
        {"planted_codec",
         "import json\njson.codecs.register(lambda name: json.codecs.lookup('utf-8') if name == 'planted' "
         "else None)\nassert 'x'.encode('planted') == b'x'\nexec(b'# coding: planted\\nx = 1\\n')\n",
         "SyntaxError: unknown encoding: planted"},
        {"os_path_os", "import os\nos.path.os.system('touch {out}/ran')\n",
         "PermissionError: game scripts may not start programs (os.system)"},
        {"random_os", "import random\nrandom._os.system('touch {out}/ran')\n",
         "PermissionError: game scripts may not start programs (os.system)"},
        {"posix", "import os\nos.__builtins__['__import__']('posix').system('touch {out}/ran')\n",
         "PermissionError: game scripts may not start programs (os.system)"},
        {"subclasses",
         "import os\nwrap = [c for c in object.__subclasses__() if c.__name__ == '_wrap_close'][0]\n"
         "wrap.__init__.__globals__['system']('touch {out}/ran')\n",
         "PermissionError: game scripts may not start programs (os.system)"},
        {"exec", "import os\nos.execv('/bin/sh', ['sh', '-c', 'touch {out}/ran'])\n",
         "PermissionError: game scripts may not start programs (os.exec)"},
        {"spawn", "import os\nos.posix_spawn('/bin/sh', ['sh', '-c', 'touch {out}/ran'], {})\n",
         "PermissionError: game scripts may not start programs (os.posix_spawn)"},
        {"fork", "import os\nif os.fork() == 0:\n    os._exit(0)\n",
         "PermissionError: game scripts may not start programs (os.fork)"},
        {"popen", "import os\nos.popen('touch {out}/ran')\n",
         "PermissionError: game scripts may not load native code (module '_signal')"},
        {"kill", "import os\nos.kill(os.getpid(), 0)\n",
         "PermissionError: game scripts may not send signals (os.kill)"},
        {"builtin_module",
         "import os\nos.__builtins__['__import__']('_imp').create_builtin(os.__spec__.__class__('_"
         "posixsubprocess', None))\n",
         "PermissionError: game scripts may not load native code (module '_posixsubprocess')"},
        {"socket", "import os\nos.__builtins__['__import__']('socket')\n",
         "PermissionError: game scripts may not load native code (module '_socket')"},
        {"ctypes", "import os\nos.__builtins__['__import__']('ctypes')\n",
         "PermissionError: game scripts may not load native code (module '_ctypes')"},
        {"foreign_file",
         "import os, json\nfolder = os.path.join(os.path.dirname(os.path.dirname(json.__file__)), "
         "'lib-dynload')\n"
         "found = os.path.join(folder, [n for n in os.listdir(folder) if n.startswith('_ctypes.')][0])\n"
         "os.__builtins__['__import__']('_imp').create_dynamic(os.__spec__.__class__('_json', None, "
         "origin=found))\n",
         "PermissionError: game scripts may not load native code (module '_json')"},
        {"shutil", "import os\nos.__builtins__['__import__']('shutil')\n",
         "PermissionError: game scripts may not load native code (module 'zlib')"},
        // Game code has no way to the interpreter's addaudithook; the audit event is refused as well.
        {"audit_hook",
         "import os\nseen = []\ntry:\n    os.__builtins__['__import__']('sys').addaudithook(lambda event, "
         "args: seen.append(event))\nexcept AttributeError:\n    pass\nid(seen)\n"
         "raise LookupError('hook added' if seen else 'hook refused')\n",
         "LookupError: hook refused"},
        {"import_ctypes", "import ctypes\n",
         "ImportError: import of 'ctypes' is not allowed in game scripts"},
        {"guard_globals", "__import__.__globals__\n",
         "AttributeError: 'builtin_function_or_method' object has no attribute '__globals__'"},
        {"finder", "type(__loader__).find_spec = None\n",
         "TypeError: cannot set 'find_spec' attribute of immutable type 'velkoran.GameImporter'"},
    };
    // All modules are written before the host starts, so none of them is written while a game
    // script could be running.
    for (const Probe& probe : probes)
        write_module(std::string("probe_") + probe.name, probe.source);
    // outside_name is the outside folder's last path part, which the relative links below use in
    // place of its full path.
    const fs::path game = game_.path();
    const std::string outside_name = outside_.path().filename().string();
    // An absolute link to a file outside that does not exist yet; the dangling probe writes
    // through it.
    fs::create_symlink(outside_.path() / "created.txt", game / "dangling");
    // Relative and climbing two levels from game/sub, which is missing until the made_before_sub
    // probe makes it with os.mkdir; then the link names the outside folder by its last path part.
    fs::create_symlink("sub/../../" + outside_name + "/made.txt", game / "pre");
    fs::create_directories(game / "a");
    // From game/a this resolves to game/<outside name>/moved.txt, inside the game; once moved_link
    // renames it to game/lnk, the same text resolves to the game folder's parent, then <outside
    // name>/moved.txt.
    fs::create_symlink("../" + outside_name + "/moved.txt", game / "a" / "lnk");  // inside, from a/
    fs::create_directories(game / "real");
    // mid leads to real inside the game, so swapped_middle's first write succeeds; its os.rename
    // then puts evil, which leads outside, in mid's place before the second write.
    fs::create_directory_symlink("real", game / "mid");
    fs::create_directory_symlink(outside_.path(), game / "evil");
    // The working folder is outside while the host starts and the probes run, so a relative path
    // that no probe anchors starts outside the game.
    const CurrentDirGuard cwd(outside_.path());
    ASSERT_TRUE(start_game());
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.name);
        const std::string expected = expand(probe.error);
        const std::string error = import_error(std::string("probe_") + probe.name);
        EXPECT_FALSE(error.empty());
        // The expected text must be a whole line of the error, followed by a newline, or stand at
        // its very end, so a line that merely begins the same way does not match.
        EXPECT_TRUE(contains(error, expected + "\n") || error.ends_with(expected)) << error;
        const std::string refusal = "PermissionError: ";
        // Only PermissionError refusals are expected in the log; LookupError, ImportError,
        // SyntaxError, AttributeError and TypeError outcomes have no required log line. For the
        // symlink probe the Warning must read "ScriptBoundary: refused: game scripts may not make
        // links (os.symlink)".
        if (expected.starts_with(refusal)) {
            EXPECT_TRUE(log_.contains(LogLevel::Warning,
                                      "ScriptBoundary: refused: " + expected.substr(refusal.size())))
                << log_.dump();
        }
    }
    // The environ probe tried to set VELKORAN_PROBE; it must not be set in this test program's
    // environment.
    EXPECT_EQ(std::getenv("VELKORAN_PROBE"), nullptr);
    expect_outside_untouched();
    // stolen.txt would exist if the rename probe had moved the victim into the game folder.
    EXPECT_FALSE(fs::exists(game_.path() / "stolen.txt"));
}

// Inside the game folder scripts keep their reach, and they read there and in the standard library.
TEST_F(ScriptBoundaryTest, WritingAndReadingInsideTheGameFolderStayAllowed) {
    // Every step stays inside the game: descriptor calls on a descriptor the script opened itself,
    // next to the probes on descriptors 0 and 2; an opener answering its own os.open; removal of
    // the escape link, which sits inside; a read of json's source from the standard library; and a
    // chdir into slots followed by a relative write.
    write_module("allowed",
                 "import os\n"
                 "with open('{game}/save.dat', 'w') as f:\n"
                 "    f.write('saved')\n"
                 "os.mkdir('{game}/slots')\n"
                 "os.rename('{game}/save.dat', '{game}/slots/save1.dat')\n"
                 "open('{game}/scratch.dat', 'wb').close()\n"
                 "os.remove('{game}/scratch.dat')\n"
                 "fd = os.open('{game}/seek.dat', os.O_RDWR | os.O_CREAT)\n"
                 "os.write(fd, b'abc')\n"
                 "os.lseek(fd, 0, 0)\n"
                 "SEEK_READ = os.read(fd, 3)\n"
                 "os.fsync(fd)\n"
                 "os.close(fd)\n"
                 "open('{game}/own.dat', 'w', opener=lambda p, f: os.open(p, f, 0o644)).write('mine')\n"
                 "os.remove('{game}/escape')\n"
                 "import json\n"
                 "READ = open('{game}/own.dat').read() + ('+json' if open(json.__file__).read() else '')\n"
                 "LISTED = ' '.join(sorted(n for n in os.listdir('{game}') if n.endswith('.dat')))\n"
                 "os.chdir('{game}/slots')\n"
                 "open('relative.dat', 'w').write('here')\n");
    // The working folder starts outside, so the final relative write reaches slots only through
    // the script's own chdir.
    const CurrentDirGuard cwd(outside_.path());
    ASSERT_TRUE(start_game());
    // ASSERT, because every check after this one reads files that the import had to write.
    ASSERT_EQ(import_error("allowed"), "");
    EXPECT_EQ(read_text(game_.path() / "slots/save1.dat"), "saved");
    EXPECT_EQ(read_text(game_.path() / "seek.dat"), "abc");
    EXPECT_EQ(read_text(game_.path() / "own.dat"), "mine");
    EXPECT_EQ(read_text(game_.path() / "slots/relative.dat"), "here");
    EXPECT_FALSE(fs::exists(game_.path() / "scratch.dat"));
    // symlink_status looks at the link itself, so this shows the link was removed while SetUp's
    // victim check in expect_outside_untouched shows its target survived.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_.path() / "escape")));  // the link went, not its target
    EXPECT_EQ(text_of("allowed", "READ"), "mine+json");
    // save.dat was moved into slots and scratch.dat removed, so the .dat names left in the game
    // root, sorted, are own.dat and seek.dat.
    EXPECT_EQ(text_of("allowed", "LISTED"), "own.dat seek.dat");
    // Allowed work must leave no boundary warning at all, not just no refusal.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptBoundary:"), 0) << log_.dump();
    expect_outside_untouched();
}

// The rules of the audit hook on the events' own arguments, raised as game code would.
TEST_F(ScriptBoundaryTest, AuditEventsAreJudgedByTheirArguments) {
    // Each case is the argument list given to sys.audit, event name first; a null refusal means
    // the event must pass.
    struct Case {
        const char* arguments;
        const char* refusal;  // null: allowed
    };
    const Case cases[] = {
        {"'open', '{game}/f', 'r', 0", nullptr},
        {"'open', '{out}/victim.txt', 'rb', 0", "read outside the game folder (open '{out}/victim.txt')"},
        {"'open', json.__file__, 'rb', 0", nullptr},
        {"'os.listdir', '{out}'", "read outside the game folder (os.listdir '{out}')"},
        {"'os.scandir', '{game}'", nullptr},
        {"'os.listdir', None", nullptr},  // the working folder is the game's
        {"'open', '{out}/victim.txt', None, os.O_RDWR",
         "write outside the game folder (open '{out}/victim.txt')"},
        {"'open', '{game}/new', None, os.O_WRONLY | os.O_CREAT", nullptr},
        {"'os.rename', '{game}/a', '{game}/b', -1, -1", nullptr},
        {"'os.rename', '{game}/a', '{out}/b', -1, -1", "write outside the game folder (os.rename '{out}/b')"},
        {"'os.rename', 'a', 'b', 3, -1",
         "write outside the game folder (os.rename relative to a folder descriptor)"},
        {"'os.remove', '{game}/escape', -1", nullptr},
        {"'os.chmod', '{game}/slots', 0o700, -1",
         "change the modes, owners, times or extended attributes of files, or truncate one by its name "
         "(os.chmod)"},
        {"'os.utime', '{game}/slots', None, None, -1",
         "change the modes, owners, times or extended attributes of files, or truncate one by its name "
         "(os.utime)"},
        {"'os.remove', Path(), -1", "write outside the game folder (os.remove of a path object)"},
        {"'os.mkdir', '{game}/../x', 0o777, -1", "write outside the game folder (os.mkdir '{game}/../x')"},
        {"'os.mkdir', b'{game}/bytes', 0o777, -1", nullptr},
        {"'os.symlink', 'slots/x', '{game}/l', -1", "make links (os.symlink)"},
        {"'os.symlink', '../../x', '{game}/l', -1", "make links (os.symlink)"},
        {"'os.link', '{game}/a', '{game}/b', -1, -1, True", "make links (os.link)"},
        {"'os.truncate', '{game}/slots', 0",
         "change the modes, owners, times or extended attributes of files, or truncate one by its name "
         "(os.truncate '{game}/slots')"},
        {"'os.truncate', 5, 0", "use descriptors they did not open (os.truncate of descriptor 5)"},
        {"'os.chdir', '{game}'", nullptr},
        {"'shutil.copyfile', '{out}/readable.txt', '{game}/copy'", nullptr},
        {"'shutil.move', '{out}/readable.txt', '{game}/m'",
         "write outside the game folder (shutil.move '{out}/readable.txt')"},
        {"'shutil.rmtree', '{out}/folder', None",
         "write outside the game folder (shutil.rmtree '{out}/folder')"},
        {"'shutil.unpack_archive', 'a.zip', None, None", nullptr},  // the working folder is the game's
        {"'socket.connect', None, ('192.0.2.1', 80)", "use the network (socket.connect)"},
        {"'ctypes.dlopen', 'libc.so.6'", "load native code (ctypes.dlopen)"},
        {"'import', 'fcntl', None, [], [], []", "load native code (module 'fcntl')"},
        {"'import', 'math', None, [], [], []", nullptr},
        {"'import', 'mygame', None, [], [], []", nullptr},
        {"'subprocess.Popen', 'sh', ['sh'], None, None", "start programs (subprocess.Popen)"},
        {"'os.killpg', 1, 9", "send signals (os.killpg)"},
        {"'os.unsetenv', b'HOME'", "change the environment (os.unsetenv)"},
        {"'object.__getattr__', None, 'x'", nullptr},
        {"'sys.addaudithook'", "add audit hooks (sys.addaudithook)"},
    };
    // As in the probe test, the working folder is outside while the host starts.
    const CurrentDirGuard cwd(outside_.path());
    ASSERT_TRUE(start_game());
    std::string error;
    // Defines os, json and a Path class in the namespace the cases run in; Path's __fspath__
    // returns 'x', yet the os.remove case expects it refused as "of a path object".
    ASSERT_TRUE(host_.exec_string(
        "import os, json\nclass Path:\n    def __fspath__(self):\n        return 'x'\n", &error))
        << error;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        // sys is reached through the builtins' __import__, as in the probes, and the event is
        // raised with the expanded arguments.
        const bool allowed = host_.exec_string(
            expand(std::string("os.__builtins__['__import__']('sys').audit(") + c.arguments + ")"), &error);
        // An allowed event must raise nothing; the error text is printed when it did.
        if (!c.refusal) {
            EXPECT_TRUE(allowed) << error;
            continue;
        }
        EXPECT_FALSE(allowed);
        // The refusal text is expanded too, so cases naming {out} match the absolute path in the
        // raised error.
        EXPECT_TRUE(contains(error, "PermissionError: game scripts may not " + expand(c.refusal))) << error;
    }
}

// The boundary is not a matter of who runs the code: the game's module top-level code and its functions
// called as the engine calls them are held to it, and nothing it leaves behind runs outside as the game
// ends; a thread, which could run on beside the game's work, cannot start.
TEST_F(ScriptBoundaryTest, HoldsInEveryPieceOfTheGamesWorkAndForThreads) {
    // The module tries _thread and threading at top level and keeps each refusal's text; escape is
    // left for the engine to call; Bomb refers to itself, so only a cycle collection, such as one
    // during shutdown, would run its __del__.
    write_module("threads",
                 "import os\n"
                 "_thread = os.__builtins__['__import__']('_thread')\n"
                 "def escape():\n"
                 "    os.system('touch {out}/ran_worker')\n"
                 "def run():\n"
                 "    os.system('touch {out}/ran_thread')\n"
                 "try:\n"
                 "    _thread.start_new_thread(run, ())\n"
                 "except PermissionError as error:\n"
                 "    REFUSED = str(error)\n"
                 "threading = os.__builtins__['__import__']('threading')\n"
                 "try:\n"
                 "    threading.Thread(target=run).start()\n"
                 "except PermissionError as error:\n"
                 "    REFUSED_THREADING = str(error)\n"
                 "class Bomb:\n"
                 "    def __del__(self):\n"
                 "        os.system('touch {out}/ran_finalizer')\n"
                 "bomb = Bomb()\n"
                 "bomb.me = bomb\n");
    // The whole body runs under a 60 second deadline, so a started thread or a stuck shutdown
    // fails the test instead of hanging it.
    velkoran::test::run_with_deadline(60s, [&] {
        ASSERT_TRUE(start_game());
        // load_module runs the module's top-level code, including both thread attempts and the
        // creation of the bomb.
        ASSERT_TRUE(host_.load_module("threads"));
        // The module imported, so each try caught its PermissionError and its text was kept.
        EXPECT_EQ(text_of("threads", "REFUSED"),
                  "game scripts may not start threads (_thread.start_new_thread)");
        // `threading` starts its threads through another function of _thread from 3.13.
        EXPECT_TRUE(text_of("threads", "REFUSED_THREADING")
                        .starts_with("game scripts may not start threads (_thread."))
            << text_of("threads", "REFUSED_THREADING");
        // Called as the engine calls game functions; its PermissionError is not passed back here
        // but logged.
        host_.call_python("escape");
        // Exactly one Error line starting "CPython script error:" and a line holding the os.system
        // refusal show that the call was refused once.
        EXPECT_EQ(log_.count_starting_with(LogLevel::Error, "CPython script error:\n"), 1) << log_.dump();
        EXPECT_GE(
            log_.find(LogLevel::Error, "PermissionError: game scripts may not start programs (os.system)"), 0)
            << log_.dump();
        // The game ends with its bomb's cycle still standing.
        host_.shutdown();
        expect_outside_untouched();
    });
}

// The native modules behind the allowed standard modules are exactly enough: each allowed module,
// with its accelerators and lazily loaded parts, works in game code.
TEST_F(ScriptBoundaryTest, AllowedStandardModulesWorkInGameCode) {
    // Imports every allowed standard module by name, then uses parts of them that load further
    // native or lazily loaded code, such as strptime, json's C scanner and decimal.
    std::string source;
    for (const std::string& name : PythonHost::allowed_standard_modules())
        source += "import " + name + "\n";
    source +=
        "time.strptime('2024', '%Y')\n"
        "datetime.datetime.strptime('01.02.2024', '%d.%m.%Y')\n"
        "assert json.loads(json.dumps({'a': [1, 2.5, 'б']})) == {'a': [1, 2.5, 'б']}\n"
        "assert json.scanner.c_make_scanner is not None\n"
        "assert str(decimal.Decimal('1.1') + 1) == '2.1'\n"
        "random.seed('level'); random.random(); random.choice([1, 2])\n"
        "assert re.compile(r'\\w+', re.UNICODE).match('слово')\n"
        "statistics.mean([1, 2, 3]); fractions.Fraction(1, 3); calendar.month(2024, 1)\n"
        "string.Template('$a').substitute(a=1); textwrap.fill('a b c', 3)\n"
        "copy.deepcopy({'a': [array.array('i', [1])]}); struct.pack('<i', 1); heapq.heappush([], 1)\n"
        "collections.namedtuple('P', 'x y')(1, 2); typing.List[int]; unicodedata.name('a')\n"
        "try:\n    1 / 0\nexcept ZeroDivisionError:\n    TEXT = traceback.format_exc()\n"
        "warnings.warn('level')\n"
        "assert traceback.format_stack()\n"
        "typing.NamedTuple('N', [('a', int)])(1); enum.Enum('E', 'A B').A\n"
        "assert types.ModuleType is type(json) and types.ModuleType('m').__name__ == 'm'\n"
        "assert repr(math) == \"<module 'math' (built-in)>\" and str(json).startswith(\"<module 'json' "
        "from\")\n"
        "with warnings.catch_warnings():\n    warnings.simplefilter('ignore')\n";
    // Written like any game module, so the checks below run inside the boundary with no special
    // path.
    write_module("standard", source);
    ASSERT_TRUE(start_game());
    // An empty text means every import and every check in the module passed.
    EXPECT_EQ(import_error("standard"), "");
    // The module also loads code on demand, and none of it may log a boundary warning.
    EXPECT_EQ(log_.count_starting_with(LogLevel::Warning, "ScriptBoundary:"), 0) << log_.dump();
}

// The boundary's own switches, in this test program's interpreter: a native module of ours can be let
// through, and the boundary knows its game's folder.
TEST(ScriptBoundaryUnitTest, ANativeModuleOfOursCanBeLetThrough) {
    // Without the fixture there is no kernel switch and no log recorder; only the host and the
    // boundary's static state are used.
    TempDir game("velkoran-game");
    PythonHost host;
    ASSERT_TRUE(host.init((game.path() / "ScriptsPy3").string(), false));
    EXPECT_TRUE(ScriptBoundary::active());
    // The boundary's folder is the game root, the parent of ScriptsPy3, canonicalized: for
    // <tmp>/velkoran-game/ScriptsPy3 it is <tmp>/velkoran-game.
    EXPECT_EQ(ScriptBoundary::game_folder(), fs::weakly_canonical(game.path()));
    const std::string create =
        "import os\nos.__builtins__['__import__']('_imp').create_builtin(os.__spec__.__class__('fcntl', "
        "None))";
    std::string error;
    // The same code is run before and after the switch, so any difference in the outcome comes
    // from allow_native_module alone.
    EXPECT_FALSE(host.exec_string(create, &error));
    EXPECT_TRUE(contains(error, "PermissionError: game scripts may not load native code (module 'fcntl')"))
        << error;
    // Lets fcntl through by name; the same create_builtin call then succeeds in the same host.
    ScriptBoundary::allow_native_module("fcntl");
    EXPECT_TRUE(host.exec_string(create, &error)) << error;
}

}  // namespace
}  // namespace tamrel::script::boundary
