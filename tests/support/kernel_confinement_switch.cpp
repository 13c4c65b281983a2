#include "support/kernel_confinement_switch.h"

#include <atomic>

namespace {

std::atomic<bool> g_kernel_confinement_off{false};

}  // namespace

// The definition the thread confinement looks for (a weak reference there): the program never links it.
extern "C" bool velkoran_test_kernel_confinement_off() {
    return g_kernel_confinement_off.load(std::memory_order_relaxed);
}

namespace velkoran::test {

void set_kernel_confinement_off(bool off) {
    g_kernel_confinement_off.store(off, std::memory_order_relaxed);
}

}  // namespace velkoran::test
