#pragma once

// Defined only by test programs (tests/support/script_boundary_switch.cpp): the program has no way to
// switch the boundary off. A test turns it off to show what the kernel refuses on its own.
extern "C" bool velkoran_test_script_boundary_off() __attribute__((weak));

namespace tamrel::script {

inline bool script_boundary_switched_off() {
    return velkoran_test_script_boundary_off != nullptr && velkoran_test_script_boundary_off();
}

}  // namespace tamrel::script
