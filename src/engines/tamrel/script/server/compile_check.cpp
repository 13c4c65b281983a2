/*
 * Compiles a script's text in the interpreter through a small Python helper module, without
 * running it, and turns the outcome into a verdict. The helper is looked up by name first and is
 * only created and filled when absent. The text goes in as bytes, so compile reads any coding
 * comment itself. A failed lookup or call leaves the verdict unavailable with a reason; a None
 * answer means compiled; a three-item answer means failed, with its line, column and message.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "engines/tamrel/script/server/compile_check.h"

#include <vector>

#include "engines/tamrel/script/python/python_adapter.h"

namespace tamrel::script {

namespace {

constexpr const char* kCheckModule = "_velkoran_compile_check";

// SyntaxError and its kin (IndentationError, TabError) give their place, anything else the compiler
// raises (a null byte, too deep a nesting) its text.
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

// The check function, made once; an empty Ref with the reason in `error`.
py::Ref check_function(std::string& error) {
    py::Ref module = py::get_module(kCheckModule);
    if (!module) {
        module = py::new_module(kCheckModule);
        if (!module) {
            error = "no module for the check";
            return {};
        }
        // Set before the source runs, so that the helper's names such as compile and str resolve.
        py::namespace_set(module.get(), "__builtins__", py::get_module("builtins"));
        if (!py::exec_source(kCheckSource, "<velkoran compile check>", module.get(), &error)) return {};
    }
    py::Ref check = py::namespace_get(module.get(), "check");
    if (!check) error = "the check lacks its function";
    return check;
}

}  // namespace

CompileCheck CompileCheck::run(std::string_view text, std::string_view file) {
    CompileCheck outcome;
    std::string error;
    const py::Ref check = check_function(error);
    // Each step runs only when the one before succeeded, so the first failure leaves later Refs
    // empty.
    py::Ref source =
        check ? py::Ref::steal(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())))
              : py::Ref();
    py::Ref answer = source ? py::call(check.get(), {source, py::make_str(file)}) : py::Ref();
    if (!answer) {
        // A reason from check_function wins; otherwise the pending Python exception gives the
        // text.
        outcome.message = error.empty() ? py::take_exception_text().value_or("compile check failed") : error;
        py::clear_exception();
        return outcome;
    }
    if (py::is_none(answer.get())) {
        outcome.verdict = Verdict::compiled;
        return outcome;
    }
    const std::vector<py::Ref> items = py::sequence_items(answer.get());
    // Any answer other than None or a three-item sequence leaves the verdict unavailable.
    if (items.size() != 3) {
        outcome.message = "unexpected answer of the compile check";
        return outcome;
    }
    outcome.verdict = Verdict::failed;
    // A missing line or offset was already turned into 0 by the helper; a non-integer gives 0 here
    // too.
    outcome.line = static_cast<std::int32_t>(py::to_int(items[0].get()).value_or(0));
    outcome.column = static_cast<std::int32_t>(py::to_int(items[1].get()).value_or(0));
    outcome.message = py::to_str(items[2].get()).value_or("");
    return outcome;
}

}  // namespace tamrel::script
