#include "engines/tamrel/script_check/python_script_compiler.h"

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "engines/tamrel/script/python_adapter.h"
#include "engines/tamrel/script/python_host.h"

namespace tamrel {

namespace {

namespace py = script::py;

constexpr const char* kCheckModule = "_velkoran_compile_check";

// Compiles without running; SyntaxError and its kin (IndentationError, TabError) give their place,
// anything else the compiler raises (a null byte, too deep a nesting) its text.
constexpr const char* kCheckSource = R"PY(
import warnings

def check(source, name):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        try:
            compile(source, name, 'exec', dont_inherit=True)
        except SyntaxError as e:
            return (e.lineno or 0, e.offset or 0, str(e.msg))
        except Exception as e:
            return (0, 0, '%s: %s' % (type(e).__name__, e))
    return None
)PY";

class GilHold {
  public:
    GilHold() : state_(PyGILState_Ensure()) {}
    ~GilHold() { PyGILState_Release(state_); }
    GilHold(const GilHold&) = delete;
    GilHold& operator=(const GilHold&) = delete;

  private:
    PyGILState_STATE state_;
};

// The check function, made once per interpreter; an empty Ref with the reason in `error`.
py::Ref check_function(std::string& error) {
    py::Ref module = py::get_module(kCheckModule);
    if (!module) {
        module = py::new_module(kCheckModule);
        if (!module) {
            error = "no module for the check";
            return {};
        }
        py::namespace_set(module.get(), "__builtins__", py::get_module("builtins"));
        if (!py::exec_source(kCheckSource, "<velkoran compile check>", module.get(), &error)) return {};
    }
    py::Ref check = py::namespace_get(module.get(), "check");
    if (!check) error = "the check lacks its function";
    return check;
}

}  // namespace

ScriptTranslator::Compiler::Outcome PythonScriptCompiler::compile(std::string_view text,
                                                                  const std::filesystem::path& file) {
    Outcome outcome;
    if (!Py_IsInitialized()) {
        // A host made only to start the interpreter; its script state is reset again by the host
        // that runs the game.
        script::PythonHost starter;
        if (!starter.init("", false)) {
            outcome.message = "интерпретатор Python не запущен";
            return outcome;
        }
    }
    GilHold gil;
    std::string error;
    const py::Ref check = check_function(error);
    py::Ref source =
        check ? py::Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())))
              : py::Ref();
    py::Ref answer = source ? py::call(check.get(), {source, py::make_str(file.string())}) : py::Ref();
    if (!answer) {
        outcome.message = error.empty() ? py::take_exception_text().value_or("compile check failed") : error;
        py::clear_exception();
        return outcome;
    }
    if (py::is_none(answer.get())) {
        outcome.verdict = Verdict::compiled;
        return outcome;
    }
    const std::vector<py::Ref> items = py::sequence_items(answer.get());
    if (items.size() != 3) {
        outcome.message = "unexpected answer of the compile check";
        return outcome;
    }
    outcome.verdict = Verdict::failed;
    outcome.line = static_cast<std::int32_t>(py::to_int(items[0].get()).value_or(0));
    outcome.column = static_cast<std::int32_t>(py::to_int(items[1].get()).value_or(0));
    outcome.message = py::to_str(items[2].get()).value_or("");
    return outcome;
}

}  // namespace tamrel
