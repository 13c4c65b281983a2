#include "engines/tamrel/script_check/python_script_compiler.h"

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/tamrel/script/boundary/script_memory_limit.h"
#include "engines/tamrel/script/host/python_host.h"
#include "engines/tamrel/script/host/python_script_host.h"
#include "engines/tamrel/script/python/python_adapter.h"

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

// The check itself, on the thread that holds the interpreter's lock.
ScriptTranslator::Compiler::Outcome check_here(std::string_view text, const std::filesystem::path& file) {
    using Outcome = ScriptTranslator::Compiler::Outcome;
    using Verdict = ScriptTranslator::Compiler::Verdict;
    Outcome outcome;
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

}  // namespace

PythonScriptCompiler::PythonScriptCompiler(script::PythonScriptHost& host, std::function<bool()> left)
    : host_(&host), left_(std::move(left)) {}

ScriptTranslator::Compiler::Outcome PythonScriptCompiler::compile(std::string_view text,
                                                                  const std::filesystem::path& file) {
    if (host_) {
        Outcome outcome;
        if (left_ && left_()) {
            // Not written, so that the next start checks it.
            outcome.verdict = Verdict::failed;
            outcome.message = "проверка прервана: игру покинули";
            return outcome;
        }
        // The compile lives in the work item: a script thread that gives the turn back early (it never
        // should: nothing here waits for the game) leaves it nothing to write into here.
        struct Check {
            std::string text;
            std::filesystem::path file;
            Outcome outcome;
            bool done = false;
            bool reached_limit = false;
        };
        auto check = std::make_shared<Check>();
        check->text = std::string(text);
        check->file = file;
        script::PythonScriptHost& host = *host_;
        host.dispatch_work([check, &host] {
            host.keep_turn(true);
            const std::uint64_t refused = script::ScriptMemoryLimit::refusals();
            {
                const script::ScriptMemoryLimit::Scope game_text;
                check->outcome = check_here(check->text, check->file);
            }
            check->reached_limit = script::ScriptMemoryLimit::refusals() != refused;
            check->done = true;
            host.keep_turn(false);
        });
        if (!check->done) {
            outcome.verdict = Verdict::failed;
            outcome.message = "проверка не закончилась";
            return outcome;
        }
        if (check->reached_limit && check->outcome.verdict == Verdict::failed) {
            check->outcome.line = 0;
            check->outcome.column = 0;
            check->outcome.message = "сценариям не хватило памяти (предел " +
                                     std::to_string(script::ScriptMemoryLimit::limit() >> 20) + " МиБ)";
            if (!memory_limit_file_) memory_limit_file_ = file;
        }
        return check->outcome;
    }
    Outcome outcome;
    if (!Py_IsInitialized() && !script::PythonHost().start()) {
        outcome.message = "интерпретатор Python не запущен";
        return outcome;
    }
    GilHold gil;
    return check_here(text, file);
}

}  // namespace tamrel
