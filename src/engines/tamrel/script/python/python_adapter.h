#pragma once

// The small surface of the embedded interpreter that the script process's layers use, so that they
// need not include Python.h nor handle reference counts by hand. Everything here runs on the process's
// one thread, which holds the interpreter lock for good once the interpreter has started.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _object PyObject;

namespace tamrel::script::py {

// A strong reference to an interpreter object; empty or not.
class Ref {
  public:
    Ref() = default;
    static Ref steal(PyObject* object);
    static Ref borrow(PyObject* object);
    Ref(const Ref& other);
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(const Ref& other);
    Ref& operator=(Ref&& other) noexcept;
    ~Ref();

    PyObject* get() const { return object_; }
    // Hands the reference over to the caller.
    PyObject* release() { return std::exchange(object_, nullptr); }
    void reset();
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const Ref& other) const { return object_ == other.object_; }

  private:
    explicit Ref(PyObject* object) : object_(object) {}
    PyObject* object_ = nullptr;
};

// Values.
Ref none();
Ref make_int(std::int64_t value);
Ref make_float(double value);
Ref make_bool(bool value);
// UTF-8 text; bytes that are not UTF-8 are replaced rather than failing.
Ref make_str(std::string_view text);
Ref make_list(const std::vector<Ref>& items);
Ref make_tuple(const std::vector<Ref>& items);
Ref make_dict();
bool dict_set(const Ref& dict, const Ref& key, const Ref& value);

bool is_none(PyObject* value);
// An int that is not a bool.
bool is_int(PyObject* value);
bool is_bool(PyObject* value);
bool is_float(PyObject* value);
bool is_str(PyObject* value);
bool is_list(PyObject* value);
bool is_tuple(PyObject* value);
bool is_dict(PyObject* value);
bool is_callable(PyObject* value);
// Exactly an int, a float, a str, a list, a tuple or a dict: no bool, no subclass.
bool is_exact_int(PyObject* value);
bool is_exact_float(PyObject* value);
bool is_exact_str(PyObject* value);
bool is_exact_list(PyObject* value);
bool is_exact_tuple(PyObject* value);
bool is_exact_dict(PyObject* value);
std::string type_name(PyObject* value);
// A type's own namespace dictionary, read directly (no attribute lookup runs); empty for anything but a
// type. From 3.12 the interpreter keeps that of its static built-in types apart from the type object.
Ref type_dict(PyObject* type);

// An int (bool included) reduced to its low 64 bits; empty for anything else.
std::optional<std::int64_t> to_int(PyObject* value);
// A float or an int.
std::optional<double> to_float(PyObject* value);
// A str as UTF-8 (lone surrogates replaced).
std::optional<std::string> to_str(PyObject* value);
// A str's UTF-8 text without a copy, valid while the str lives; empty for anything else (and for a str
// that has no UTF-8 form).
std::string_view utf8_view(PyObject* value);
// A str's UTF-8 text, each surrogate without its pair (which UTF-8 cannot hold) as U+FFFD; empty for
// anything else.
std::string utf8_replacing_surrogates(PyObject* value);
// A str's length in code points (its UTF-8 text takes at most four bytes each), without encoding it; 0
// for anything else.
std::size_t str_length(PyObject* value);
// Items of a list or tuple; empty for anything else.
std::vector<Ref> sequence_items(PyObject* value);
// The item count of a list or tuple, else 0.
std::size_t sequence_size(PyObject* value);
// Item `index` of a list or tuple without a reference of its own: it lives as long as the container
// holds it. Null past the end and for anything else.
PyObject* borrowed_item(PyObject* value, std::size_t index);
// Key/value pairs of a dict in its order; empty for anything else.
std::vector<std::pair<Ref, Ref>> dict_items(PyObject* value);

// The positional arguments of a native function.
class Args {
  public:
    Args(PyObject* const* items, std::size_t count) : items_(items), count_(count) {}
    std::size_t size() const { return count_; }
    // Null past the end.
    PyObject* operator[](std::size_t index) const { return index < count_ ? items_[index] : nullptr; }
    std::optional<std::int64_t> int_at(std::size_t index) const;
    std::optional<std::string> str_at(std::size_t index) const;

  private:
    PyObject* const* items_;
    std::size_t count_;
};

// Raising: sets the pending exception with the given text. A native function then
// returns an empty Ref.
void raise_type_error(std::string_view text);
void raise_runtime_error(std::string_view text);
void raise_memory_error(std::string_view text);
void raise_value_error(std::string_view text);
// Raises an instance of `type` (an exception class) with the given text.
void raise_error(const Ref& type, std::string_view text);

// Exceptions.
bool exception_pending();
// The pending exception as traceback text (no trailing line end), cleared; empty when none is pending.
std::optional<std::string> take_exception_text();
void clear_exception();
// True when the pending exception is an instance of `type`; the exception stays pending.
bool exception_matches(const Ref& type);
// True when the pending exception is a RuntimeError itself (no subclass) whose text is `text`; the
// exception stays pending.
bool runtime_error_pending(std::string_view text);

// Calls: the result, or an empty Ref with the exception left pending.
Ref call(PyObject* callable, const std::vector<Ref>& args = {});
Ref call_method(PyObject* object, std::string_view name, const std::vector<Ref>& args = {});

// Module namespaces. `get_module` only looks at the loaded modules; it never imports.
Ref get_module(std::string_view name);
// The module of that name, created and registered when absent.
Ref new_module(std::string_view name);
// A new, empty module registered under that name in place of any module of that name; code that
// imported the old one keeps it.
Ref replace_module(std::string_view name);
// The value bound to `name` in a module's namespace (or a dict); empty when absent, never raising.
Ref namespace_get(PyObject* module, std::string_view name);
bool namespace_set(PyObject* module, std::string_view name, const Ref& value);
// True when the name was bound.
bool namespace_del(PyObject* module, std::string_view name);
// The namespace's (name, value) pairs in its order.
std::vector<std::pair<std::string, Ref>> namespace_items(PyObject* module);

// Import and reload through the interpreter's own machinery. On failure the exception's text goes
// to `error` (when given) and the exception is cleared.
Ref import_module(std::string_view name, std::string* error = nullptr);
bool reload_module(const Ref& module, std::string* error = nullptr);
// Compiles and runs source text in a module's namespace (or a dict).
bool exec_source(std::string_view source, std::string_view filename, PyObject* module,
                 std::string* error = nullptr);

// Native functions. The function returns its result, or an empty Ref: with a pending exception that
// is raising, without one it stands for None. A C++ exception never crosses into the interpreter: it
// is logged and raised as a RuntimeError.
using NativeFunction = std::function<Ref(const Args&)>;
bool add_function(PyObject* module, std::string_view name, NativeFunction function);

// Logs a C++ failure inside native code called from the interpreter and raises it as a RuntimeError.
void report_native_failure(std::string_view function, const char* what);

// Runs native code called from the interpreter so that a C++ exception becomes a logged RuntimeError
// instead of unwinding through interpreter frames.
template <class F>
Ref guard_native(std::string_view function, F&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        report_native_failure(function, e.what());
    } catch (...) {
        report_native_failure(function, nullptr);
    }
    return {};
}

}  // namespace tamrel::script::py
