#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/python_host.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "engines/tamrel/script/boundary/codec_registry_gate.h"
#include "engines/tamrel/script/boundary/script_boundary.h"
#include "engines/tamrel/script/boundary/script_boundary_switch.h"
#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/python/kept_object.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/runtime15/python15_runtime.h"
#include "engines/tamrel/script/server/game_exit.h"
#include "engines/tamrel/script/server/game_importer.h"
#include "engines/tamrel/script/server/game_sys_module.h"
#include "platform/log.h"
#include "platform/readable_text.h"

namespace tamrel::script {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

struct HostState {
    bool running = false;    // the interpreter is up
    bool set_up = false;     // and set up for the game
    KeptObject output_sink;  // sys.stdout
    KeptObject main_module;
    KeptObject game_builtins;  // the builtins of the game's code
};

HostState& host_state() {
    static HostState host;
    return host;
}

std::function<void(std::string_view)> g_output_sink;

// --- Printed text: sys.stdout of the interpreter ---

PyObject* output_write(PyObject*, PyObject* value) {
    py::Ref text = py::Ref::steal(PyObject_Str(value));
    if (!text) return nullptr;
    const std::string_view shown = py::utf8_view(text.get());
    // A text with a lone surrogate has no UTF-8 form: it still makes its line, a replacement character
    // where the surrogate stood.
    const std::string replaced = shown.empty() && PyUnicode_GetLength(text.get()) > 0
                                     ? py::utf8_replacing_surrogates(text.get())
                                     : std::string();
    if (g_output_sink) g_output_sink(replaced.empty() ? shown : std::string_view(replaced));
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

// --- The recursion limit: never above the ceiling the process's stack is made for ---

KeptObject g_set_recursion_limit;  // sys.setrecursionlimit as the interpreter has it

// sys.setrecursionlimit, however reached: never above the ceiling the process's stack is made
// for.
PyObject* capped_recursion_limit(PyObject*, PyObject* value) {
    int overflow = 0;
    const long long asked = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (asked == -1 && PyErr_Occurred()) return nullptr;
    const long long ceiling = PythonHost::kRecursionCeiling;
    const long long limit = overflow > 0 ? ceiling : std::min(asked, ceiling);
    py::Ref capped = py::make_int(overflow < 0 ? -1 : limit);
    return PyObject_CallOneArg(g_set_recursion_limit.get(), capped.get());
}

PyMethodDef g_recursion_limit_def = {"setrecursionlimit", capped_recursion_limit, METH_O,
                                     "Sets the recursion limit, at most to the process's ceiling."};

bool install_recursion_guards() {
    // In the interpreter's dictionary: its module answers game code with the game's own.
    if (!g_set_recursion_limit) g_set_recursion_limit.set(Py_XNewRef(PySys_GetObject("setrecursionlimit")));
    py::Ref capped = py::Ref::steal(PyCFunction_NewEx(&g_recursion_limit_def, nullptr, nullptr));
    return g_set_recursion_limit && capped && PySys_SetObject("setrecursionlimit", capped.get()) == 0;
}

// --- Set-up ---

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

// The interpreter, configured for game scripts: isolated from the user's environment, no site, no signal
// handlers, no bytecode files, the standard library of the interpreter we were built against.
bool start_interpreter() {
    PyPreConfig preconfig;
    PyPreConfig_InitIsolatedConfig(&preconfig);
    preconfig.utf8_mode = 1;
    if (!check_status(Py_PreInitialize(&preconfig), "interpreter pre-initialisation")) return false;
    // Before the interpreter runs any Python code.
    if (!ScriptBoundary::install_audit_hook()) return false;
    ScriptMemoryLimit::install();

    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    config.write_bytecode = 0;
    config.install_signal_handlers = 0;
    config.user_site_directory = 0;
    config.use_environment = 0;
    config.parse_argv = 0;
    config.pathconfig_warnings = 0;
    // The standard library from its files, whose compiled code the boundary checks against the folder game
    // code cannot write in: the copies frozen into the interpreter come to CPython 3.13 through an
    // unmarshalling of bytes that nothing tells from game code's.
    config.use_frozen_modules = 0;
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
    if (!ok) return false;
    host_state().running = true;
    return true;
}

// What the game's start looks up first, found ahead of it: the games' text codec, and the listings of
// the standard library's folders that its imports search.
void warm_up() {
    static_cast<void>(PyCodec_KnownEncoding("cp1251"));
    py::Ref machinery = py::get_module("_frozen_importlib_external");
    py::Ref finder = machinery ? py::namespace_get(machinery.get(), "PathFinder") : py::Ref();
    py::Ref nothing =
        finder ? py::call_method(finder.get(), "find_spec", {py::make_str("velkoran_warm_up")}) : py::Ref();
    py::clear_exception();
}

// From 3.13 `types` names the capsule type only when asked, importing _socket for it, which game code
// may not: `from types import *` failed. It is named now, as the interpreter has it.
void name_capsule_type() {
    const py::Ref types = py::import_module("types");
    const py::Ref all = types ? py::namespace_get(types.get(), "__all__") : py::Ref();
    const py::Ref name = py::make_str("CapsuleType");
    if (all && name && PySequence_Contains(all.get(), name.get()) == 1 &&
        !py::namespace_get(types.get(), "CapsuleType"))
        py::namespace_set(types.get(), "CapsuleType",
                          py::Ref::borrow(reinterpret_cast<PyObject*>(&PyCapsule_Type)));
    py::clear_exception();
}

bool set_up_host() {
    HostState& host = host_state();
    static PyType_Slot output_slots[] = {{Py_tp_methods, g_output_methods},
                                         {Py_tp_getset, g_output_getset},
                                         {Py_tp_doc, const_cast<char*>("What game scripts print.")},
                                         {0, nullptr}};
    host.output_sink.set(new_host_object("velkoran.ScriptOutput", output_slots));
    py::Ref builtins = py::get_module("builtins");
    py::Ref sys = py::get_module("sys");
    host.main_module.set(py::get_module("__main__").release());
    const bool made = host.output_sink && builtins && host.main_module && sys;
    if (!made || !GameImporter::set_up() ||
        PyObject_SetAttrString(sys.get(), "stdout", host.output_sink.get()) != 0 ||
        !ScriptBoundary::activate() || !GameExit::install() || !install_recursion_guards()) {
        py::clear_exception();
        velkoran::log(LogLevel::Error, "PythonHost: interpreter set-up failed");
        return false;
    }
    warm_up();
    host.set_up = true;
    return true;
}

// The game's script state: a builtins dictionary of its own with the game's import guard and the Python
// 1.5 runtime, and an empty main module.
bool make_script_state() {
    HostState& host = host_state();
    PyObject* main_dict = PyModule_GetDict(host.main_module.get());
    py::Ref builtins = py::get_module("builtins");
    host.game_builtins.set(PyDict_Copy(PyModule_GetDict(builtins.get())));
    if (!host.game_builtins ||
        PyDict_SetItemString(host.game_builtins.get(), "__import__", GameImporter::import_function()) != 0 ||
        !install_python15_runtime(host.game_builtins.get())) {
        const std::string error = py::take_exception_text().value_or("Python execution failed");
        velkoran::log_lines(LogLevel::Error, "PythonHost: script state set-up failed:\n" + error);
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
    for (py::Ref entry = py::Ref::borrow(traceback); entry && PyTraceBack_Check(entry.get());
         entry = py::Ref::steal(PyObject_GetAttrString(entry.get(), "tb_next"))) {
        py::Ref frame = py::Ref::steal(PyObject_GetAttrString(entry.get(), "tb_frame"));
        py::Ref code = frame ? py::Ref::steal(PyObject_GetAttrString(frame.get(), "f_code")) : py::Ref();
        py::Ref file = code ? py::Ref::steal(PyObject_GetAttrString(code.get(), "co_filename")) : py::Ref();
        PyErr_Clear();
        const bool machinery = py::utf8_view(file.get()).starts_with("<frozen importlib");
        if (!machinery) kept.push_back(entry);
    }
    for (std::size_t i = 0; i < kept.size(); ++i) {
        PyObject_SetAttrString(kept[i].get(), "tb_next", i + 1 < kept.size() ? kept[i + 1].get() : Py_None);
    }
    PyObject* first = kept.empty() ? nullptr : Py_NewRef(kept.front().get());
    if (value) PyException_SetTraceback(value, first ? first : Py_None);
    Py_XDECREF(traceback);
    PyErr_Restore(type, value, first);
}

fs::path absolute_scripts_folder(const std::string& scripts_dir) {
    if (scripts_dir.empty()) return {};
    std::error_code error;
    fs::path scripts = fs::absolute(scripts_dir, error).lexically_normal();
    if (error) return {};
    if (scripts.filename().empty()) scripts = scripts.parent_path();
    return scripts;
}

// The native modules behind the allowed standard modules, those the interpreter has as files, were loaded
// as the boundary was installed, while native code may still be loaded (once the process is confined
// nothing more is); each is made only when game code first imports it, on the game's time: making them
// all here held up every game's start by milliseconds, most of them for modules a game never imports.
void load_native_modules() {
    // A test program's probes of what the kernel refuses on its own, with the boundary switched off,
    // reach the C library through ctypes.
    if (script_boundary_switched_off()) {
        py::Ref ctypes = py::Ref::steal(PyImport_ImportModule("ctypes"));
        if (!ctypes) py::clear_exception();
    }
}

}  // namespace

bool PythonHost::start() {
    HostState& host = host_state();
    if (!host.running) {
        if (!start_interpreter()) return false;
        if (!set_up_host()) return false;
        name_capsule_type();
        if (!prepare_python15_runtime()) py::clear_exception();
        load_native_modules();
    }
    return host.set_up;
}

bool PythonHost::init(const std::string& scripts_dir, bool cache) {
    return start() && begin_game(scripts_dir, cache);
}

fs::path PythonHost::game_folder_for(const std::string& scripts_dir) {
    return absolute_scripts_folder(scripts_dir).parent_path();
}

bool PythonHost::begin_game(const std::string& scripts_dir, bool cache,
                            const std::string& game_folder_given) {
    HostState& host = host_state();
    GameExit::reset();
    if (!host.set_up || initialized_ || !make_script_state()) return false;
    const fs::path scripts = absolute_scripts_folder(scripts_dir);
    GameImporter::start_game(scripts.string(), cache, host.game_builtins.get());
    const fs::path game_folder = scripts.empty()             ? fs::path()
                                 : game_folder_given.empty() ? game_folder_for(scripts_dir)
                                                             : absolute_scripts_folder(game_folder_given);
    ScriptBoundary::set_game_folder(game_folder);
    // Relative paths in a game's scripts lead into its folder, as when the game was started from there.
    if (!game_folder.empty()) {
        std::error_code error;
        fs::current_path(game_folder, error);
        if (error)
            velkoran::log(LogLevel::Warning, "PythonHost: cannot work in the game folder '%s': %s",
                          game_folder.c_str(), error.message().c_str());
    }
    initialized_ = true;
    velkoran::log(
        LogLevel::Info, "PythonHost: initialized CPython %s (scripts: %s, pyc cache: %s)", version().c_str(),
        scripts_dir.empty() ? "<none>" : velkoran::loggable_name(scripts_dir).c_str(), cache ? "on" : "off");
    return true;
}

bool PythonHost::import_module(std::string_view name, std::string* error) {
    if (!initialized_) {
        if (error) *error = "Python interpreter not initialized";
        return false;
    }
    py::Ref name_object = py::make_str(name);
    py::Ref fromlist = py::make_tuple({py::make_str("__name__")});
    py::Ref imported;
    {
        const ScriptMemoryLimit::Scope game_code;
        imported =
            py::Ref::steal(GameImporter::import(name_object.get(), nullptr, nullptr, fromlist.get(), 0));
    }
    if (imported) return true;
    // The module's code ended the game: that is no failure of the import to report.
    if (!PyErr_Occurred() || GameExit::take_pending_exception()) {
        if (error) error->clear();
        return false;
    }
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
    if (!initialized_) {
        if (error) *error = "Python interpreter not initialized";
        return false;
    }
    std::string failure;
    const ScriptMemoryLimit::Scope game_code;
    if (py::exec_source(source, "<string>", host_state().main_module.get(), &failure)) return true;
    if (error) *error = std::move(failure);
    return false;
}

std::map<std::string, std::string> PythonHost::compile_pyc_cache(
    std::vector<GameImporter::MadeFile>* hand_over) {
    return initialized_ ? GameImporter::compile_cache(hand_over) : std::map<std::string, std::string>();
}

const std::vector<std::string>& PythonHost::loaded_modules() {
    return GameImporter::loaded_modules();
}

std::string PythonHost::version() {
    const std::string full = Py_GetVersion();
    return full.substr(0, full.find(' '));
}

void PythonHost::set_output_sink(std::function<void(std::string_view)> sink) {
    g_output_sink = std::move(sink);
}

const std::vector<std::string>& PythonHost::allowed_standard_modules() {
    return GameImporter::allowed_standard_modules();
}

void PythonHost::allow_module(std::string_view name) {
    GameImporter::allow_module(name);
}

}  // namespace tamrel::script
