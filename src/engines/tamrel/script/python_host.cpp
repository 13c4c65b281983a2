#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <marshal.h>

#include "engines/tamrel/script/python_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "engines/tamrel/script/compiled_script.h"
#include "engines/tamrel/script/python15_string.h"
#include "engines/tamrel/script/python_adapter.h"
#include "engines/tamrel/script/script_boundary.h"
#include "platform/file_system.h"
#include "platform/log.h"

namespace tamrel::script {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// A script file larger than this is no script of a game.
constexpr std::uint64_t kMaxScriptBytes = 64ull << 20;

// Pure modules that game scripts may import.
const std::vector<std::string> kAllowedModules = {
    "abc",       "array",     "bisect",  "calendar",    "cmath",   "collections", "contextlib", "copy",
    "copyreg",   "datetime",  "decimal", "enum",        "errno",   "fnmatch",     "fractions",  "functools",
    "heapq",     "itertools", "json",    "keyword",     "math",    "numbers",     "operator",   "os",
    "posixpath", "random",    "re",      "statistics",  "string",  "struct",      "textwrap",   "time",
    "traceback", "types",     "typing",  "unicodedata", "warnings"};

// Modules that the native code of allowed modules imports through the calling script's __import__
// (time.strptime and datetime.strptime load this one).
const std::vector<std::string> kImportedForAllowed = {"_strptime"};

// The name of our module for game scripts: never read from the scripts folder, whose "engine.py" is
// the stub the games shipped.
constexpr std::string_view kEngineModule = "engine";

// Game code's `string`: Python 3's with Python 1.5's functions and constants added, made anew for every
// game start. It is allowed, but a game's own module of that name wins, as the game's folder came first
// on the path of its time.
constexpr std::string_view kStringModule = "string";

// An interpreter object the host keeps for the rest of the process. Never released at exit: the
// interpreter is not finalized then, and releasing without its lock would be unsafe.
class Kept {
  public:
    Kept() = default;
    Kept(Kept&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Kept& operator=(Kept&& other) noexcept {
        set(std::exchange(other.object_, nullptr));
        return *this;
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    PyObject* get() const { return object_; }
    void set(PyObject* object) {
        PyObject* old = std::exchange(object_, object);
        Py_XDECREF(old);
    }
    void reset() { set(nullptr); }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    PyObject* object_ = nullptr;
};

// A host module's namespace as set-up left it. A game start rebinds every name to its object of
// then and drops names added since; for `sys`, lists and dicts (the import path, the meta path, the
// path hooks and their cache) also get their contents back.
struct NamespaceSnapshot {
    Kept dict;
    Kept bindings;
    std::vector<std::pair<Kept, Kept>> contents;  // container, copy of its contents
};

struct HostState {
    bool vm_created = false;
    bool set_up = false;
    bool finalized = false;
    std::string scripts_dir;
    bool pyc_cache = false;
    std::string output;
    std::vector<std::string> loaded_modules;
    velkoran::FileSystem* file_system = nullptr;
    std::uint32_t interpreter_magic = 0;
    std::vector<std::string> extra_allowed;
    std::unordered_set<std::string> allowed;
    std::unordered_set<std::string> standard;

    Kept importer;      // finder and loader of game modules
    Kept game_import;   // __import__ of game code
    Kept output_sink;   // sys.stdout
    Kept module_spec;   // the import system's ModuleSpec class
    Kept compile;       // builtins.compile as set-up found it
    Kept host_modules;  // name -> module: what sys.modules holds at every game start
    Kept main_module;
    Kept game_builtins;  // the builtins of the current game's code
    Kept string_module;  // the current game's `string`, once made
    Kept pristine_builtins;
    std::vector<NamespaceSnapshot> namespaces;
    int recursion_limit = 1000;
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

std::string_view top_level(std::string_view name) {
    return name.substr(0, name.find('.'));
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

// The loader a module was made by; only compared, never used. A module's own namespace is read
// directly, so that no code of the module runs.
PyObject* loader_of(PyObject* module) {
    if (module && PyModule_Check(module)) {
        PyObject* loader = PyDict_GetItemString(PyModule_GetDict(module), "__loader__");
        return loader;
    }
    PyObject* loader = module ? PyObject_GetAttrString(module, "__loader__") : nullptr;
    if (!loader) PyErr_Clear();
    Py_XDECREF(loader);
    return loader;
}

// Whether the loaded module of that name was read from the scripts folder.
bool is_game_module(std::string_view name) {
    py::Ref module = py::get_module(name);
    return module && loader_of(module.get()) == state().importer.get();
}

// What a running frame belongs to: "module.function" of the innermost game frame, else of the
// innermost frame.
std::string describe_running(PyThreadState* thread) {
    PyFrameObject* frame = thread ? PyThreadState_GetFrame(thread) : nullptr;
    std::string innermost;
    while (frame) {
        PyObject* globals = PyFrame_GetGlobals(frame);
        PyCodeObject* code = PyFrame_GetCode(frame);
        const std::string module(globals ? py::utf8_view(PyDict_GetItemString(globals, "__name__")) : "");
        const std::string function(py::utf8_view(code->co_qualname));
        Py_XDECREF(globals);
        Py_DECREF(code);
        const std::string what = (module.empty() ? std::string("?") : module) + "." + function;
        if (innermost.empty()) innermost = what;
        if (module == "__main__" || is_game_module(module)) {
            Py_DECREF(frame);
            return what;
        }
        PyFrameObject* back = PyFrame_GetBack(frame);
        Py_DECREF(frame);
        frame = back;
    }
    return innermost;
}

// Set on a script thread being cancelled: raises the cancel exception again at every line and call,
// so that a script that caught the first one (a bare `except:` in its loop) cannot run on.
int cancel_trace(PyObject*, PyFrameObject*, int what, PyObject*) {
    if (what != PyTrace_LINE && what != PyTrace_CALL) return 0;
    py::Ref cancel = py::cancel_exception_type();
    PyErr_SetString(cancel ? cancel.get() : PyExc_SystemExit, "the game was left while this script ran");
    return -1;
}

// The interpreter lock travelling with the script turn. Each thread keeps its own thread state;
// the worker's is made at its first turn and removed when it ends. The lock also knows which thread
// holds the turn, so that a stuck script there can be interrupted.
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
        holder_ = PyThreadState_Get();
        holder_ident_ = PyThread_get_thread_ident();
    }
    void release() override {
        if (!Py_IsInitialized() || saved_ || !PyGILState_Check()) return;
        forget_holder();
        saved_ = PyEval_SaveThread();
    }
    void worker_exit() override {
        if (!ensured_) {
            saved_ = nullptr;
            return;
        }
        if (Py_IsInitialized()) {
            acquire();
            forget_holder();
            PyGILState_Release(ensured_state_);
        }
        ensured_ = false;
        saved_ = nullptr;
    }
    std::optional<std::string> interrupt_holder() override {
        if (!Py_IsInitialized()) return std::nullopt;
        const PyGILState_STATE gil = PyGILState_Ensure();
        std::optional<std::string> running;
        py::Ref cancel = py::cancel_exception_type();
        if (holder_ && holder_ident_ != PyThread_get_thread_ident() && cancel) {
            running = describe_running(holder_);
            // The exception arrives at the script's next check for pending work; the trace (the one
            // call that sets it on another thread) then keeps it coming.
            PyThreadState_SetAsyncExc(holder_ident_, cancel.get());
            if (_PyEval_SetTrace(holder_, cancel_trace, nullptr) != 0) PyErr_Clear();
            interrupted_ = true;
        }
        cancel.reset();
        PyGILState_Release(gil);
        return running;
    }

  private:
    // With the lock held, by the holder letting go of the turn. An interrupt that its script never
    // reached, and the cancelling trace, are dropped here, so that they cannot end the next script
    // that thread runs.
    void forget_holder() {
        if (interrupted_ && holder_ident_ == PyThread_get_thread_ident()) {
            PyThreadState_SetAsyncExc(holder_ident_, nullptr);
            PyEval_SetTrace(nullptr, nullptr);
            interrupted_ = false;
        }
        holder_ = nullptr;
        holder_ident_ = 0;
    }

    static thread_local PyThreadState* saved_;
    static thread_local bool ensured_;
    static thread_local PyGILState_STATE ensured_state_;
    // Read and written with the interpreter lock held.
    PyThreadState* holder_ = nullptr;
    unsigned long holder_ident_ = 0;
    bool interrupted_ = false;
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

// A game module found in the scripts folder: its source bytes or compiled code.
struct Located {
    const char* kind = "source";
    fs::path origin;
    py::Ref payload;
    bool package = false;
};

// A compiled file of ours, checked: the right interpreter, an intact payload and, while the source
// is there, made from exactly that source as last modified. Empty (with a log line for a damaged one)
// otherwise.
py::Ref read_compiled(const fs::path& compiled_path, const std::optional<std::vector<std::uint8_t>>& source,
                      const fs::path& source_path) {
    std::optional<std::vector<std::uint8_t>> file = read_script(compiled_path);
    if (!file) return {};
    CompiledScriptError error = CompiledScriptError::None;
    std::optional<CompiledScript> compiled = decode_compiled_script(*file, state().interpreter_magic, &error);
    std::string reason;
    if (!compiled) {
        reason = std::string(compiled_script_error_text(error));
    } else if (source &&
               !compiled_script_matches(*compiled, *source, script_mtime(source_path).value_or(0))) {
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

std::optional<Located> found(const std::string& name, const char* kind, const fs::path& origin,
                             py::Ref payload, bool package) {
    if (!payload) return std::nullopt;
    record_module(name);
    return Located{kind, origin, std::move(payload), package};
}

// One module form: `base`.py and `base`.pyc. The source is read unless the cache is on and the
// compiled file is not older than it; a compiled file that does not check out falls back to the source.
std::optional<Located> locate_form(const std::string& name, const fs::path& base, bool reload, bool package) {
    fs::path source_path = base;
    source_path += ".py";
    if (reload) {
        std::optional<std::vector<std::uint8_t>> source = read_script(source_path);
        if (!source) return std::nullopt;
        return found(name, "source", source_path, bytes_object(*source), package);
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
    if (source && !prefer_compiled) return found(name, "source", source_path, bytes_object(*source), package);
    if (py::Ref code = read_compiled(compiled_path, source, source_path)) {
        return found(name, "compiled", compiled_path, std::move(code), package);
    }
    if (source) return found(name, "source", source_path, bytes_object(*source), package);
    return std::nullopt;
}

bool valid_module_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.') return false;
    return name.find("..") == std::string_view::npos && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

fs::path module_base(std::string_view name) {
    std::string relative(name);
    std::replace(relative.begin(), relative.end(), '.', '/');
    return fs::path(state().scripts_dir) / relative;
}

std::optional<Located> locate(const std::string& name, bool reload) {
    if (state().scripts_dir.empty() || !valid_module_name(name)) return std::nullopt;
    const fs::path base = module_base(name);
    if (auto module = locate_form(name, base, reload, false)) return module;
    return locate_form(name, base / "__init__", reload, true);
}

bool has_module(std::string_view name) {
    if (state().scripts_dir.empty() || !valid_module_name(name)) return false;
    const fs::path base = module_base(name);
    for (const char* suffix : {".py", ".pyc", "/__init__.py", "/__init__.pyc"}) {
        fs::path candidate = base;
        candidate += suffix;
        if (files().open_read(candidate)) return true;
    }
    return false;
}

// Top-level names that the import guard decided are the game's, on this thread, while it imports
// them: only those are served from the scripts folder, so that a standard module imported by the
// game gets its own standard dependencies even where a game file has the same name.
thread_local std::vector<std::string> t_claimed;

class Claim {
  public:
    explicit Claim(std::string_view name) { t_claimed.emplace_back(name); }
    ~Claim() { t_claimed.pop_back(); }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
};

bool claimed(std::string_view name) {
    return std::find(t_claimed.begin(), t_claimed.end(), name) != t_claimed.end();
}

// --- The importer: meta-path finder and loader of game modules ---

PyObject* importer_find_spec(PyObject* self, PyObject* const* args, Py_ssize_t count) {
    if (count < 1 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "find_spec(name, path=None, target=None): name must be a str");
        return nullptr;
    }
    const std::string name(py::utf8_view(args[0]));
    PyObject* target = count >= 3 ? args[2] : Py_None;
    const bool reload = target != Py_None;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        if (!is_game_module(std::string_view(name).substr(0, dot))) Py_RETURN_NONE;
    } else if (!claimed(name) && !(reload && loader_of(target) == self)) {
        Py_RETURN_NONE;
    }
    // A reload reads the source, never the compiled file.
    std::optional<Located> module = locate(name, reload);
    if (!module) Py_RETURN_NONE;
    py::Ref state_tuple = py::make_tuple({py::make_str(module->kind), module->payload});
    py::Ref spec_args = py::make_tuple({py::make_str(name), py::Ref::borrow(self)});
    py::Ref keywords = py::make_dict();
    if (!state_tuple || !spec_args || !keywords ||
        PyDict_SetItemString(keywords.get(), "origin", py::make_str(module->origin.string()).get()) != 0 ||
        PyDict_SetItemString(keywords.get(), "loader_state", state_tuple.get()) != 0 ||
        PyDict_SetItemString(keywords.get(), "is_package", module->package ? Py_True : Py_False) != 0) {
        return nullptr;
    }
    PyObject* spec = PyObject_Call(state().module_spec.get(), spec_args.get(), keywords.get());
    if (spec && PyObject_SetAttrString(spec, "has_location", Py_True) != 0) Py_CLEAR(spec);
    return spec;
}

PyObject* importer_create_module(PyObject*, PyObject*) {
    Py_RETURN_NONE;
}

PyObject* importer_exec_module(PyObject*, PyObject* module) {
    py::Ref spec = py::Ref::steal(PyObject_GetAttrString(module, "__spec__"));
    py::Ref loader_state =
        spec ? py::Ref::steal(PyObject_GetAttrString(spec.get(), "loader_state")) : py::Ref();
    if (!loader_state) return nullptr;
    if (PyObject_SetAttrString(spec.get(), "loader_state", Py_None) != 0) return nullptr;
    const std::vector<py::Ref> parts = py::sequence_items(loader_state.get());
    if (parts.size() != 2 || !py::is_str(parts[0].get())) {
        PyErr_SetString(PyExc_ImportError, "game module has nothing to run");
        return nullptr;
    }
    py::Ref code = parts[1];
    if (py::utf8_view(parts[0].get()) == "source") {
        py::Ref origin = py::Ref::steal(PyObject_GetAttrString(spec.get(), "origin"));
        if (!origin) return nullptr;
        code = py::call(state().compile.get(),
                        {parts[1], origin, py::make_str("exec"), py::make_int(0), py::make_bool(true)});
        if (!code) return nullptr;
    }
    if (!PyCode_Check(code.get())) {
        PyErr_SetString(PyExc_ImportError, "game module has nothing to run");
        return nullptr;
    }
    PyObject* namespace_dict = PyModule_GetDict(module);
    if (!namespace_dict ||
        PyDict_SetItemString(namespace_dict, "__builtins__", state().game_builtins.get()) != 0) {
        return nullptr;
    }
    PyObject* result = PyEval_EvalCode(code.get(), namespace_dict, namespace_dict);
    if (!result) return nullptr;
    Py_DECREF(result);
    Py_RETURN_NONE;
}

PyObject* importer_invalidate_caches(PyObject*, PyObject*) {
    Py_RETURN_NONE;
}

PyMethodDef g_importer_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(importer_find_spec)),
     METH_FASTCALL, nullptr},
    {"create_module", importer_create_module, METH_O, nullptr},
    {"exec_module", importer_exec_module, METH_O, nullptr},
    {"invalidate_caches", importer_invalidate_caches, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

// --- The import guard: __import__ of game code ---

void refuse_import(std::string_view top) {
    const std::string text = "import of '" + std::string(top) + "' is not allowed in game scripts";
    py::Ref name = py::make_str(top);
    py::Ref message = py::make_str(text);
    PyErr_SetImportError(message.get(), name.get(), nullptr);
}

void module_not_found(std::string_view top) {
    const std::string text = "No module named '" + std::string(top) + "'";
    py::Ref name = py::make_str(top);
    py::Ref message = py::make_str(text);
    PyErr_SetImportErrorSubclass(PyExc_ModuleNotFoundError, message.get(), name.get(), nullptr);
}

// The package a relative import starts from.
std::string package_of(PyObject* globals) {
    if (!globals || !PyDict_Check(globals)) return {};
    PyObject* package = PyDict_GetItemString(globals, "__package__");
    if (package && PyUnicode_Check(package)) return std::string(py::utf8_view(package));
    PyObject* name = PyDict_GetItemString(globals, "__name__");
    if (!name || !PyUnicode_Check(name)) return {};
    const std::string module(py::utf8_view(name));
    if (PyDict_GetItemString(globals, "__path__")) return module;
    return module.substr(0, module.rfind('.') == std::string::npos ? 0 : module.rfind('.'));
}

// Python 3's `string` of the current game, with Python 1.5's part added from our source.
bool make_string_module() {
    py::Ref name = py::make_str(kStringModule);
    py::Ref module =
        py::Ref::steal(PyImport_ImportModuleLevelObject(name.get(), nullptr, nullptr, nullptr, 0));
    if (!module) return false;
    std::string error;
    if (!py::exec_source(python15_string_source(), "<string of Python 1.5>", module.get(), &error)) {
        velkoran::log(LogLevel::Error, "PythonHost: the string module could not be made:\n%s", error.c_str());
        PyErr_SetString(PyExc_ImportError, "the string module could not be made");
        return false;
    }
    state().string_module.set(module.release());
    return true;
}

// Game code imports: the allowed standard modules and ours, the game's own modules, and nothing else.
// A top-level name found in the scripts folder is the game's module unless it is allowed (`string`
// excepted) or ours.
PyObject* guarded_import(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist, int level) {
    const HostState& host = state();
    if (level > 0) {
        const std::string package = package_of(globals);
        const std::string_view top = top_level(package);
        if (!is_game_module(top)) {
            refuse_import(top.empty() ? std::string_view(".") : top);
            return nullptr;
        }
        return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
    }
    const std::string_view full = py::utf8_view(name);
    const std::string top(top_level(full));
    if (top == kStringModule) {
        py::Ref loaded = py::get_module(top);
        const bool games = loaded ? loader_of(loaded.get()) == host.importer.get() : has_module(top);
        if (!games) {
            if ((!loaded || loaded.get() != host.string_module.get()) && !make_string_module())
                return nullptr;
            return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
        }
    }
    if (host.allowed.count(top) != 0 && top != kStringModule) {
        return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
    }
    if (top == kEngineModule) {
        module_not_found(top);
        return nullptr;
    }
    if (py::Ref loaded = py::get_module(top)) {
        if (loader_of(loaded.get()) == host.importer.get()) {
            return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
        }
        refuse_import(top);
        return nullptr;
    }
    if (has_module(top)) {
        const Claim claim(top);
        return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
    }
    if (host.standard.count(top) != 0) {
        refuse_import(top);
    } else {
        module_not_found(top);
    }
    return nullptr;
}

// __import__(name, globals=None, locals=None, fromlist=(), level=0), taken apart by hand: an import
// statement inside a script's function calls it every time.
PyObject* game_import(PyObject*, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
    static constexpr const char* kNames[] = {"name", "globals", "locals", "fromlist", "level"};
    constexpr Py_ssize_t kParameters = 5;
    PyObject* values[kParameters] = {};
    if (count > kParameters) {
        PyErr_Format(PyExc_TypeError, "__import__() takes at most 5 arguments (%zd given)", count);
        return nullptr;
    }
    std::copy(args, args + count, values);
    const Py_ssize_t named = keywords ? PyTuple_GET_SIZE(keywords) : 0;
    for (Py_ssize_t k = 0; k < named; ++k) {
        const std::string_view keyword = py::utf8_view(PyTuple_GET_ITEM(keywords, k));
        const auto found = std::find(std::begin(kNames), std::end(kNames), keyword);
        const auto index = found - std::begin(kNames);
        if (found == std::end(kNames) || values[index]) {
            PyErr_Format(PyExc_TypeError, "__import__() got an unexpected or repeated argument '%U'",
                         PyTuple_GET_ITEM(keywords, k));
            return nullptr;
        }
        values[index] = args[count + k];
    }
    if (!values[0] || !PyUnicode_Check(values[0])) {
        PyErr_SetString(PyExc_TypeError, "__import__() argument 'name' must be str");
        return nullptr;
    }
    long level = 0;
    if (values[4]) {
        level = PyLong_AsLong(values[4]);
        if (level == -1 && PyErr_Occurred()) return nullptr;
        if (level > 1000) {
            PyErr_SetString(PyExc_ValueError, "__import__() level out of range");
            return nullptr;
        }
    }
    return guarded_import(values[0], values[1], values[2], values[3], static_cast<int>(level));
}

PyMethodDef g_game_import_def = {"__import__",
                                 reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(game_import)),
                                 METH_FASTCALL | METH_KEYWORDS, "Import a module that game scripts may use."};

// --- Printed text: sys.stdout of the interpreter ---

PyObject* output_write(PyObject*, PyObject* value) {
    py::Ref text = py::Ref::steal(PyObject_Str(value));
    if (!text) return nullptr;
    const std::string_view shown = py::utf8_view(text.get());
    state().output += shown;
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fflush(stdout);
    return PyLong_FromSsize_t(PyUnicode_GetLength(text.get()));
}

PyObject* output_flush(PyObject*, PyObject*) {
    Py_RETURN_NONE;
}

PyObject* output_false(PyObject*, PyObject*) {
    Py_RETURN_FALSE;
}

PyObject* output_true(PyObject*, PyObject*) {
    Py_RETURN_TRUE;
}

PyObject* output_encoding(PyObject*, void*) {
    return PyUnicode_FromString("utf-8");
}

PyObject* output_errors(PyObject*, void*) {
    return PyUnicode_FromString("replace");
}

PyMethodDef g_output_methods[] = {{"write", output_write, METH_O, nullptr},
                                  {"flush", output_flush, METH_NOARGS, nullptr},
                                  {"isatty", output_false, METH_NOARGS, nullptr},
                                  {"writable", output_true, METH_NOARGS, nullptr},
                                  {nullptr, nullptr, 0, nullptr}};

PyGetSetDef g_output_getset[] = {{"encoding", output_encoding, nullptr, nullptr, nullptr},
                                 {"errors", output_errors, nullptr, nullptr, nullptr},
                                 {nullptr, nullptr, nullptr, nullptr, nullptr}};

// One instance of an immutable type of ours (no attributes can be set on it or its type).
PyObject* new_host_object(const char* type_name, PyType_Slot* slots) {
    PyType_Spec spec{type_name, static_cast<int>(sizeof(PyObject)), 0,
                     Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                     slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return nullptr;
    PyObject* object = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(type), 0);
    Py_DECREF(type);
    return object;
}

// --- Set-up and the reset between games ---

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
    // Before the interpreter runs any Python code.
    if (!ScriptBoundary::install_audit_hook()) return false;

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

void snapshot_namespace(PyObject* module, bool with_contents) {
    PyObject* dict = PyModule_Check(module) ? PyModule_GetDict(module) : nullptr;
    if (!dict) return;
    NamespaceSnapshot snapshot;
    snapshot.dict.set(Py_NewRef(dict));
    snapshot.bindings.set(PyDict_Copy(dict));
    PyObject* modules = PyImport_GetModuleDict();
    for (const auto& [key, value] : py::dict_items(dict)) {
        if (!with_contents || value.get() == modules) continue;
        PyObject* copy = nullptr;
        if (PyList_CheckExact(value.get())) copy = PyList_GetSlice(value.get(), 0, PY_SSIZE_T_MAX);
        if (PyDict_CheckExact(value.get())) copy = PyDict_Copy(value.get());
        if (!copy) continue;
        std::pair<Kept, Kept>& entry = snapshot.contents.emplace_back();
        entry.first.set(Py_NewRef(value.get()));
        entry.second.set(copy);
    }
    state().namespaces.push_back(std::move(snapshot));
}

void restore_namespace(const NamespaceSnapshot& snapshot) {
    PyObject* dict = snapshot.dict.get();
    PyObject* bindings = snapshot.bindings.get();
    for (const auto& [key, value] : py::dict_items(dict)) {
        if (!PyDict_Contains(bindings, key.get())) PyDict_DelItem(dict, key.get());
    }
    PyDict_Update(dict, bindings);
    for (const auto& [container, contents] : snapshot.contents) {
        if (PyList_Check(container.get())) {
            PyList_SetSlice(container.get(), 0, PY_SSIZE_T_MAX, contents.get());
        } else if (PyDict_Check(container.get())) {
            PyDict_Clear(container.get());
            PyDict_Update(container.get(), contents.get());
        }
    }
    PyErr_Clear();
}

bool set_up_host() {
    HostState& host = state();
    host.interpreter_magic = static_cast<std::uint32_t>(PyImport_GetMagicNumber());
    for (const std::string& name : kAllowedModules)
        host.allowed.insert(name);
    for (const std::string& name : kImportedForAllowed)
        host.allowed.insert(name);
    for (const std::string& name : host.extra_allowed)
        host.allowed.insert(name);

    static PyType_Slot importer_slots[] = {
        {Py_tp_methods, g_importer_methods},
        {Py_tp_doc, const_cast<char*>("Finds and runs the game's modules.")},
        {0, nullptr}};
    static PyType_Slot output_slots[] = {{Py_tp_methods, g_output_methods},
                                         {Py_tp_getset, g_output_getset},
                                         {Py_tp_doc, const_cast<char*>("What game scripts print.")},
                                         {0, nullptr}};
    host.importer.set(new_host_object("velkoran.GameImporter", importer_slots));
    host.output_sink.set(new_host_object("velkoran.ScriptOutput", output_slots));
    host.game_import.set(PyCFunction_NewEx(&g_game_import_def, nullptr, nullptr));
    py::Ref bootstrap = py::get_module("_frozen_importlib");
    py::Ref builtins = py::get_module("builtins");
    py::Ref sys = py::get_module("sys");
    host.module_spec.set(bootstrap ? PyObject_GetAttrString(bootstrap.get(), "ModuleSpec") : nullptr);
    host.compile.set(builtins ? PyObject_GetAttrString(builtins.get(), "compile") : nullptr);
    host.main_module.set(py::get_module("__main__").release());
    const bool made = host.importer && host.output_sink && host.game_import && host.module_spec &&
                      host.compile && host.main_module && sys && py::cancel_exception_type();
    if (!made) {
        py::clear_exception();
        velkoran::log(LogLevel::Error, "PythonHost: interpreter set-up failed");
        return false;
    }
    for (const char* list : {"stdlib_module_names", "builtin_module_names"}) {
        py::Ref names = py::Ref::steal(PyObject_GetAttrString(sys.get(), list));
        py::Ref items = names ? py::Ref::steal(PySequence_List(names.get())) : py::Ref();
        for (const py::Ref& name : py::sequence_items(items.get()))
            host.standard.insert(std::string(py::utf8_view(name.get())));
    }
    py::clear_exception();

    py::Ref meta_path = py::Ref::steal(PyObject_GetAttrString(sys.get(), "meta_path"));
    if (!meta_path || PyList_Insert(meta_path.get(), 0, host.importer.get()) != 0 ||
        PyObject_SetAttrString(sys.get(), "stdout", host.output_sink.get()) != 0 ||
        !ScriptBoundary::activate()) {
        py::clear_exception();
        velkoran::log(LogLevel::Error, "PythonHost: interpreter set-up failed");
        return false;
    }

    // What every game start goes back to: the interpreter's own modules (the allowed standard ones
    // are imported anew by each game) and their namespaces.
    host.host_modules.set(PyDict_New());
    for (const auto& [key, module] : py::dict_items(PyImport_GetModuleDict())) {
        const std::string name(py::utf8_view(key.get()));
        if (host.allowed.count(std::string(top_level(name))) != 0) continue;
        PyDict_SetItem(host.host_modules.get(), key.get(), module.get());
        if (module.get() != host.main_module.get())
            snapshot_namespace(module.get(), module.get() == sys.get());
    }
    host.pristine_builtins.set(PyDict_Copy(PyModule_GetDict(builtins.get())));
    host.recursion_limit = Py_GetRecursionLimit();
    if (!host.host_modules || !host.pristine_builtins) {
        py::clear_exception();
        velkoran::log(LogLevel::Error, "PythonHost: interpreter set-up failed");
        return false;
    }
    host.set_up = true;
    return true;
}

// A fresh script state for a game start: only the interpreter's own modules stay loaded (so the
// allowed standard modules are imported anew), their namespaces as set-up left them, a new builtins
// dictionary for game code and an empty main module.
bool reset_script_state() {
    HostState& host = state();
    PyObject* modules = PyImport_GetModuleDict();
    for (const auto& [name, module] : py::dict_items(modules)) {
        if (PyDict_GetItemWithError(host.host_modules.get(), name.get()) != module.get()) {
            PyDict_DelItem(modules, name.get());
        }
    }
    PyDict_Update(modules, host.host_modules.get());
    host.string_module.reset();
    PyObject* main_dict = PyModule_GetDict(host.main_module.get());
    PyDict_Clear(main_dict);
    // What the last game left behind runs its finalizers now, not inside the next game.
    PyGC_Collect();
    for (const NamespaceSnapshot& snapshot : host.namespaces)
        restore_namespace(snapshot);
    Py_SetRecursionLimit(host.recursion_limit);

    host.game_builtins.set(PyDict_Copy(host.pristine_builtins.get()));
    if (!host.game_builtins ||
        PyDict_SetItemString(host.game_builtins.get(), "__import__", host.game_import.get()) != 0) {
        const std::string error = py::take_exception_text().value_or("Python execution failed");
        velkoran::log(LogLevel::Error, "PythonHost: script state reset failed:\n%s", error.c_str());
        return false;
    }
    py::Ref main_name = py::make_str("__main__");
    PyDict_SetItemString(main_dict, "__name__", main_name.get());
    for (const char* name : {"__doc__", "__package__", "__loader__", "__spec__"})
        PyDict_SetItemString(main_dict, name, Py_None);
    PyDict_SetItemString(main_dict, "__builtins__", host.game_builtins.get());
    py::clear_exception();
    return true;
}

// The import machinery's frames tell a game's author nothing: they are cut out of the traceback of
// the pending exception.
void drop_import_frames() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    std::vector<py::Ref> kept;
    for (PyObject* entry = traceback; entry && PyTraceBack_Check(entry);
         entry = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(entry)->tb_next)) {
        PyCodeObject* code = PyFrame_GetCode(reinterpret_cast<PyTracebackObject*>(entry)->tb_frame);
        const bool machinery = py::utf8_view(code->co_filename).starts_with("<frozen importlib");
        Py_DECREF(code);
        if (!machinery) kept.push_back(py::Ref::borrow(entry));
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        PyObject_SetAttrString(kept[i].get(), "tb_next", i + 1 < kept.size() ? kept[i + 1].get() : Py_None);
    }
    PyObject* first = kept.empty() ? nullptr : Py_NewRef(kept.front().get());
    if (value) PyException_SetTraceback(value, first ? first : Py_None);
    Py_XDECREF(traceback);
    PyErr_Restore(type, value, first);
}

fs::path game_folder_of(const std::string& scripts_dir) {
    if (scripts_dir.empty()) return {};
    std::error_code error;
    fs::path scripts = fs::absolute(scripts_dir, error).lexically_normal();
    if (error) return {};
    if (scripts.filename().empty()) scripts = scripts.parent_path();
    return scripts.parent_path();
}

}  // namespace

PythonHost::PythonHost() {
    // The process-wide state is made first, so that it outlives every host, a static one too.
    state();
    ScriptBoundary::game_folder();
}

PythonHost::~PythonHost() {
    if (!initialized_) return;
    state().scripts_dir.clear();
    state().output.clear();
    GilScope gil;
    ScriptBoundary::set_game_folder({});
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
        GilScope gil;
        if (!set_up_host()) return false;
    }
    GilScope gil;
    if (!host.set_up || !reset_script_state()) return false;
    host.scripts_dir = scripts_dir;
    host.pyc_cache = cache;
    host.output.clear();
    host.loaded_modules.clear();
    ScriptBoundary::set_game_folder(game_folder_of(scripts_dir));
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
    py::Ref name_object = py::make_str(name);
    py::Ref fromlist = py::make_tuple({py::make_str("__name__")});
    py::Ref imported = py::Ref::steal(guarded_import(name_object.get(), nullptr, nullptr, fromlist.get(), 0));
    if (imported) return true;
    // Not found means the module itself (or a package on its path) is absent, not something it imports.
    if (PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
        PyObject* type = nullptr;
        PyObject* value = nullptr;
        PyObject* traceback = nullptr;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        py::Ref missing = value ? py::Ref::steal(PyObject_GetAttrString(value, "name")) : py::Ref();
        PyErr_Clear();
        const std::string missing_name(py::utf8_view(missing.get()));
        if (!missing_name.empty() && (name == missing_name || name.starts_with(missing_name + "."))) {
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(traceback);
            if (error) *error = "module not found: " + std::string(name);
            return false;
        }
        PyErr_Restore(type, value, traceback);
    }
    drop_import_frames();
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
    std::string failure;
    if (py::exec_source(source, "<string>", state().main_module.get(), &failure)) return true;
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
    for (const fs::path& source_path : entries) {
        std::error_code error;
        if (source_path.extension() != ".py" || !fs::is_regular_file(source_path, error)) continue;
        fs::path target = source_path;
        target.replace_extension(".pyc");
        // Up to date only when made by this interpreter from this source, of this size and time, intact.
        const std::optional<std::vector<std::uint8_t>> source = read_script(source_path);
        const std::optional<std::int64_t> source_mtime = script_mtime(source_path);
        if (source && source_mtime) {
            const std::optional<std::vector<std::uint8_t>> existing = read_script(target);
            const std::optional<CompiledScript> current =
                existing ? decode_compiled_script(*existing, host.interpreter_magic) : std::nullopt;
            if (current && compiled_script_matches(*current, *source, *source_mtime)) {
                ++up_to_date;
                continue;
            }
        }
        bool ok = false;
        if (source && source_mtime) {
            py::Ref code =
                py::call(host.compile.get(), {bytes_object(*source), py::make_str(source_path.string()),
                                              py::make_str("exec"), py::make_int(0), py::make_bool(true)});
            py::Ref payload =
                code ? py::Ref::steal(PyMarshal_WriteObjectToString(code.get(), Py_MARSHAL_VERSION))
                     : py::Ref();
            if (payload && PyBytes_Check(payload.get())) {
                const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(payload.get()));
                const std::vector<std::uint8_t> file =
                    encode_compiled_script(host.interpreter_magic, *source, *source_mtime,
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
        host.namespaces.clear();
        for (Kept* kept :
             {&host.importer, &host.game_import, &host.output_sink, &host.module_spec, &host.compile,
              &host.host_modules, &host.main_module, &host.game_builtins, &host.pristine_builtins}) {
            kept->reset();
        }
        host.string_module.reset();
    }
    // Finalizing needs the lock on this thread, without the count a GilScope would leave behind.
    PyGILState_STATE gil = PyGILState_Ensure();
    static_cast<void>(gil);
    Py_FinalizeEx();
    host.finalized = true;
    host.set_up = false;
}

void PythonHost::shutdown() {
    if (!initialized_) return;
    state().scripts_dir.clear();
    state().output.clear();
    {
        GilScope gil;
        ScriptBoundary::set_game_folder({});
    }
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
    host.allowed.insert(std::string(name));
}

}  // namespace tamrel::script
