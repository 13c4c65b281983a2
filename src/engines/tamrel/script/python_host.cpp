#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <marshal.h>

#include "engines/tamrel/script/python_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include "engines/tamrel/script/compiled_script.h"
#include "engines/tamrel/script/python_adapter.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace tamrel::script {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// A script file larger than this is no script of a game.
constexpr std::uint64_t kMaxScriptBytes = 64ull << 20;

constexpr const char* kBootstrapModule = "_velkoran_host";

// Pure modules that game scripts may import. `os` is handed over without its process functions.
const std::vector<std::string> kAllowedModules = {
    "abc",       "array",     "bisect",  "calendar",    "cmath",   "collections", "contextlib", "copy",
    "copyreg",   "datetime",  "decimal", "enum",        "errno",   "fnmatch",     "fractions",  "functools",
    "heapq",     "itertools", "json",    "keyword",     "math",    "numbers",     "operator",   "os",
    "posixpath", "random",    "re",      "statistics",  "string",  "struct",      "textwrap",   "time",
    "traceback", "types",     "typing",  "unicodedata", "warnings"};

// Set up once in the interpreter: the import finder and loader of game modules, the import guard of
// game code, the printed-text sink and the reset of the script state between games.
constexpr const char* kBootstrapSource = R"PY(
import builtins
import sys
import types
from importlib.machinery import ModuleSpec

ALLOWED = set(_allowed_names)
_STANDARD = frozenset(sys.stdlib_module_names) | frozenset(sys.builtin_module_names)
_real_import = builtins.__import__

# Process functions of os that game code never gets.
_OS_DENIED = frozenset(('system', 'popen', 'kill', 'killpg', 'abort', '_exit', 'plock', 'startfile',
                        'register_at_fork', 'pidfd_open', 'login_tty'))
_OS_DENIED_PREFIXES = ('exec', 'spawn', 'posix_spawn', 'fork', 'wait', '_exec', '_spawn', '_fork')


def _make_os_view():
    import os
    view = types.ModuleType('os', os.__doc__)
    for key, value in os.__dict__.items():
        if key in _OS_DENIED or key.startswith(_OS_DENIED_PREFIXES):
            continue
        if key in ('__loader__', '__spec__', '__builtins__'):
            continue
        view.__dict__[key] = value
    return view


OS_VIEW = _make_os_view()


class GameLoader:
    def create_module(self, spec):
        return None

    def exec_module(self, module):
        spec = module.__spec__
        kind, payload = spec.loader_state
        spec.loader_state = None
        if kind == 'source':
            code = compile(payload, spec.origin, 'exec', dont_inherit=True)
        else:
            code = payload
        namespace = module.__dict__
        namespace['__builtins__'] = GAME_BUILTINS
        exec(code, namespace)


class GameFinder:
    def find_spec(self, name, path=None, target=None):
        parent = name.rpartition('.')[0]
        if parent:
            owner = sys.modules.get(parent)
            if owner is None or getattr(owner, '__loader__', None) is not LOADER:
                return None
        elif name in _STANDARD:
            return None
        # A reload (target given) reads the source, never the compiled file.
        found = locate(name, target is not None)
        if found is None:
            return None
        kind, origin, payload, package = found
        spec = ModuleSpec(name, LOADER, origin=origin, loader_state=(kind, payload), is_package=package)
        spec.has_location = True
        return spec

    def invalidate_caches(self):
        pass


LOADER = GameLoader()
FINDER = GameFinder()
sys.meta_path.insert(0, FINDER)


def _refuse(name):
    raise ImportError(f"import of '{name}' is not allowed in game scripts", name=name)


def _game_import(name, globals=None, locals=None, fromlist=(), level=0):
    if level == 0:
        top = name.partition('.')[0]
        if top == 'os':
            module = _real_import(name, globals, locals, fromlist, level)
            return module if (fromlist and name != 'os') else OS_VIEW
        if top not in ALLOWED:
            loaded = sys.modules.get(top)
            if loaded is not None:
                if getattr(loaded, '__loader__', None) is not LOADER:
                    _refuse(top)
            elif top in _STANDARD:
                _refuse(top)
            elif not has_module(top):
                raise ModuleNotFoundError(f"No module named '{top}'", name=top)
    return _real_import(name, globals, locals, fromlist, level)


GAME_BUILTINS = dict(builtins.__dict__)
GAME_BUILTINS['__import__'] = _game_import


def _without_import_frames(traceback):
    # The frames of this set-up and of the import machinery tell a game's author nothing.
    kept = []
    while traceback is not None:
        filename = traceback.tb_frame.f_code.co_filename
        if filename != '<velkoran host>' and not filename.startswith('<frozen importlib'):
            kept.append(traceback)
        traceback = traceback.tb_next
    for earlier, later in zip(kept, kept[1:]):
        earlier.tb_next = later
    if kept:
        kept[-1].tb_next = None
    return kept[0] if kept else None


def import_game(name):
    # True when imported, False when the module is not there, else the exception it raised.
    try:
        _game_import(name, None, None, ('__name__',), 0)
    except ModuleNotFoundError as error:
        # Not found means the module itself (or a package on its path) is absent, not something it
        # imports.
        if error.name and (name == error.name or name.startswith(error.name + '.')):
            return False
        return error.with_traceback(_without_import_frames(error.__traceback__))
    except Exception as error:
        return error.with_traceback(_without_import_frames(error.__traceback__))
    return True


class Output:
    encoding = 'utf-8'
    errors = 'replace'

    def write(self, text):
        text = str(text)
        write_output(text)
        return len(text)

    def flush(self):
        pass

    def isatty(self):
        return False

    def writable(self):
        return True


sys.stdout = Output()
_baseline = None


def reset_state():
    global _baseline
    if _baseline is None:
        _baseline = frozenset(sys.modules)
    for name in list(sys.modules):
        if name in _baseline or name.partition('.')[0] in _STANDARD:
            continue
        del sys.modules[name]
    namespace = sys.modules['__main__'].__dict__
    namespace.clear()
    namespace.update(__name__='__main__', __doc__=None, __package__=None, __loader__=None, __spec__=None,
                     __builtins__=GAME_BUILTINS)
)PY";

struct HostState {
    bool vm_created = false;
    bool finalized = false;
    std::string scripts_dir;
    bool pyc_cache = false;
    std::string output;
    std::vector<std::string> loaded_modules;
    velkoran::FileSystem* file_system = nullptr;
    std::uint32_t interpreter_magic = 0;
    std::vector<std::string> extra_allowed;
    py::Ref bootstrap;
};

HostState& state() {
    static HostState host;
    return host;
}

velkoran::FileSystem& files() {
    static velkoran::StdFileSystem standard;
    HostState& host = state();
    return host.file_system ? *host.file_system : standard;
}

// Holds the interpreter lock for a host operation; the thread that holds the turn has it already,
// and then this only counts.
class GilScope {
  public:
    GilScope() : active_(Py_IsInitialized() != 0) {
        if (active_) gil_ = PyGILState_Ensure();
    }
    ~GilScope() {
        if (active_) PyGILState_Release(gil_);
    }
    GilScope(const GilScope&) = delete;
    GilScope& operator=(const GilScope&) = delete;

  private:
    bool active_;
    PyGILState_STATE gil_{};
};

// The interpreter lock travelling with the script turn. Each thread keeps its own thread state;
// the worker's is made at its first turn and removed when it ends.
class PythonTurnLock final : public ScriptTurnLock {
  public:
    void acquire() override {
        if (!Py_IsInitialized()) return;
        if (saved_) {
            PyEval_RestoreThread(std::exchange(saved_, nullptr));
        } else if (!PyGILState_Check()) {
            ensured_state_ = PyGILState_Ensure();
            ensured_ = true;
        }
    }
    void release() override {
        if (!Py_IsInitialized() || saved_ || !PyGILState_Check()) return;
        saved_ = PyEval_SaveThread();
    }
    void worker_exit() override {
        if (!ensured_) {
            saved_ = nullptr;
            return;
        }
        if (Py_IsInitialized()) {
            acquire();
            PyGILState_Release(ensured_state_);
        }
        ensured_ = false;
        saved_ = nullptr;
    }

  private:
    static thread_local PyThreadState* saved_;
    static thread_local bool ensured_;
    static thread_local PyGILState_STATE ensured_state_;
};

thread_local PyThreadState* PythonTurnLock::saved_ = nullptr;
thread_local bool PythonTurnLock::ensured_ = false;
thread_local PyGILState_STATE PythonTurnLock::ensured_state_ = PyGILState_UNLOCKED;

std::optional<fs::file_time_type> write_time(const fs::path& path) {
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

// The whole file through the file system's stream, or empty when it cannot be opened. An empty file
// is a valid (empty) script.
std::optional<std::vector<std::uint8_t>> read_script(const fs::path& path) {
    std::unique_ptr<velkoran::ReadStream> stream = files().open_read(path);
    if (!stream) return std::nullopt;
    const std::uint64_t size = stream->size();
    if (size > kMaxScriptBytes) {
        velkoran::log(LogLevel::Warning, "PythonHost: script '%s' is too large (%llu bytes)", path.c_str(),
                      static_cast<unsigned long long>(size));
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    const std::size_t got = bytes.empty() ? 0 : stream->read(bytes.data(), bytes.size());
    bytes.resize(got);
    return bytes;
}

void record_module(const std::string& name) {
    std::vector<std::string>& modules = state().loaded_modules;
    if (std::find(modules.begin(), modules.end(), name) == modules.end()) modules.push_back(name);
}

py::Ref bytes_object(const std::vector<std::uint8_t>& bytes) {
    return py::Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<Py_ssize_t>(bytes.size())));
}

py::Ref found_tuple(const char* kind, const fs::path& origin, py::Ref payload, bool package) {
    if (!payload) return {};
    return py::make_tuple(
        {py::make_str(kind), py::make_str(origin.string()), std::move(payload), py::make_bool(package)});
}

// A compiled file of ours, checked: the right interpreter, an intact payload and, while the source
// is there, made from exactly that source. Empty (with a log line for a damaged one) otherwise.
py::Ref read_compiled(const fs::path& compiled_path, const std::optional<std::vector<std::uint8_t>>& source) {
    std::optional<std::vector<std::uint8_t>> file = read_script(compiled_path);
    if (!file) return {};
    CompiledScriptError error = CompiledScriptError::None;
    std::optional<CompiledScript> compiled = decode_compiled_script(*file, state().interpreter_magic, &error);
    std::string reason;
    if (!compiled) {
        reason = std::string(compiled_script_error_text(error));
    } else if (source && !compiled_script_matches(*compiled, *source)) {
        reason = "made from another source";
    } else {
        py::Ref code = py::Ref::steal(
            PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(compiled->payload.data()),
                                           static_cast<Py_ssize_t>(compiled->payload.size())));
        if (code && PyCode_Check(code.get())) return code;
        py::clear_exception();
        reason = "payload is no code object";
    }
    velkoran::log(LogLevel::Warning, "PythonHost: compiled script '%s' not used (%s)", compiled_path.c_str(),
                  reason.c_str());
    return {};
}

// One module form: `base`.py and `base`.pyc. The source is read unless the cache is on and the
// compiled file is not older than it; a compiled file that does not check out falls back to the source.
py::Ref locate_form(const std::string& name, const fs::path& base, bool reload, bool package) {
    fs::path source_path = base;
    source_path += ".py";
    if (reload) {
        std::optional<std::vector<std::uint8_t>> source = read_script(source_path);
        if (!source) return {};
        record_module(name);
        return found_tuple("source", source_path, bytes_object(*source), package);
    }
    fs::path compiled_path = base;
    compiled_path += ".pyc";
    const HostState& host = state();
    bool prefer_compiled = false;
    if (host.pyc_cache) {
        const auto compiled_time = write_time(compiled_path);
        const auto source_time = write_time(source_path);
        prefer_compiled = compiled_time && (!source_time || *compiled_time >= *source_time);
    }
    std::optional<std::vector<std::uint8_t>> source = read_script(source_path);
    if (source && !prefer_compiled) {
        record_module(name);
        return found_tuple("source", source_path, bytes_object(*source), package);
    }
    if (py::Ref code = read_compiled(compiled_path, source)) {
        record_module(name);
        return found_tuple("compiled", compiled_path, std::move(code), package);
    }
    if (source) {
        record_module(name);
        return found_tuple("source", source_path, bytes_object(*source), package);
    }
    return {};
}

fs::path module_base(const std::string& name) {
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '.', '/');
    return fs::path(state().scripts_dir) / relative;
}

bool valid_module_name(const std::string& name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    return name.find("..") == std::string::npos && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

// locate(name, reload) -> (kind, origin, source bytes or code, is package) or None.
py::Ref native_locate(const py::Args& args) {
    const auto name = args.str_at(0);
    const bool reload = args[1] && PyObject_IsTrue(args[1]) == 1;
    if (!name) {
        py::raise_type_error("locate(name, reload): name must be a str");
        return {};
    }
    if (state().scripts_dir.empty() || !valid_module_name(*name)) return py::none();
    const fs::path base = module_base(*name);
    if (py::Ref found = locate_form(*name, base, reload, false)) return found;
    if (py::Ref found = locate_form(*name, base / "__init__", reload, true)) return found;
    return py::none();
}

py::Ref native_has_module(const py::Args& args) {
    const auto name = args.str_at(0);
    if (!name || state().scripts_dir.empty() || !valid_module_name(*name)) return py::make_bool(false);
    const fs::path base = module_base(*name);
    for (const char* suffix : {".py", ".pyc", "/__init__.py", "/__init__.pyc"}) {
        fs::path candidate = base;
        candidate += suffix;
        if (files().open_read(candidate)) return py::make_bool(true);
    }
    return py::make_bool(false);
}

py::Ref native_write_output(const py::Args& args) {
    const auto text = args.str_at(0);
    if (!text) return py::none();
    state().output += *text;
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fflush(stdout);
    return py::none();
}

py::Ref bootstrap_call(const char* function, const std::vector<py::Ref>& args = {}) {
    py::Ref callable = py::namespace_get(state().bootstrap.get(), function);
    if (!callable) {
        py::raise_runtime_error(std::string("interpreter set-up lacks ") + function);
        return {};
    }
    return py::call(callable.get(), args);
}

std::wstring widen(const char* text) {
    wchar_t* wide = Py_DecodeLocale(text, nullptr);
    if (!wide) return {};
    std::wstring result(wide);
    PyMem_RawFree(wide);
    return result;
}

bool check_status(PyStatus status, const char* step) {
    if (!PyStatus_Exception(status)) return true;
    velkoran::log(LogLevel::Error, "PythonHost: %s failed: %s", step, status.err_msg ? status.err_msg : "?");
    return false;
}

bool start_interpreter() {
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    if (!check_status(Py_PreInitialize(&preconfig), "interpreter pre-initialisation")) return false;

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.write_bytecode = 0;
    config.install_signal_handlers = 0;
    config.user_site_directory = 0;
    config.use_environment = 0;
    config.parse_argv = 0;
    config.pathconfig_warnings = 0;
    // The standard library of the interpreter we were built against, and nothing else.
    config.module_search_paths_set = 1;
    bool ok = true;
    for (const std::string& folder :
         {std::string(VELKORAN_PYTHON_STDLIB), std::string(VELKORAN_PYTHON_STDARCH) + "/lib-dynload"}) {
        const std::wstring wide = widen(folder.c_str());
        ok = ok && check_status(PyWideStringList_Append(&config.module_search_paths, wide.c_str()),
                                "interpreter search path");
    }
    if (ok) ok = check_status(Py_InitializeFromConfig(&config), "interpreter start");
    PyConfig_Clear(&config);
    return ok;
}

bool install_bootstrap() {
    HostState& host = state();
    host.interpreter_magic = static_cast<std::uint32_t>(PyImport_GetMagicNumber());
    py::Ref module = py::new_module(kBootstrapModule);
    if (!module) return false;
    host.bootstrap = module;
    py::namespace_set(module.get(), "__builtins__", py::get_module("builtins"));
    std::vector<py::Ref> names;
    for (const std::string& name : kAllowedModules)
        names.push_back(py::make_str(name));
    for (const std::string& name : host.extra_allowed)
        names.push_back(py::make_str(name));
    py::namespace_set(module.get(), "_allowed_names", py::make_list(names));
    bool ok = py::add_function(module.get(), "locate", native_locate) &&
              py::add_function(module.get(), "has_module", native_has_module) &&
              py::add_function(module.get(), "write_output", native_write_output);
    std::string error;
    if (ok) ok = py::exec_source(kBootstrapSource, "<velkoran host>", module.get(), &error);
    if (!ok) {
        velkoran::log(LogLevel::Error, "PythonHost: interpreter set-up failed:\n%s", error.c_str());
        host.bootstrap.reset();
    }
    return ok;
}

bool reset_script_state() {
    py::Ref done = bootstrap_call("reset_state");
    if (done) return true;
    const std::string error = py::take_exception_text().value_or("Python execution failed");
    velkoran::log(LogLevel::Error, "PythonHost: script state reset failed:\n%s", error.c_str());
    return false;
}

}  // namespace

PythonHost::~PythonHost() {
    if (!initialized_) return;
    state().scripts_dir.clear();
    state().output.clear();
}

bool PythonHost::init(const std::string& scripts_dir, bool cache) {
    HostState& host = state();
    if (host.finalized) {
        velkoran::log(LogLevel::Error, "PythonHost: VM already finalized this process — cannot re-init");
        return false;
    }
    if (!host.vm_created) {
        if (!start_interpreter()) return false;
        host.vm_created = true;
        if (!install_bootstrap()) return false;
    }
    GilScope gil;
    if (!host.bootstrap || !reset_script_state()) return false;
    host.scripts_dir = scripts_dir;
    host.pyc_cache = cache;
    host.output.clear();
    host.loaded_modules.clear();
    initialized_ = true;
    velkoran::log(LogLevel::Info, "PythonHost: initialized CPython %s (scripts: %s, pyc cache: %s)",
                  version().c_str(), scripts_dir.empty() ? "<none>" : scripts_dir.c_str(),
                  cache ? "on" : "off");
    return true;
}

bool PythonHost::import_module(std::string_view name, std::string* error) {
    if (!initialized_) {
        if (error) *error = "Python interpreter not initialized";
        return false;
    }
    GilScope gil;
    py::Ref imported = bootstrap_call("import_game", {py::make_str(name)});
    if (imported && imported.get() == Py_True) return true;
    if (imported && imported.get() == Py_False) {
        if (error) *error = "module not found: " + std::string(name);
        return false;
    }
    if (imported) {
        // The module raised: its exception came back as a value, so nothing is pending.
        PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(imported.get())), imported.get());
    }
    // The exception is cleared whether or not its text was asked for.
    std::string text = py::take_exception_text().value_or("Python execution failed");
    if (error) *error = std::move(text);
    return false;
}

bool PythonHost::exec_string(std::string_view source, std::string* error) {
    if (!initialized_ && !init("", false)) {
        if (error) *error = "Python interpreter not initialized";
        return false;
    }
    GilScope gil;
    py::Ref main = py::get_module("__main__");
    std::string failure;
    if (py::exec_source(source, "<string>", main.get(), &failure)) return true;
    if (error) *error = std::move(failure);
    return false;
}

int PythonHost::compile_pyc_cache() {
    HostState& host = state();
    if (!initialized_ || host.scripts_dir.empty()) return 0;
    GilScope gil;
    int compiled = 0;
    int up_to_date = 0;
    int failed = 0;
    std::vector<fs::path> entries = files().list_directory(host.scripts_dir);
    std::sort(entries.begin(), entries.end());
    py::Ref compile = py::namespace_get(py::get_module("builtins").get(), "compile");
    for (const fs::path& source_path : entries) {
        std::error_code error;
        if (source_path.extension() != ".py" || !fs::is_regular_file(source_path, error)) continue;
        fs::path target = source_path;
        target.replace_extension(".pyc");
        const auto source_time = write_time(source_path);
        const auto target_time = write_time(target);
        if (source_time && target_time && *target_time >= *source_time) {
            ++up_to_date;
            continue;
        }
        bool ok = false;
        if (std::optional<std::vector<std::uint8_t>> source = read_script(source_path); source && compile) {
            py::Ref code =
                py::call(compile.get(), {bytes_object(*source), py::make_str(source_path.string()),
                                         py::make_str("exec"), py::make_int(0), py::make_bool(true)});
            py::Ref payload =
                code ? py::Ref::steal(PyMarshal_WriteObjectToString(code.get(), Py_MARSHAL_VERSION))
                     : py::Ref();
            if (payload && PyBytes_Check(payload.get())) {
                const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(payload.get()));
                const std::vector<std::uint8_t> file =
                    encode_compiled_script(host.interpreter_magic, *source,
                                           {data, static_cast<std::size_t>(PyBytes_GET_SIZE(payload.get()))});
                ok = files().write_all(target, file.data(), file.size());
            }
            py::clear_exception();
        }
        if (ok) {
            ++compiled;
        } else {
            ++failed;
            velkoran::log(LogLevel::Warning, "PythonHost: compile '%s' -> .pyc failed", source_path.c_str());
        }
    }
    velkoran::log(LogLevel::Info, "PythonHost: pyc cache (compiled=%d, up-to-date=%d, failed=%d)", compiled,
                  up_to_date, failed);
    return compiled;
}

const std::vector<std::string>& PythonHost::loaded_modules() {
    return state().loaded_modules;
}

const std::string& PythonHost::output() {
    return state().output;
}

void PythonHost::clear_output() {
    state().output.clear();
}

std::string PythonHost::version() {
    const std::string full = Py_GetVersion();
    return full.substr(0, full.find(' '));
}

void PythonHost::finalize() {
    HostState& host = state();
    if (!host.vm_created || host.finalized) return;
    {
        GilScope gil;
        host.bootstrap.reset();
    }
    // Finalizing needs the lock on this thread, without the count a GilScope would leave behind.
    PyGILState_STATE gil = PyGILState_Ensure();
    static_cast<void>(gil);
    Py_FinalizeEx();
    host.finalized = true;
}

void PythonHost::shutdown() {
    if (!initialized_) return;
    state().scripts_dir.clear();
    state().output.clear();
    initialized_ = false;
}

ScriptTurnLock& PythonHost::turn_lock() {
    static PythonTurnLock lock;
    return lock;
}

void PythonHost::set_file_system(velkoran::FileSystem* file_system) {
    state().file_system = file_system;
}

const std::vector<std::string>& PythonHost::allowed_standard_modules() {
    return kAllowedModules;
}

void PythonHost::allow_module(std::string_view name) {
    HostState& host = state();
    host.extra_allowed.emplace_back(name);
    if (!host.bootstrap || host.finalized) return;
    GilScope gil;
    py::Ref allowed = py::namespace_get(host.bootstrap.get(), "ALLOWED");
    if (!allowed || !py::call_method(allowed.get(), "add", {py::make_str(name)})) py::clear_exception();
}

}  // namespace tamrel::script
