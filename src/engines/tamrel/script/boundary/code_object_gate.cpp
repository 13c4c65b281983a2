#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/boundary/code_object_gate.h"

#include <fcntl.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "engines/tamrel/script/boundary/boundary_refusal.h"
#include "engines/tamrel/script/boundary/path_argument.h"
#include "engines/tamrel/script/boundary/path_resolution.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "platform/stdio_file.h"

namespace tamrel::script::boundary {

namespace fs = std::filesystem;

namespace {

// A compiled module's header before its marshalled code (magic, flags, and time and size or hash).
constexpr std::size_t kCompiledHeaderBytes = 16;
// The interpreter's own modules are smaller by far; a larger file is not read.
constexpr std::uintmax_t kLargestCompiledModuleBytes = 16u << 20;

const fs::path& standard_library() {
    static const fs::path folder = [] {
        std::error_code error;
        return fs::weakly_canonical(fs::path(VELKORAN_PYTHON_STDLIB), error).lexically_normal();
    }();
    return folder;
}

// What we unmarshal ourselves, while a Trusted scope lives.
const void* g_trusted_data = nullptr;
std::size_t g_trusted_size = 0;

bool trusted(PyObject* marshalled) {
    if (!g_trusted_data || !marshalled || !PyBytes_Check(marshalled)) return false;
    const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(marshalled));
    return size == g_trusted_size && std::memcmp(PyBytes_AS_STRING(marshalled), g_trusted_data, size) == 0;
}

// The code of the importer's function that unmarshals a compiled module.
PyObject* g_importer_unmarshal = nullptr;

// Whether an object's buffer cannot change while it is read: bytes, or a view of bytes.
bool immutable_bytes(PyObject* data) {
    if (data && PyMemoryView_Check(data)) data = PyMemoryView_GET_BASE(data);
    return data && PyBytes_CheckExact(data);
}

// The bytecode_path of the importer's own frame that called marshal.loads on bytes; empty when the
// caller is any other code, or the data could change during the read.
std::string importer_bytecode_path() {
    PyFrameObject* frame = PyEval_GetFrame();  // borrowed
    if (!frame || !g_importer_unmarshal) return {};
    PyCodeObject* code = PyFrame_GetCode(frame);
    const bool importer = reinterpret_cast<PyObject*>(code) == g_importer_unmarshal;
    Py_XDECREF(code);
    if (!importer) return {};
    // A dict up to 3.12, a view of the frame's variables from 3.13: read as a mapping either way.
    const py::Ref locals = py::Ref::steal(PyFrame_GetLocals(frame));
    const auto local = [&locals](const char* name) {
        py::Ref value = locals ? py::Ref::steal(PyMapping_GetItemString(locals.get(), name)) : py::Ref();
        PyErr_Clear();
        return value;
    };
    const py::Ref path = local("bytecode_path");
    const py::Ref data = local("data");
    std::string text;
    // Only an exact str: a subclass could name another file when asked again.
    if (path && PyUnicode_CheckExact(path.get()) && immutable_bytes(data.get()))
        text = std::string(py::utf8_view(path.get()));
    return text;
}

// Whether `marshalled` is exactly the code of a compiled module of the interpreter's standard library,
// a folder game code cannot write in: what its importer reads, and nothing game code could have made.
bool standard_library_code(PyObject* marshalled) {
    if (!marshalled || !PyBytes_Check(marshalled)) return false;
    const std::string bytecode_path = importer_bytecode_path();
    if (bytecode_path.empty()) return false;
    const std::optional<fs::path> resolved = resolve(bytecode_path, true);
    if (!resolved || !inside(*resolved, standard_library())) return false;
    std::error_code error;
    const std::uintmax_t size = fs::file_size(*resolved, error);
    const auto length = static_cast<std::uintmax_t>(PyBytes_GET_SIZE(marshalled));
    if (error || size > kLargestCompiledModuleBytes || size != kCompiledHeaderBytes + length) return false;
    const velkoran::StdioFile file = velkoran::open_stdio_file(*resolved, "rb");
    const std::optional<std::string> contents =
        velkoran::read_to_end(file.get(), kLargestCompiledModuleBytes);
    return contents && contents->size() == size &&
           std::memcmp(contents->data() + kCompiledHeaderBytes, PyBytes_AS_STRING(marshalled), length) == 0;
}

}  // namespace

bool CodeObjectGate::install() {
    PyObject* name = PyUnicode_FromString("_frozen_importlib_external");
    PyObject* importer = name ? PyImport_GetModule(name) : nullptr;
    Py_XDECREF(name);
    PyObject* function = importer ? PyObject_GetAttrString(importer, "_compile_bytecode") : nullptr;
    Py_XDECREF(importer);
    if (function && PyFunction_Check(function))
        g_importer_unmarshal = Py_NewRef(PyFunction_GET_CODE(function));
    Py_XDECREF(function);
    PyErr_Clear();
    return g_importer_unmarshal != nullptr;
}

bool CodeObjectGate::judges(std::string_view event) {
    return event == "code.__new__" || event == "function.__new__" || event == "marshal.loads" ||
           event == "marshal.load" || event == "object.__setattr__";
}

// A compiled script the importer would read (with the cache on) is bytecode too: game code may not make
// one, by writing it or by giving a file of its own that name.
int CodeObjectGate::check_compiled_file(std::string_view event, PyObject* args) {
    int index = -1;
    if (event == "open") {
        PyObject* mode = argument(args, 1);
        PyObject* flags = argument(args, 2);
        bool writes = mode && PyUnicode_Check(mode) &&
                      py::utf8_view(mode).find_first_of("wax+") != std::string_view::npos;
        if (flags && PyLong_Check(flags)) {
            const long value = PyLong_AsLong(flags);
            writes = writes || value == -1 || (value & O_ACCMODE) != O_RDONLY ||
                     (value & (O_CREAT | O_TRUNC | O_APPEND)) != 0;
            PyErr_Clear();
        }
        if (writes) index = 0;
    } else if (event == "os.rename" || event == "os.link" || event == "os.symlink") {
        index = 1;
    }
    if (index < 0) return 0;
    const PathArgument path = path_argument(argument(args, index));
    if (path.kind != PathArgument::Kind::Text ||
        !fs::path(path.bytes).filename().string().ends_with(".pyc")) {
        return 0;
    }
    return refuse(Reach::Code, describe(event, path));
}

int CodeObjectGate::check(std::string_view event, PyObject* args) {
    if (event == "object.__setattr__") {
        // (object, name, value): a function's code is the only attribute that swaps bytecode.
        PyObject* name = argument(args, 1);
        PyObject* target = argument(args, 0);
        const bool sets_code = name && PyUnicode_Check(name) && py::utf8_view(name) == "__code__" && target &&
                               PyFunction_Check(target);
        if (sets_code) return refuse(Reach::Code, "setting a function's __code__");
        // A module given a class of the game's would answer the import machinery with game code.
        const bool sets_module_class = name && PyUnicode_Check(name) && py::utf8_view(name) == "__class__" &&
                                       target && PyModule_Check(target);
        return sets_module_class ? refuse(Reach::Interpreter, "setting a module's __class__") : 0;
    }
    if (event == "marshal.loads") {
        PyObject* marshalled = argument(args, 0);
        return trusted(marshalled) || standard_library_code(marshalled) ? 0 : refuse(Reach::Code, event);
    }
    return refuse(Reach::Code, event);
}

CodeObjectGate::Trusted::Trusted(const void* data, std::size_t size)
    : previous_data_(g_trusted_data), previous_size_(g_trusted_size) {
    g_trusted_data = data;
    g_trusted_size = size;
}

CodeObjectGate::Trusted::~Trusted() {
    g_trusted_data = previous_data_;
    g_trusted_size = previous_size_;
}

}  // namespace tamrel::script::boundary
