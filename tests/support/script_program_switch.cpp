#include "support/script_program_switch.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::string g_program;

}  // namespace

// The definition the script process's start looks for (a weak reference there): the program never links
// it. The text stays valid until the next switch, which a test makes only while no process starts.
extern "C" const char* velkoran_test_script_program() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return g_program.empty() ? nullptr : g_program.c_str();
}

namespace velkoran::test {

void set_script_program(const std::string& path) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    g_program = path;
}

}  // namespace velkoran::test
