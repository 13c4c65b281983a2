#pragma once

// What a first-family game's scripts printed: its engine's script host keeps it as it comes from the
// game's script process. Header-only: whoever includes it links the first family's engine.

#include <sstream>
#include <string>
#include <vector>

#include "engines/tamrel/engine/engine.h"
#include "engines/tamrel/script/host/python_script_host.h"

namespace velkoran::test {

// The host of the engine's game scripts, which run in the game's script process; null before the engine
// started them or when it runs another host.
inline tamrel::script::PythonScriptHost* python_host_of(tamrel::Engine& engine) {
    return dynamic_cast<tamrel::script::PythonScriptHost*>(engine.script_host());
}

// What the scripts printed since their start or the last clear; empty without a host.
inline std::string script_output(tamrel::Engine& engine) {
    const tamrel::script::PythonScriptHost* host = python_host_of(engine);
    return host ? host->output() : std::string();
}

inline void clear_script_output(tamrel::Engine& engine) {
    if (tamrel::script::PythonScriptHost* host = python_host_of(engine)) host->clear_output();
}

// What the scripts printed since the last look; the output is emptied.
inline std::string take_printed(tamrel::Engine& engine) {
    std::string text = script_output(engine);
    clear_script_output(engine);
    return text;
}

// The same, one line each.
inline std::vector<std::string> take_printed_lines(tamrel::Engine& engine) {
    std::vector<std::string> lines;
    std::istringstream text(take_printed(engine));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace velkoran::test
