#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <marshal.h>
#include <structmember.h>

#include "engines/tamrel/script/runtime15/python15_runtime.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/code_object_gate.h"
#include "engines/tamrel/script/python/python_adapter.h"
#include "engines/tamrel/script/runtime15/compiled_script.h"
#include "engines/tamrel/script/runtime15/python15_runtime_compiled.h"
#include "engines/tamrel/script/runtime15/python15_runtime_source.h"
#include "engines/tamrel/translator/script_translator.h"
#include "platform/log.h"

namespace tamrel::script {

namespace {

// An operand the translator wrapped: the right side of a division (only when it is an integer) or of an
// ordering comparison. Python 3 asks the right operand when the left one cannot answer, which no
// number, string, sequence or None can for this type; so the wrapper decides, as Python 1.5 did.
struct Operand {
    PyObject base;
    PyObject* value;
};

PyObject* g_operand_type = nullptr;
PyObject* g_code = nullptr;
PyObject* g_compared = nullptr;
PyObject* g_divisor = nullptr;
PyObject* g_list = nullptr;
PyObject* g_shared = nullptr;  // the namespace kPython15SharedSource made

bool is_operand(PyObject* object) {
    return Py_TYPE(object) == reinterpret_cast<PyTypeObject*>(g_operand_type);
}

PyObject* plain(PyObject* object) {
    return is_operand(object) ? reinterpret_cast<Operand*>(object)->value : object;
}

PyObject* make_operand(PyObject* value) {
    Operand* operand = PyObject_New(Operand, reinterpret_cast<PyTypeObject*>(g_operand_type));
    if (!operand) return nullptr;
    operand->value = Py_NewRef(value);
    return reinterpret_cast<PyObject*>(operand);
}

void operand_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    Py_XDECREF(reinterpret_cast<Operand*>(self)->value);
    PyObject_Free(self);
    Py_DECREF(type);
}

PyObject* operand_repr(PyObject* self) {
    return PyObject_Repr(plain(self));
}

PyObject* operand_richcompare(PyObject* self, PyObject* other, int op) {
    PyObject* a = plain(self);
    PyObject* b = plain(other);
    // Text that is not all ASCII orders by its Windows-1251 bytes, which Unicode order is not.
    const bool text = op != Py_EQ && op != Py_NE && PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b) &&
                      !(PyUnicode_IS_ASCII(a) && PyUnicode_IS_ASCII(b));
    // The order of two values Python 3 does not order: cmp of the builtins of the game code comparing.
    PyObject* cmp = PyDict_GetItemString(PyEval_GetBuiltins(), "cmp");
    if (!text || !cmp) {
        PyObject* result = PyObject_RichCompare(a, b, op);
        if (result || !cmp || !PyErr_ExceptionMatches(PyExc_TypeError)) return result;
        PyErr_Clear();
    }
    PyObject* order = PyObject_CallFunctionObjArgs(cmp, a, b, nullptr);
    if (!order) return nullptr;
    const long c = PyLong_AsLong(order);
    Py_DECREF(order);
    if (c == -1 && PyErr_Occurred()) return nullptr;
    switch (op) {
        case Py_LT:
            return PyBool_FromLong(c < 0);
        case Py_LE:
            return PyBool_FromLong(c <= 0);
        case Py_EQ:
            return PyBool_FromLong(c == 0);
        case Py_NE:
            return PyBool_FromLong(c != 0);
        case Py_GT:
            return PyBool_FromLong(c > 0);
        default:
            return PyBool_FromLong(c >= 0);
    }
}

// Floor only when both are integers.
PyObject* operand_true_divide(PyObject* left, PyObject* right) {
    PyObject* a = plain(left);
    PyObject* b = plain(right);
    if (PyLong_Check(a) && PyLong_Check(b)) return PyNumber_FloorDivide(a, b);
    return PyNumber_TrueDivide(a, b);
}

// str(x) as Python 1.5 showed values (in 1.5 str was a function, never a type): the common values here,
// anything else through the runtime's _text, which `show` is. More than one value is Python's own str.
PyObject* text(PyObject* show, PyObject* const* args, Py_ssize_t count, PyObject* keywords) {
    if (count > 1 || (keywords && PyTuple_GET_SIZE(keywords) > 0))
        return PyObject_Vectorcall(reinterpret_cast<PyObject*>(&PyUnicode_Type), args, count, keywords);
    if (count == 0) return PyUnicode_FromString("");
    PyObject* x = args[0];
    if (PyUnicode_CheckExact(x)) return Py_NewRef(x);
    if (PyBool_Check(x)) return PyUnicode_FromString(x == Py_True ? "1" : "0");
    if (PyLong_CheckExact(x)) return PyObject_Str(x);
    if (PyFloat_CheckExact(x)) {
        // Twelve digits, and a point when they show none.
        char* digits = PyOS_double_to_string(PyFloat_AS_DOUBLE(x), 'g', 12, 0, nullptr);
        if (!digits) return nullptr;
        std::string shown(digits);
        PyMem_Free(digits);
        if (shown.find_first_not_of("-0123456789") == std::string::npos) shown += ".0";
        return PyUnicode_FromStringAndSize(shown.data(), static_cast<Py_ssize_t>(shown.size()));
    }
    return PyObject_CallOneArg(show, x);
}

// The right side of a % that may be a remainder: an int or text is the same either way, anything else is
// left to the runtime's _percent, which `decide` is.
PyObject* percent(PyObject* decide, PyObject* value) {
    if ((PyLong_CheckExact(value) && !PyBool_Check(value)) || PyUnicode_CheckExact(value) || value == Py_None)
        return Py_NewRef(value);
    return PyObject_CallOneArg(decide, value);
}

// What keys(), items() and values() give: a dictionary's view (or any mapping's) as the list it was in
// 1.5; what a game's own method gives, a list, a tuple or an object of its own, stays the very same.
PyObject* as_list(PyObject*, PyObject* value) {
    if (PyList_CheckExact(value)) return Py_NewRef(value);
    if (PyDictKeys_Check(value) || PyDictItems_Check(value) || PyDictValues_Check(value))
        return PySequence_List(value);
    // A mapping's view by its class's ancestry, so that any copy of collections.abc a game imported counts.
    bool view = false;
    PyObject* mro = Py_TYPE(value)->tp_mro;
    for (Py_ssize_t i = 0; mro && !view && i < PyTuple_GET_SIZE(mro); ++i) {
        PyTypeObject* type = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        if (std::string_view(type->tp_name) != "MappingView") continue;
        const py::Ref dict = py::type_dict(reinterpret_cast<PyObject*>(type));
        PyObject* module = dict ? PyDict_GetItemString(dict.get(), "__module__") : nullptr;
        view = module && PyUnicode_Check(module) &&
               PyUnicode_CompareWithASCIIString(module, "collections.abc") == 0;
    }
    return view ? PySequence_List(value) : Py_NewRef(value);
}

// exec, eval and compile of code text: the text a game makes at run time is Python 1.5 as much as its
// files are, so it goes through the same translation first (untouched when that fails, and the
// interpreter's own error follows). `builtin` is the interpreter's own function, called with everything
// else as it came; being C, it still sees the game's frame as its caller's.
PyObject* translated_call(PyObject* builtin, PyObject* const* args, size_t nargsf, PyObject* keywords) {
    const Py_ssize_t count = PyVectorcall_NARGS(nargsf);
    if (count < 1 || !PyUnicode_Check(args[0])) return PyObject_Vectorcall(builtin, args, count, keywords);
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(args[0], &size);
    if (!utf8) return nullptr;
    const ScriptTranslator::TranslationResult translation =
        ScriptTranslator::rewrite(std::string_view(utf8, static_cast<std::size_t>(size)));
    if (!translation.ok) return PyObject_Vectorcall(builtin, args, count, keywords);
    PyObject* code = PyUnicode_FromStringAndSize(translation.text.data(),
                                                 static_cast<Py_ssize_t>(translation.text.size()));
    if (!code) return nullptr;
    const Py_ssize_t total = count + (keywords ? PyTuple_GET_SIZE(keywords) : 0);
    std::vector<PyObject*> call(args, args + total);
    call[0] = code;
    PyObject* result = PyObject_Vectorcall(builtin, call.data(), count, keywords);
    Py_DECREF(code);
    return result;
}

PyObject* compared(PyObject*, PyObject* value) {
    return make_operand(value);
}

// Only an integer divisor needs deciding; any other one divides truly whatever it divides.
PyObject* divisor(PyObject*, PyObject* value) {
    return PyLong_Check(value) ? make_operand(value) : Py_NewRef(value);
}

PyMemberDef g_operand_members[] = {{"value", T_OBJECT, offsetof(Operand, value), READONLY, nullptr},
                                   {nullptr, 0, 0, 0, nullptr}};

PyType_Slot g_operand_slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(operand_dealloc)},
                                 {Py_tp_repr, reinterpret_cast<void*>(operand_repr)},
                                 {Py_tp_richcompare, reinterpret_cast<void*>(operand_richcompare)},
                                 {Py_nb_true_divide, reinterpret_cast<void*>(operand_true_divide)},
                                 {Py_tp_members, g_operand_members},
                                 {0, nullptr}};

PyType_Spec g_operand_spec = {
    "python15.Operand", static_cast<int>(sizeof(Operand)), 0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION, g_operand_slots};

PyMethodDef g_text_def = {"str", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(text)),
                          METH_FASTCALL | METH_KEYWORDS, "str(x): x as Python 1.5 showed it."};
PyMethodDef g_percent_def = {"_py15_percent", percent, METH_O,
                             "The right side of a %: a format's values as Python 1.5 showed them."};
PyMethodDef g_list_def = {"_py15_list", as_list, METH_O,
                          "A list of the values, as keys(), items() and values() gave in Python 1.5."};
PyMethodDef g_compared_def = {"_py15_compared", compared, METH_O,
                              "The right operand of <, <=, > or >=, ordered as Python 1.5 ordered."};
PyMethodDef g_divisor_def = {"_py15_divisor", divisor, METH_O,
                             "The right operand of /, dividing integers by floor as Python 1.5 did."};

PyMethodDef g_translated_defs[] = {
    {"exec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(translated_call)),
     METH_FASTCALL | METH_KEYWORDS, "exec of Python 1.5 code text."},
    {"eval", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(translated_call)),
     METH_FASTCALL | METH_KEYWORDS, "eval of Python 1.5 code text."},
    {"compile", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(translated_call)),
     METH_FASTCALL | METH_KEYWORDS, "compile of Python 1.5 code text."},
};

// Each of exec, eval and compile wrapped around the interpreter's own.
bool install_translated_calls(PyObject* builtins, PyObject* interpreter_builtins) {
    for (PyMethodDef& def : g_translated_defs) {
        PyObject* builtin = PyObject_GetAttrString(interpreter_builtins, def.ml_name);
        PyObject* wrapped = builtin ? PyCFunction_New(&def, builtin) : nullptr;
        const bool ok = wrapped && PyDict_SetItemString(builtins, def.ml_name, wrapped) == 0;
        Py_XDECREF(wrapped);
        Py_XDECREF(builtin);
        if (!ok) return false;
    }
    return true;
}

// The runtime's code, made once. Neither loading nor compiling it imports anything.
bool compile_once() {
    if (g_code) return true;
    g_code = python15_runtime_code(kPython15RuntimeCompiled, kPython15RuntimeSource, kPython15RuntimeName);
    return g_code != nullptr;
}

// What the game's start takes made: the wrapper type, its two makers and the compiled source.
bool set_up_once() {
    if (g_code && g_shared) return true;
    if (!g_operand_type) g_operand_type = PyType_FromSpec(&g_operand_spec);
    if (g_operand_type && !g_compared) g_compared = PyCFunction_New(&g_compared_def, nullptr);
    if (g_operand_type && !g_divisor) g_divisor = PyCFunction_New(&g_divisor_def, nullptr);
    if (g_operand_type && !g_list) g_list = PyCFunction_New(&g_list_def, nullptr);
    if (!g_compared || !g_divisor || !g_list) return false;
    if (!g_shared) {
        PyObject* shared = PyDict_New();
        PyObject* interpreter_builtins = PyImport_ImportModule("builtins");
        PyObject* code =
            python15_runtime_code(kPython15SharedCompiled, kPython15SharedSource, kPython15SharedName);
        PyObject* result = shared && interpreter_builtins && code &&
                                   PyDict_SetItemString(shared, "__builtins__", interpreter_builtins) == 0
                               ? PyEval_EvalCode(code, shared, shared)
                               : nullptr;
        Py_XDECREF(code);
        Py_XDECREF(interpreter_builtins);
        if (!result) {
            Py_XDECREF(shared);
            return false;
        }
        Py_DECREF(result);
        g_shared = shared;
    }
    return compile_once();
}

}  // namespace

PyObject* python15_runtime_code(std::span<const std::uint8_t> compiled, std::string_view source,
                                const char* name) {
    const std::span<const std::uint8_t> source_bytes(reinterpret_cast<const std::uint8_t*>(source.data()),
                                                     source.size());
    CompiledScriptError error = CompiledScriptError::None;
    long magic = 0;
    magic = PyImport_GetMagicNumber();
    const std::optional<CompiledScript> script =
        decode_compiled_script(compiled, static_cast<std::uint32_t>(magic), &error);
    std::string reason;
    if (!script) {
        reason = std::string(compiled_script_error_text(error));
    } else if (!compiled_script_matches(*script, source_bytes, 0)) {
        reason = "made from another source";
    } else {
        // Made by the program and checked above.
        const boundary::CodeObjectGate::Trusted ours(script->payload.data(), script->payload.size());
        PyObject* code = PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(script->payload.data()),
                                                        static_cast<Py_ssize_t>(script->payload.size()));
        if (code && PyCode_Check(code)) return code;
        Py_XDECREF(code);
        PyErr_Clear();
        reason = "payload is no code object";
    }
    velkoran::log(velkoran::LogLevel::Warning, "PythonHost: compiled runtime code %s not used (%s)", name,
                  reason.c_str());
    const std::string text(source);
    return Py_CompileStringExFlags(text.c_str(), name, Py_file_input, nullptr, -1);
}

bool prepare_python15_runtime() {
    return set_up_once();
}

bool install_python15_runtime(PyObject* builtins) {
    if (!set_up_once()) return false;
    PyObject* interpreter_builtins = PyImport_ImportModule("builtins");
    PyObject* module_name = PyUnicode_FromString("python15");
    PyObject* names = PyDict_New();
    PyObject* result = nullptr;
    PyObject* exports = nullptr;
    bool ok = interpreter_builtins && module_name && names &&
              PyDict_SetItemString(names, "__builtins__", interpreter_builtins) == 0 &&
              PyDict_SetItemString(names, "__name__", module_name) == 0 &&
              PyDict_SetItemString(names, "_Operand", g_operand_type) == 0;
    // What the game's runtime takes from the shared part, under its own names.
    for (const auto& [own, shared] :
         {std::pair{"_all_game_classes", "game_classes"}, std::pair{"_instance_type", "instance_type"},
          std::pair{"_add_module_names", "add_module_names"}}) {
        PyObject* value = ok ? PyDict_GetItemString(g_shared, shared) : nullptr;
        ok = value && PyDict_SetItemString(names, own, value) == 0;
    }
    if (ok) result = PyEval_EvalCode(g_code, names, names);
    PyObject* shown = nullptr;
    PyObject* percent = nullptr;
    if (result) {
        exports = PyDict_GetItemString(names, "_exports");
        // str is called most of all: ours, holding this game's _text for what it does not know.
        PyObject* show = PyDict_GetItemString(names, "_text");
        shown = show ? PyCFunction_New(&g_text_def, show) : nullptr;
        PyObject* decide = PyDict_GetItemString(names, "_percent");
        percent = decide ? PyCFunction_New(&g_percent_def, decide) : nullptr;
    }
    ok = exports && shown && percent && PyDict_Check(exports) && PyDict_Update(builtins, exports) == 0 &&
         PyDict_SetItemString(builtins, "str", shown) == 0 &&
         PyDict_SetItemString(builtins, "_py15_percent", percent) == 0 &&
         PyDict_SetItemString(builtins, "_py15_compared", g_compared) == 0 &&
         PyDict_SetItemString(builtins, "_py15_divisor", g_divisor) == 0 &&
         PyDict_SetItemString(builtins, "_py15_list", g_list) == 0 &&
         install_translated_calls(builtins, interpreter_builtins);
    if (!ok && !PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "the Python 1.5 runtime could not be made");
    Py_XDECREF(shown);
    Py_XDECREF(percent);
    Py_XDECREF(result);
    Py_XDECREF(names);
    Py_XDECREF(module_name);
    Py_XDECREF(interpreter_builtins);
    return ok;
}

}  // namespace tamrel::script
