/*
 * Wraps the CPython C API for the script process. Ref owns one strong reference, and the free
 * functions build, test, convert and call interpreter objects through it. Most failures become
 * empty results, some with the exception cleared and some with it left pending. Module helpers
 * read and write a module's namespace dict directly, imports bypass builtins.__import__, and
 * failed runs become traceback text through fetch_and_format. Native C++ functions reach Python as
 * METH_FASTCALL builtins whose self is a capsule holding a NativeEntry; the trampoline finds the
 * entry there and runs the function under guard_native.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/python/python_adapter.h"

#include <memory>

#include "platform/log.h"
#include "platform/utf8.h"

namespace tamrel::script::py {

namespace {

Ref str_key(std::string_view name) {
    return make_str(name);
}

// The namespace dict of a module, or the object itself when it is a dict; borrowed.
PyObject* namespace_dict(PyObject* target) {
    if (!target) return nullptr;
    if (PyDict_Check(target)) return target;
    // Any other object, a class included, has no namespace here, so callers treat it as a failure.
    if (PyModule_Check(target)) return PyModule_GetDict(target);
    return nullptr;
}

// Imports through the import machinery itself, never through a replaced builtins.__import__ of the
// calling script's namespace.
Ref import_direct(const char* name) {
    // A null fromlist makes the import return the top-level package, not the submodule that was
    // named.
    static PyObject* const kFromList = nullptr;
    PyObject* module = PyImport_ImportModuleLevel(name, nullptr, nullptr, kFromList, 0);
    if (!module) return {};
    Ref top = Ref::steal(module);
    // For a dotted name such as "a.b", `top` is package "a"; the submodule is then read back from
    // sys.modules, where the successful import left it.
    if (std::string_view(name).find('.') == std::string_view::npos) return top;
    return Ref::steal(PyImport_GetModule(Ref::steal(PyUnicode_FromString(name)).get()));
}

// Takes the pending exception and returns its text. This is format_exception's lines joined, or
// failing that "Type: message", or a fixed text when nothing is left. The exception is cleared on
// every path.
std::string fetch_and_format() {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing makes `value` an exception instance, and attaching the traceback keeps the
    // instance in agreement with the separate traceback argument.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value && traceback) PyException_SetTraceback(value, traceback);
    // The fetched references are stolen here, so they are released on every return path.
    Ref type_ref = Ref::steal(type);
    Ref value_ref = Ref::steal(value);
    Ref traceback_ref = Ref::steal(traceback);

    std::string text;
    // Importing or calling the formatter can itself raise; such a failure falls to the fallback
    // branch, whose PyErr_Clear drops it.
    Ref module = import_direct("traceback");
    Ref format = module ? namespace_get(module.get(), "format_exception") : Ref();
    Ref lines;
    if (format) {
        lines = call(format.get(), {type_ref ? type_ref : none(), value_ref ? value_ref : none(),
                                    traceback_ref ? traceback_ref : none()});
    }
    if (lines && PyList_Check(lines.get())) {
        for (const Ref& line : sequence_items(lines.get())) {
            if (auto piece = to_str(line.get())) text += *piece;
        }
    } else {
        // The formatter itself failed: the exception's own text is still worth having.
        PyErr_Clear();
        if (value_ref) {
            Ref shown = Ref::steal(PyObject_Str(value_ref.get()));
            // type_name reads the value's own concrete type, so a KeyError('x') shows as
            // "KeyError: 'x'".
            const std::string name = type_ref ? type_name(value_ref.get()) : std::string("Exception");
            text = name;
            // An empty message leaves only the type name, for example "StopIteration".
            if (auto message = shown ? to_str(shown.get()) : std::nullopt; message && !message->empty()) {
                text += ": " + *message;
            }
        }
    }
    PyErr_Clear();
    // format_exception ends each line with a newline; trailing ones are trimmed so the text ends
    // on its last visible character.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty()) text = "Python execution failed";
    return text;
}

// Heap record behind one exposed native function. The function object keeps pointers to `def` and
// to `name`'s characters, so the record must not move; the capsule owns it.
struct NativeEntry {
    PyMethodDef def{};
    std::string name;
    NativeFunction function;
};

// PyCapsule_GetPointer checks this name, so a capsule made elsewhere gives null with an exception
// set.
constexpr const char* kNativeCapsule = "velkoran.native";

// Runs when the capsule's last reference goes, which is after the function object holding it as
// self is gone.
void destroy_entry(PyObject* capsule) {
    delete static_cast<NativeEntry*>(PyCapsule_GetPointer(capsule, kNativeCapsule));
}

// `self` is the capsule given to PyCFunction_NewEx; `args` is the interpreter's borrowed array of
// positional arguments, viewed without copying.
PyObject* native_trampoline(PyObject* self, PyObject* const* args, Py_ssize_t count) noexcept {
    auto* entry = static_cast<NativeEntry*>(PyCapsule_GetPointer(self, kNativeCapsule));
    if (!entry) return nullptr;
    const Args view(args, static_cast<std::size_t>(count));
    Ref result = guard_native(entry->name, [&] { return entry->function(view); });
    // An exception set by the function wins over any result it returned; that result is released
    // with `result`. A null result with nothing pending becomes None.
    if (PyErr_Occurred()) return nullptr;
    if (!result) return Py_NewRef(Py_None);
    return result.release();
}

}  // namespace

// Takes over a reference the caller already owns, such as a C API call's new one; null gives an
// empty Ref.
Ref Ref::steal(PyObject* object) {
    return Ref(object);
}

// Adds a reference of its own, so the caller keeps the one it had; null is allowed.
Ref Ref::borrow(PyObject* object) {
    Py_XINCREF(object);
    return Ref(object);
}

Ref::Ref(const Ref& other) : object_(other.object_) {
    Py_XINCREF(object_);
}

// The new reference is taken before the old one is dropped, so releasing the old object cannot
// free the one being assigned.
Ref& Ref::operator=(const Ref& other) {
    if (this != &other) {
        Py_XINCREF(other.object_);
        Py_XDECREF(std::exchange(object_, other.object_));
    }
    return *this;
}

Ref& Ref::operator=(Ref&& other) noexcept {
    // The pointer is swapped in before the old object is released, so anything run by that release
    // sees this Ref already holding the new value.
    if (this != &other) Py_XDECREF(std::exchange(object_, std::exchange(other.object_, nullptr)));
    return *this;
}

Ref::~Ref() {
    Py_XDECREF(object_);
}

void Ref::reset() {
    Py_XDECREF(std::exchange(object_, nullptr));
}

// The singletons None, True and False are borrowed, while the number builders steal the new
// object, giving empty with an exception set on failure.
Ref none() {
    return Ref::borrow(Py_None);
}
Ref make_int(std::int64_t value) {
    return Ref::steal(PyLong_FromLongLong(value));
}
Ref make_float(double value) {
    return Ref::steal(PyFloat_FromDouble(value));
}
Ref make_bool(bool value) {
    return Ref::borrow(value ? Py_True : Py_False);
}

// Invalid UTF-8 bytes become U+FFFD instead of making the decode fail.
Ref make_str(std::string_view text) {
    return Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// An empty Ref in `items` is stored as None; each slot gets its own new reference because
// PyList_SET_ITEM steals one.
Ref make_list(const std::vector<Ref>& items) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!list) return {};
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = items[i] ? items[i].get() : Py_None;
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), Py_NewRef(item));
    }
    return Ref::steal(list);
}

// Same as make_list, for a tuple.
Ref make_tuple(const std::vector<Ref>& items) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (!tuple) return {};
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = items[i] ? items[i].get() : Py_None;
        PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), Py_NewRef(item));
    }
    return Ref::steal(tuple);
}

Ref make_dict() {
    return Ref::steal(PyDict_New());
}

// A null value is stored as None. A missing or non-dict target or a null key returns false with no
// exception, while a PyDict_SetItem failure leaves its exception pending.
bool dict_set(const Ref& dict, const Ref& key, const Ref& value) {
    if (!dict || !PyDict_Check(dict.get()) || !key) return false;
    return PyDict_SetItem(dict.get(), key.get(), value ? value.get() : Py_None) == 0;
}

bool is_none(PyObject* value) {
    return value == Py_None;
}
// bool is a subclass of int in Python, so True and False are excluded here and tested by is_bool.
bool is_int(PyObject* value) {
    return value && PyLong_Check(value) && !PyBool_Check(value);
}
bool is_bool(PyObject* value) {
    return value && PyBool_Check(value);
}
bool is_float(PyObject* value) {
    return value && PyFloat_Check(value);
}
bool is_str(PyObject* value) {
    return value && PyUnicode_Check(value);
}
bool is_list(PyObject* value) {
    return value && PyList_Check(value);
}
bool is_tuple(PyObject* value) {
    return value && PyTuple_Check(value);
}
bool is_dict(PyObject* value) {
    return value && PyDict_Check(value);
}
bool is_callable(PyObject* value) {
    return value && PyCallable_Check(value);
}

// The exact checks reject subclasses, so a bool fails is_exact_int.
bool is_exact_int(PyObject* value) {
    return value && PyLong_CheckExact(value);
}
bool is_exact_float(PyObject* value) {
    return value && PyFloat_CheckExact(value);
}
bool is_exact_str(PyObject* value) {
    return value && PyUnicode_CheckExact(value);
}
bool is_exact_list(PyObject* value) {
    return value && PyList_CheckExact(value);
}
bool is_exact_tuple(PyObject* value) {
    return value && PyTuple_CheckExact(value);
}
bool is_exact_dict(PyObject* value) {
    return value && PyDict_CheckExact(value);
}

std::string type_name(PyObject* value) {
    if (!value) return "NULL";
    return Py_TYPE(value)->tp_name;
}

// From 3.12 PyType_GetDict gives a new reference; before that tp_dict is borrowed, so both
// branches return an owned Ref.
Ref type_dict(PyObject* type) {
    if (!type || !PyType_Check(type)) return {};
#if PY_VERSION_HEX >= 0x030C0000
    return Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(type)));
#else
    return Ref::borrow(reinterpret_cast<PyTypeObject*>(type)->tp_dict);
#endif
}

// Takes the low 64 bits of any int, bools included, so out-of-range values wrap rather than fail:
// 2**64 + 5 gives 5, and 2**63 gives INT64_MIN. The mask call returns all ones both on error and
// for -1 itself, so the check also asks PyErr_Occurred.
std::optional<std::int64_t> to_int(PyObject* value) {
    if (!value || !PyLong_Check(value)) return std::nullopt;
    const unsigned long long bits = PyLong_AsUnsignedLongLongMask(value);
    if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return static_cast<std::int64_t>(bits);
}

// ints are accepted and converted; one too large for a double, such as 10**400, raises
// OverflowError and gives nullopt.
std::optional<double> to_float(PyObject* value) {
    if (!value || !(PyFloat_Check(value) || PyLong_Check(value))) return std::nullopt;
    const double result = PyFloat_AsDouble(value);
    if (result == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return result;
}

// The UTF-8 form fails for a string holding a lone surrogate. The fallback then encodes with
// "replace", which writes '?' for each such code point. If even that fails, the result is an empty
// string, not nullopt.
std::optional<std::string> to_str(PyObject* value) {
    if (!value || !PyUnicode_Check(value)) return std::nullopt;
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(value, &size)) {
        return std::string(data, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    Ref encoded = Ref::steal(PyUnicode_AsEncodedString(value, "utf-8", "replace"));
    if (!encoded) {
        PyErr_Clear();
        return std::string();
    }
    return std::string(PyBytes_AS_STRING(encoded.get()),
                       static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

// The view points into the string object's cached UTF-8 buffer, so it is valid only while `value`
// lives; failure and non-str both give an empty view.
std::string_view utf8_view(PyObject* value) {
    Py_ssize_t size = 0;
    const char* data = value && PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
    if (!data) {
        PyErr_Clear();
        return {};
    }
    return {data, static_cast<std::size_t>(size)};
}

std::string utf8_replacing_surrogates(PyObject* value) {
    const std::string_view whole = utf8_view(value);
    // An empty view means either "" or a failed encoding, so only an empty str falls through; a
    // truly empty one loops zero times and still gives "".
    if (!whole.empty() || !value || !PyUnicode_Check(value)) return std::string(whole);
    // No UTF-8 form: a surrogate without its pair, which UTF-8 cannot hold, stands for what it was.
    std::string text;
    const Py_ssize_t length = PyUnicode_GetLength(value);
    for (Py_ssize_t i = 0; i < length; ++i) {
        const Py_UCS4 c = PyUnicode_ReadChar(value, i);
        velkoran::append_utf8(
            text, c >= 0xD800 && c <= 0xDFFF ? velkoran::kReplacementCharacter : static_cast<char32_t>(c));
    }
    return text;
}

// Counts code points, not bytes: "é" gives 1.
std::size_t str_length(PyObject* value) {
    return value && PyUnicode_Check(value) ? static_cast<std::size_t>(PyUnicode_GET_LENGTH(value)) : 0;
}

// Each item gets its own reference, so the returned objects stay alive even if the list changes
// later; any other sequence type, such as a range, gives an empty vector.
std::vector<Ref> sequence_items(PyObject* value) {
    std::vector<Ref> items;
    if (is_list(value)) {
        const Py_ssize_t count = PyList_GET_SIZE(value);
        items.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i)
            items.push_back(Ref::borrow(PyList_GET_ITEM(value, i)));
    } else if (is_tuple(value)) {
        const Py_ssize_t count = PyTuple_GET_SIZE(value);
        items.reserve(static_cast<std::size_t>(count));
        for (Py_ssize_t i = 0; i < count; ++i)
            items.push_back(Ref::borrow(PyTuple_GET_ITEM(value, i)));
    }
    return items;
}

std::size_t sequence_size(PyObject* value) {
    if (is_list(value)) return static_cast<std::size_t>(PyList_GET_SIZE(value));
    if (is_tuple(value)) return static_cast<std::size_t>(PyTuple_GET_SIZE(value));
    return 0;
}

// The pointer is borrowed and valid only while the sequence holds the item; an index past the end,
// or a value that is not a list or tuple, gives null with no exception set.
PyObject* borrowed_item(PyObject* value, std::size_t index) {
    if (index >= sequence_size(value)) return nullptr;
    const auto i = static_cast<Py_ssize_t>(index);
    return is_list(value) ? PyList_GET_ITEM(value, i) : PyTuple_GET_ITEM(value, i);
}

std::vector<std::pair<Ref, Ref>> dict_items(PyObject* value) {
    std::vector<std::pair<Ref, Ref>> items;
    if (!is_dict(value)) return items;
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    // The loop body runs no Python code, so the dict cannot change while PyDict_Next walks it.
    while (PyDict_Next(value, &position, &key, &item))
        items.emplace_back(Ref::borrow(key), Ref::borrow(item));
    return items;
}

// Unlike to_int alone, this rejects bools, because is_int excludes them.
std::optional<std::int64_t> Args::int_at(std::size_t index) const {
    PyObject* value = (*this)[index];
    if (!is_int(value)) return std::nullopt;
    return to_int(value);
}

std::optional<std::string> Args::str_at(std::size_t index) const {
    return to_str((*this)[index]);
}

// A null type falls back to RuntimeError, and a message that cannot be built is raised as None.
void raise_error(const Ref& type, std::string_view text) {
    PyObject* exception_type = type ? type.get() : PyExc_RuntimeError;
    Ref message = make_str(text);
    PyErr_SetObject(exception_type, message ? message.get() : Py_None);
}

void raise_type_error(std::string_view text) {
    raise_error(Ref::borrow(PyExc_TypeError), text);
}
void raise_runtime_error(std::string_view text) {
    raise_error(Ref::borrow(PyExc_RuntimeError), text);
}
void raise_memory_error(std::string_view text) {
    raise_error(Ref::borrow(PyExc_MemoryError), text);
}
void raise_value_error(std::string_view text) {
    raise_error(Ref::borrow(PyExc_ValueError), text);
}

bool exception_pending() {
    return PyErr_Occurred() != nullptr;
}

// Nothing pending gives nullopt; otherwise the exception is consumed and no longer pending after
// the call.
std::optional<std::string> take_exception_text() {
    if (!PyErr_Occurred()) return std::nullopt;
    return fetch_and_format();
}

void clear_exception() {
    PyErr_Clear();
}

// PyErr_ExceptionMatches also accepts subclasses and tuples of types; the exception stays pending.
bool exception_matches(const Ref& type) {
    return type && PyErr_Occurred() && PyErr_ExceptionMatches(type.get());
}

// Matches only an exact RuntimeError, not a subclass, whose str() equals `text`. The exception is
// put back pending, in normalized form.
bool runtime_error_pending(std::string_view text) {
    if (!PyErr_Occurred()) return false;
    PyObject* pending_type = nullptr;
    PyObject* pending_value = nullptr;
    PyObject* pending_traceback = nullptr;
    PyErr_Fetch(&pending_type, &pending_value, &pending_traceback);
    PyErr_NormalizeException(&pending_type, &pending_value, &pending_traceback);
    bool same = false;
    if (pending_value && Py_TYPE(pending_value) == reinterpret_cast<PyTypeObject*>(PyExc_RuntimeError)) {
        Ref shown = Ref::steal(PyObject_Str(pending_value));
        same = shown && utf8_view(shown.get()) == text;
        // Drops any error raised by str() itself, before the fetched exception is restored.
        PyErr_Clear();
    }
    PyErr_Restore(pending_type, pending_value, pending_traceback);
    return same;
}

// Null Refs are passed as None. `args` keeps every object alive through the call, and a failed
// call gives an empty Ref with its exception pending.
Ref call(PyObject* callable, const std::vector<Ref>& args) {
    if (!callable) return {};
    std::vector<PyObject*> raw;
    raw.reserve(args.size());
    for (const Ref& arg : args)
        raw.push_back(arg ? arg.get() : Py_None);
    return Ref::steal(PyObject_Vectorcall(callable, raw.data(), raw.size(), nullptr));
}

Ref call_method(PyObject* object, std::string_view name, const std::vector<Ref>& args) {
    if (!object) return {};
    // A missing attribute leaves its AttributeError pending, as does a failure of the call.
    Ref method = Ref::steal(PyObject_GetAttr(object, str_key(name).get()));
    if (!method) return {};
    return call(method.get(), args);
}

// Looks in sys.modules only and never imports; absence is not an error here, so any lookup
// exception is cleared.
Ref get_module(std::string_view name) {
    Ref key = make_str(name);
    if (!key) return {};
    PyObject* module = PyImport_GetModule(key.get());
    if (!module) PyErr_Clear();
    return Ref::steal(module);
}

// An existing entry is returned, so calls with the same name share one module; otherwise a new
// empty module is registered, with any failure's exception left pending.
Ref new_module(std::string_view name) {
    if (Ref existing = get_module(name)) return existing;
    Ref key = make_str(name);
    Ref module = Ref::steal(PyModule_NewObject(key.get()));
    if (!module) return {};
    PyObject* modules = PyImport_GetModuleDict();
    if (PyDict_SetItem(modules, key.get(), module.get()) != 0) return {};
    return module;
}

// Always makes a fresh module, replacing whatever sys.modules held under the name; on failure the
// exception is cleared and the Ref is empty.
Ref replace_module(std::string_view name) {
    Ref key = make_str(name);
    Ref module = key ? Ref::steal(PyModule_NewObject(key.get())) : Ref();
    if (!module || PyDict_SetItem(PyImport_GetModuleDict(), key.get(), module.get()) != 0) {
        PyErr_Clear();
        return {};
    }
    return module;
}

// Reads the dict directly, so a module's __getattr__ is bypassed; a missing name and a lookup
// error both give an empty Ref with no exception.
Ref namespace_get(PyObject* module, std::string_view name) {
    PyObject* dict = namespace_dict(module);
    if (!dict) return {};
    Ref key = str_key(name);
    PyObject* value = key ? PyDict_GetItemWithError(dict, key.get()) : nullptr;
    if (!value) PyErr_Clear();
    return Ref::borrow(value);
}

bool namespace_set(PyObject* module, std::string_view name, const Ref& value) {
    PyObject* dict = namespace_dict(module);
    Ref key = str_key(name);
    if (!dict || !key) return false;
    // A null value binds None; unlike dict_set, a failure here clears its exception.
    if (PyDict_SetItem(dict, key.get(), value ? value.get() : Py_None) != 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

bool namespace_del(PyObject* module, std::string_view name) {
    PyObject* dict = namespace_dict(module);
    Ref key = str_key(name);
    if (!dict || !key) return false;
    // Deleting a name that is not there gives false, with its KeyError cleared.
    if (PyDict_DelItem(dict, key.get()) != 0) {
        PyErr_Clear();
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, Ref>> namespace_items(PyObject* module) {
    std::vector<std::pair<std::string, Ref>> items;
    for (auto& [key, value] : dict_items(namespace_dict(module))) {
        // Keys that are not str, which a module dict can still hold, are skipped.
        if (auto name = to_str(key.get())) items.emplace_back(std::move(*name), std::move(value));
    }
    return items;
}

Ref import_module(std::string_view name, std::string* error) {
    const std::string owned(name);
    Ref module = import_direct(owned.c_str());
    if (!module) {
        // On failure the pending exception is formatted into *error, when given, and cleared; the
        // empty Ref signals the failure.
        std::string text = take_exception_text().value_or("Python execution failed");
        if (error) *error = std::move(text);
    }
    return module;
}

// Any step failing reports the pending exception's text; if nothing is pending, the fixed text is
// reported instead.
bool reload_module(const Ref& module, std::string* error) {
    Ref importlib = import_direct("importlib");
    Ref reload = importlib ? namespace_get(importlib.get(), "reload") : Ref();
    Ref result = reload ? call(reload.get(), {module}) : Ref();
    if (result) return true;
    std::string text = take_exception_text().value_or("Python execution failed");
    if (error) *error = std::move(text);
    return false;
}

// Runs the source as a whole file with the target's dict as both globals and locals, so top-level
// names land in the module; a plain dict target works too. Copies are made because the C API needs
// NUL-terminated strings.
bool exec_source(std::string_view source, std::string_view filename, PyObject* module, std::string* error) {
    PyObject* globals = namespace_dict(module);
    if (!globals) {
        if (error) *error = "no namespace to run the source in";
        return false;
    }
    const std::string text(source);
    const std::string file(filename);
    // An optimize value of -1 keeps the interpreter's own optimization level.
    Ref code = Ref::steal(Py_CompileStringExFlags(text.c_str(), file.c_str(), Py_file_input, nullptr, -1));
    Ref result = code ? Ref::steal(PyEval_EvalCode(code.get(), globals, globals)) : Ref();
    if (result) return true;
    std::string failure = take_exception_text().value_or("Python execution failed");
    if (error) *error = std::move(failure);
    return false;
}

bool add_function(PyObject* module, std::string_view name, NativeFunction function) {
    if (!module || !PyModule_Check(module)) return false;
    auto entry = std::make_unique<NativeEntry>();
    entry->name = std::string(name);
    entry->function = std::move(function);
    entry->def.ml_name = entry->name.c_str();
    // The cast goes through a plain function-pointer type to store the fastcall signature as a
    // PyCFunction; METH_FASTCALL tells the interpreter how to call it.
    entry->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_trampoline));
    entry->def.ml_flags = METH_FASTCALL;
    entry->def.ml_doc = nullptr;
    // Taken before release() empties `entry`; the address stays valid because the record itself
    // does not move.
    PyMethodDef* def = &entry->def;
    Ref capsule = Ref::steal(PyCapsule_New(entry.get(), kNativeCapsule, destroy_entry));
    // Until the capsule exists, the unique_ptr still owns the entry, so this return frees it.
    if (!capsule) {
        PyErr_Clear();
        return false;
    }
    entry.release();  // the capsule owns it now
    // The module's name becomes the function's __module__; when it cannot be read, the function is
    // made without one.
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) PyErr_Clear();
    // The function takes its own reference to the capsule, so the capsule and entry live as long
    // as the function does.
    Ref callable = Ref::steal(PyCFunction_NewEx(def, capsule.get(), module_name.get()));
    if (!callable) {
        PyErr_Clear();
        return false;
    }
    // The namespace takes its own reference. If binding fails, the function, its capsule and the
    // entry are freed as the Refs go.
    return namespace_set(module, name, callable);
}

// Logs the failure and raises RuntimeError "<function> failed: <reason>", for example "spawn
// failed: bad index"; a null `what` reads as an unknown C++ exception.
void report_native_failure(std::string_view function, const char* what) {
    const std::string reason = what ? what : "unknown C++ exception";
    velkoran::log(velkoran::LogLevel::Error, "ScriptAdapter: native function '%.*s' failed: %s",
                  static_cast<int>(function.size()), function.data(), reason.c_str());
    raise_runtime_error(std::string(function) + " failed: " + reason);
}

}  // namespace tamrel::script::py
