#include "support/script_boundary_switch.h"

#include <atomic>

namespace {

std::atomic<bool> g_boundary_off{false};

}  // namespace

// The definition the script boundary looks for (a weak reference there): the program never links it.
extern "C" bool velkoran_test_script_boundary_off() {
    return g_boundary_off.load(std::memory_order_relaxed);
}

namespace velkoran::test {

void set_script_boundary_off(bool off) {
    g_boundary_off.store(off, std::memory_order_relaxed);
}

}  // namespace velkoran::test
