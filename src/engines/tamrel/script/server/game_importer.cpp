#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <marshal.h>

#include "engines/tamrel/script/server/game_importer.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "engines/tamrel/script/boundary/code_object_gate.h"
#include "engines/tamrel/script/boundary/compile_gate.h"
#include "engines/tamrel/script/python/kept_object.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/runtime15/compiled_script.h"
#include "engines/tamrel/script/runtime15/python15_string.h"
#include "engines/tamrel/script/server/game_sys_module.h"
#include "platform/file_system.h"
#include "platform/log.h"
#include "platform/sha256.h"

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

// Game code's `string`: Python 3's with Python 1.5's functions and constants added, made for the game.
// It is allowed, but a game's own module of that name wins, as the game's folder came first on the path
// of its time.
constexpr std::string_view kStringModule = "string";

// Game code's `sys`: see GameSysModule.
constexpr std::string_view kSysModule = "sys";

struct ImporterState {
    std::string scripts_dir;
    bool pyc_cache = false;
    std::vector<std::string> loaded_modules;
    std::uint32_t interpreter_magic = 0;
    std::vector<std::string> extra_allowed;
    // The compiled files the program wrote, by file name: the SHA-256 of each as written. Any other
    // compiled file in the scripts folder is no cache of ours, whatever its header says.
    std::map<std::string, std::string> trusted_compiled;
    std::unordered_set<std::string> allowed;
    std::unordered_set<std::string> standard;

    KeptObject finder;         // finder and loader of game modules
    KeptObject game_import;    // __import__ of game code
    KeptObject module_spec;    // the import system's ModuleSpec class
    KeptObject game_builtins;  // the builtins of the game's code
    KeptObject string_module;  // the game's `string`, once made
    KeptObject sys_module;     // the game's `sys`, once made
    KeptObject os_module;      // the game's `os`, once given that `sys`
    KeptObject os_name;
};

ImporterState& state() {
    static ImporterState importer;
    return importer;
}

velkoran::FileSystem& files() {
    static velkoran::StdFileSystem standard;
    return standard;
}

std::string_view top_level(std::string_view name) {
    return name.substr(0, name.find('.'));
}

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

std::optional<fs::file_time_type> write_time(const fs::path& path) {
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(path, error);
    if (error) return std::nullopt;
    return time;
}

// The whole file through the file system's stream, or empty when it cannot be opened. An empty file
// is a valid (empty) script.
std::optional<std::vector<std::uint8_t>> read_script(const fs::path& path) {
    std::unique_ptr<velkoran::ReadStream> stream = files().open_read_within(path, velkoran::kScriptReadLimit);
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

// Whether the compiled file's bytes are those the program recorded writing under that name.
bool written_by_us(const fs::path& compiled_path, const std::vector<std::uint8_t>& bytes) {
    const auto& trusted = state().trusted_compiled;
    const auto found = trusted.find(compiled_path.filename().string());
    return found != trusted.end() && found->second == velkoran::sha256_hex(bytes.data(), bytes.size());
}

// A compiled file of ours, checked: written by the program (see trusted_compiled), the right interpreter, an
// intact payload and, while the source is there, made from exactly that source as last modified. Empty (with
// a log line for a damaged one) otherwise.
py::Ref read_compiled(const fs::path& compiled_path, const std::optional<std::vector<std::uint8_t>>& source,
                      const fs::path& source_path) {
    std::optional<std::vector<std::uint8_t>> file = read_script(compiled_path);
    if (!file) return {};
    CompiledScriptError error = CompiledScriptError::None;
    std::optional<CompiledScript> compiled = decode_compiled_script(*file, state().interpreter_magic, &error);
    std::string reason;
    if (!written_by_us(compiled_path, *file)) {
        reason = "not written by Velkoran for this source; compiled from the source instead";
    } else if (!compiled) {
        reason = std::string(compiled_script_error_text(error));
    } else if (source &&
               !compiled_script_matches(*compiled, *source, script_mtime(source_path).value_or(0))) {
        reason = "made from another source";
    } else {
        // A file of the cache the player turned on, checked above.
        const boundary::CodeObjectGate::Trusted ours(compiled->payload.data(), compiled->payload.size());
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
    const ImporterState& importer = state();
    bool prefer_compiled = false;
    if (importer.pyc_cache) {
        const auto compiled_time = write_time(compiled_path);
        const auto source_time = write_time(source_path);
        prefer_compiled = compiled_time && (!source_time || *compiled_time >= *source_time);
    }
    std::optional<std::vector<std::uint8_t>> source = read_script(source_path);
    if (source && !prefer_compiled) return found(name, "source", source_path, bytes_object(*source), package);
    // Without the cache, a compiled file never stands in for a module: game code could write one.
    if (!importer.pyc_cache) return std::nullopt;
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

// Top-level names that the import guard decided are the game's, while it imports them: only those are
// served from the scripts folder, so that a standard module imported by the game gets its own standard
// dependencies even where a game file has the same name. The claims are a chain of the claiming frames'
// own objects.
class Claim;
const Claim* g_claims = nullptr;

class Claim {
  public:
    explicit Claim(std::string_view name) : name_(name), outer_(g_claims) { g_claims = this; }
    ~Claim() { g_claims = outer_; }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    const std::string& name() const { return name_; }
    const Claim* outer() const { return outer_; }

  private:
    std::string name_;
    const Claim* outer_;
};

bool claimed(std::string_view name) {
    for (const Claim* claim = g_claims; claim != nullptr; claim = claim->outer()) {
        if (claim->name() == name) return true;
    }
    return false;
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
        if (!GameImporter::is_game_module(std::string_view(name).substr(0, dot))) Py_RETURN_NONE;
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
        code = py::Ref::steal(boundary::CompileGate::compile_module(parts[1].get(), origin.get()));
        if (!code) return nullptr;
    }
    if (!PyCode_Check(code.get())) {
        PyErr_SetString(PyExc_ImportError, "game module has nothing to run");
        return nullptr;
    }
    PyObject* namespace_dict = PyModule_GetDict(module);
    if (!state().game_builtins) {
        PyErr_SetString(PyExc_ImportError, "no game is running");
        return nullptr;
    }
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

// Python 3's `string` of the game, with Python 1.5's part added from our source.
bool make_string_module() {
    py::Ref name = py::make_str(kStringModule);
    py::Ref module =
        py::Ref::steal(PyImport_ImportModuleLevelObject(name.get(), nullptr, nullptr, nullptr, 0));
    if (!module) return false;
    std::string error;
    if (!py::exec_source(python15_string_source(), "<string of Python 1.5>", module.get(), &error)) {
        velkoran::log_lines(LogLevel::Error, "PythonHost: the string module could not be made:\n" + error);
        PyErr_SetString(PyExc_ImportError, "the string module could not be made");
        return false;
    }
    state().string_module.set(module.release());
    return true;
}

// The game's `sys`, made at its first import.
py::Ref own_game_sys() {
    ImporterState& importer = state();
    if (!importer.sys_module) importer.sys_module.set(GameSysModule::make(importer.scripts_dir));
    return py::Ref::borrow(importer.sys_module.get());
}

// `os.sys` is the game's `sys` too, whoever imported `os` (the game, or `random` for it): `os` itself
// reads only what the game's `sys` has of it.
bool give_os_the_game_sys() {
    ImporterState& importer = state();
    // Looked up directly by a kept name, as an import statement in a loop comes here every time.
    if (!importer.os_name) importer.os_name.set(PyUnicode_InternFromString("os"));
    PyObject* os = importer.os_name
                       ? PyDict_GetItemWithError(PyImport_GetModuleDict(), importer.os_name.get())
                       : nullptr;
    if (!os) return !PyErr_Occurred();
    if (os == importer.os_module.get()) return true;
    py::Ref own = own_game_sys();
    if (!own || !py::namespace_set(os, "sys", own)) return false;
    importer.os_module.set(Py_NewRef(os));
    return true;
}

// Game code imports: the allowed standard modules and ours, the game's own modules, and nothing else.
// A top-level name found in the scripts folder is the game's module unless it is allowed (`string`
// excepted) or ours.
PyObject* guarded_import_at_work(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                                 int level) {
    const ImporterState& importer = state();
    if (level > 0) {
        const std::string package = package_of(globals);
        const std::string_view top = top_level(package);
        if (!GameImporter::is_game_module(top)) {
            refuse_import(top.empty() ? std::string_view(".") : top);
            return nullptr;
        }
        return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
    }
    const std::string_view full = py::utf8_view(name);
    const std::string top(top_level(full));
    // Built in, as it was: a game's "sys.py" never stood in for it.
    if (top == kSysModule) {
        if (full != kSysModule) {
            module_not_found(full);
            return nullptr;
        }
        return own_game_sys().release();
    }
    if (top == kStringModule) {
        py::Ref loaded = py::get_module(top);
        const bool games = loaded ? loader_of(loaded.get()) == importer.finder.get() : has_module(top);
        if (!games) {
            if ((!loaded || loaded.get() != importer.string_module.get()) && !make_string_module())
                return nullptr;
            return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
        }
    }
    if (importer.allowed.count(top) != 0 && top != kStringModule) {
        PyObject* module = PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
        if (module && !give_os_the_game_sys()) Py_CLEAR(module);
        return module;
    }
    if (top == kEngineModule) {
        module_not_found(top);
        return nullptr;
    }
    if (py::Ref loaded = py::get_module(top)) {
        if (loader_of(loaded.get()) == importer.finder.get()) {
            return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
        }
        refuse_import(top);
        return nullptr;
    }
    if (has_module(top)) {
        const Claim claim(top);
        return PyImport_ImportModuleLevelObject(name, globals, locals, fromlist, level);
    }
    if (importer.standard.count(top) != 0) {
        refuse_import(top);
    } else {
        module_not_found(top);
    }
    return nullptr;
}

// The module an import names, absolute: what a relative one resolves to from the importing package.
std::string absolute_name(std::string_view name, PyObject* globals, int level) {
    if (level <= 0) return std::string(name);
    std::string base = package_of(globals);
    for (int up = 1; up < level && !base.empty(); ++up)
        base = base.substr(0, base.rfind('.') == std::string::npos ? 0 : base.rfind('.'));
    if (name.empty()) return base;
    return base.empty() ? std::string(name) : base + "." + std::string(name);
}

// Whether an import of that absolute name would load or give a module of the game's own files.
bool names_game_module(std::string_view absolute) {
    const std::string top(top_level(absolute));
    if (GameImporter::is_game_module(top)) return true;
    return !GameImporter::is_allowed(top) && top != kSysModule && top != kEngineModule && has_module(top);
}

// `from module import names` for a module of the game's: the names it lacks are imported as its
// submodules. The game's module is asked outside the machinery's work (a __getattr__ of the game's, a
// built-in it handed over, runs as game code).
bool import_from_game_module(PyObject* module, const std::string& absolute, PyObject* names) {
    for (const py::Ref& item : py::sequence_items(names)) {
        const std::string_view wanted = py::utf8_view(item.get());
        if (wanted == "*") {
            py::Ref all = py::Ref::steal(PyObject_GetAttrString(module, "__all__"));
            if (!all) {
                if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
                PyErr_Clear();
                continue;
            }
            py::Ref listed = py::Ref::steal(PySequence_Tuple(all.get()));
            std::vector<py::Ref> plain;
            for (const py::Ref& entry : py::sequence_items(listed.get())) {
                if (!PyUnicode_Check(entry.get())) continue;
                plain.push_back(py::Ref::steal(PyUnicode_FromObject(entry.get())));
            }
            if (!listed || !import_from_game_module(module, absolute, py::make_tuple(plain).get()))
                return false;
            continue;
        }
        PyObject* found = PyObject_GetAttr(module, item.get());
        if (found) {
            Py_DECREF(found);
            continue;
        }
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
        PyErr_Clear();
        if (!PyObject_HasAttrString(module, "__path__")) continue;
        const std::string submodule = absolute + "." + std::string(wanted);
        py::Ref sub_name = py::make_str(submodule);
        py::Ref loaded = py::Ref::steal(guarded_import_at_work(sub_name.get(), nullptr, nullptr, nullptr, 0));
        if (loaded) continue;
        // A name that is neither an attribute nor a submodule is for IMPORT_FROM to report.
        if (!PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) return false;
        PyErr_Clear();
    }
    return true;
}

using AtWork = PyObject* (*)(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                             int level);

// An import with the from-list the machinery is given made ours, plain texts, read outside its work;
// for a module of the game's own it gets none, and the names are looked up outside it too. `at_work`
// runs the import itself.
PyObject* import_with_plain_from_list(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                                      int level, AtWork at_work) {
    py::Ref plain;
    if (fromlist && fromlist != Py_None) {
        py::Ref items = py::Ref::steal(PySequence_Tuple(fromlist));
        if (!items) return nullptr;
        std::vector<py::Ref> texts;
        for (const py::Ref& item : py::sequence_items(items.get())) {
            if (!PyUnicode_Check(item.get())) {
                PyErr_Format(PyExc_TypeError, "Item in from list must be str, not %.100s",
                             Py_TYPE(item.get())->tp_name);
                return nullptr;
            }
            texts.push_back(py::Ref::steal(PyUnicode_FromObject(item.get())));
            if (!texts.back()) return nullptr;
        }
        plain = py::make_tuple(texts);
        if (!plain) return nullptr;
    }
    if (!PyUnicode_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "module name must be str");
        return nullptr;
    }
    py::Ref exact_name = py::Ref::steal(PyUnicode_FromObject(name));
    if (!exact_name) return nullptr;
    const bool listed = plain && PyTuple_GET_SIZE(plain.get()) > 0;
    const std::string absolute = absolute_name(py::utf8_view(exact_name.get()), globals, level);
    if (!listed || !names_game_module(absolute))
        return at_work(exact_name.get(), globals, locals, plain ? plain.get() : nullptr, level);
    py::Ref top = py::Ref::steal(at_work(exact_name.get(), globals, locals, nullptr, level));
    if (!top) return nullptr;
    // Straight from the loaded modules: one still being made (a package importing from itself) is as
    // it stands.
    py::Ref key = py::make_str(absolute);
    PyObject* found = key ? PyDict_GetItemWithError(PyImport_GetModuleDict(), key.get()) : nullptr;
    if (!found) {
        if (!PyErr_Occurred()) module_not_found(absolute);
        return nullptr;
    }
    py::Ref module = py::Ref::borrow(found);
    if (!import_from_game_module(module.get(), absolute, plain.get())) return nullptr;
    return module.release();
}

// Game code imports.
PyObject* guarded_import(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist, int level) {
    return import_with_plain_from_list(name, globals, locals, fromlist, level, guarded_import_at_work);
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

}  // namespace

bool GameImporter::set_up() {
    ImporterState& importer = state();
    importer.interpreter_magic = static_cast<std::uint32_t>(PyImport_GetMagicNumber());
    for (const std::string& name : kAllowedModules)
        importer.allowed.insert(name);
    for (const std::string& name : kImportedForAllowed)
        importer.allowed.insert(name);
    for (const std::string& name : importer.extra_allowed)
        importer.allowed.insert(name);

    static PyType_Slot finder_slots[] = {{Py_tp_methods, g_importer_methods},
                                         {Py_tp_doc, const_cast<char*>("Finds and runs the game's modules.")},
                                         {0, nullptr}};
    importer.finder.set(new_host_object("velkoran.GameImporter", finder_slots));
    importer.game_import.set(PyCFunction_NewEx(&g_game_import_def, nullptr, nullptr));
    py::Ref bootstrap = py::get_module("_frozen_importlib");
    py::Ref sys = py::get_module("sys");
    importer.module_spec.set(bootstrap ? PyObject_GetAttrString(bootstrap.get(), "ModuleSpec") : nullptr);
    if (!importer.finder || !importer.game_import || !importer.module_spec || !sys) {
        return false;
    }
    for (const char* list : {"stdlib_module_names", "builtin_module_names"}) {
        py::Ref names = py::Ref::steal(PyObject_GetAttrString(sys.get(), list));
        py::Ref items = names ? py::Ref::steal(PySequence_List(names.get())) : py::Ref();
        for (const py::Ref& name : py::sequence_items(items.get()))
            importer.standard.insert(std::string(py::utf8_view(name.get())));
    }
    py::clear_exception();
    py::Ref meta_path = py::Ref::steal(PyObject_GetAttrString(sys.get(), "meta_path"));
    return meta_path && PyList_Insert(meta_path.get(), 0, importer.finder.get()) == 0;
}

void GameImporter::start_game(const std::string& scripts_dir, bool cache, PyObject* game_builtins) {
    ImporterState& importer = state();
    importer.scripts_dir = scripts_dir;
    importer.pyc_cache = cache;
    // Made anew for this folder: one made before the start (the runtime reads it) names no folder.
    importer.sys_module.reset();
    importer.os_module.reset();
    importer.loaded_modules.clear();
    importer.game_builtins.set(Py_XNewRef(game_builtins));
}

PyObject* GameImporter::import_function() {
    return state().game_import.get();
}

PyObject* GameImporter::import(PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist,
                               int level) {
    return guarded_import(name, globals, locals, fromlist, level);
}

bool GameImporter::is_game_module(std::string_view name) {
    // Read straight from the loaded modules: nothing of the import system runs.
    py::Ref key = py::make_str(name);
    PyObject* module = key ? PyDict_GetItemWithError(PyImport_GetModuleDict(), key.get()) : nullptr;
    if (!module) {
        PyErr_Clear();
        return false;
    }
    return loader_of(module) == state().finder.get();
}

bool GameImporter::is_allowed(std::string_view top_level_name) {
    return state().allowed.count(std::string(top_level_name)) != 0;
}

py::Ref GameImporter::visible_module(std::string_view name) {
    if (name == kSysModule) return own_game_sys();
    const std::string_view top = top_level(name);
    if (!is_game_module(top) && !is_allowed(top)) return {};
    return py::get_module(name);
}

const std::vector<std::string>& GameImporter::loaded_modules() {
    return state().loaded_modules;
}

std::map<std::string, std::string> GameImporter::compile_cache(std::vector<MadeFile>* hand_over) {
    ImporterState& importer = state();
    std::map<std::string, std::string> written;
    if (importer.scripts_dir.empty()) return written;
    int compiled = 0;
    int up_to_date = 0;
    int failed = 0;
    int left = 0;
    std::size_t handed_bytes = 0;
    // What this run's imports may trust: the files the program is given to write too.
    std::map<std::string, std::string> trusted_now;
    std::vector<fs::path> entries = files().list_directory(importer.scripts_dir);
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
                existing ? decode_compiled_script(*existing, importer.interpreter_magic) : std::nullopt;
            if (current && compiled_script_matches(*current, *source, *source_mtime)) {
                if (written_by_us(target, *existing)) {
                    written[target.filename().string()] =
                        velkoran::sha256_hex(existing->data(), existing->size());
                    ++up_to_date;
                    continue;
                }
                velkoran::log(LogLevel::Warning,
                              "PythonHost: compiled script '%s' was not written by Velkoran for this source; "
                              "made again from it",
                              target.c_str());
            }
        }
        bool ok = false;
        if (source && source_mtime) {
            py::Ref source_text = bytes_object(*source);
            py::Ref source_name = py::make_str(source_path.string());
            py::Ref code = source_text && source_name ? py::Ref::steal(boundary::CompileGate::compile_module(
                                                            source_text.get(), source_name.get()))
                                                      : py::Ref();
            py::Ref payload =
                code ? py::Ref::steal(PyMarshal_WriteObjectToString(code.get(), Py_MARSHAL_VERSION))
                     : py::Ref();
            if (payload && PyBytes_Check(payload.get())) {
                const auto* data = reinterpret_cast<const std::uint8_t*>(PyBytes_AS_STRING(payload.get()));
                const std::vector<std::uint8_t> file =
                    encode_compiled_script(importer.interpreter_magic, *source, *source_mtime,
                                           {data, static_cast<std::size_t>(PyBytes_GET_SIZE(payload.get()))});
                const std::string name = target.filename().string();
                if (hand_over) {
                    // A whole answer stays within the channel: what does not fit is made at the next start.
                    if (handed_bytes + file.size() > kHandOverBytes) {
                        ++left;
                        py::clear_exception();
                        continue;
                    }
                    handed_bytes += file.size();
                    trusted_now[name] = velkoran::sha256_hex(file.data(), file.size());
                    hand_over->push_back({name, file});
                    ok = true;
                } else {
                    // Through the game folder (the scripts folder's parent), as every file of ours there.
                    const fs::path scripts(importer.scripts_dir);
                    ok = files().write_game_file(scripts.parent_path(), (scripts.filename() / name).string(),
                                                 file.data(), file.size());
                    if (ok) written[name] = velkoran::sha256_hex(file.data(), file.size());
                }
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
    if (left > 0) {
        velkoran::log(
            LogLevel::Info,
            "PythonHost: pyc cache (compiled=%d, up-to-date=%d, failed=%d, left for the next start=%d)",
            compiled, up_to_date, failed, left);
    } else {
        velkoran::log(LogLevel::Info, "PythonHost: pyc cache (compiled=%d, up-to-date=%d, failed=%d)",
                      compiled, up_to_date, failed);
    }
    trusted_now.insert(written.begin(), written.end());
    importer.trusted_compiled = std::move(trusted_now);
    return written;
}

void GameImporter::set_trusted_compiled(std::map<std::string, std::string> digests) {
    state().trusted_compiled = std::move(digests);
}

const std::vector<std::string>& GameImporter::allowed_standard_modules() {
    return kAllowedModules;
}

void GameImporter::allow_module(std::string_view name) {
    ImporterState& importer = state();
    importer.extra_allowed.emplace_back(name);
    importer.allowed.insert(std::string(name));
}

}  // namespace tamrel::script
