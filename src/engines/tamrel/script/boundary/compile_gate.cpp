#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/compile_gate.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/builtin_module_gate.h"
#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script::boundary {

namespace {

struct CompileGateState {
    PyObject* search = nullptr;   // the standard library's codec search (encodings.search_function)
    PyObject* compile = nullptr;  // the interpreter's own compile
    bool installed = false;
};

CompileGateState& compile_gate_state() {
    static CompileGateState gate;
    return gate;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\f';
}

bool name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The interpreter's names for UTF-8 and Latin-1, which it reads from their first twelve characters.
std::string normal_name(const std::string& name) {
    std::string head;
    for (std::size_t i = 0; i < name.size() && i < 12; ++i)
        head += name[i] == '_' ? '-' : lower(name[i]);
    if (head == "utf-8" || head.starts_with("utf-8-")) return "utf-8";
    for (const char* latin : {"latin-1", "iso-8859-1", "iso-latin-1"}) {
        if (head == latin || head.starts_with(std::string(latin) + "-")) return "iso-8859-1";
    }
    return name;
}

// One line's coding comment: "coding" followed by ':' or '=' in a comment that is alone on its line.
// `line` is the line without its end, which the tokenizer reads as '\n' however it was written.
// `ends_search` tells whether the line holds anything but blanks before a comment (then the next line
// is not looked at).
std::optional<std::string> coding_on_line(std::string_view line, bool& ends_search) {
    const std::size_t size = line.size() + 1;
    const auto at = [&line](std::size_t i) { return i < line.size() ? line[i] : '\n'; };
    std::size_t i = 0;
    bool in_comment = false;
    for (; i + 6 < size; ++i) {
        if (at(i) == '#') {
            in_comment = true;
            break;
        }
        if (!blank(at(i))) break;
    }
    for (; in_comment && i + 6 < size; ++i) {
        if (line.compare(i, 6, "coding") != 0) continue;
        std::size_t next = i + 6;
        if (at(next) != ':' && at(next) != '=') continue;
        do {
            ++next;
        } while (next < size && (at(next) == ' ' || at(next) == '\t'));
        const std::size_t begin = next;
        while (next < size && name_character(at(next)))
            ++next;
        if (begin < next) {
            ends_search = true;
            return normal_name(std::string(line.substr(begin, next - begin)));
        }
    }
    ends_search = false;
    for (std::size_t k = 0; k < size; ++k) {
        const char c = at(k);
        if (c == '#' || c == '\n') break;
        if (!blank(c)) {
            ends_search = true;
            break;
        }
    }
    return std::nullopt;
}

// Whether the standard library ships the codec of that name; -1 with the exception pending when the
// search itself failed for want of memory.
int standard_codec(const std::string& name) {
    if (name == "utf-8" || name == "iso-8859-1") return 1;
    PyObject* search = compile_gate_state().search;
    if (!search) return 0;
    // As the interpreter hands a name to the searches.
    std::string asked;
    for (const char c : name)
        asked += lower(c);
    py::Ref text = py::make_str(asked);
    py::Ref found = text ? py::Ref::steal(PyObject_CallOneArg(search, text.get())) : py::Ref();
    if (!found) {
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) return -1;
        PyErr_Clear();
        return 0;
    }
    return found.get() != Py_None ? 1 : 0;
}

// 0 when the text's coding is honoured, -1 with a SyntaxError (or a MemoryError) raised when not.
int check_coding(PyObject* bytes, PyObject* filename) {
    const std::string_view text(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    const std::optional<std::string> coding = CompileGate::declared_coding(text);
    if (!coding) return 0;
    const int known = standard_codec(*coding);
    if (known != 0) return known > 0 ? 0 : -1;
    // As the interpreter reports a coding it does not know.
    const std::string message = "unknown encoding: " + *coding;
    PyObject* place = Py_BuildValue("(OiiO)", filename ? filename : Py_None, 0, -1, Py_None);
    PyObject* value = place ? Py_BuildValue("(sN)", message.c_str(), place) : nullptr;
    if (value) {
        PyErr_SetObject(PyExc_SyntaxError, value);
        Py_DECREF(value);
    }
    return -1;
}

// The text of a source given as bytes: a bytes object as it is, any other buffer (which could change
// while it is read) copied. Empty, with nothing raised, for text, an AST or anything else the interpreter
// reports itself.
py::Ref bytes_of(PyObject* source) {
    if (PyBytes_Check(source)) return py::Ref::borrow(source);
    if (PyUnicode_Check(source) || !PyObject_CheckBuffer(source)) return {};
    Py_buffer view;
    if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return {};
    }
    py::Ref copy = py::Ref::steal(PyBytes_FromStringAndSize(static_cast<const char*>(view.buf), view.len));
    PyBuffer_Release(&view);
    return copy;
}

// Where an argument given by position `index` or by name `keyword` sits in a vectorcall's arguments.
PyObject** argument_at(std::vector<PyObject*>& call, Py_ssize_t count, PyObject* keywords, Py_ssize_t index,
                       const char* keyword) {
    if (index < count) return &call[static_cast<std::size_t>(index)];
    const Py_ssize_t named = keywords ? PyTuple_GET_SIZE(keywords) : 0;
    for (Py_ssize_t k = 0; k < named; ++k) {
        if (PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(keywords, k), keyword) == 0)
            return &call[static_cast<std::size_t>(count + k)];
    }
    return nullptr;
}

// compile(source, filename, mode, ...), with the interpreter's own compile as `original`.
PyObject* gated_compile(PyObject* original, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
    const Py_ssize_t total = count + (keywords ? PyTuple_GET_SIZE(keywords) : 0);
    std::vector<PyObject*> call(args, args + total);
    PyObject** source = argument_at(call, count, keywords, 0, "source");
    PyObject** filename = argument_at(call, count, keywords, 1, "filename");
    py::Ref bytes = source ? bytes_of(*source) : py::Ref();
    if (!bytes && PyErr_Occurred()) return nullptr;
    if (bytes) {
        if (check_coding(bytes.get(), filename ? *filename : nullptr) != 0) return nullptr;
        *source = bytes.get();
    }
    return PyObject_Vectorcall(original, call.data(), static_cast<std::size_t>(count), keywords);
}

// exec or eval of text: compiled here, as they would compile it, then run as code by `original`.
PyObject* run_text(PyObject* original, PyObject* const* args, Py_ssize_t count, PyObject* keywords,
                   bool eval) {
    if (count < 1 || PyCode_Check(args[0])) return PyObject_Vectorcall(original, args, count, keywords);
    const CompileGateState& gate = compile_gate_state();
    py::Ref text;
    if (PyUnicode_Check(args[0])) {
        text = py::Ref::borrow(args[0]);
        if (eval) {
            // eval reads its text from the first character that is no space or tab.
            Py_ssize_t start = 0;
            const Py_ssize_t length = PyUnicode_GET_LENGTH(args[0]);
            while (start < length && (PyUnicode_READ_CHAR(args[0], start) == ' ' ||
                                      PyUnicode_READ_CHAR(args[0], start) == '\t'))
                ++start;
            if (start > 0) text = py::Ref::steal(PyUnicode_Substring(args[0], start, length));
        }
    } else {
        text = bytes_of(args[0]);
        if (!text && PyErr_Occurred()) return nullptr;
        // What is neither text nor bytes the interpreter refuses with its own words.
        if (!text) return PyObject_Vectorcall(original, args, count, keywords);
        if (eval) {
            const char* start = PyBytes_AS_STRING(text.get());
            const char* end = start + PyBytes_GET_SIZE(text.get());
            const char* first = start;
            while (first < end && (*first == ' ' || *first == '\t'))
                ++first;
            if (first > start) text = py::Ref::steal(PyBytes_FromStringAndSize(first, end - first));
        }
        if (text && check_coding(text.get(), nullptr) != 0) return nullptr;
    }
    if (!text) return nullptr;
    const py::Ref code = py::Ref::steal(
        PyObject_CallFunction(gate.compile, "Oss", text.get(), "<string>", eval ? "eval" : "exec"));
    if (!code) return nullptr;
    const Py_ssize_t total = count + (keywords ? PyTuple_GET_SIZE(keywords) : 0);
    std::vector<PyObject*> call(args, args + total);
    call[0] = code.get();
    return PyObject_Vectorcall(original, call.data(), static_cast<std::size_t>(count), keywords);
}

PyObject* gated_exec(PyObject* original, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
    return run_text(original, args, count, keywords, false);
}

PyObject* gated_eval(PyObject* original, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
    return run_text(original, args, count, keywords, true);
}

PyMethodDef g_gate_defs[] = {
    {"compile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_compile)),
     METH_FASTCALL | METH_KEYWORDS,
     "Compile source into a code object (a coding comment names a standard codec)."},
    {"exec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_exec)),
     METH_FASTCALL | METH_KEYWORDS, "Execute code or source (a coding comment names a standard codec)."},
    {"eval", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(gated_eval)),
     METH_FASTCALL | METH_KEYWORDS, "Evaluate code or source (a coding comment names a standard codec)."},
};

}  // namespace

std::optional<std::string> CompileGate::declared_coding(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) return "utf-8";
    // The first two lines; "\r\n" and a lone "\r" end a line as "\n" does, and the last one has an end
    // whether it was written or not.
    std::size_t start = 0;
    for (int line = 0; line < 2 && start < text.size(); ++line) {
        const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        bool ends_search = false;
        std::optional<std::string> coding = coding_on_line(text.substr(start, end - start), ends_search);
        if (coding || ends_search) return coding;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return std::nullopt;
}

bool CompileGate::install() {
    CompileGateState& gate = compile_gate_state();
    if (gate.installed) return true;
    PyObject* encodings = loaded_module("encodings");
    gate.search = encodings ? PyObject_GetAttrString(encodings, "search_function") : nullptr;
    Py_XDECREF(encodings);
    PyObject* builtins = loaded_module("builtins");
    PyObject* dict = builtins ? PyModule_GetDict(builtins) : nullptr;
    bool ok = gate.search && PyCallable_Check(gate.search) && dict;
    for (PyMethodDef& def : g_gate_defs) {
        PyObject* original = ok ? PyDict_GetItemString(dict, def.ml_name) : nullptr;  // borrowed
        if (original && std::string_view(def.ml_name) == "compile") gate.compile = Py_NewRef(original);
        PyObject* gated = original ? PyCFunction_New(&def, original) : nullptr;
        ok = gated && PyDict_SetItemString(dict, def.ml_name, gated) == 0;
        Py_XDECREF(gated);
    }
    Py_XDECREF(builtins);
    gate.installed = ok && gate.compile;
    if (!gate.installed) PyErr_Clear();
    return gate.installed;
}

PyObject* CompileGate::compile_module(PyObject* source, PyObject* filename) {
    const CompileGateState& gate = compile_gate_state();
    if (!gate.installed) {
        PyErr_SetString(PyExc_RuntimeError, "the compile gate is not in place");
        return nullptr;
    }
    if (PyBytes_Check(source) && check_coding(source, filename) != 0) return nullptr;
    return PyObject_CallFunction(gate.compile, "OOsii", source, filename, "exec", 0, 1);
}

}  // namespace tamrel::script::boundary
