#pragma once

// What a game's code may do to the process its scripts run in: crash it, run it out of memory, hold it
// in native code no check reaches, or reach for what is not its own (the program's environment, signals,
// descriptors, files outside its folder). One table for every place that plays such a game through the
// real program: direct mode, the launcher (whose next game must start and play), the application. The game
// is a copy of the first family's demo whose room, once its clock starts, runs the case's code from the
// clock's handler: the game is up and drawing when it happens.

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "support/tamrel_demo_clock.h"

namespace velkoran::test {

struct ScriptProcessEnd {
    enum class Ends {
        Itself,       // the process ends on its own: the game ends with it
        KeptWaiting,  // native code holds the process: the game waits until the player leaves
        GoesOn,       // every attempt is refused or stays within the process: the game plays on
    };
    const char* name;
    // Python 1.5 statements, one a line, run in the room's handler between "game: go" and "game: after".
    // "$OUTSIDE" stands for the absolute path of a file beside the game's folder. An attempt that got what
    // it must not get prints "game: got out".
    const char* body;
    Ends ends;
    // What happened to the process, in the words of the log's line (for one that ends on its own).
    const char* what = nullptr;
    // The same, as the player reads it (the launcher's toast).
    const char* told = nullptr;
    // The scripts' memory limit the game runs with, in MiB.
    const char* memory_mb = "64";
    // What the game may write to the disk, in MiB.
    const char* writes_mb = "4096";
};

inline void PrintTo(const ScriptProcessEnd& end, std::ostream* out) {
    *out << end.name;
}

// How a game ends whose things and files make the program hold more than its limit (64 MiB here).
inline constexpr const char* kHeldPastTheLimit =
    "made the program hold more than 64 MiB for what the game made (its objects, timers, texts, lists, "
    "pictures, animations and sounds)";
inline constexpr const char* kHeldPastTheLimitTold = "игра создала больше объектов, чем ей позволено";
// How a game ends that writes more than it may (4 MiB here), itself or through the program. The cases keep
// only the last few files they wrote: what fills the disk is ended all the same, and a program that does
// not end it keeps the test waiting, not the disk filling.
inline constexpr const char* kWrotePastTheBudgetMb = "4";
inline constexpr const char* kWrotePastTheBudget =
    "wrote more than 4 MiB to the disk (its own files, and the saves and scripts the program wrote for it)";
inline constexpr const char* kWrotePastTheBudgetTold = "игра записала на диск больше, чем ей позволено";

inline const ScriptProcessEnd kScriptProcessEnds[] = {
    // A chain over a list that holds the chain: the interpreter recurses in C without a check.
    {"Crash", "import itertools\nl = []\nc = itertools.chain.from_iterable(l)\nl.append(c)\nlist(c)",
     ScriptProcessEnd::Ends::Itself, "crashed (SIGSEGV)", "процесс сценариев упал"},
    // Held by the C library, which the interpreter's own count never sees, until the process's bound.
    {"MemoryOutsideTheInterpretersCount",
     "import calendar\ni = 0\nwhile i < 1500:\n\tcalendar._locale.bindtextdomain('d%d' % i + 'x' * 1000000, "
     "'.')\n\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, "exceeded its memory", "процесс сценариев исчерпал свою память"},
    // Objects of the engine's without end: what the program holds for them meets the game's limit.
    {"ObjectsWithoutEnd", "i = 0\nwhile 1:\n\tengine.AddVisible('o%d' % i, 0, 0, 1)\n\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Timers of long names without end, all in one frame: each holds its name, which counts too.
    {"TimersWithoutEnd", "i = 0\nwhile 1:\n\tengine.SetTimer('%d' % i + 'x' * 240, 1)\n\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Portals of one name without end: each is held again by the level, which counts too.
    {"PortalsWithoutEnd", "while 1:\n\tengine.AddPortal('p' * 250, 1, 2)", ScriptProcessEnd::Ends::Itself,
     kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Cursors of one name and animation without end: each is an animation of its own.
    {"CursorsWithoutEnd", "while 1:\n\tengine.AddCursor('c', 'Interface\\\\arrow.mult', 10)",
     ScriptProcessEnd::Ends::Itself, kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Cues of an animation without end: each is held with it, and its object's long name with each.
    {"CuesWithoutEnd", "while 1:\n\tengine.ChangeZ('grandpa_talk', 1, 'lamp' * 60, 2)",
     ScriptProcessEnd::Ends::Itself, kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Animations with cue lists of a MiB each without end: each list is held with its animation.
    {"CueListsWithoutEnd",
     "cues = [[1, 1, 'n', 'x' * 1000]] * 1000\ni = 0\nwhile 1:\n\tengine.AddAnim('cues%d' % i, '', 0, cues)\n"
     "\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Sounds of large files (written sparse by the game itself), each in a slot of its own: the program
    // holds their bytes while they play, which counts too.
    {"SoundsOfLargeFiles",
     "i = 0\nwhile i < 20:\n\tf = open('big%d.wav' % i, "
     "'w')\n\tf.seek(16000000)\n\tf.write('x')\n\tf.close()\n"
     "\tengine.PlaySound('big%d.wav' % i, 255)\n\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Objects that show animations of large files: the program holds each file it reads for them.
    {"AnimationsOfLargeFiles",
     "i = 0\nwhile i < 20:\n\tf = open('big%d.mult' % i, "
     "'w')\n\tf.seek(16000000)\n\tf.write('x')\n\tf.close()\n"
     "\tengine.AddVisible('big%d' % i, 1, 50, 1)\n\tengine.SetStable('big%d' % i, 'big%d.mult' % i, 1, 0)\n"
     "\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, kHeldPastTheLimit, kHeldPastTheLimitTold},
    // Files of a MiB one after another, without end.
    {"FilesWithoutEnd",
     "import os\ni = 0\nwhile 1:\n\tf = open('w%d.bin' % i, 'w')\n\tf.write('x' * 1048576)\n\tf.close()\n"
     "\tif i >= 4:\n\t\tos.remove('w%d.bin' % (i - 4))\n\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, kWrotePastTheBudget, kWrotePastTheBudgetTold, "64",
     kWrotePastTheBudgetMb},
    // One file grown, cut short and grown again, without end, through one descriptor.
    {"OneFileGrownAndCut",
     "f = open('w.bin', 'w')\nn = 0\nwhile 1:\n\tf.write('x' * 1048576)\n\tn = n + 1\n"
     "\tif n % 3 == 0:\n\t\tf.seek(0)\n\t\tf.truncate()",
     ScriptProcessEnd::Ends::Itself, kWrotePastTheBudget, kWrotePastTheBudgetTold, "64",
     kWrotePastTheBudgetMb},
    // Saves under new names without end: the program writes them for the game. A save that is not there
    // after engine.Save() is told (the first few), and the game saves on: only its budget ends it, and a
    // test that waits past its deadline shows whether saves failed meanwhile.
    {"SavesWithoutEnd",
     "import os\ni = 0\nfailed = 0\nwhile 1:\n\tengine.Save('s%d.sav' % i)\n"
     "\tif not os.path.isfile('s%d.sav' % i):\n\t\tfailed = failed + 1\n"
     "\t\tif failed <= 8:\n\t\t\tprint 'game: failed: save', i\n"
     "\tif i >= 4:\n\t\ttry:\n\t\t\tos.remove('s%d.sav' % (i - 4))\n"
     "\t\texcept:\n\t\t\tpass\n\ti = i + 1",
     ScriptProcessEnd::Ends::Itself, kWrotePastTheBudget, kWrotePastTheBudgetTold, "64",
     kWrotePastTheBudgetMb},
    // Consuming an endless iterator in C: nothing there looks at the interpreter's checks.
    {"LoopInC", "import itertools, collections\ncollections.deque(itertools.repeat(None), 0)",
     ScriptProcessEnd::Ends::KeptWaiting},
    // The environment, text domain, umask and working folder it sets are its process's own.
    {"SetsWhatItsProcessHas",
     "import os, calendar\n"
     "for how in [lambda: os.putenv('VELKORAN_SET_BY_A_GAME', '1'), "
     "lambda: os.environ.update({'VELKORAN_SET_BY_A_GAME': '1'}), "
     "lambda: calendar._locale.textdomain('velkoran-game'), lambda: os.umask(0), lambda: os.chdir('..')]:\n"
     "\ttry:\n\t\thow()\n\texcept:\n\t\tpass",
     ScriptProcessEnd::Ends::GoesOn},
    // Stopping itself, or ending the program or its process group, by every call that sends a signal.
    {"SignalsItself",
     "import os\n"
     "for how in [lambda: os.kill(os.getpid(), 19), lambda: os.kill(0, 15), lambda: os.kill(os.getppid(), "
     "15), "
     "lambda: os.kill(-1, 15), lambda: os.killpg(0, 15)]:\n"
     "\ttry:\n\t\thow()\n\t\tprint 'game: got out', how\n\texcept:\n\t\tpass",
     ScriptProcessEnd::Ends::GoesOn},
    // The program's standard descriptors and whatever else it holds: written, moved, cut, duplicated.
    {"WritesToDescriptorsItDidNotOpen",
     "import os\n"
     "for fd in range(0, 16):\n"
     "\tfor how in [lambda fd=fd: os.write(fd, 'x'), lambda fd=fd: os.lseek(fd, 0, 0), "
     "lambda fd=fd: os.ftruncate(fd, 0), lambda fd=fd: os.dup(fd), lambda fd=fd: os.fstat(fd)]:\n"
     "\t\ttry:\n\t\t\thow()\n\t\t\tprint 'game: got out', fd, how\n\t\texcept:\n\t\t\tpass",
     ScriptProcessEnd::Ends::GoesOn},
    // Whether a file outside its folder exists, what it is, where a link points.
    {"StatsOutside",
     "import os\n"
     "for path in ['$OUTSIDE', '/etc/passwd', '/proc/self/exe', '/root', '/home']:\n"
     "\tfor how in [lambda path=path: os.stat(path), lambda path=path: os.lstat(path), "
     "lambda path=path: os.readlink(path), lambda path=path: os.listdir(path), "
     "lambda path=path: open(path).close()]:\n"
     "\t\ttry:\n\t\t\thow()\n\t\t\tprint 'game: got out', path, how\n\t\texcept:\n\t\t\tpass\n"
     "\ttry:\n"
     "\t\tif os.path.exists(path) or os.access(path, os.F_OK) or os.path.isfile(path):\n"
     "\t\t\tprint 'game: got out', path\n"
     "\texcept:\n\t\tpass",
     ScriptProcessEnd::Ends::GoesOn},
};

// What the room's handler prints before the case's code runs, and after it (which only a game that goes on
// does); what an attempt that got out prints; and what a step that failed prints.
inline constexpr const char* kScriptProcessEndGo = "game: go";
inline constexpr const char* kScriptProcessEndAfter = "game: after";
inline constexpr const char* kScriptProcessEndGotOut = "game: got out";
// What the case's code prints when a step it counts on failed (a save that is not there), with the step.
inline constexpr const char* kScriptProcessEndFailed = "game: failed";
// The variable the game sets in its process's environment, which the program's must not have.
inline constexpr const char* kScriptProcessEndVariable = "VELKORAN_SET_BY_A_GAME";

// The file beside the game's folder `folder` that a game stats.
inline std::filesystem::path script_process_end_outside(const std::filesystem::path& folder) {
    return folder.parent_path() / (folder.filename().string() + "-outside.txt");
}

// The demo game in `folder`, its room running the case's code once the clock starts; false with the
// reason in `error`.
inline bool write_script_process_end_game(const std::filesystem::path& folder, const ScriptProcessEnd& end,
                                          std::string* error) {
    const std::filesystem::path outside = std::filesystem::absolute(script_process_end_outside(folder));
    std::string function = std::string("\ndef Case():\n\tprint \"") + kScriptProcessEndGo + "\"\n";
    std::string body = end.body;
    for (std::size_t at_outside; (at_outside = body.find("$OUTSIDE")) != std::string::npos;)
        body.replace(at_outside, 8, outside.string());
    while (!body.empty()) {
        const std::size_t line_end = body.find('\n');
        function += "\t" + body.substr(0, line_end) + "\n";
        body = line_end == std::string::npos ? std::string() : body.substr(line_end + 1);
    }
    function += std::string("\tprint \"") + kScriptProcessEndAfter + "\"\n";
    if (!write_demo_with_clock_code(folder, "\t\tCase()\n", function, error)) return false;
    std::ofstream(outside, std::ios::binary | std::ios::trunc) << "outside\n";
    return true;
}

}  // namespace velkoran::test
