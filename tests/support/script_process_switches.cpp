// The switches of the game script processes a test program starts (kernel_confinement_switch.h,
// script_boundary_switch.h, script_program_switch.h): the definitions the program's side looks for (weak
// references there), which the program itself never links. Every test program has them, and so starts
// the tests' build of the script process for its games, which takes the switches and ends at a call off
// its system call table; the program's own velkoran-script has neither.
#include <atomic>
#include <mutex>
#include <string>

#include "support/kernel_confinement_switch.h"
#include "support/script_boundary_switch.h"
#include "support/script_program_switch.h"

namespace {

std::atomic<bool> g_kernel_confinement_off{false};
std::atomic<bool> g_boundary_off{false};
std::mutex g_program_mutex;
std::string g_program;

}  // namespace

extern "C" bool velkoran_test_kernel_confinement_off() {
    return g_kernel_confinement_off.load(std::memory_order_relaxed);
}

extern "C" bool velkoran_test_script_boundary_off() {
    return g_boundary_off.load(std::memory_order_relaxed);
}

// The text stays valid until the next switch, which a test makes only while no process starts.
extern "C" const char* velkoran_test_script_program() {
    const std::lock_guard<std::mutex> lock(g_program_mutex);
    return g_program.empty() ? VELKORAN_TEST_SCRIPT_PROCESS : g_program.c_str();
}

namespace velkoran::test {

void set_kernel_confinement_off(bool off) {
    g_kernel_confinement_off.store(off, std::memory_order_relaxed);
}

void set_script_boundary_off(bool off) {
    g_boundary_off.store(off, std::memory_order_relaxed);
}

void set_script_program(const std::string& path) {
    const std::lock_guard<std::mutex> lock(g_program_mutex);
    g_program = path;
}

}  // namespace velkoran::test
