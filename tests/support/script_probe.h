#pragma once

// Engine calls a test answers itself, for game scripts that run in their own process: each probe is an
// engine function of the script process under a name of the test's choosing, which the game's scripts
// reach as `probe.<name>(...)` once they run prelude(). And what a game's scripts hold, read through
// the host as text. Header-only: whoever includes it links velkoran_tamrel_script_host.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/tamrel/script/channel/engine_functions.h"
#include "engines/tamrel/script/channel/script_messages.h"
#include "engines/tamrel/script/host/python_script_host.h"

namespace velkoran::test {

class ScriptProbe {
  public:
    using Answer_ = tamrel::script::channel::EngineAnswer;
    using ScriptValue = tamrel::script::channel::ScriptValue;
    using Args = tamrel::script::channel::Args;
    // Runs where an engine call runs (the host's worker thread, with the script turn).
    using Answer = std::function<Answer_(const Args& args)>;

    // The probe `name`; the engine functions are taken from the last one down, so that the few a test
    // names stand apart from what a game would call.
    ScriptProbe& on(std::string name, Answer answer) {
        probes_.push_back({std::move(name), std::move(answer)});
        return *this;
    }

    // Python that binds `probe` in the module that runs it.
    std::string prelude() const {
        std::string text = "import engine\nclass probe:\n    pass\n";
        for (std::size_t i = 0; i < probes_.size(); ++i)
            text += "probe." + probes_[i].name + " = engine." + std::string(function_name(i)) + "\n";
        return text;
    }

    // What the host runs for each engine call; a function no probe stands for answers None.
    tamrel::script::PythonScriptHost::EngineCalls calls() const {
        return [this](std::size_t function, const Args& args) {
            for (std::size_t i = 0; i < probes_.size(); ++i) {
                if (function == function_index(i)) return probes_[i].answer(args);
            }
            return reply();
        };
    }

    static Answer_ reply(ScriptValue value = ScriptValue::none()) { return Answer_::value(std::move(value)); }
    // The error the script raises.
    static Answer_ raise(tamrel::script::channel::RaisedError kind, std::string text) {
        return Answer_::raise(kind, std::move(text));
    }

  private:
    struct Probe {
        std::string name;
        Answer answer;
    };
    static std::size_t function_index(std::size_t probe) {
        return tamrel::script::channel::kEngineFunctionCount - 1 - probe;
    }
    static std::string_view function_name(std::size_t probe) {
        return tamrel::script::channel::kEngineFunctions[function_index(probe)];
    }

    std::vector<Probe> probes_;
};

// The text of `str(expression)`, evaluated in the game's module `module` ("__main__" for the main
// module), as the game's own code would; empty with the error in `error` when it raised.
inline std::string script_text(tamrel::script::PythonScriptHost& host, std::string_view module,
                               std::string_view expression, std::string* error = nullptr) {
    std::string quoted;
    for (const char c : expression) {
        if (c == '\\' || c == '\'') quoted += '\\';
        if (c == '\n') {
            quoted += "\\n";
            continue;
        }
        quoted += c;
    }
    std::string source = module == "__main__" ? "__scope = globals()\n"
                                              : "import " + std::string(module) + "\n__scope = vars(" +
                                                    std::string(module) + ")\n";
    source += "__text = type('')(eval('" + quoted + "', __scope))\n";
    source += "del __scope\n";
    host.clear_output();
    std::string failure;
    if (!host.exec_string(source + "print(__text, end='')\ndel __text\n", &failure)) {
        if (error) *error = failure;
        return {};
    }
    std::string text = host.output();
    host.clear_output();
    return text;
}

// Whether `expression` holds in the game's module `module`.
inline bool script_holds(tamrel::script::PythonScriptHost& host, std::string_view module,
                         std::string_view expression) {
    return script_text(host, module, "1 if (" + std::string(expression) + ") else 0") == "1";
}

}  // namespace velkoran::test
