#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/host/python_host.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "engines/tamrel/script/boundary/codec_registry_gate.h"
#include "engines/tamrel/script/boundary/script_boundary.h"
#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/host/game_exit.h"
#include "engines/tamrel/script/host/game_importer.h"
#include "engines/tamrel/script/host/game_sys_module.h"
#include "engines/tamrel/script/python/host_scope.h"
#include "engines/tamrel/script/python/kept_object.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/runtime15/python15_runtime.h"
#include "platform/log.h"

namespace tamrel::script {

namespace fs = std::filesystem;
using velkoran::LogLevel;

namespace {

// A host module's namespace as set-up left it. A game start rebinds every name to its object of
// then and drops names added since; for `sys`, lists and dicts (the import path, the meta path, the
// path hooks and their cache) also get their contents back.
struct NamespaceSnapshot {
    KeptObject dict;
    KeptObject bindings;
    std::vector<std::pair<KeptObject, KeptObject>> contents;  // container, copy of its contents
};

struct HostState {
    bool running = false;     // an interpreter is up: the running game's, or one started for the next
    bool set_up = false;      // and set up for games
    bool game_begun = false;  // a game's script state was made in it: it ends with that game
    bool finalized = false;   // no interpreter for the rest of the process
    std::string output;

    KeptObject output_sink;   // sys.stdout
    KeptObject host_modules;  // name -> module: what sys.modules holds at every game start
    KeptObject main_module;
    KeptObject game_builtins;  // the builtins of the current game's code
    KeptObject pristine_builtins;
    std::vector<NamespaceSnapshot> namespaces;
    int recursion_limit = 1000;
    // The working folder from before the game's, while the game's is the working folder.
    std::optional<fs::path> outer_folder;
};

HostState& host_state() {
    static HostState host;
    return host;
}

// An interpreter start running on a thread of its own (PythonHost::start_early).
struct EarlyStart {
    std::mutex mutex;
    std::thread thread;
    // The thread left the interpreter lock free: the next init takes it for good, as the thread that
    // starts the interpreter holds it.
    bool lock_released = false;

    ~EarlyStart() {
        if (thread.joinable()) thread.join();
    }
};

EarlyStart& early_start() {
    // The host state is made first, so that it outlives the start's thread, which uses it.
    host_state();
    static EarlyStart start;
    return start;
}

// Holds the interpreter lock for a host operation; the thread that holds the turn has it already,
// and then this only counts.
class GilScope {
  public:
    GilScope() : active_(Py_IsInitialized() != 0), generation_(py::interpreter_generation()) {
        if (active_) gil_ = PyGILState_Ensure();
    }
    ~GilScope() {
        // An interpreter that ended inside the scope took this thread's state with it.
        if (active_ && Py_IsInitialized() && generation_ == py::interpreter_generation())
            PyGILState_Release(gil_);
    }
    GilScope(const GilScope&) = delete;
    GilScope& operator=(const GilScope&) = delete;

  private:
    bool active_;
    std::uint64_t generation_;
    PyGILState_STATE gil_{};
};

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
        if (module == "__main__" || GameImporter::is_game_module(module)) {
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
// holds the turn, so that a stuck script there can be interrupted. What a thread kept belongs to one
// interpreter: once that has ended (with its game), it is forgotten.
class PythonTurnLock final : public ScriptTurnLock {
  public:
    void acquire() override {
        forget_stale();
        if (!Py_IsInitialized()) return;
        if (saved_) {
            PyEval_RestoreThread(std::exchange(saved_, nullptr));
        } else if (!PyGILState_Check()) {
            ensured_state_ = PyGILState_Ensure();
            ensured_ = true;
        }
        holder_ = PyThreadState_Get();
        holder_ident_ = PyThread_get_thread_ident();
        py::settle_collector();
        if (py::on_script_thread()) {
            // What the engine let go of since the last turn goes now, on this thread, under the watch.
            const ScriptMemoryLimit::Scope game_code;
            py::release_handed_over();
        }
    }
    void release() override {
        forget_stale();
        if (!Py_IsInitialized() || saved_ || !PyGILState_Check()) return;
        forget_holder();
        // Whoever takes the lock next, before settling, must not collect the game's objects.
        if (py::releases_handed_over()) PyGC_Disable();
        saved_ = PyEval_SaveThread();
    }
    void worker_exit() override {
        forget_stale();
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
    // A compile of game text holds the lock in native code, out of the cancel's reach, until its next
    // allocation: that one fails. Nothing is waited for, so that it ends even while a description waits
    // for the lock.
    void game_left() override { ScriptMemoryLimit::cut_off_compiles(); }
    std::optional<std::string> interrupt_holder() override {
        game_left();
        const std::lock_guard<std::mutex> entry(entry_);
        if (ending_ || !Py_IsInitialized()) return std::nullopt;
        // The script must be able to get its exception, whatever it holds.
        ScriptMemoryLimit::suspend();
        const PyGILState_STATE gil = PyGILState_Ensure();
        // The game's objects are collected on its script thread only.
        const int collecting = PyGC_Disable();
        std::optional<std::string> running;
        py::Ref cancel = py::cancel_exception_type();
        if (holder_ && holder_ident_ != PyThread_get_thread_ident() && cancel) {
            // The exception arrives at the script's next check for pending work; the trace (the one
            // call that sets it on another thread) then keeps it coming.
            PyThreadState_SetAsyncExc(holder_ident_, cancel.get());
            if (_PyEval_SetTrace(holder_, cancel_trace, nullptr) != 0) PyErr_Clear();
            interrupted_ = true;
            running = describe_running(holder_);
        }
        cancel.reset();
        if (collecting) PyGC_Enable();
        PyGILState_Release(gil);
        return running;
    }

    std::optional<std::string> describe_holder() override {
        const std::lock_guard<std::mutex> entry(entry_);
        if (ending_ || !Py_IsInitialized()) return std::nullopt;
        const PyGILState_STATE gil = PyGILState_Ensure();
        const int collecting = PyGC_Disable();
        std::optional<std::string> running;
        if (holder_ && holder_ident_ != PyThread_get_thread_ident()) running = describe_running(holder_);
        if (collecting) PyGC_Enable();
        PyGILState_Release(gil);
        return running;
    }

    // With the lock held, by an engine thread that hands the game to another thread and ends.
    void hand_off() { forget_holder(); }

    // With the lock held, by the thread that is about to end the interpreter: interrupting and describing
    // stop here, as a thread that waited for the lock of an ending interpreter would be ended with it.
    // One under way is let finish first; what it left for this thread is dropped.
    void close_for_end() {
        Py_BEGIN_ALLOW_THREADS {
            const std::lock_guard<std::mutex> entry(entry_);
            ending_ = true;
        }
        Py_END_ALLOW_THREADS;
        PyThreadState_SetAsyncExc(PyThread_get_thread_ident(), nullptr);
        holder_ = nullptr;
        holder_ident_ = 0;
        interrupted_ = false;
    }
    // A new interpreter runs: it may be interrupted again.
    void open_after_start() {
        const std::lock_guard<std::mutex> entry(entry_);
        ending_ = false;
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
    // This thread's state and lock count of an interpreter that has ended went with it.
    static void forget_stale() {
        const std::uint64_t now = py::interpreter_generation();
        if (generation_ == now) return;
        generation_ = now;
        saved_ = nullptr;
        ensured_ = false;
    }

    static thread_local PyThreadState* saved_;
    static thread_local bool ensured_;
    static thread_local PyGILState_STATE ensured_state_;
    static thread_local std::uint64_t generation_;
    // Read and written with the interpreter lock held.
    PyThreadState* holder_ = nullptr;
    unsigned long holder_ident_ = 0;
    bool interrupted_ = false;
    // Taken by an interrupt or a description before it waits for the lock, and by the interpreter's end.
    std::mutex entry_;
    bool ending_ = false;
};

thread_local PyThreadState* PythonTurnLock::saved_ = nullptr;
thread_local bool PythonTurnLock::ensured_ = false;
thread_local PyGILState_STATE PythonTurnLock::ensured_state_ = PyGILState_UNLOCKED;
thread_local std::uint64_t PythonTurnLock::generation_ = 0;

// --- Printed text: sys.stdout of the interpreter ---

PyObject* output_write(PyObject*, PyObject* value) {
    py::Ref text = py::Ref::steal(PyObject_Str(value));
    if (!text) return nullptr;
    const std::string_view shown = py::utf8_view(text.get());
    host_state().output += shown;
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

// --- Deep structures: the C stack of the script thread holds what they make the interpreter recurse ---

hashfunc g_tuple_hash = nullptr;
KeptObject g_set_recursion_limit;  // sys.setrecursionlimit as the interpreter has it

// The interpreter hashes a tuple's items by recursing on the C stack, unguarded by the recursion
// limit: a tuple nested a million deep overflowed it. Every nested tuple is one level here.
Py_hash_t guarded_tuple_hash(PyObject* tuple) {
    if (Py_EnterRecursiveCall(" while hashing a tuple")) return -1;
    const Py_hash_t hash = g_tuple_hash(tuple);
    Py_LeaveRecursiveCall();
    return hash;
}

// sys.setrecursionlimit, however reached: never above the ceiling the script thread's stack is made
// for.
PyObject* capped_recursion_limit(PyObject*, PyObject* value) {
    if (!g_set_recursion_limit) {
        PyErr_SetString(PyExc_RuntimeError, "the game's interpreter is ending");
        return nullptr;
    }
    int overflow = 0;
    const long long asked = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (asked == -1 && PyErr_Occurred()) return nullptr;
    const long long ceiling = ScriptWorkerThread::kRecursionCeiling;
    const long long limit = overflow > 0 ? ceiling : std::min(asked, ceiling);
    py::Ref capped = py::make_int(overflow < 0 ? -1 : limit);
    return PyObject_CallOneArg(g_set_recursion_limit.get(), capped.get());
}

PyMethodDef g_recursion_limit_def = {"setrecursionlimit", capped_recursion_limit, METH_O,
                                     "Sets the recursion limit, at most to the script thread's ceiling."};

bool install_recursion_guards() {
    // A slot of a type the process keeps: once for every interpreter.
    if (!g_tuple_hash) {
        g_tuple_hash = PyTuple_Type.tp_hash;
        PyTuple_Type.tp_hash = guarded_tuple_hash;
    }
    // In the interpreter's dictionary: its module answers game code with the game's own.
    if (!g_set_recursion_limit) g_set_recursion_limit.set(Py_XNewRef(PySys_GetObject("setrecursionlimit")));
    py::Ref capped = py::Ref::steal(PyCFunction_NewEx(&g_recursion_limit_def, nullptr, nullptr));
    return g_set_recursion_limit && capped && PySys_SetObject("setrecursionlimit", capped.get()) == 0;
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

// A new interpreter, for the next game. Each is configured alike; the audit hook goes with every
// interpreter's end and is added anew, the memory limit's allocators stay for the process.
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
    if (!ok) return false;
    host_state().running = true;
    py::next_interpreter_generation();
    static_cast<PythonTurnLock&>(PythonHost::turn_lock()).open_after_start();
    return true;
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
        std::pair<KeptObject, KeptObject>& entry = snapshot.contents.emplace_back();
        entry.first.set(Py_NewRef(value.get()));
        entry.second.set(copy);
    }
    host_state().namespaces.push_back(std::move(snapshot));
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

// What every game's start looks up first, found ahead of it: the games' text codec, and the listings of
// the standard library's folders that its imports search.
void warm_up() {
    static_cast<void>(PyCodec_KnownEncoding("cp1251"));
    py::Ref machinery = py::get_module("_frozen_importlib_external");
    py::Ref finder = machinery ? py::namespace_get(machinery.get(), "PathFinder") : py::Ref();
    const py::HostScope interpreter_at_work;
    py::Ref nothing =
        finder ? py::call_method(finder.get(), "find_spec", {py::make_str("velkoran_warm_up")}) : py::Ref();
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
    const bool made = host.output_sink && builtins && host.main_module && sys && py::cancel_exception_type();
    // The C halves of datetime and decimal keep state of the first interpreter that loaded them (a
    // module they cache, a context they set once), which a later interpreter of the process meets
    // broken: their own pure Python stands in for them, whichever interpreter runs.
    PyObject* modules = PyImport_GetModuleDict();
    const bool native_halves_left_out = PyDict_SetItemString(modules, "_datetime", Py_None) == 0 &&
                                        PyDict_SetItemString(modules, "_decimal", Py_None) == 0;
    if (!made || !native_halves_left_out || !GameImporter::set_up() ||
        PyObject_SetAttrString(sys.get(), "stdout", host.output_sink.get()) != 0 ||
        !ScriptBoundary::activate({.game_sys = GameImporter::game_sys,
                                   .is_game_module = GameImporter::is_game_module,
                                   .import_for_host = GameImporter::import_for_host}) ||
        !GameExit::install() || !install_recursion_guards()) {
        py::clear_exception();
        velkoran::log(LogLevel::Error, "PythonHost: interpreter set-up failed");
        return false;
    }

    warm_up();

    // What every game start goes back to: the interpreter's own modules (the allowed standard ones
    // are imported anew by each game) and their namespaces.
    host.host_modules.set(PyDict_New());
    for (const auto& [key, module] : py::dict_items(PyImport_GetModuleDict())) {
        const std::string name(py::utf8_view(key.get()));
        if (GameImporter::is_allowed(name.substr(0, name.find('.')))) continue;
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

// A module of the game's own files, by its name among those read and by the loader that made it.
bool read_from_script_file(PyObject* name, PyObject* module) {
    if (!PyUnicode_Check(name) || !PyModule_Check(module)) return false;
    const std::string_view text = py::utf8_view(name);
    const std::vector<std::string>& loaded = GameImporter::loaded_modules();
    return std::find(loaded.begin(), loaded.end(), text) != loaded.end() &&
           GameImporter::is_game_module(text);
}

// A fresh script state for a game start: only the interpreter's own modules stay loaded (so the
// allowed standard modules are imported anew), their namespaces as set-up left them, a new builtins
// dictionary for game code and an empty main module.
// The last game's modules, main namespace and builtins go, and what they held in cycles is collected
// (its finalizers run here, outside any game); the interpreter's own modules are as set-up left them.
void drop_game_state() {
    HostState& host = host_state();
    // What the game registered with the interpreter's codec registry goes with its other objects.
    boundary::CodecRegistryGate::let_go_of_game_codecs();
    PyObject* modules = PyImport_GetModuleDict();
    // The game's own modules that something still holds (a level the world keeps) are emptied too: they
    // must not keep the game's objects past this point, off the script thread.
    std::vector<py::Ref> game_modules;
    for (const auto& [name, module] : py::dict_items(modules)) {
        if (PyDict_GetItemWithError(host.host_modules.get(), name.get()) != module.get()) {
            // Watched, not held: held, they would keep what they hold from the first collection.
            if (read_from_script_file(name.get(), module.get()))
                game_modules.push_back(py::Ref::steal(PyWeakref_NewRef(module.get(), nullptr)));
            PyDict_DelItem(modules, name.get());
        }
    }
    PyDict_Update(modules, host.host_modules.get());
    GameImporter::forget_game();
    PyDict_Clear(PyModule_GetDict(host.main_module.get()));
    // Its builtins hold the last game's runtime, which knows the game's classes.
    host.game_builtins.reset();
    // Finalizers run while the modules they need are whole; what something outside still holds goes
    // with a second collection. Collected wherever this runs (the collector may be off on this thread).
    // A new interpreter holds no game's objects to collect.
    if (host.game_begun) {
        const int collecting = PyGC_Enable();
        // What the engine let go of belongs to the game too.
        py::release_handed_over(true);
        PyGC_Collect();
        for (const py::Ref& watch : game_modules) {
            PyObject* module = watch ? PyWeakref_GetObject(watch.get()) : nullptr;
            if (module && PyModule_Check(module)) PyDict_Clear(PyModule_GetDict(module));
        }
        game_modules.clear();
        PyErr_Clear();
        PyGC_Collect();
        if (!collecting) PyGC_Disable();
    }
    for (const NamespaceSnapshot& snapshot : host.namespaces)
        restore_namespace(snapshot);
    Py_SetRecursionLimit(host.recursion_limit);
}

// No Python code runs while the interpreter ends: whatever it would run there (a finalizer of what a
// game left where only the end finds it, an exit function) stops before its first line.
int refuse_code_trace(PyObject*, PyFrameObject*, int what, PyObject*) {
    if (what != PyTrace_CALL && what != PyTrace_LINE) return 0;
    PyErr_SetString(PyExc_RuntimeError, "the game's interpreter is ending");
    return -1;
}

PyObject* ignore_unraisable(PyObject*, PyObject*) {
    Py_RETURN_NONE;
}

PyMethodDef g_ignore_unraisable_def = {"unraisablehook", ignore_unraisable, METH_O,
                                       "What the interpreter's end stopped is not reported."};

// What the host and its gates keep of the interpreter, let go of before it ends.
void release_host_objects() {
    HostState& host = host_state();
    // A kept object is released only when reset.
    for (NamespaceSnapshot& snapshot : host.namespaces) {
        snapshot.dict.reset();
        snapshot.bindings.reset();
        for (auto& [container, contents] : snapshot.contents) {
            container.reset();
            contents.reset();
        }
    }
    host.namespaces.clear();
    for (KeptObject* kept : {&host.output_sink, &host.host_modules, &host.main_module, &host.game_builtins,
                             &host.pristine_builtins}) {
        kept->reset();
    }
    g_set_recursion_limit.reset();
    GameImporter::release();
    GameSysModule::release();
    release_python15_runtime();
    ScriptBoundary::release();
    py::release_interpreter_objects();
}

// The states of the interpreter's other threads (the thread that started the game, one that started
// the interpreter ahead of it) go before its end, each as a thread lets go of its own: the end would
// clear them but keep the stack each holds its frames on, 16 KiB a game. Those threads wait, or have
// ended: none of them runs the interpreter again.
void delete_other_thread_states() {
    PyThreadState* current = PyThreadState_Get();
    std::vector<PyThreadState*> others;
    for (PyThreadState* thread = PyInterpreterState_ThreadHead(PyThreadState_GetInterpreter(current)); thread;
         thread = PyThreadState_Next(thread)) {
        if (thread != current) others.push_back(thread);
    }
    for (PyThreadState* thread : others) {
        PyThreadState_Clear(thread);
        PyThreadState_Delete(thread);
    }
}

// Ends the running interpreter on this thread, which holds its lock: its modules, registries, caches
// and the memory they hold all go, and the next game gets an interpreter of its own.
void end_interpreter() {
    HostState& host = host_state();
    if (!host.running) return;
    static_cast<PythonTurnLock&>(PythonHost::turn_lock()).close_for_end();
    py::Ref quiet = py::Ref::steal(PyCFunction_NewEx(&g_ignore_unraisable_def, nullptr, nullptr));
    if (!quiet || PySys_SetObject("unraisablehook", quiet.get()) != 0) PyErr_Clear();
    quiet.reset();
    if (_PyEval_SetTrace(PyThreadState_Get(), refuse_code_trace, nullptr) != 0) PyErr_Clear();
    release_host_objects();
    PyErr_Clear();
    delete_other_thread_states();
    PyErr_Clear();
    if (Py_FinalizeEx() != 0)
        velkoran::log(LogLevel::Warning, "PythonHost: the game's interpreter ended with an error");
    host.running = false;
    host.set_up = false;
    host.game_begun = false;
    ScriptBoundary::deactivate();
    py::next_interpreter_generation();
}

// The game's end: its objects go on this thread (their finalizers run here), then its interpreter.
void end_game_and_interpreter() {
    HostState& host = host_state();
    if (!host.running) return;
    GilScope gil;
    if (host.set_up && host.game_begun) drop_game_state();
    py::clear_exception();
    end_interpreter();
}

bool reset_script_state() {
    HostState& host = host_state();
    // Also in a new interpreter: the allowed modules its start (or the host's) imported are imported
    // anew by the game, past the gates.
    drop_game_state();
    PyObject* main_dict = PyModule_GetDict(host.main_module.get());

    host.game_builtins.set(PyDict_Copy(host.pristine_builtins.get()));
    if (!host.game_builtins ||
        PyDict_SetItemString(host.game_builtins.get(), "__import__", GameImporter::import_function()) != 0 ||
        !install_python15_runtime(host.game_builtins.get())) {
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

fs::path absolute_scripts_folder(const std::string& scripts_dir) {
    if (scripts_dir.empty()) return {};
    std::error_code error;
    fs::path scripts = fs::absolute(scripts_dir, error).lexically_normal();
    if (error) return {};
    if (scripts.filename().empty()) scripts = scripts.parent_path();
    return scripts;
}

// The working folder goes back to what it was before the game.
void leave_game_folder() {
    HostState& host = host_state();
    if (!host.outer_folder) return;
    std::error_code error;
    fs::current_path(*host.outer_folder, error);
    if (error) {
        velkoran::log(LogLevel::Warning, "PythonHost: cannot go back to the working folder '%s': %s",
                      host.outer_folder->c_str(), error.message().c_str());
    }
    host.outer_folder.reset();
}

// Relative paths in a game's scripts lead into its folder, as when the game was started from there.
void enter_game_folder(const fs::path& folder) {
    HostState& host = host_state();
    if (folder.empty()) {
        leave_game_folder();
        return;
    }
    std::error_code error;
    if (!host.outer_folder) {
        fs::path outer = fs::current_path(error);
        if (error) outer.clear();
        host.outer_folder = outer;
    }
    fs::current_path(folder, error);
    if (error) {
        velkoran::log(LogLevel::Warning, "PythonHost: cannot work in the game folder '%s': %s",
                      folder.c_str(), error.message().c_str());
    }
}

// The game's importer, folder and output go; its objects and interpreter are not touched.
void let_go_of_game() {
    host_state().output.clear();
    {
        GilScope gil;
        GameImporter::stop_game();
        ScriptBoundary::set_game_folder({});
    }
    leave_game_folder();
}

}  // namespace

PythonHost::PythonHost() {
    // The process-wide state is made first, so that it outlives every host, a static one too.
    host_state();
    ScriptBoundary::game_folder();
}

PythonHost::~PythonHost() {
    if (initialized_) let_go_of_game();
}

void PythonHost::start_early() {
    EarlyStart& early = early_start();
    const std::lock_guard<std::mutex> lock(early.mutex);
    if (host_state().running || host_state().finalized || early.thread.joinable() || Py_IsInitialized())
        return;
    early.thread = std::thread([&early] {
        if (!start_interpreter()) return;
        if (set_up_host() && !prepare_python15_runtime()) py::clear_exception();
        static_cast<void>(PyEval_SaveThread());
        early.lock_released = true;
    });
}

void PythonHost::finish_early_start() {
    EarlyStart& early = early_start();
    const std::lock_guard<std::mutex> lock(early.mutex);
    if (early.thread.joinable()) early.thread.join();
}

bool PythonHost::release_game_thread() {
    {
        // An interpreter still starting elsewhere, or started and not yet taken over, is held by no
        // game thread; the start is not to be waited for, nor read while it runs.
        EarlyStart& early = early_start();
        const std::lock_guard<std::mutex> lock(early.mutex);
        if (early.thread.joinable()) return false;
    }
    if (!Py_IsInitialized() || !PyGILState_Check()) return false;
    // This thread holds the turn no more; its state goes below.
    static_cast<PythonTurnLock&>(turn_lock()).hand_off();
    // As held by init: once, so this releases the lock and this thread's state with it.
    PyGILState_Release(PyGILState_UNLOCKED);
    return true;
}

void PythonHost::take_game_thread() {
    static_cast<void>(PyGILState_Ensure());
    // The turn is this thread's now, as the one that let go of it had it.
    turn_lock().acquire();
}

bool PythonHost::init(const std::string& scripts_dir, bool cache) {
    return start() && begin_game(scripts_dir, cache);
}

bool PythonHost::start() {
    HostState& host = host_state();
    finish_early_start();
    if (std::exchange(early_start().lock_released, false)) static_cast<void>(PyGILState_Ensure());
    if (host.finalized) {
        velkoran::log(LogLevel::Error, "PythonHost: VM already finalized this process — cannot re-init");
        return false;
    }
    // The interpreter of a game whose end ran nowhere (its host had no script thread, or went without
    // ending it) goes first: no game starts in another's.
    if (host.running && host.game_begun) end_game_and_interpreter();
    if (!host.running) {
        if (!start_interpreter()) return false;
        GilScope gil;
        if (!set_up_host()) return false;
    }
    return host.set_up;
}

fs::path PythonHost::game_folder_for(const std::string& scripts_dir) {
    return absolute_scripts_folder(scripts_dir).parent_path();
}

bool PythonHost::begin_game(const std::string& scripts_dir, bool cache) {
    HostState& host = host_state();
    GilScope gil;
    ended_ = false;
    GameExit::reset();
    if (!host.set_up || !reset_script_state()) return false;
    host.game_begun = true;
    // The working folder changes to the game's: only whole paths hold across that.
    const fs::path scripts = absolute_scripts_folder(scripts_dir);
    GameImporter::start_game(scripts.string(), cache, host.game_builtins.get());
    host.output.clear();
    ScriptBoundary::set_game_folder(game_folder_for(scripts_dir));
    enter_game_folder(ScriptBoundary::game_folder());
    ScriptMemoryLimit::start_game();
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
    py::Ref imported;
    {
        const ScriptMemoryLimit::Scope game_code;
        imported =
            py::Ref::steal(GameImporter::import(name_object.get(), nullptr, nullptr, fromlist.get(), 0));
    }
    if (imported) return true;
    // The module's code ended the game, or was cancelled as the game was left: that is no failure of
    // the import to report.
    py::Ref cancel = py::cancel_exception_type();
    if (cancel && PyErr_ExceptionMatches(cancel.get())) PyErr_Clear();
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
    if (!initialized_ && !init("", false)) {
        if (error) *error = "Python interpreter not initialized";
        return false;
    }
    GilScope gil;
    std::string failure;
    const ScriptMemoryLimit::Scope game_code;
    if (py::exec_source(source, "<string>", host_state().main_module.get(), &failure)) return true;
    if (error) *error = std::move(failure);
    return false;
}

int PythonHost::compile_pyc_cache() {
    if (!initialized_) return 0;
    GilScope gil;
    return GameImporter::compile_cache();
}

const std::vector<std::string>& PythonHost::loaded_modules() {
    return GameImporter::loaded_modules();
}

const std::string& PythonHost::output() {
    return host_state().output;
}

void PythonHost::clear_output() {
    host_state().output.clear();
}

std::string PythonHost::version() {
    const std::string full = Py_GetVersion();
    return full.substr(0, full.find(' '));
}

void PythonHost::finalize() {
    finish_early_start();
    HostState& host = host_state();
    if (host.finalized) return;
    if (host.running) {
        // Ending needs the lock on this thread, without the count a GilScope would leave behind.
        early_start().lock_released = false;
        PyGILState_STATE gil = PyGILState_Ensure();
        static_cast<void>(gil);
        if (host.set_up && host.game_begun) drop_game_state();
        py::clear_exception();
        end_interpreter();
    }
    host.finalized = true;
}

void PythonHost::end_game() {
    if (!initialized_ || !host_state().set_up) return;
    end_game_and_interpreter();
    ended_ = true;
}

void PythonHost::shutdown() {
    if (!initialized_) return;
    let_go_of_game();
    // The game's objects and its interpreter are not kept until the next game starts (a launcher may
    // never start one): where no script thread ended them, they go here.
    if (!std::exchange(ended_, false)) end_game_and_interpreter();
    initialized_ = false;
}

ScriptTurnLock& PythonHost::turn_lock() {
    static PythonTurnLock lock;
    return lock;
}

void PythonHost::set_file_system(velkoran::FileSystem* file_system) {
    GameImporter::set_file_system(file_system);
}

const std::vector<std::string>& PythonHost::allowed_standard_modules() {
    return GameImporter::allowed_standard_modules();
}

void PythonHost::allow_module(std::string_view name) {
    GameImporter::allow_module(name);
}

}  // namespace tamrel::script
