#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace velkoran::test {

struct ToolRun {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};

// Runs a built tool with the arguments (each quoted for the shell, so none may hold a single quote) and
// collects what it prints.
inline ToolRun run_tool(const std::string& program, const std::vector<std::string>& args) {
    std::string command = "'" + program + "'";
    for (const std::string& arg : args)
        command += " '" + arg + "'";
    command += " 2>&1";
    ToolRun run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return run;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        run.output += buffer.data();
    const int status = pclose(pipe.release());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace velkoran::test
