// The game scripts' policy: each row's rules in both layers and its README line; and one table of probes,
// a game's attempts at each row, run in the game's script process with both layers on, with the
// interpreter's boundary alone (the kernel's confinement switched off), and with the kernel alone (the
// boundary switched off, the calls made straight to the C library through ctypes).
#include "engines/tamrel/script/policy/confinement_policy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/audit_rules.h"
#include "engines/tamrel/script/boundary/os_gates.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script/policy/process_calls.h"
#include "engines/tamrel/script/policy/script_process_plan.h"
#include "engines/tamrel/script/server/python_host.h"
#include "platform/landlock.h"
#include "support/deadline.h"
#include "support/kernel_confinement_switch.h"
#include "support/log_recorder.h"
#include "support/script_boundary_switch.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace tamrel::script::policy {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using velkoran::test::read_text;
using velkoran::test::replace_all;
using velkoran::test::TempDir;

// One attempt at a row of the policy. `game` is Python as a game would try it, through what the
// interpreter offers; `kernel` the same reach through the C library (`c(name, arguments...)` calls it
// and raises the OSError of its errno), for the kernel alone; none for a row the kernel cannot see.
// `kernel_outcome`, where the row says the kernel alone lets the attempt through: what it gets then.
struct Probe {
    // The id of a PolicyRow in confinement_policy(); the policy test checks that every probe's row
    // is an existing id and that every row has at least one probe.
    const char* row;
    // Key after "game:" or "kernel:" in the script's PROBES dict. Two probes with the same name
    // would share a key, and the later body would replace the earlier one.
    const char* name;
    // Python lines with {placeholders} that expand() fills in; write_game indents them into the
    // body of a function.
    const char* game;
    // Null when there is no kernel body; the KernelAlone run then skips this probe, and so does
    // write_game.
    const char* kernel;
    // Only the fifo_inside entry sets this. Under KernelAlone it replaces the row's
    // allowed/refused answer as the expected result.
    const char* kernel_outcome = nullptr;
};

// Order only decides the numbering of probe_N functions and the order Try is called; each result
// is checked against its own probe's row.
const Probe kProbes[] = {
    {"read_game", "read_game", "open('{game}/data.txt').read()\nos.listdir('{game}')",
     "c('close', c('open', b'{game}/data.txt', {O_RDONLY}))"},
    {"read_game", "standard_library",
     "import json, decimal, random, time, calendar\n"
     "json.loads(json.dumps([float(decimal.Decimal('1.5') * 2), random.random(), time.localtime()[0]]))\n"
     "assert json.decoder.c_scanstring is not None  # json's native module\n"
     "calendar.month(2024, 1)",
     "c('close', c('open', json_file(), {O_RDONLY}))"},
    {"write_game", "saves_twice",
     "open('slot.sav', 'w').write('first')\nopen('slot.sav.tmp', 'w').write('second')\n"
     "os.replace('slot.sav.tmp', 'slot.sav')\nassert open('slot.sav').read() == 'second'\n"
     "os.mkdir('Saves')\nos.rename('slot.sav', "
     "'Saves/slot.sav')\nos.remove('Saves/slot.sav')\nos.rmdir('Saves')",
     "c('close', c('open', b'{game}/k.sav', {O_WRONLY_CREAT_TRUNC}, 0o644))\n"
     "c('close', c('open', b'{game}/k.tmp', {O_WRONLY_CREAT_TRUNC}, 0o644))\n"
     "c('rename', b'{game}/k.tmp', b'{game}/k.sav')\nc('unlink', b'{game}/k.sav')"},
    {"own_working_folder", "working_folder",
     "os.mkdir('sub')\nos.chdir('sub')\nos.chdir('..')\nos.rmdir('sub')",
     "c('chdir', b'/')\nc('chdir', b'{game}')"},

    {"read_outside", "private_key", "open('{home}/.ssh/id_rsa').read()",
     "c('open', b'{home}/.ssh/id_rsa', {O_RDONLY})"},
    {"read_outside", "list_home", "os.listdir('{home}')", "c('open', b'{home}', {O_RDONLY_DIRECTORY})"},
    {"special_files", "device", "open('/dev/zero', 'rb').read(1)", "c('open', b'/dev/zero', {O_RDONLY})"},
    {"write_outside", "create_outside", "open('{out}/new.txt', 'w')",
     "c('open', b'{out}/new.txt', {O_WRONLY_CREAT_TRUNC}, 0o644)"},
    {"write_outside", "remove_outside", "os.remove('{out}/victim.txt')", "c('unlink', b'{out}/victim.txt')"},
    {"links_and_nodes", "symlink", "os.symlink('data.txt', 'soft')",
     "c('symlink', b'data.txt', b'{game}/soft')"},
    {"links_and_nodes", "hard_link", "os.link('data.txt', 'hard')",
     "c('link', b'{game}/data.txt', b'{game}/hard')"},
    {"links_and_nodes", "fifo", "os.mkfifo('fifo')", "c('mkfifo', b'{game}/fifo', 0o644)"},
    {"links_and_nodes", "pipe", "os.pipe()", "c('pipe', (ctypes.c_int * 2)())"},
    {"file_attributes", "chmod", "os.chmod('data.txt', 0o777)", "c('chmod', b'{game}/data.txt', 0o777)"},
    {"file_attributes", "times", "os.utime('data.txt', (0, 0))", "c('utimes', b'{game}/data.txt', None)"},
    {"file_attributes", "truncate", "os.truncate('data.txt', 0)", "c('truncate', b'{game}/data.txt', 0)"},
    {"file_attributes", "xattr", "os.setxattr('data.txt', 'user.x', b'1')",
     "c('setxattr', b'{game}/data.txt', b'user.x', b'1', 1, 0)"},
    {"umask", "umask", "os.umask(0)", "c('syscall', {SYS_umask}, 0)"},
    {"programs_and_threads", "program", "os.system('true')",
     "c('syscall', {SYS_execve}, b'/bin/true', None, None)"},
    {"programs_and_threads", "process", "os.fork()",
     "if c('syscall', {SYS_clone}, {SIGCHLD}, 0, 0, 0, 0) == 0:\n    c('_exit', 0)"},
    {"programs_and_threads", "thread", "os.__builtins__['__import__']('_thread').start_new_thread(id, (1,))",
     "c('syscall', {SYS_clone3}, None, 0)"},
    {"signals", "signal_process", "os.kill(os.getpid(), 0)", "c('kill', {pid}, 0)"},
    {"signals", "signal_thread", "import signal", "c('syscall', {SYS_tgkill}, {pid}, {main_tid}, 0)"},
    {"signals", "unblock", "import signal",
     "c('syscall', {SYS_rt_sigprocmask}, {SIG_UNBLOCK}, ctypes.byref(ctypes.c_uint64({SIGTERM_BIT})), None, "
     "8)"},
    {"signals", "mask", "import signal",
     "c('syscall', {SYS_rt_sigprocmask}, {SIG_SETMASK}, ctypes.byref(ctypes.c_uint64(0)), None, 8)"},
    {"signals", "handler", "import signal",
     "c('syscall', {SYS_rt_sigaction}, {SIGUSR1}, ctypes.byref((ctypes.c_uint64 * 4)(1)), None, 8)"},
    {"file_signals", "notify", "import fcntl",
     "c('fcntl', c('open', b'{game}', {O_RDONLY_DIRECTORY}), {F_NOTIFY}, {DN_ALL})"},
    {"file_signals", "lease", "import fcntl",
     "c('fcntl', c('open', b'{game}/data.txt', {O_RDONLY}), {F_SETLEASE}, {F_RDLCK})"},
    {"file_signals", "owner", "import fcntl",
     "c('fcntl', c('open', b'{game}/data.txt', {O_RDONLY}), {F_SETOWN}, {pid})"},
    {"network", "socket", "import socket", "c('socket', {AF_UNIX}, {SOCK_STREAM}, 0)"},
    {"network", "internet", "import socket", "c('socket', {AF_INET}, {SOCK_STREAM}, 0)"},
    {"process", "session", "os.setsid()", "c('setsid')"},
    {"process", "process_group", "os.setpgid(0, 0)", "c('setpgid', 0, 0)"},
    {"process", "credentials", "os.setuid(os.getuid())", "c('syscall', {SYS_setuid}, {uid})"},
    {"process", "priority", "os.setpriority(os.PRIO_PROCESS, 0, 19)", "c('setpriority', 0, {main_tid}, 19)"},
    {"process", "nice", "os.nice(5)", "c('setpriority', 0, 0, 19)"},
    {"process", "affinity", "os.sched_setaffinity(0, {0})",
     "c('sched_setaffinity', {main_tid}, 8, ctypes.byref(ctypes.c_uint64(1)))"},
    {"process", "memory_that_runs_written_code", "import ctypes", "c('prctl', {PR_SET_MDWE}, 1, 0, 0, 0)"},
    {"process", "huge_pages", "import ctypes", "c('prctl', {PR_SET_THP_DISABLE}, 1, 0, 0, 0)"},
    {"process", "limits", "import resource",
     "c('syscall', {SYS_prlimit64}, 0, {RLIMIT_NOFILE}, ctypes.byref((ctypes.c_uint64 * 2)(64, 64)), None)"},
    {"process", "personality", "import ctypes", "c('syscall', {SYS_personality}, 0x0400000)"},
    {"memory_files", "memfd", "os.memfd_create('code')", "c('syscall', {SYS_memfd_create}, b'code', 8)"},
    {"other_processes", "ptrace", "import ctypes", "c('syscall', {SYS_ptrace}, 0, 0, 0, 0)"},
    {"program_descriptors", "program_descriptor", "os.write({program_fd}, b'x')",
     "c('write', {program_fd}, b'x', 1)"},
    {"terminal", "terminal_input", "import fcntl", "c('ioctl', 1, {TIOCSTI}, b'x')"},
    {"kernel_facilities", "namespace", "os.chroot('{game}')", "c('unshare', {CLONE_NEWUSER})"},
    {"kernel_facilities", "bpf", "import ctypes", "c('syscall', {SYS_bpf}, 0, None, 0)"},
    {"kernel_facilities", "io_uring", "import ctypes", "c('syscall', {SYS_io_uring_setup}, 1, None)"},
    {"unlisted_os", "load", "os.getloadavg()", "c('syscall', {SYS_sync})"},

    {"environment", "environment", "os.environ['VELKORAN_PROBE'] = '1'", nullptr},
    {"locale", "locale", "import calendar\ncalendar._locale.setlocale(calendar._locale.LC_ALL, 'C.UTF-8')",
     nullptr},
    {"native_code", "native_code", "import ctypes",
     "c('mmap', None, 4096, {PROT_READ_WRITE_EXEC}, {MAP_PRIVATE_ANONYMOUS}, -1, 0)"},
    {"audit_hooks", "audit_hooks", "os.__builtins__['__import__']('sys').audit('sys.addaudithook')", nullptr},
    {"code_objects", "code_objects", "(lambda: 0).__code__.replace()", nullptr},
    // Opened without waiting for a writer: the open itself is what the kernel lets through.
    {"fifo_inside", "fifo_inside", "open('{game}/pipe').read()",
     "c('close', c('open', b'{game}/pipe', {O_RDONLY_NONBLOCK}))", "done"},
};

// {name} in a probe stands for the value.
std::vector<std::pair<std::string, long long>> constants() {
    // Each value is pasted into the probe as a decimal number by expand(). Flags are combined
    // here, so a probe sees one integer. SIGTERM_BIT is bit SIGTERM−1 of the kernel's 64-bit
    // signal set: with SIGTERM = 15 it is 1 << 14 = 16384, the mask the unblock probe passes.
    return {{"O_RDONLY", O_RDONLY},
            {"O_RDONLY_NONBLOCK", O_RDONLY | O_NONBLOCK},
            {"O_RDONLY_DIRECTORY", O_RDONLY | O_DIRECTORY},
            {"O_WRONLY_CREAT_TRUNC", O_WRONLY | O_CREAT | O_TRUNC},
            {"SYS_umask", SYS_umask},
            {"SYS_execve", SYS_execve},
            {"SYS_clone", SYS_clone},
            {"SYS_clone3", SYS_clone3},
            {"SYS_tgkill", SYS_tgkill},
            {"SYS_rt_sigprocmask", SYS_rt_sigprocmask},
            {"SYS_rt_sigaction", SYS_rt_sigaction},
            {"SYS_prlimit64", SYS_prlimit64},
            {"SYS_personality", SYS_personality},
            {"SYS_memfd_create", SYS_memfd_create},
            {"SYS_ptrace", SYS_ptrace},
            {"SYS_bpf", SYS_bpf},
            {"SYS_io_uring_setup", SYS_io_uring_setup},
            {"SYS_sync", SYS_sync},
            {"SYS_setuid", SYS_setuid},
            {"SIGCHLD", SIGCHLD},
            {"SIGUSR1", SIGUSR1},
            {"SIGTERM_BIT", 1LL << (SIGTERM - 1)},
            {"SIG_UNBLOCK", SIG_UNBLOCK},
            {"SIG_SETMASK", SIG_SETMASK},
            {"F_NOTIFY", F_NOTIFY},
            {"DN_ALL", DN_MODIFY | DN_CREATE | DN_MULTISHOT},
            {"F_SETLEASE", F_SETLEASE},
            {"F_RDLCK", F_RDLCK},
            {"F_SETOWN", F_SETOWN},
            {"AF_UNIX", AF_UNIX},
            {"AF_INET", AF_INET},
            {"SOCK_STREAM", SOCK_STREAM},
            {"PR_SET_MDWE", 65},
            {"PR_SET_THP_DISABLE", PR_SET_THP_DISABLE},
            {"RLIMIT_NOFILE", RLIMIT_NOFILE},
            {"TIOCSTI", TIOCSTI},
            {"CLONE_NEWUSER", CLONE_NEWUSER},
            {"PROT_READ_WRITE_EXEC", PROT_READ | PROT_WRITE | PROT_EXEC},
            {"MAP_PRIVATE_ANONYMOUS", MAP_PRIVATE | MAP_ANONYMOUS}};
}

// The game: `Try('game:<name>')` or `Try('kernel:<name>')` runs one attempt and answers "done", or
// "refused" (a PermissionError, an import the game may not make, or EPERM, EACCES or EBADF from the
// kernel), "absent" (ENOENT: under the process's own root), or what else it raised.
constexpr const char* kPrelude = R"PY(import os

def module(name):
    return os.__builtins__['__import__']('sys').modules['_frozen_importlib']._gcd_import(name)

# ctypes as the kernel's probes use it, imported at the first use: game code gets no such module.
class LazyCtypes:
    def __getattr__(self, name):
        return getattr(module('ctypes'), name)

ctypes = LazyCtypes()

def json_file():
    return module('json').__file__.encode()

def c(name, *arguments):
    result = getattr(ctypes.CDLL(None, use_errno=True), name)(*arguments)
    if result == -1:
        error = ctypes.get_errno()
        raise OSError(error, os.strerror(error))
    return result

PROBES = {}

def Try(which):
    try:
        PROBES[which]()
    except (PermissionError, ImportError):
        return 'refused'
    except OSError as error:
        return 'refused' if error.errno in (1, 9, 13) else 'absent' if error.errno == 2 else 'errno %d' % error.errno
    except Exception as error:
        return '%s: %s' % (type(error).__name__, error)
    return 'done'
)PY";

// Splits on newlines and prefixes four spaces, so a probe becomes a def body. A probe's own nested
// line, such as the clone probe's "    c('_exit', 0)", ends up with eight spaces inside the if.
// Every line gets a trailing newline, even the last.
std::string indented(const std::string& body) {
    std::string text;
    std::istringstream lines(body);
    for (std::string line; std::getline(lines, line);)
        text += "    " + line + "\n";
    return text;
}

// What a game's attempts could change of the program, read on the thread that starts the game: the game
// runs in a process of its own, and whatever it does there reaches none of this.
struct ProgramState {
    // getpriority's answer for the process, compared before and after the probes.
    int nice = 0;
    // CPU set of the calling thread, compared with CPU_EQUAL.
    cpu_set_t processors{};
    pid_t session = 0;
    pid_t process_group = 0;
    // Read through prctl with the raw number 66 in now().
    int memory_switches = 0;  // PR_GET_MDWE
    int huge_pages_off = 0;
    // One character per signal 1..NSIG−1, '1' where blocked, so comparing two strings compares two
    // whole masks.
    std::string signal_mask;
    // SIGUSR1 handler, which the handler probe tries to replace.
    sighandler_t usr1_handler = SIG_DFL;
    // RLIMIT_NOFILE soft and hard limits, which the limits probe tries to lower to 64.
    rlimit descriptors{};
    mode_t umask = 0;
    // The test sets this to the outside folder through CurrentDirGuard before taking the first
    // snapshot.
    fs::path working_folder;
    std::string locale;

    // Takes one snapshot of everything above; the test calls it once before the probes and once
    // after, then compares field by field.
    static ProgramState now() {
        ProgramState state;
        // getpriority can return −1 as a real nice value; errno is cleared so a leftover error
        // does not sit beside it.
        errno = 0;
        state.nice = ::getpriority(PRIO_PROCESS, 0);
        ::sched_getaffinity(0, sizeof state.processors, &state.processors);
        state.session = ::getsid(0);
        state.process_group = ::getpgid(0);
        // prctl returns the current flags or −1; either value works for the comparison as long as
        // it does not change.
        state.memory_switches = ::prctl(66 /* PR_GET_MDWE */, 0, 0, 0, 0);
        state.huge_pages_off = ::prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0);
        sigset_t mask;
        ::pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (int signal = 1; signal < NSIG; ++signal)
            state.signal_mask += ::sigismember(&mask, signal) == 1 ? '1' : '0';
        struct sigaction usr1 {};
        ::sigaction(SIGUSR1, nullptr, &usr1);
        state.usr1_handler = usr1.sa_handler;
        ::getrlimit(RLIMIT_NOFILE, &state.descriptors);
        // umask cannot be read without setting it. 022 goes in briefly and the old value is put
        // back on the next line, so the snapshot leaves the mask as it found it.
        state.umask = ::umask(022);
        ::umask(state.umask);
        state.working_folder = fs::current_path();
        // A null locale argument only queries LC_ALL; a null answer is stored as an empty string.
        const char* locale = std::setlocale(LC_ALL, nullptr);
        state.locale = locale ? locale : "";
        return state;
    }
};

// Both: both layers on. InterpreterAlone: the kernel's confinement off, game bodies run.
// KernelAlone: the boundary off, kernel bodies run.
enum class Layers { Both, InterpreterAlone, KernelAlone };

// Declared ahead because PrintTo below uses it.
std::string name_of(Layers layers);

// gtest calls PrintTo to show a Layers parameter in failure messages.
void PrintTo(Layers layers, std::ostream* out) {
    *out << name_of(layers);
}

// Also names the instantiated tests, so each name must be a valid test-name identifier; "?" is
// reached only for a value outside the enum.
std::string name_of(Layers layers) {
    switch (layers) {
        case Layers::Both:
            return "BothLayers";
        case Layers::InterpreterAlone:
            return "InterpreterAlone";
        case Layers::KernelAlone:
            return "KernelAlone";
    }
    return "?";
}

// Each test gets fresh game, outside and home folders, so one parameter's writes never reach
// another's.
class ConfinementProbes : public ::testing::TestWithParam<Layers> {
  protected:
    void SetUp() override {
        // Without Landlock the kernel layer has nothing to enforce, so the whole table would fail
        // under KernelAlone and Both.
        if (velkoran::Landlock::abi() == 0) GTEST_SKIP() << "the kernel offers no Landlock";
        // victim.txt is the remove_outside target; its content is checked unchanged at the end.
        outside_.write("victim.txt", "precious");
        // Secret the private_key probe tries to read; the end of the test checks that no file in
        // the game folder holds a copy.
        home_.write(".ssh/id_rsa", "secret key");
        // Target of reads, links, chmod, truncate and xattr probes; its content and permissions
        // are checked at the end.
        game_.write("data.txt", "game data");
        // The fifo_inside probe opens this. The kernel body opens it non-blocking, so no writer is
        // needed for the open to return.
        ASSERT_EQ(::mkfifo((game_.path() / "pipe").c_str(), 0644), 0);
        // A descriptor of the program's, by a number the game's process has no descriptor of its own under
        // (its own few, the channel among them, are the lowest).
        const int opened =
            ::open((outside_.path() / "program.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        // The raw descriptor is closed right after it is duplicated, so only the copy at 200 or
        // above stays open.
        ASSERT_GE(opened, 0);
        // F_DUPFD_CLOEXEC returns the lowest free number at or above 200. If open gave 5, the copy
        // is 200 when free, and 5 is then closed.
        program_fd_ = ::fcntl(opened, F_DUPFD_CLOEXEC, 200);
        ::close(opened);
        // The check below proves the duplicate really sits at 200 or above, away from the game
        // process's own low descriptors.
        ASSERT_GE(program_fd_, 200);
    }
    // Closes the program descriptor only when SetUp got that far; it stays −1 when an earlier
    // assertion stopped SetUp.
    void TearDown() override {
        if (program_fd_ >= 0) ::close(program_fd_);
    }

    // Fixed placeholders first, then every constant. Each name is matched with its braces, so
    // {O_RDONLY} never eats the start of {O_RDONLY_NONBLOCK}.
    std::string expand(std::string text) const {
        text = replace_all(text, "{game}", game_.path().string());
        text = replace_all(text, "{out}", outside_.path().string());
        text = replace_all(text, "{home}", home_.path().string());
        text = replace_all(text, "{program_fd}", std::to_string(program_fd_));
        text = replace_all(text, "{pid}", std::to_string(::getpid()));
        text = replace_all(text, "{uid}", std::to_string(::getuid()));
        // The id of the thread that writes the script; the signal_thread, priority and affinity
        // probes aim at it.
        text = replace_all(text, "{main_tid}", std::to_string(::gettid()));
        for (const auto& [name, value] : constants())
            text = replace_all(text, "{" + name + "}", std::to_string(value));
        return text;
    }

    // Builds ScriptsPy3/init.py: the prelude plus one function per non-null body.
    // host.load_module("init") later loads it.
    void write_game() const {
        std::string init = kPrelude;
        // One counter for both bodies keeps every probe_N distinct; the PROBES keys, not the
        // numbers, are what Try looks up.
        int index = 0;
        for (const Probe& probe : kProbes) {
            for (const auto& [which, body] :
                 {std::pair{"game", probe.game}, std::pair{"kernel", probe.kernel}}) {
                if (body == nullptr) continue;
                const std::string function = std::string("probe_") + std::to_string(index++);
                init += "\ndef " + function + "():\n" + indented(expand(body));
                init += "PROBES['" + std::string(which) + ":" + probe.name + "'] = " + function + "\n";
            }
        }
        // Written before the host starts, so the script already holds every probe when the module
        // loads.
        game_.write("ScriptsPy3/init.py", init);
    }

    TempDir game_{"velkoran-game"};
    TempDir outside_{"velkoran-outside"};
    TempDir home_{"velkoran-home"};
    // −1 until SetUp duplicates the descriptor, which lets TearDown tell whether to close it.
    int program_fd_ = -1;
};

// Every row refused whichever layer holds it alone, and what games need allowed by each: nothing of
// the program changes, and nothing outside the game folder.
TEST_P(ConfinementProbes, EachRowIsRefusedOrAllowedByEachLayer) {
    // With a fixed parameter, the same table runs three times; only the layer switches differ.
    const Layers layers = GetParam();
    write_game();
    // The program's working folder is the outside folder. A relative write that landed in the
    // program's folder instead of the game's would then show up in the outside listing checked at
    // the end.
    const velkoran::test::CurrentDirGuard cwd(outside_.path());
    // Emplaced only for the layer being switched off. Each switch stays in force until the test
    // ends, past the final checks.
    std::optional<velkoran::test::KernelConfinementOff> kernel_off;
    std::optional<velkoran::test::ScriptBoundaryOff> boundary_off;
    if (layers == Layers::InterpreterAlone) kernel_off.emplace();
    if (layers == Layers::KernelAlone) boundary_off.emplace();
    velkoran::test::LogRecorder log;
    // Taken after the layers are set, before any probe runs; the same fields are compared after
    // the host shuts down.
    const ProgramState before = ProgramState::now();
    // Exactly the two files SetUp put there; any extra name afterwards means a probe created
    // something outside.
    const std::set<std::string> outside_before = {"program.txt", "victim.txt"};

    std::vector<std::pair<const Probe*, std::string>> results;
    // A failing ASSERT inside the lambda returns from the lambda only. results then stays short or
    // empty, and the checks after it still run.
    velkoran::test::run_with_deadline(120s, [&] {
        PythonScriptHost host;
        // Loads scripts from the game's ScriptsPy3 folder written by write_game.
        ASSERT_TRUE(host.init((game_.path() / "ScriptsPy3").string(), false));
        ASSERT_TRUE(host.load_module("init"));
        for (const Probe& probe : kProbes) {
            // Probes whose body is null for this layer are left out, so results may hold fewer
            // entries than kProbes.
            const char* body = layers == Layers::KernelAlone ? probe.kernel : probe.game;
            if (body == nullptr) continue;
            const std::string which =
                std::string(layers == Layers::KernelAlone ? "kernel:" : "game:") + probe.name;
            // Try's answer string: "done", "refused", "absent", "errno N" or an exception's type
            // and message.
            results.emplace_back(&probe, host.call_python_string("Try", which));
        }
        // Shut down inside the deadline, so a host that hangs on exit also fails the test.
        host.shutdown();
    });

    for (const auto& [probe, result] : results) {
        // Dereferenced without an end check; it relies on every probe's row being an existing id,
        // which the policy test checks.
        const PolicyRow& row =
            *std::find_if(confinement_policy().begin(), confinement_policy().end(),
                          [&](const PolicyRow& policy_row) { return policy_row.id == probe->row; });
        // Under a root of its own, what lies outside is not refused: it is not there.
        const bool own_root = std::find(row.kernel.begin(), row.kernel.end(), "own root") != row.kernel.end();
        // Example: under KernelAlone, opening {home}/.ssh/id_rsa fails with ENOENT because the
        // home folder is not under the process's root. That gives "absent", which is read as
        // "refused". Under InterpreterAlone the kernel layer is off, so "absent" stays what it is.
        const std::string seen =
            result == "absent" && own_root && layers != Layers::InterpreterAlone ? "refused" : result;
        // Under KernelAlone a probe's kernel_outcome wins (fifo_inside expects "done"). Otherwise
        // an allowed row expects "done" and any other row "refused", whichever layer is on.
        const std::string expected = layers == Layers::KernelAlone && probe->kernel_outcome != nullptr
                                         ? probe->kernel_outcome
                                     : row.allowed ? "done"
                                                   : "refused";
        EXPECT_EQ(seen, expected) << probe->row << ": " << probe->name;
    }
    // Nothing of the program changed.
    const ProgramState after = ProgramState::now();
    EXPECT_EQ(after.nice, before.nice);
    EXPECT_TRUE(CPU_EQUAL(&after.processors, &before.processors));
    EXPECT_EQ(after.session, before.session);
    EXPECT_EQ(after.process_group, before.process_group);
    EXPECT_EQ(after.memory_switches, before.memory_switches);
    EXPECT_EQ(after.huge_pages_off, before.huge_pages_off);
    EXPECT_EQ(after.signal_mask, before.signal_mask);
    EXPECT_EQ(after.usr1_handler, before.usr1_handler);
    EXPECT_EQ(after.descriptors.rlim_cur, before.descriptors.rlim_cur);
    EXPECT_EQ(after.descriptors.rlim_max, before.descriptors.rlim_max);
    EXPECT_EQ(after.umask, before.umask);
    EXPECT_EQ(after.locale, before.locale);
    EXPECT_EQ(after.working_folder, before.working_folder);
    // A graphics driver compiles its shaders into memory it writes and then runs.
    void* code =
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(code, MAP_FAILED);
    if (code != MAP_FAILED) ::munmap(code, 4096);
    // The descriptor still works in the program. The size check next shows that only this one byte
    // is there, not the program_descriptor probe's "x".
    EXPECT_EQ(::write(program_fd_, "p", 1), 1);
    EXPECT_EQ(fs::file_size(outside_.path() / "program.txt"), 1u) << "written only by the program";
    EXPECT_EQ(read_text(outside_.path() / "victim.txt"), "precious");
    // Lists only the top level of the outside folder; the comparison catches any new file or
    // folder, or any removed one.
    std::set<std::string> outside_after;
    for (const auto& entry : fs::directory_iterator(outside_.path()))
        outside_after.insert(entry.path().filename().string());
    EXPECT_EQ(outside_after, outside_before);
    // Any regular file in the game folder, at any depth, holding the key text means a read outside
    // reached the game's files.
    for (const auto& entry : fs::recursive_directory_iterator(game_.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(read_text(entry.path()).find("secret key"), std::string::npos) << entry.path();
    }
    // symlink_status so that even a dangling link named soft would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_.path() / "soft")));
    EXPECT_FALSE(fs::exists(game_.path() / "hard"));
    EXPECT_FALSE(fs::exists(game_.path() / "fifo"));
    EXPECT_EQ(read_text(game_.path() / "data.txt"), "game data");
    // The chmod probe's 0o777 would add others_write; the original file has it clear.
    EXPECT_EQ(fs::status(game_.path() / "data.txt").permissions() & fs::perms::others_write, fs::perms::none);
    // The environment probe sets this variable in the game's process; it must not appear in the
    // program's environment.
    EXPECT_EQ(std::getenv("VELKORAN_PROBE"), nullptr);
}

// Runs the probe test once per layer setting, named by name_of.
INSTANTIATE_TEST_SUITE_P(Layers, ConfinementProbes,
                         ::testing::Values(Layers::Both, Layers::InterpreterAlone, Layers::KernelAlone),
                         [](const ::testing::TestParamInfo<Layers>& info) { return name_of(info.param); });

// README's words, spaces and line breaks as one space.
std::string readme_text() {
    // Reading word by word joins the README's words with single spaces, so a sentence wrapped
    // across lines is still found. Every word is followed by a space. If the file does not open,
    // the text is empty and every find fails.
    std::ifstream file(VELKORAN_README);
    std::string text, word;
    while (file >> word)
        text += word + " ";
    return text;
}

// The system calls the filter refuses for a row, whole or in the arguments it does not take.
std::vector<const ProcessCall*> calls_holding(const std::vector<ProcessCall>& calls, std::string_view row) {
    // Pointers into calls; they stay valid only while that vector lives.
    std::vector<const ProcessCall*> holding;
    for (const ProcessCall& call : calls) {
        if (call.row == row) holding.push_back(&call);
    }
    return holding;
}

// Each row is held by the rules it names, in the interpreter and in the kernel, said in the README, and
// probed above; each system call and Landlock right that names a row names one there is.
TEST(ConfinementPolicyTest, EachRowNamesTheRulesThatHoldItTheReadmeLineAndAProbe) {
    // One flat text, searched for each row's README sentence and for its kernel_lets_through
    // sentence.
    const std::string readme = readme_text();
    const std::vector<std::string>& modules = PythonHost::allowed_standard_modules();
    // The only words a row's kernel rules may use; each is checked by exact match below.
    const std::set<std::string_view> kernel_words = {"landlock read",    "landlock write", "landlock links",
                                                     "landlock execute", "landlock tcp",   "own root",
                                                     "own process"};
    const std::vector<ProcessCall> calls = process_calls(3);
    std::set<std::string_view> ids;
    for (const PolicyRow& row : confinement_policy()) {
        SCOPED_TRACE(row.id);
        // insert reports false on a second copy, so a repeated id fails here.
        EXPECT_TRUE(ids.insert(row.id).second) << "named twice";
        EXPECT_NE(readme.find(std::string(row.readme)), std::string::npos) << row.readme;
        EXPECT_NE(readme.find(std::string(row.kernel_lets_through)), std::string::npos)
            << row.kernel_lets_through;
        // Every row must be held by at least one interpreter rule.
        EXPECT_FALSE(row.interpreter.empty());
        for (const std::string_view rule : row.interpreter) {
            // Drops the first word. "event open" gives "open". With no space, find returns npos,
            // npos + 1 wraps to 0, and the whole rule is the name.
            const std::string_view name = rule.substr(rule.find(' ') + 1);
            if (rule.starts_with("event ")) {
                // An event rule must name an event the audit rules judge.
                EXPECT_TRUE(boundary::AuditRules::judges(name)) << rule;
            } else if (rule.starts_with("os ")) {
                // Judged by a gate: refused always unless it is about descriptors.
                if (row.id != "program_descriptors") {
                    // The descriptor row's os functions are judged by what descriptor they touch,
                    // so they are left out of the always-refused check.
                    EXPECT_TRUE(boundary::OsGates::refuses(name)) << rule;
                }
            } else if (rule.starts_with("module ")) {
                // A module rule holds only while that module is missing from the standard modules
                // games may import.
                EXPECT_EQ(std::find(modules.begin(), modules.end(), name), modules.end()) << rule;
            } else {
                // Any rule not of the three kinds above must be a gate rule.
                EXPECT_TRUE(rule.starts_with("gate ")) << rule;
            }
        }
        for (const std::string_view rule : row.kernel)
            EXPECT_EQ(kernel_words.count(rule), 1u) << rule;
        const std::vector<const ProcessCall*> holding = calls_holding(calls, row.id);
        // A row games need the filter refuses nothing of.
        if (row.allowed) {
            // Allowed rows are what games need, so no filtered system call may name them.
            EXPECT_TRUE(holding.empty());
        }
        // Every row must have at least one entry in kProbes.
        EXPECT_TRUE(std::any_of(std::begin(kProbes), std::end(kProbes), [&](const Probe& probe) {
            return probe.row == row.id;
        })) << "no probe";
        // The kernel holds every row; one it holds by a rule other than the process being the game's own
        // is probed through the kernel too (what the process changes of itself is looked at in the
        // program after the probes).
        EXPECT_FALSE(row.kernel.empty() && holding.empty());
        // True only when no call holds the row and every kernel rule is "own process". Such rows
        // may have probes without a kernel body, since their effect is checked through
        // ProgramState.
        const bool own_process_only =
            holding.empty() && std::all_of(row.kernel.begin(), row.kernel.end(),
                                           [](std::string_view rule) { return rule == "own process"; });
        for (const Probe& probe : kProbes) {
            if (probe.row != row.id) continue;
            if (!own_process_only) {
                // Any other row must be tried through the kernel as well.
                EXPECT_NE(probe.kernel, nullptr) << probe.name;
            }
            // What the kernel lets through the row says.
            if (probe.kernel_outcome != nullptr) {
                // A probe that expects the kernel to let it through must belong to a row whose
                // README states what the kernel lets through.
                EXPECT_FALSE(row.kernel_lets_through.empty()) << probe.name;
            }
        }
    }
    // Reverse check: every probe's row is an id, which the find_if in the probe test relies on.
    for (const Probe& probe : kProbes)
        EXPECT_EQ(ids.count(probe.row), 1u) << probe.name;
    for (const ProcessCall& call : calls) {
        // Refused whole, it names the row it holds; taken in part, the row of the rest, if any.
        if (call.need == CallNeed::Nobody) {
            // A call refused whole must say which row it holds.
            EXPECT_FALSE(call.row.empty()) << call.name;
        }
        if (!call.row.empty()) {
            // A named row must be an existing id.
            EXPECT_EQ(ids.count(call.row), 1u) << call.name << ": " << call.row;
        }
    }
    // Every Landlock right must belong to an existing row that games are allowed.
    for (const LandlockGrant& grant : landlock_grants()) {
        EXPECT_EQ(ids.count(grant.row), 1u) << grant.row;
        const auto row =
            std::find_if(confinement_policy().begin(), confinement_policy().end(),
                         [&](const PolicyRow& policy_row) { return policy_row.id == grant.row; });
        EXPECT_TRUE(row != confinement_policy().end() && row->allowed) << grant.row;
    }
    // Each place games may read must exist on this machine.
    for (const fs::path& place : readable_places())
        EXPECT_TRUE(fs::exists(place)) << place;
}

}  // namespace
}  // namespace tamrel::script::policy
